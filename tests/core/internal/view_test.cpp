#include "view.h"

#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <vector>

namespace {

using namespace res_mgr::view;

// A head with num_res 3, key_siz 2, val_siz 4, then room for the sections.
std::vector<uint8_t> message(uint32_t num_res, uint32_t key_siz, uint32_t val_siz, size_t size)
{
    std::vector<uint8_t> msg = {0x01, 0x0a, 0x02, 0x0b, 0x03, 0x0d, 0x4e, 0x5f, 0x01,
                                0xff, 0xff, 0xff, 0xff, 0x00, 0x00, 0x00, 0x07, 0x01,
                                0x0a, 0x02, 0x0b, 0x03, 0x0d, 0x4e, 0x5f, 0x00, 0x00,
                                0x00, 0x00, 0x00, 0x00, 0x00, 0x07, 0x00, 0x02};
    for (uint32_t v : {num_res, key_siz, val_siz}) {
        for (int shift = 24; shift >= 0; shift -= 8) {
            msg.push_back(static_cast<uint8_t>(v >> shift));
        }
    }
    msg.resize(size);
    return msg;
}

uint32_t length_of(const std::vector<uint8_t> &msg)
{
    return static_cast<uint32_t>(msg.size());
}

TEST(ListHead, NeedsAllOfItsBytes)
{
    const auto msg = message(3, 2, 4, 47);
    EXPECT_TRUE(ListHead::within(msg.data(), 47));
    EXPECT_FALSE(ListHead::within(msg.data(), 46));
    EXPECT_FALSE(ListHead::within(msg.data(), 1));
    // 0: the length is not known, the head is trusted.
    EXPECT_TRUE(ListHead::within(msg.data(), 0));
}

TEST(ValueSections, LocateStatusBlockFlagsAndValues)
{
    const auto msg = message(3, 2, 4, 89);
    const auto head = ListHead::within(msg.data(), length_of(msg));
    ASSERT_TRUE(head);
    const auto reply = ValueSections::of(*head);
    ASSERT_TRUE(reply);
    const uint8_t *base = msg.data();
    EXPECT_EQ(reply->keys() - base, 47);
    EXPECT_EQ(reply->key(2) - base, 51);
    EXPECT_EQ(reply->flags() - base, 69);
    EXPECT_EQ(reply->flag_bytes(), 8u);
    EXPECT_EQ(reply->values() - base, 77);
    EXPECT_EQ(reply->value(2) - base, 85);
    EXPECT_EQ(reply->payload_size(), 42u);
}

TEST(ValueSections, EmptyListHasABareStatusBlock)
{
    const auto msg = message(0, 2, 4, 63);
    const auto reply = ValueSections::of(*ListHead::within(msg.data(), 63));
    ASSERT_TRUE(reply);
    EXPECT_EQ(reply->flags() - msg.data(), 63);
    EXPECT_EQ(reply->values() - msg.data(), 63);
    EXPECT_FALSE(ValueSections::of(*ListHead::within(msg.data(), 62)));
}

TEST(ValueSections, EachSectionMustLieWithinTheLength)
{
    // num_res 3, key_siz 2, val_siz 4: keys end at 53, the status block
    // with its flags at 77, the values at 89.
    const auto msg = message(3, 2, 4, 89);
    for (uint32_t len = 47; len < 89; ++len) {
        const auto head = ListHead::within(msg.data(), len);
        ASSERT_TRUE(head) << len;
        EXPECT_FALSE(ValueSections::of(*head)) << len;
        EXPECT_EQ(StatusSections::of(*head).has_value(), len >= 77) << len;
    }
}

// Counts whose sections together pass 2^32 or even 2^64 are refused at
// any length, unknown (0) included: the sizes are compared with what
// remains, never summed.
TEST(ValueSections, HugeCountsAreRefusedWhateverTheirSum)
{
    const struct {
        uint32_t num_res, key_siz, val_siz;
    } cases[] = {
        {0xffffffff, 0x80000000, 0x80000000},  // 47 + K + 16 + P + V = 2^64 + 63
        {0xffffffff, 0xffff0000, 0x00010000},
        {0xffffffff, 0xffffffff, 0xffffffff},
        {0xffffffff, 0, 0},   // P alone is 2^32
        {0xfffffff9, 0, 0},   // P rounds up to 2^32
        {0x10000000, 16, 0},  // K = 2^32 exactly
        {1, 0xffffffff, 0},   // K fits, the status block does not
        {1, 0, 0xffffffff},   // V fits on its own, not after the rest
    };
    for (const auto &c : cases) {
        const auto msg = message(c.num_res, c.key_siz, c.val_siz, 63);
        for (const uint32_t len : {uint32_t{0}, uint32_t{63}, uint32_t{UINT32_MAX}}) {
            const auto head = ListHead::within(msg.data(), len);
            ASSERT_TRUE(head);
            EXPECT_FALSE(ValueSections::of(*head))
                << c.num_res << " " << c.key_siz << " " << c.val_siz << " len " << len;
        }
    }
}

TEST(ValueSections, LengthZeroTrustsWhatA32BitSizeDescribes)
{
    // 8 values of 536870903 bytes: 47 + 16 + 8 + V = 2^32 - 1 exactly,
    // accepted without a length; one byte more per value is not.
    const auto msg = message(8, 0, 536870903, 47);
    EXPECT_TRUE(ValueSections::of(*ListHead::within(msg.data(), 0)));
    const auto over = message(8, 0, 536870904, 47);
    EXPECT_FALSE(ValueSections::of(*ListHead::within(over.data(), 0)));
}

TEST(NodeBitmaps, CountsAndEveryBitmapMustLieWithin)
{
    // 3 keys over 9 nodes: 2 bytes per key, bitmaps end at 61.
    auto msg = message(0, 0, 0, 61);
    const uint8_t counts[8] = {0, 0, 0, 3, 0, 0, 0, 9};
    std::memcpy(msg.data() + 47, counts, sizeof counts);
    for (uint32_t len = 47; len <= 61; ++len) {
        EXPECT_EQ(NodeBitmaps::of(*ListHead::within(msg.data(), len)).has_value(), len == 61)
            << len;
    }
    const auto bitmaps = NodeBitmaps::of(*ListHead::within(msg.data(), 61));
    EXPECT_EQ(bitmaps->num_keys(), 3u);
    EXPECT_EQ(bitmaps->num_nodes(), 9u);
    EXPECT_EQ(bitmaps->bitmaps() - msg.data(), 55);
}

TEST(NodeBitmaps, NodeCountNearTwoToThe32DoesNotRoundToNothing)
{
    // (n + 7) / 8 in 32 bits would make these bitmaps 0 bytes long.
    auto msg = message(0, 0, 0, 55);
    const uint8_t counts[8] = {0, 0, 0, 1, 0xff, 0xff, 0xff, 0xf9};
    std::memcpy(msg.data() + 47, counts, sizeof counts);
    EXPECT_FALSE(NodeBitmaps::of(*ListHead::within(msg.data(), 55)));
    // Eight keys of 2^29 bytes each pass what a 32-bit size can describe.
    msg[50] = 8;
    EXPECT_FALSE(NodeBitmaps::of(*ListHead::within(msg.data(), 0)));
}

TEST(StateReply, StatusAndBitSetMustLieWithin)
{
    // Status at 14..17; the bit set at 20: capacity 12, then 2 bytes.
    std::array<uint8_t, 26> reply{};
    reply[23] = 12;
    EXPECT_FALSE(StateReply::within(reply.data(), 17));
    const auto state = StateReply::within(reply.data(), 18);
    ASSERT_TRUE(state);
    EXPECT_EQ(state->bit_set(), nullptr);
    EXPECT_EQ(StateReply::within(reply.data(), 25)->bit_set(), nullptr);
    EXPECT_NE(StateReply::within(reply.data(), 26)->bit_set(), nullptr);
    // A capacity near 2^32 needs 2^29 bytes, however the sum is formed.
    reply[20] = reply[21] = reply[22] = reply[23] = 0xff;
    EXPECT_EQ(StateReply::within(reply.data(), 26)->bit_set(), nullptr);
}

TEST(FixedReplies, NeedTheirWholeSize)
{
    const std::vector<uint8_t> block(RES_MGR_NOTIF_SIZE);
    EXPECT_FALSE(FreeAllReply::within(block.data(), 3));
    EXPECT_TRUE(FreeAllReply::within(block.data(), 4));
    EXPECT_FALSE(Notification::within(block.data(), RES_MGR_NOTIF_SIZE - 1));
    EXPECT_TRUE(Notification::within(block.data(), RES_MGR_NOTIF_SIZE));
    EXPECT_TRUE(Notification::within(block.data(), 0));
}

}  // namespace

