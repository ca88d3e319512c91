// Owning types: what a move leaves behind, what release hands over.
// Double and missed frees show under the leak checker.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <utility>
#include <vector>

#include "alloc/alloc_replies.h"
#include "exact_copy.h"
#include "query/query_replies.h"
#include "res_mgr_intf.hpp"

namespace {

// Follows one block through its owners. The address noted before the move must come back from the
// new owner, which shows that the block is handed on and not copied.
TEST(CppOwnership, MovedFromMessageIsEmpty)
{
    res_mgr::Result<res_mgr::Message> built = res_mgr::build_free_all_request(7);
    ASSERT_TRUE(built);
    const uint8_t *bytes = built->data();
    res_mgr::Message message = std::move(*built);
    EXPECT_TRUE(built->empty());
    EXPECT_EQ(built->size(), 0u);
    EXPECT_TRUE(built->bytes().empty());
    EXPECT_EQ(message.data(), bytes);
    EXPECT_EQ(message.size(), 18u);

    // Assigning over a message releases the one it held.
    message = std::move(res_mgr::build_free_all_request(8).value());
    EXPECT_EQ(message.size(), 18u);
    // The last byte of the resource id tells the two requests apart: 8 here, where the first
    // message had 7.
    EXPECT_EQ(message.data()[15], 8);

    // Starts out empty, so this assignment has no earlier block to release.
    res_mgr::Message other;
    other = std::move(message);
    EXPECT_TRUE(message.empty());
    EXPECT_EQ(other.size(), 18u);

    // After release the message no longer frees the block; the caller must, with free.
    uint8_t *handed = other.release();
    EXPECT_TRUE(other.empty());
    EXPECT_EQ(other.size(), 0u);
    ASSERT_NE(handed, nullptr);
    std::free(handed);
}

// The message takes over the block and frees it when it goes, so the block must come from malloc
// and the test must not free it.
TEST(CppOwnership, MessageAdoptsABlockFromMalloc)
{
    auto *block = static_cast<uint8_t *>(std::malloc(3));
    ASSERT_NE(block, nullptr);
    std::memcpy(block, "abc", 3);
    const res_mgr::Message message(block, 3, res_mgr::Opcode::list);
    EXPECT_EQ(message.bytes()[2], 'c');
    EXPECT_EQ(message.opcode(), res_mgr::Opcode::list);
}

TEST(CppOwnership, MovedFromReplyHoldsNothing)
{
    const ExactCopy reply(worked_example().bytes());
    res_mgr::Result<res_mgr::AllocReply> parsed =
        res_mgr::parse_alloc_reply({reply.data(), reply.len()});
    ASSERT_TRUE(parsed);
    const res_mgr::AllocReply moved = std::move(*parsed);
    EXPECT_TRUE(parsed->summary.empty());
    EXPECT_EQ(parsed->summary.num_res(), 0u);
    // An emptied summary also reports ok, so the status cannot tell it from a good reply; empty()
    // can.
    EXPECT_EQ(parsed->summary.status(), res_mgr::Status::ok);
    EXPECT_TRUE(parsed->records.empty());
    // Equal iterators make a loop over the emptied records run zero times.
    EXPECT_EQ(parsed->records.begin(), parsed->records.end());
    EXPECT_EQ(moved.summary.num_res(), 3u);
    ASSERT_EQ(moved.records.size(), 3u);
    EXPECT_EQ(moved.records[2].key[0], 0xc1);

    // A Result moved from keeps its state and a moved-from value.
    res_mgr::Result<res_mgr::AllocReply> again =
        res_mgr::parse_alloc_reply({reply.data(), reply.len()});
    const res_mgr::Result<res_mgr::AllocReply> taken = std::move(again);
    EXPECT_TRUE(again.has_value());
    EXPECT_TRUE(again->records.empty());
    EXPECT_EQ(taken->records.size(), 3u);

    res_mgr::Summary summary =
        std::move(res_mgr::parse_alloc_summary({reply.data(), reply.len()}).value());
    // Release works as it does for a message: the summary is left empty and the raw block is the
    // caller's to free.
    res_mgr_reply_summary_t *raw = summary.release();
    EXPECT_TRUE(summary.empty());
    ASSERT_NE(raw, nullptr);
    std::free(raw);
}

// The reply has base 100 and bit 2 set, which gives the single value 102. The emptied state denies
// having values although it was parsed with them.
TEST(CppOwnership, MovedFromStateHasNoValues)
{
    const ExactCopy reply(current_state_reply(3, 7, 100, 0, BitSet(16, {2}).bytes()));
    res_mgr::Result<res_mgr::CurrentState> state =
        res_mgr::parse_current_state({reply.data(), reply.len()}, res_mgr::WithValues::yes);
    ASSERT_TRUE(state);
    const res_mgr::CurrentState moved = std::move(*state);
    EXPECT_TRUE(state->empty());
    EXPECT_EQ(state->count(), 0u);
    EXPECT_FALSE(state->has_values());
    EXPECT_TRUE(state->values().empty());
    ASSERT_EQ(moved.values().size(), 1u);
    EXPECT_EQ(moved.values()[0], 102u);
}

}  // namespace
