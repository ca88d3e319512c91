/*
 * Checks the free-all request builder and the parser of its reply through the C interface.
 * Requests are built under a chosen context and compared byte by byte, while replies are handed
 * over as raw bytes with a separate length. Trace output is captured or switched off around the
 * calls, so those objects must be alive before the call they observe.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "case_name.h"
#include "res_mgr_intf.h"
#include "trace_capture.h"
#include "transport_spy.h"

namespace {

using ::PrintTo;

// Copies the message into a vector before releasing it, since the builder hands over a block that
// the caller must free. The length is 18 for any resource: 8 bytes of magic, 4 of type, 4 of
// resource id and 2 taken from the context.
std::vector<uint8_t> build_free_all(resource_id_t res_id)
{
    uint8_t *msg = nullptr;
    uint32_t len = 0;
    EXPECT_EQ(res_mgr_free_all_resources_build_qob(res_id, &msg, &len), RES_MGR_OK);
    EXPECT_EQ(len, 18u);
    std::vector<uint8_t> bytes(msg, msg + len);
    std::free(msg);
    return bytes;
}

TEST(FreeAllRequest, CarriesMagicTypeResourceAndPartition)
{
    // Only the low 16 bits of the context reach the message: 0x00012345 ends it with 23 45.
    ZelContext ctxt(0x00012345);
    const std::vector<uint8_t> expected = {0x01, 0x0a, 0x02, 0x0b, 0x03, 0x0d, 0x4e, 0x5f, 0x00,
                                           0x00, 0x00, 0x00, 0x01, 0x02, 0x03, 0x04, 0x23, 0x45};
    EXPECT_EQ(build_free_all(0x01020304), expected);
}

TEST(FreeAllRequest, WritesEnterAndLeave)
{
    TraceCapture trace;
    build_free_all(7);
    EXPECT_EQ(trace.masked(), trace_line("res_mgr_free_all_resources_build_qob", "enter") +
                                  trace_line("res_mgr_free_all_resources_build_qob", "leave"));
}

TEST(FreeAllRequest, BehavesTheSameWithTracingOff)
{
    TraceOff off;
    ZelContext ctxt(0xffff0002);
    const std::vector<uint8_t> bytes = build_free_all(0xffffffff);
    EXPECT_EQ(bytes[12], 0xff);
    EXPECT_EQ(bytes[16], 0x00);
    EXPECT_EQ(bytes[17], 0x02);
}

struct FreeAllReplyCase {
    const char *name;
    std::vector<uint8_t> reply;
    uint32_t len;
    quorin_t expected;
};

class FreeAllReply : public testing::TestWithParam<FreeAllReplyCase> {};

TEST_P(FreeAllReply, ReturnsTheStatusOfItsFirstFourBytes)
{
    const FreeAllReplyCase &c = GetParam();
    EXPECT_EQ(res_mgr_free_all_resources_parse_reply(c.reply.data(), c.len), c.expected);
}

// A length of 0 means unknown, so the four bytes are still read, most significant first: 41 74 00
// 16 gives 0x41740016. With length 5 the extra 0x9a is ignored.
INSTANTIATE_TEST_SUITE_P(
    Statuses, FreeAllReply,
    testing::Values(FreeAllReplyCase{"Success", {0x00, 0x00, 0x00, 0x00}, 0, 0},
                    FreeAllReplyCase{
                        "OwnCodePassesThrough", {0x41, 0x74, 0x00, 0x16}, 0, 0x41740016},
                    FreeAllReplyCase{"LongerReply", {0x12, 0x34, 0x56, 0x78, 0x9a}, 5, 0x12345678},
                    FreeAllReplyCase{"ExactLength", {0x00, 0x00, 0x00, 0x05}, 4, 5},
                    // Too short for its status: rejected without reading it.
                    FreeAllReplyCase{"ThreeBytes", {0x00, 0x00, 0x00}, 3, RES_MGR_ERR_MALFORMED},
                    FreeAllReplyCase{"OneByte", {0x00}, 1, RES_MGR_ERR_MALFORMED}),
    CaseName{});

TEST(FreeAllReplyTrace, WritesOnlyTheEntryMarker)
{
    TraceCapture trace;
    const uint8_t reply[4] = {0, 0, 0, 9};
    EXPECT_EQ(res_mgr_free_all_resources_parse_reply(reply, 0), 9u);
    EXPECT_EQ(trace.masked(), trace_line("res_mgr_free_all_resources_parse_reply", "enter"));
}

}  // namespace
