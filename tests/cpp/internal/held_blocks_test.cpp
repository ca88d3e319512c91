// What a C++ call leaves owned, counted block by block: as many blocks as
// its value holds while it lives and none after; none on an error, when
// an allocation fails (each in turn), or when the C function leaves the
// caller a block on a failure path.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "alloc/alloc_replies.h"
#include "exact_copy.h"
#include "free/free_replies.h"
#include "heap_blocks.h"
#include "query/query_replies.h"
#include "res_mgr_intf.hpp"

namespace {

using res_mgr::Status;

struct Outcome {
    Status error = Status::ok;
    int live_while_held = -1;  // blocks live while the result was alive
};

// Runs one call of the layer and reports its outcome while its result lives.
template <class Call>
std::function<Outcome(const HeapBlocks &)> outcome_of(Call call)
{
    return [call](const HeapBlocks &blocks) {
        const auto result = call();
        return Outcome{result.error(), blocks.live()};
    };
}

const ExactCopy &alloc_reply()
{
    static const ExactCopy reply(worked_example().bytes());
    return reply;
}

const ExactCopy &free_reply_copy()
{
    static const ExactCopy reply(free_reply(4, 5, 3, 2, 0, 3).bytes());
    return reply;
}

const ExactCopy &state_reply()
{
    static const ExactCopy reply(current_state_reply(3, 7, 100, 0, BitSet(16, {1, 2}).bytes()));
    return reply;
}

res_mgr::Span<const uint8_t> span_of(const ExactCopy &copy)
{
    return {copy.data(), copy.len()};
}

struct Case {
    std::string name;
    std::function<Outcome(const HeapBlocks &)> run;
    int blocks;  // allocated on success
};

const std::vector<Case> &allocating_calls()
{
    static const uint8_t keys[4] = {1, 2, 3, 4};
    static const res_mgr::Rows rows(keys, 2, 2);
    static const std::vector<Case> cases = {
        {"build_alloc_request", outcome_of([] { return res_mgr::build_alloc_request(7, rows); }),
         1},
        {"build_free_request", outcome_of([] { return res_mgr::build_free_request(7, rows); }), 1},
        {"build_free_all_request", outcome_of([] { return res_mgr::build_free_all_request(7); }),
         1},
        {"build_current_state_request",
         outcome_of([] { return res_mgr::build_current_state_request(7, 1); }), 1},
        {"parse_alloc_summary",
         outcome_of([] { return res_mgr::parse_alloc_summary(span_of(alloc_reply())); }), 1},
        {"parse_alloc_reply",
         outcome_of([] { return res_mgr::parse_alloc_reply(span_of(alloc_reply())); }), 2},
        {"parse_free_summary",
         outcome_of([] { return res_mgr::parse_free_summary(span_of(free_reply_copy())); }), 1},
        {"parse_current_state", outcome_of([] {
             return res_mgr::parse_current_state(span_of(state_reply()), res_mgr::WithValues::yes);
         }),
         1},
    };
    return cases;
}

TEST(CppHeldBlocks, AValueHoldsItsBlocksUntilItGoes)
{
    for (const Case &c : allocating_calls()) {
        SCOPED_TRACE(c.name);
        const HeapBlocks blocks;
        const Outcome outcome = c.run(blocks);
        EXPECT_EQ(outcome.error, Status::ok);
        EXPECT_EQ(outcome.live_while_held, c.blocks);
        EXPECT_EQ(blocks.allocations(), c.blocks);
        EXPECT_EQ(blocks.live(), 0);
    }
}

TEST(CppHeldBlocks, EveryFailedAllocationLeavesNothing)
{
    for (const Case &c : allocating_calls()) {
        for (int n = 1; n <= c.blocks; ++n) {
            SCOPED_TRACE(c.name + ", allocation " + std::to_string(n) + " fails");
            const HeapBlocks blocks(n);
            const Outcome outcome = c.run(blocks);
            EXPECT_EQ(outcome.error, Status::no_memory);
            EXPECT_EQ(outcome.live_while_held, 0);
            EXPECT_EQ(blocks.allocations(), n);
            EXPECT_EQ(blocks.live(), 0);
        }
    }
}

// Paths on which the C function hands the caller a block with a failure:
// the unfilled summary after a failed list-op check, the request built for
// a bad query type. The layer releases it before it returns.
TEST(CppHeldBlocks, BlocksHandedOverWithAFailureAreReleased)
{
    static ListMessage alloc_type1 = worked_example();
    alloc_type1.type = 1;
    static const ExactCopy alloc_bad(alloc_type1.bytes());
    static ListMessage free_type1 = free_reply(4, 5, 3, 2, 0, 3);
    free_type1.type = 1;
    static const ExactCopy free_bad(free_type1.bytes());
    struct Failing {
        std::string name;
        std::function<Outcome(const HeapBlocks &)> run;
        Status error;
    };
    const Failing cases[] = {
        {"parse_alloc_summary, type 1",
         outcome_of([] { return res_mgr::parse_alloc_summary(span_of(alloc_bad)); }),
         Status::malformed},
        {"parse_alloc_reply, type 1",
         outcome_of([] { return res_mgr::parse_alloc_reply(span_of(alloc_bad)); }),
         Status::malformed},
        {"parse_free_summary, type 1",
         outcome_of([] { return res_mgr::parse_free_summary(span_of(free_bad)); }),
         Status::malformed},
        {"build_current_state_request, query type 3",
         outcome_of([] { return res_mgr::build_current_state_request(7, 3); }),
         Status::bad_argument},
    };
    for (const Failing &c : cases) {
        SCOPED_TRACE(c.name);
        const HeapBlocks blocks;
        const Outcome outcome = c.run(blocks);
        EXPECT_EQ(outcome.error, c.error);
        EXPECT_EQ(blocks.allocations(), 1);  // the library did hand a block over
        EXPECT_EQ(outcome.live_while_held, 0);
        EXPECT_EQ(blocks.live(), 0);
    }
}

}  // namespace