namespace {

TEST(Shortfall, NamesThePartWhereItStartsAndWhatItLacks)
{
    // num_res 3, key_siz 2, val_siz 4 in 80 bytes: the values at 77 need
    // 12 bytes, 3 remain.
    const auto msg = message(3, 2, 4, 89);
    Shortfall why{};
    const auto head = ListHead::within(msg.data(), 80, &why);
    ASSERT_TRUE(head);
    EXPECT_FALSE(ValueSections::of(*head, &why));
    EXPECT_STREQ(why.part, "values");
    EXPECT_EQ(why.offset, 77u);
    EXPECT_EQ(why.needed, 12u);
    EXPECT_EQ(why.remaining, 3u);

    EXPECT_FALSE(ListHead::within(msg.data(), 20, &why));
    EXPECT_STREQ(why.part, "head");
    EXPECT_EQ(why.offset, 0u);
    EXPECT_EQ(why.needed, 47u);
    EXPECT_EQ(why.remaining, 20u);

    // 2^32 - 1 keys of 2 bytes: the keys alone pass any length.
    const auto huge = message(0xffffffff, 2, 4, 63);
    EXPECT_FALSE(StatusSections::of(*ListHead::within(huge.data(), 63), &why));
    EXPECT_STREQ(why.part, "keys");
    EXPECT_EQ(why.offset, 47u);
    EXPECT_EQ(why.needed, 0x1fffffffeull);
    EXPECT_EQ(why.remaining, 16u);
}

}  // namespace
