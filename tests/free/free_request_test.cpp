/*
 * Checks the builder of free-with-value requests against messages written out by hand or assembled
 * with ListMessage. Valid requests go through one helper that copies the result and frees the
 * original, whereas the oversize cases call the builder directly to watch its out-arguments.
 * Success and failure are both expected to leave one enter and one leave line in the trace.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "case_name.h"
#include "exact_copy.h"
#include "list_message.h"
#include "res_mgr_intf.h"
#include "trace_capture.h"
#include "transport_spy.h"

namespace {

using ::PrintTo;

const std::string kBuilder = "res_mgr_free_resource_with_value_build_qob";

// Holds one builder call's outcome after the message itself has been freed. An empty bytes vector
// means that no message was delivered.
struct Built {
    quorin_t rc = 0;
    std::vector<uint8_t> bytes;
    uint32_t len = 0;
};

// Builds from keys held in an exactly sized heap block, so that a read past
// the caller's keys is reported.
Built build(resource_id_t res_id, uint32_t num_res, const std::vector<uint8_t> &keys,
            uint32_t key_siz)
{
    const ExactCopy key_block(keys);
    Built out;
    uint8_t *msg = nullptr;
    // Starts at a value no case here expects, so a builder that forgot to write the length would
    // be noticed.
    out.len = 0xdeadbeef;
    out.rc = res_mgr_free_resource_with_value_build_qob(res_id, num_res, key_block.data(), key_siz,
                                                        &msg, &out.len);
    if (msg != nullptr) {
        out.bytes.assign(msg, msg + out.len);
        std::free(msg);
    }
    return out;
}

TEST(FreeRequest, ThreeTwoByteKeysOfResource9)
{
    ZelContext ctxt(0x00012345);
    const std::vector<uint8_t> keys = {0xa1, 0xa2, 0xb1, 0xb2, 0xc1, 0xc2};
    const std::vector<uint8_t> expected = {
        0x01, 0x0a, 0x02, 0x0b, 0x03, 0x0d, 0x4e, 0x5f,  // magic_endian
        0x01,                                            // version
        0x00, 0x00, 0x00, 0x00,                          // resv
        0x00, 0x00, 0x00, 0x00,                          // format 0
        0x01, 0x0a, 0x02, 0x0b, 0x03, 0x0d, 0x4e, 0x5f,  // first_op.magic_endian
        0x00, 0x00, 0x00, 0x00,                          // type
        0x00, 0x00, 0x00, 0x09,                          // res_id
        0x23, 0x45,                                      // zel_id
        0x00, 0x00, 0x00, 0x03,                          // num_res
        0x00, 0x00, 0x00, 0x02,                          // key_siz
        0x00, 0x00, 0x00, 0x00,                          // val_siz
        0xa1, 0xa2, 0xb1, 0xb2, 0xc1, 0xc2,              // keys
    };
    const Built built = build(9, 3, keys, 2);
    EXPECT_EQ(built.rc, RES_MGR_OK);
    // The head takes 47 bytes and the three keys of two bytes add 6, giving 53.
    EXPECT_EQ(built.len, 53u);
    EXPECT_EQ(hex(built.bytes), hex(expected));
}

struct RequestCase {
    const char *name;
    resource_id_t res_id;
    uint32_t ctxt;
    uint16_t zel_id;  // low 16 bits of ctxt
    uint32_t num_res;
    uint32_t key_siz;
};

class FreeRequestCases : public testing::TestWithParam<RequestCase> {};

// Head (format 0, val_siz 0, resv 0) and the keys in the caller's order,
// the same with tracing on and off; the trace is exactly enter and leave.
TEST_P(FreeRequestCases, HeadAndKeys)
{
    // The context has to be set before building, because the request takes its zel_id from there
    // and not from an argument.
    const RequestCase &c = GetParam();
    ZelContext ctxt(c.ctxt);
    ListMessage expected;
    expected.format = 0;
    expected.res_id = c.res_id;
    expected.zel_id = c.zel_id;
    expected.num_res = c.num_res;
    expected.key_siz = c.key_siz;
    expected.val_siz = 0;
    // Key bytes count down from 0xf0, so a swapped or shifted key shows up in the comparison.
    // NineKeys has 27 of them, from 0xf0 to 0xd6, all different.
    for (uint32_t i = 0; i < c.num_res * c.key_siz; ++i) {
        expected.keys.push_back(static_cast<uint8_t>(0xf0 - i));
    }
    // A request ends after its keys; the status block belongs to replies, so the expected bytes
    // must leave it out.
    expected.with_status_block = false;
    const std::vector<uint8_t> bytes = expected.bytes();

    {
        TraceCapture trace;
        const Built built = build(c.res_id, c.num_res, expected.keys, c.key_siz);
        EXPECT_EQ(built.rc, RES_MGR_OK);
        EXPECT_EQ(built.len, 47u + c.num_res * c.key_siz);
        EXPECT_EQ(hex(built.bytes), hex(bytes));
        EXPECT_EQ(trace.masked(), trace_line(kBuilder, "enter") + trace_line(kBuilder, "leave"));
    }
    {
        TraceOff off;
        const Built built = build(c.res_id, c.num_res, expected.keys, c.key_siz);
        EXPECT_EQ(built.rc, RES_MGR_OK);
        EXPECT_EQ(hex(built.bytes), hex(bytes));
    }
}

// The first two cases carry no key bytes, once through a zero count and once through a zero size,
// so both messages are just the 47-byte head. The contexts have differing upper halves to show
// that these are dropped: 0x00010000 gives zel_id 0.
INSTANTIATE_TEST_SUITE_P(
    Requests, FreeRequestCases,
    testing::Values(RequestCase{"NoKeys", 0xffffffff, 0xabcd8001, 0x8001, 0, 5},
                    RequestCase{"EmptyKeys", 0x01020304, 0x0000ffff, 0xffff, 4, 0},
                    RequestCase{"OneLongKey", 0x80000000, 0x00010000, 0x0000, 1, 9},
                    RequestCase{"NineKeys", 0x00a0b0c0, 0x12345678, 0x5678, 9, 3}),
    CaseName{});

struct OversizeCase {
    const char *name;
    uint32_t num_res;
    uint32_t key_siz;
};

class FreeRequestOversize : public testing::TestWithParam<OversizeCase> {};

// A length that does not fit in 32 bits: nothing built, nothing read.
TEST_P(FreeRequestOversize, FailsWithNullMessageAndZeroLength)
{
    const OversizeCase &c = GetParam();
    TraceCapture trace;
    // Four bytes are far fewer than any of these counts claim, so copying keys before checking the
    // size would run past the block.
    const ExactCopy keys(std::vector<uint8_t>{1, 2, 3, 4});
    uint8_t sentinel = 0;
    // Both out-arguments start with non-zero values, so the null and the 0 expected below can only
    // come from the builder having written them on its failure path.
    uint8_t *msg = &sentinel;
    uint32_t len = 123;
    const quorin_t rc = res_mgr_free_resource_with_value_build_qob(9, c.num_res, keys.data(),
                                                                   c.key_siz, &msg, &len);
    EXPECT_EQ(rc, RES_MGR_ERR_NO_MEMORY);
    EXPECT_EQ(msg, nullptr);
    EXPECT_EQ(len, 0u);
    EXPECT_EQ(trace.masked(), trace_line(kBuilder, "enter") + trace_line(kBuilder, "leave"));
}

// The sum has to be checked as well as the product. For JustPast32Bits, 2 * 0x7fffffe9 is
// 0xffffffd2, which still fits, but adding the 47-byte head gives 0x100000001, which 32-bit
// arithmetic would turn into a length of 1. In KeyBytesPast32Bits the product alone is 2^32 and
// would wrap to 0.
INSTANTIATE_TEST_SUITE_P(Lengths, FreeRequestOversize,
                         testing::Values(OversizeCase{"KeyBytesPast32Bits", 0x10000, 0x10000},
                                         OversizeCase{"HeadPlusKeysPast32Bits", 1, 0xffffffff},
                                         OversizeCase{"JustPast32Bits", 2, 0x7fffffe9},
                                         OversizeCase{"BothCountsMaximal", 0xffffffff, 0xffffffff}),
                         CaseName{});

}  // namespace
