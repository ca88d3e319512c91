// The bit-set services are defined here, so that an enumeration can
// disagree with the count it follows.
#include <gtest/gtest.h>

#include <malloc.h>

#include <cstdlib>
#include <vector>

#include "../query_replies.h"
#include "exact_copy.h"
#include "res_mgr_intf.h"
#include "res_mgr_platform.h"
#include "trace_capture.h"

namespace {

// What the doubles answer, and what they were asked.
struct Enumeration {
    uint32_t count = 0;
    std::vector<uint32_t> indexes;  // yielded by bits_first, then bits_next
    size_t position = 0;
    std::vector<const bits_t *> sets;  // the set of every call
    std::vector<uint32_t> next_prev;   // the prev argument of every bits_next
    int first_calls = 0;
};

Enumeration g_enumeration;

}  // namespace

extern "C" uint32_t bits_count(const bits_t *set)
{
    g_enumeration.sets.push_back(set);
    return g_enumeration.count;
}

extern "C" uint32_t bits_first(const bits_t *set)
{
    Enumeration &e = g_enumeration;
    e.sets.push_back(set);
    ++e.first_calls;
    e.position = 0;
    return e.indexes.empty() ? BITS_NONE : e.indexes[0];
}

extern "C" uint32_t bits_next(const bits_t *set, uint32_t prev)
{
    Enumeration &e = g_enumeration;
    e.sets.push_back(set);
    e.next_prev.push_back(prev);
    if (e.position + 1 >= e.indexes.size()) {
        e.position = e.indexes.size();
        return BITS_NONE;
    }
    return e.indexes[++e.position];
}

namespace {

class CurrentStateEnumeration : public testing::Test {
protected:
    void SetUp() override { g_enumeration = Enumeration{}; }
    void TearDown() override { g_enumeration = Enumeration{}; }

    // Parses a reply whose bit set is real in layout (so a length check
    // passes) but whose services answer as scripted.
    quorin_t parse(uint32_t count, std::vector<uint32_t> indexes, uint32_t want_values)
    {
        g_enumeration.count = count;
        g_enumeration.indexes = std::move(indexes);
        reply = current_state_reply(0x0405, 0x01020304, 1000, 0, BitSet(64).bytes());
        ExactCopy copy(reply);
        bit_set = reinterpret_cast<const bits_t *>(copy.data() + 20);
        dirty_heap(18 + 4 * size_t{count});
        return res_mgr_get_current_state_parse_reply(
            copy.data(), static_cast<uint32_t>(reply.size()), want_values, &state);
    }

    // The record's values, after checking that its block holds exactly
    // 18 + 4 * count bytes (the sanitizer's malloc gives what was asked).
    std::vector<uint32_t> values_then_free(uint32_t count)
    {
#if defined(__SANITIZE_ADDRESS__)
        EXPECT_EQ(malloc_usable_size(state), 18 + 4 * size_t{count});
#endif
        const uint32_t recorded = state_head(state).count;
        EXPECT_EQ(recorded, count);
        std::vector<uint32_t> values;
        for (uint32_t i = 0; i < count; ++i) {
            values.push_back(res_mgr_current_state_value(state, i));
        }
        std::free(state);
        state = nullptr;
        return values;
    }

    void expect_every_call_on_the_reply_bit_set() const
    {
        for (const bits_t *set : g_enumeration.sets) {
            EXPECT_EQ(set, bit_set);
        }
    }

    TraceOff quiet;
    std::vector<uint8_t> reply;
    const bits_t *bit_set = nullptr;
    res_mgr_current_state_t *state = nullptr;
};

TEST_F(CurrentStateEnumeration, WalksWithTheCurrentIndexOnTheReplyBitSet)
{
    ASSERT_EQ(parse(3, {2, 30, 31}, 1), 0u);
    EXPECT_EQ(values_then_free(3), (std::vector<uint32_t>{1002, 1030, 1031}));
    EXPECT_EQ(g_enumeration.first_calls, 1);
    ASSERT_GE(g_enumeration.next_prev.size(), 2u);
    EXPECT_EQ(g_enumeration.next_prev[0], 2u);
    EXPECT_EQ(g_enumeration.next_prev[1], 30u);
    expect_every_call_on_the_reply_bit_set();
}

TEST_F(CurrentStateEnumeration, StopsAtTheCountWhenTheServiceYieldsMore)
{
    // Two set bits counted, five yielded: the record has room for two.
    ASSERT_EQ(parse(2, {0, 1, 2, 3, 4}, 1), 0u);
    EXPECT_EQ(values_then_free(2), (std::vector<uint32_t>{1000, 1001}));
    expect_every_call_on_the_reply_bit_set();
}

TEST_F(CurrentStateEnumeration, WritesNoValueForACountOfZero)
{
    ASSERT_EQ(parse(0, {7, 8, 9}, 1), 0u);
    EXPECT_EQ(values_then_free(0), std::vector<uint32_t>{});
}

TEST_F(CurrentStateEnumeration, LeavesTheMissingValuesZero)
{
    // Four counted, two yielded.
    ASSERT_EQ(parse(4, {5, 6}, 1), 0u);
    EXPECT_EQ(values_then_free(4), (std::vector<uint32_t>{1005, 1006, 0, 0}));

    ASSERT_EQ(parse(3, {}, 1), 0u);
    EXPECT_EQ(values_then_free(3), (std::vector<uint32_t>{0, 0, 0}));
}

TEST_F(CurrentStateEnumeration, WithoutValuesCountsOnly)
{
    ASSERT_EQ(parse(5, {1, 2, 3}, 0), 0u);
#if defined(__SANITIZE_ADDRESS__)
    EXPECT_EQ(malloc_usable_size(state), 18u);
#endif
    const uint32_t count = state_head(state).count;
    EXPECT_EQ(count, 5u);
    std::free(state);
    state = nullptr;
    EXPECT_EQ(g_enumeration.first_calls, 0);
    EXPECT_TRUE(g_enumeration.next_prev.empty());
    expect_every_call_on_the_reply_bit_set();
}

}  // namespace
