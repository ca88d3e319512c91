/*
 * Makes allocations fail inside the free calls and checks what the caller is left holding. For the
 * request builder and the reply reader, a first run without failures counts the allocations, then
 * a loop fails each in turn. The sender and the dissector run with their first allocation set to
 * fail and must never reach it. Each injector goes out of scope before the expectations run, so
 * allocations made by the test framework there are neither failed nor counted.
 */
#include <gtest/gtest.h>

#include <climits>
#include <cstdlib>
#include <string>
#include <vector>

#include "../free_replies.h"
#include "allocation_failure.h"
#include "exact_copy.h"
#include "res_mgr_intf.h"
#include "trace_capture.h"
#include "transport_spy.h"

namespace {

const std::string kBuilder = "res_mgr_free_resource_with_value_build_qob";
const std::string kReader = "res_mgr_free_resource_with_value_parse_reply";

// Allocations one call makes when none fails.
template <typename Call>
int allocations_of(Call call)
{
    // No call here gets as far as allocation number INT_MAX, so this injector only counts.
    FailNthAllocation none(INT_MAX);
    call();
    return none.allocations();
}

TEST(FreeRequestAllocation, EveryFailureLeavesNullAndTheLengthAskedFor)
{
    const std::vector<uint8_t> keys = {1, 2, 3, 4, 5, 6};
    const int total = allocations_of([&] {
        uint8_t *msg = nullptr;
        uint32_t len = 0;
        (void)res_mgr_free_resource_with_value_build_qob(9, 3, keys.data(), 2, &msg, &len);
        std::free(msg);
    });
    EXPECT_EQ(total, 1);
    for (int n = 1; n <= total; ++n) {
        SCOPED_TRACE("failing allocation " + std::to_string(n));
        TraceCapture trace;
        uint8_t sentinel = 0;
        // msg starts at a live byte, not at null, so the null expected later must have been stored
        // by the builder.
        uint8_t *msg = &sentinel;
        uint32_t len = 0;
        quorin_t rc = 0;
        {
            FailNthAllocation fail(n);
            rc = res_mgr_free_resource_with_value_build_qob(9, 3, keys.data(), 2, &msg, &len);
        }
        EXPECT_EQ(rc, RES_MGR_ERR_NO_MEMORY);
        EXPECT_EQ(msg, nullptr);
        // The 47-byte head plus 3 keys of 2 bytes; the length is stored although the message could
        // not be allocated.
        EXPECT_EQ(len, 53u);
        EXPECT_EQ(trace.masked(), trace_line(kBuilder, "enter") + trace_line(kBuilder, "leave"));
    }
}

TEST(FreeRequestAllocation, OversizeRequestAllocatesNothing)
{
    const uint8_t keys[2] = {1, 2};
    uint8_t *msg = nullptr;
    uint32_t len = 0;
    quorin_t rc = 0;
    int allocations = -1;
    {
        FailNthAllocation none(INT_MAX);
        // 0x10000 x 0x10000 is 2^32, which wraps to 0 in 32 bits and would then ask for just the
        // 47-byte head.
        rc = res_mgr_free_resource_with_value_build_qob(9, 0x10000, keys, 0x10000, &msg, &len);
        allocations = none.allocations();
    }
    EXPECT_EQ(rc, RES_MGR_ERR_NO_MEMORY);
    EXPECT_EQ(allocations, 0);
    EXPECT_EQ(msg, nullptr);
}

TEST(FreeSenderAllocation, SendsWithoutAllocating)
{
    TransportSpy spy(0x77);
    const uint8_t keys[6] = {1, 2, 3, 4, 5, 6};
    quorin_t rc = 0;
    int allocations = -1;
    {
        FailNthAllocation fail(1);
        rc = res_mgr_free_resource_with_value(1, 6, 7, 9, 3, 2, keys);
        allocations = fail.allocations();
    }
    EXPECT_EQ(rc, 0x77u);
    EXPECT_EQ(allocations, 0);
    EXPECT_EQ(spy.sent().calls, 1);
}

TEST(FreeSummaryAllocation, EveryFailureLeavesNullAfterTheCounts)
{
    const ExactCopy msg(free_reply(7, 2, 3, 4, 42, 1).bytes());
    // Length 0 tells the reader the length is unknown; either way it must make the same single
    // allocation.
    for (const uint32_t len : {0u, msg.len()}) {
        SCOPED_TRACE("len " + std::to_string(len));
        const int total = allocations_of([&] {
            res_mgr_reply_summary_t *reply = nullptr;
            (void)res_mgr_free_resource_with_value_parse_reply(msg.data(), len, &reply);
            std::free(reply);
        });
        EXPECT_EQ(total, 1);
        for (int n = 1; n <= total; ++n) {
            SCOPED_TRACE("failing allocation " + std::to_string(n));
            TraceCapture trace;
            res_mgr_reply_summary_t mine{};
            res_mgr_reply_summary_t *reply = &mine;
            quorin_t rc = 0;
            {
                FailNthAllocation fail(n);
                rc = res_mgr_free_resource_with_value_parse_reply(msg.data(), len, &reply);
            }
            EXPECT_EQ(rc, RES_MGR_ERR_NO_MEMORY);
            EXPECT_EQ(reply, nullptr);
            // mine is on the stack and must not reach free, whereas a null reply may.
            if (reply != &mine) {
                std::free(reply);
            }
            EXPECT_EQ(trace.masked(), free_trace::up_to_counts(kReader, msg.data()));
        }
    }
}

TEST(FreeDissectAllocation, DissectsWithoutAllocating)
{
    const ExactCopy msg(free_reply(7, 2, 3, 4, 42, 1).bytes());
    uint32_t num_res = 0;
    uint32_t key_siz = 0;
    const uint8_t *res_key = nullptr;
    const uint8_t *invalid = nullptr;
    quorin_t rc = 0;
    int allocations = -1;
    {
        FailNthAllocation fail(1);
        rc = res_mgr_free_resource_with_value_dissect_reply(msg.data(), msg.len(), nullptr, nullptr,
                                                            &num_res, &key_siz, nullptr, &res_key,
                                                            &invalid);
        allocations = fail.allocations();
    }
    // The dissector returns the status carried in the reply, 42 here, and accepts null for the
    // values the caller does not want.
    EXPECT_EQ(rc, 42u);
    EXPECT_EQ(allocations, 0);
}

}  // namespace
