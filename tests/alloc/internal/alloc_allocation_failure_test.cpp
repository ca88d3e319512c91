#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "../alloc_replies.h"
#include "allocation_failure.h"
#include "exact_copy.h"
#include "expected_dump.h"
#include "list_message.h"
#include "res_mgr_intf.h"
#include "trace_capture.h"

namespace {

// Large enough never to be reached: counts the allocations of a call.
constexpr int kNever = 1 << 30;

const std::string kBuild = "res_mgr_alloc_resource_with_value_build_qob";
const std::string kSummary = "res_mgr_alloc_resource_with_value_parse_reply";
const std::string kInterleaved = "res_mgr_alloc_resource_with_value_parse_reply1";

TEST(AllocRequestAllocation, FailureLeavesNullAndTheLengthAskedFor)
{
    const uint8_t keys[6] = {1, 2, 3, 4, 5, 6};
    uint8_t *msg = nullptr;
    uint32_t len = 0;
    int made = 0;
    {
        FailNthAllocation count(kNever);
        ASSERT_EQ(res_mgr_alloc_resource_with_value_build_qob(1, 3, keys, 2, &msg, &len),
                  RES_MGR_OK);
        made = count.allocations();
    }
    std::free(msg);
    EXPECT_EQ(made, 1);  // the request is one block

    for (int n = 1; n <= made; ++n) {
        SCOPED_TRACE(n);
        TraceCapture trace;
        uint8_t sentinel = 0;
        msg = &sentinel;
        len = 0;
        quorin_t rc = 0;
        {
            FailNthAllocation fail(n);
            rc = res_mgr_alloc_resource_with_value_build_qob(1, 3, keys, 2, &msg, &len);
        }
        EXPECT_EQ(rc, RES_MGR_ERR_NO_MEMORY);
        EXPECT_EQ(msg, nullptr);
        EXPECT_EQ(len, 53u);
        EXPECT_EQ(trace.masked(), trace_line(kBuild, "enter") + trace_line(kBuild, "leave"));
    }
}

// 47 + K of exactly 2^32 - 1 bytes is a request that 32 bits describe: it
// is asked of the heap (and refused there, here). One byte more is not
// asked for at all.
TEST(AllocRequestAllocation, LengthOf32BitsIsAskedForAndOneMoreIsNot)
{
    const struct {
        uint32_t num_res, key_siz;
        quorin_t result;
        int allocations;
        uint32_t len;
    } cases[] = {
        {0x10, 0x0ffffffd, RES_MGR_ERR_NO_MEMORY, 1, 0xffffffff},  // K = 2^32 - 48
        {1, 0xffffffd0, RES_MGR_ERR_NO_MEMORY, 1, 0xffffffff},
        {1, 0xffffffd1, RES_MGR_ERR_NO_MEMORY, 0, 0},  // 47 + K = 2^32
        {0x10001, 0xffff, RES_MGR_ERR_NO_MEMORY, 0, 0},
    };
    const uint8_t key = 0;
    for (const auto &c : cases) {
        SCOPED_TRACE(testing::Message() << c.num_res << " x " << c.key_siz);
        uint8_t sentinel = 0;
        uint8_t *msg = &sentinel;
        uint32_t len = 1;
        FailNthAllocation fail(1);
        EXPECT_EQ(
            res_mgr_alloc_resource_with_value_build_qob(1, c.num_res, &key, c.key_siz, &msg, &len),
            c.result);
        EXPECT_EQ(msg, nullptr);
        EXPECT_EQ(len, c.len);
        EXPECT_EQ(fail.allocations(), c.allocations);
        if (c.allocations != 0) {
            EXPECT_EQ(fail.last_size(), size_t{0xffffffff});
        }
    }
}

// The largest interleaved block below 2^32 (32 records of stride 0x7fffffc)
// is asked of the heap; a stride 4 bytes longer makes 2^32 + 4, which is
// not. Either way the summary goes back to the heap and both are null.
TEST(InterleavedAllocation, BlockOf32BitsIsAskedForAndOneStrideMoreIsNot)
{
    for (const uint32_t val_siz : {0x7fffff8u, 0x7fffff9u}) {
        SCOPED_TRACE(val_siz);
        ListMessage m;
        m.num_res = 32;
        m.val_siz = val_siz;
        m.flags.assign(32, 0);
        m.with_values = false;  // the counts are trusted with the length unknown
        const ExactCopy msg(m.bytes());
        TraceOff off;
        res_mgr_reply_summary_t *reply = nullptr;
        res_mgr_interleaved_reply_t *interleaved = nullptr;
        FailNthAllocation fail(2);
        EXPECT_EQ(
            res_mgr_alloc_resource_with_value_parse_reply1(msg.data(), 0, &reply, &interleaved),
            RES_MGR_ERR_NO_MEMORY);
        EXPECT_EQ(reply, nullptr);
        EXPECT_EQ(interleaved, nullptr);
        if (val_siz == 0x7fffff8u) {
            EXPECT_EQ(fail.allocations(), 2);
            EXPECT_EQ(fail.last_size(), size_t{0xffffff84});  // 4 + 32 * 0x7fffffc
        } else {
            EXPECT_EQ(fail.allocations(), 1);  // the summary only
        }
    }
}

TEST(AllocSummaryAllocation, FailureLeavesNull)
{
    const ExactCopy msg(worked_example().bytes());
    res_mgr_reply_summary_t *reply = nullptr;
    int made = 0;
    {
        FailNthAllocation count(kNever);
        ASSERT_EQ(res_mgr_alloc_resource_with_value_parse_reply(msg.data(), msg.len(), &reply),
                  RES_MGR_OK);
        made = count.allocations();
    }
    std::free(reply);
    EXPECT_EQ(made, 1);

    for (int n = 1; n <= made; ++n) {
        SCOPED_TRACE(n);
        TraceCapture trace;
        res_mgr_reply_summary_t before{};
        reply = &before;
        quorin_t rc = 0;
        {
            FailNthAllocation fail(n);
            rc = res_mgr_alloc_resource_with_value_parse_reply(msg.data(), msg.len(), &reply);
        }
        EXPECT_EQ(rc, RES_MGR_ERR_NO_MEMORY);
        EXPECT_EQ(reply, nullptr);
        EXPECT_EQ(trace.masked(), trace_line(kSummary, "enter"));
    }
}

// The summary is the first allocation and the block the second. When the
// block fails, the summary is released again (the leak checker sees it if
// not) and the caller holds two nulls; the trace stops where the failure
// happened.
TEST(InterleavedAllocation, EveryFailureLeavesTwoNulls)
{
    const ListMessage m = worked_example();
    const ExactCopy msg(m.bytes());
    res_mgr_reply_summary_t *reply = nullptr;
    res_mgr_interleaved_reply_t *interleaved = nullptr;
    int made = 0;
    {
        FailNthAllocation count(kNever);
        ASSERT_EQ(res_mgr_alloc_resource_with_value_parse_reply1(msg.data(), msg.len(), &reply,
                                                                 &interleaved),
                  RES_MGR_OK);
        made = count.allocations();
    }
    std::free(reply);
    std::free(interleaved);
    ASSERT_EQ(made, 2);

    const std::string up_to_summary =
        trace_line(kInterleaved, "enter") + header_dump(kInterleaved, m);
    const std::string up_to_block =
        up_to_summary + summary_lines(kInterleaved, 3, 5) + count_lines(kInterleaved, m) +
        payload_dump(kInterleaved, m, true) + value_section(kInterleaved, m) +
        closing_lines(kInterleaved) + address_lines(kInterleaved, msg.data());
    const std::string expected_trace[] = {up_to_summary, up_to_block};

    for (int n = 1; n <= made; ++n) {
        SCOPED_TRACE(n);
        TraceCapture trace;
        res_mgr_reply_summary_t summary_before{};
        res_mgr_interleaved_reply_t block_before{};
        reply = &summary_before;
        interleaved = &block_before;
        quorin_t rc = 0;
        {
            FailNthAllocation fail(n);
            rc = res_mgr_alloc_resource_with_value_parse_reply1(msg.data(), msg.len(), &reply,
                                                                &interleaved);
        }
        EXPECT_EQ(rc, RES_MGR_ERR_NO_MEMORY);
        EXPECT_EQ(reply, nullptr);
        EXPECT_EQ(interleaved, nullptr);
        EXPECT_EQ(trace.masked(), expected_trace[n - 1]);
    }
}

// Requests and replies the library refuses allocate nothing (or, for a
// block too large to describe, only the summary it then releases).
TEST(AllocRefusals, AllocateNothingShort)
{
    const uint8_t key = 0;
    uint8_t *msg = nullptr;
    uint32_t msg_len = 1;
    int built = -1;
    {
        FailNthAllocation count(kNever);
        EXPECT_EQ(
            res_mgr_alloc_resource_with_value_build_qob(1, 1, &key, 0xffffffff, &msg, &msg_len),
            RES_MGR_ERR_NO_MEMORY);
        built = count.allocations();
    }
    EXPECT_EQ(built, 0);
    EXPECT_EQ(msg, nullptr);

    const std::vector<uint8_t> bytes = worked_example().bytes();
    const ExactCopy short_reply(bytes, 88);
    res_mgr_reply_summary_t *reply = nullptr;
    res_mgr_interleaved_reply_t *interleaved = nullptr;
    int summarised = -1;
    int interleaving = -1;
    {
        FailNthAllocation count(kNever);
        EXPECT_EQ(res_mgr_alloc_resource_with_value_parse_reply(short_reply.data(), 46, &reply),
                  RES_MGR_ERR_MALFORMED);
        summarised = count.allocations();
    }
    {
        FailNthAllocation count(kNever);
        EXPECT_EQ(res_mgr_alloc_resource_with_value_parse_reply1(
                      short_reply.data(), short_reply.len(), &reply, &interleaved),
                  RES_MGR_ERR_MALFORMED);
        interleaving = count.allocations();
    }
    EXPECT_EQ(summarised, 0);
    EXPECT_EQ(interleaving, 0);

    // 32 values of 0x7fffffc bytes: the reply's extent fits in 32 bits, the
    // block does not.
    ListMessage big;
    big.num_res = 32;
    big.val_siz = 0x7fffffc;
    big.flags.assign(32, 0);
    big.with_values = false;
    const ExactCopy big_reply(big.bytes());
    TraceOff off;
    quorin_t rc = 0;
    int made = -1;
    {
        FailNthAllocation count(kNever);
        rc = res_mgr_alloc_resource_with_value_parse_reply1(big_reply.data(), 0, &reply,
                                                            &interleaved);
        made = count.allocations();
    }
    EXPECT_EQ(rc, RES_MGR_ERR_NO_MEMORY);
    EXPECT_EQ(made, 1);
    EXPECT_EQ(reply, nullptr);
    EXPECT_EQ(interleaved, nullptr);
}

}  // namespace
