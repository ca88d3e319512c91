/*
 * Checks what the free-with-keys sender hands to the transport and what it returns. In most tests
 * a TransportSpy stands in for the transport and records the request, while a TraceCapture
 * collects the trace markers. The spy has to exist before the sender is called, and the call count
 * is asserted before other recorded fields are read. The cases run from empty keys up to sizes at
 * and past the 32-bit limit, where sending must turn into refusing.
 */
#include <gtest/gtest.h>

#include <cstddef>
#include <cstring>
#include <string>
#include <vector>

#include "case_name.h"
#include "list_message.h"
#include "res_mgr_intf.h"
#include "res_mgr_platform.h"
#include "trace_capture.h"
#include "transport_spy.h"

namespace {

using ::PrintTo;

const std::string kSender = "res_mgr_free_resource_with_value";
const std::string kStep = "res_mgr_free_resource_with_value_build_iovec";

// Each value repeats a byte of its own, so swapping any two of the three would fail the
// comparisons below.
const uint32_t kArg1 = 0x01010101;
const uint32_t kArg6 = 0x06060606;
const uint32_t kArg7 = 0x07070707;

// The build step runs inside the sender, so its two lines sit between the sender's. Failed sends
// are expected to write the same four lines.
std::string four_markers()
{
    return trace_line(kSender, "enter") + trace_line(kStep, "enter") + trace_line(kStep, "leave") +
           trace_line(kSender, "leave");
}

// The 80 descriptor bytes the transport should see: zero but for the first
// word 1, the gather-list count 2 and the gather-list address, which is the
// sender's own storage and is taken from what was seen.
std::vector<uint8_t> expected_descriptor(const std::vector<uint8_t> &seen)
{
    std::vector<uint8_t> expected(sizeof(qob_msg_desc_t), 0);
    const uint32_t kind = 1;
    const uint32_t count = 2;
    std::memcpy(&expected[offsetof(qob_msg_desc_t, kind)], &kind, sizeof kind);
    std::memcpy(&expected[offsetof(qob_msg_desc_t, iov_count)], &count, sizeof count);
    const size_t iov = offsetof(qob_msg_desc_t, iov);
    // This field is compared with itself, so a null address is ruled out separately, by the
    // iov_null assertion ahead of the call. seen must extend at least one pointer past the iov
    // offset.
    std::memcpy(&expected[iov], &seen[iov], sizeof(struct iovec *));
    return expected;
}

struct SendCase {
    const char *name;
    resource_id_t res_id;
    uint32_t ctxt;
    uint16_t zel_id;  // low 16 bits of ctxt
    uint32_t num_res;
    uint32_t key_siz;
    // The spy answers with this value and the sender must return it unchanged, failure codes
    // included.
    quorin_t transport_status;
};

class FreeSender : public testing::TestWithParam<SendCase> {};

TEST_P(FreeSender, SendsHeadAndCallerKeysAndReturnsTransportStatus)
{
    const SendCase &c = GetParam();
    ZelContext ctxt(c.ctxt);
    // One byte more than the keys need keeps the array non-empty when the product is 0, so
    // keys.data() points at real storage. For 3 keys of 2 bytes it holds 0x30 to 0x36, and
    // key_bytes drops the last, leaving 0x30 to 0x35 as what must be sent.
    std::vector<uint8_t> keys(c.num_res * c.key_siz + 1);
    for (size_t i = 0; i < keys.size(); ++i) {
        keys[i] = static_cast<uint8_t>(0x30 + i);
    }
    const std::vector<uint8_t> key_bytes(keys.begin(), keys.end() - 1);

    ListMessage head;
    head.format = 1;
    head.res_id = c.res_id;
    head.zel_id = c.zel_id;
    head.num_res = c.num_res;
    head.key_siz = c.key_siz;
    head.val_siz = 0;
    const std::vector<uint8_t> expected_head = head.head();

    for (const bool tracing : {true, false}) {
        SCOPED_TRACE(tracing ? "tracing on" : "tracing off");
        TraceCapture trace;
        if (!tracing) {
            libres_mgr_dbg_log_file = nullptr;
        }
        TransportSpy spy(c.transport_status);
        const quorin_t rc = res_mgr_free_resource_with_value(kArg1, kArg6, kArg7, c.res_id,
                                                             c.num_res, c.key_siz, keys.data());
        EXPECT_EQ(rc, c.transport_status);
        EXPECT_EQ(trace.masked(), tracing ? four_markers() : "");

        const SentRequest &s = spy.sent();
        ASSERT_EQ(s.calls, 1);
        EXPECT_EQ(s.arg1, kArg1);
        EXPECT_EQ(s.arg6, kArg6);
        EXPECT_EQ(s.arg7, kArg7);
        EXPECT_EQ(s.opcode, 0x4c05u);
        EXPECT_TRUE(s.payload_null);
        EXPECT_EQ(s.len, 0u);
        EXPECT_EQ(hex(s.address), "fe 00 00 00 00 00 01 83");

        EXPECT_EQ(s.desc_kind, 1u);
        EXPECT_EQ(s.iov_count, 2u);
        ASSERT_FALSE(s.iov_null);
        EXPECT_EQ(hex(s.descriptor), hex(expected_descriptor(s.descriptor)));

        // The second piece is expected even when it is empty, as with 0 keys of 4 bytes or 5 keys
        // of 0 bytes.
        ASSERT_EQ(s.pieces.size(), 2u);
        // resv (bytes 9..12) is not assigned, but goes out zero rather
        // than as whatever the sender's stack held.
        EXPECT_EQ(hex(s.pieces[0]), hex(expected_head));
        // The keys go out from the caller's own array, not a copy.
        EXPECT_EQ(s.piece_bases[1], static_cast<const void *>(keys.data()));
        EXPECT_EQ(hex(s.pieces[1]), hex(key_bytes));
    }
}

INSTANTIATE_TEST_SUITE_P(Sends, FreeSender,
                         testing::Values(SendCase{"ThreeTwoByteKeysDelivered", 9, 0x00012345,
                                                  0x2345, 3, 2, 0},
                                         SendCase{"NoKeysFailedDelivery", 0x01020304, 0xabcd8001,
                                                  0x8001, 0, 4, 0x12345678},
                                         SendCase{"EmptyKeysFailedDelivery", 0x80000000, 0x0000ffff,
                                                  0xffff, 5, 0, 0xffffffff},
                                         SendCase{"SevenThreeByteKeys", 0xffffffff, 0xffff0000,
                                                  0x0000, 7, 3, RES_MGR_ERR_MALFORMED}),
                         CaseName{});

TEST(FreeSenderDefaultTransport, ReturnsNoServiceStatus)
{
    TraceCapture trace;
    const uint8_t keys[2] = {1, 2};
    // No spy is set up here, so the default transport answers and its status comes back through
    // the sender.
    EXPECT_EQ(res_mgr_free_resource_with_value(0, 0, 0, 9, 1, 2, keys), QOB_ERR_NO_SERVICE);
    EXPECT_EQ(trace.masked(), four_markers());
}

struct OversizeCase {
    const char *name;
    uint32_t num_res;
    uint32_t key_siz;
};

class FreeSenderOversize : public testing::TestWithParam<OversizeCase> {};

// A key array whose size does not fit in 32 bits is never sent.
TEST_P(FreeSenderOversize, FailsWithoutCallingTheTransport)
{
    const OversizeCase &c = GetParam();
    TraceCapture trace;
    TransportSpy spy(0);
    const uint8_t keys[4] = {1, 2, 3, 4};
    EXPECT_EQ(res_mgr_free_resource_with_value(kArg1, kArg6, kArg7, 9, c.num_res, c.key_siz, keys),
              RES_MGR_ERR_NO_MEMORY);
    EXPECT_EQ(spy.sent().calls, 0);
    EXPECT_EQ(trace.masked(), four_markers());
}

// Exactly 2^32 - 1 key bytes fit the gather list's 32-bit length: the
// request goes out, its second piece the caller's array at that length.
// Nothing is allocated or copied for it, so no such array need exist.
TEST(FreeSenderLength, TwoToThe32MinusOneKeyBytesAreSent)
{
    // Each pair multiplies to exactly 0xffffffff, for example 0x10001 x 0xffff = 65537 x 65535 =
    // 2^32 - 1.
    const struct {
        uint32_t num_res, key_siz;
    } cases[] = {{3, 0x55555555}, {1, 0xffffffff}, {0xffffffff, 1}, {0x10001, 0xffff}};
    const uint8_t keys[1] = {0};
    for (const auto &c : cases) {
        SCOPED_TRACE(testing::Message() << c.num_res << " x " << c.key_siz);
        TransportSpy spy(0, false);
        EXPECT_EQ(
            res_mgr_free_resource_with_value(kArg1, kArg6, kArg7, 9, c.num_res, c.key_siz, keys),
            RES_MGR_OK);
        const SentRequest &s = spy.sent();
        ASSERT_EQ(s.calls, 1);
        // Lengths and bases are checked but not contents: keys holds one byte, so reading the
        // second piece at its stated length would run far past it.
        ASSERT_EQ(s.piece_lengths.size(), 2u);
        EXPECT_EQ(s.piece_lengths[0], 47u);
        EXPECT_EQ(s.piece_lengths[1], 0xffffffffu);
        EXPECT_EQ(s.piece_bases[1], static_cast<const void *>(keys));
    }
}

// In 32 bits the products wrap to small values: 0x10000 x 0x10000 and 2 x 0x80000000 to 0, and
// 0xffffffff squared to 1. A size check made after a 32-bit multiplication would let them through.
INSTANTIATE_TEST_SUITE_P(Lengths, FreeSenderOversize,
                         testing::Values(OversizeCase{"KeyBytesPast32Bits", 0x10000, 0x10000},
                                         OversizeCase{"JustPast32Bits", 2, 0x80000000},
                                         OversizeCase{"BothCountsMaximal", 0xffffffff, 0xffffffff}),
                         CaseName{});

}  // namespace
