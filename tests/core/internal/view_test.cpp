/*
 * Checks the views that lay typed sections over a raw message: where each section starts, how long
 * it is, and at which lengths a view is refused. List messages are built by one helper; a ListHead
 * is taken from the bytes first, and the key, status, value or bitmap view is then made from that
 * head. State replies, notifications and the fixed requests are viewed directly from their bytes.
 * A refused view comes back empty and, if asked, fills a Shortfall with the part that did not fit,
 * its offset, the bytes needed and the bytes left.
 */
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
    // These 35 fixed bytes and the three 4-byte counts appended below make up the 47-byte head,
    // which is why the sections in these tests start at offset 47.
    std::vector<uint8_t> msg = {0x01, 0x0a, 0x02, 0x0b, 0x03, 0x0d, 0x4e, 0x5f, 0x01,
                                0xff, 0xff, 0xff, 0xff, 0x00, 0x00, 0x00, 0x07, 0x01,
                                0x0a, 0x02, 0x0b, 0x03, 0x0d, 0x4e, 0x5f, 0x00, 0x00,
                                0x00, 0x00, 0x00, 0x00, 0x00, 0x07, 0x00, 0x02};
    for (uint32_t v : {num_res, key_siz, val_siz}) {
        // The counts are stored most significant byte first, whatever the byte order of the host.
        for (int shift = 24; shift >= 0; shift -= 8) {
            msg.push_back(static_cast<uint8_t>(v >> shift));
        }
    }
    // Fills the rest with zeros. A size below 47 would cut into the head, so callers pass at least
    // 47.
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
    EXPECT_TRUE(ListHead::of(msg.data(), 47));
    EXPECT_FALSE(ListHead::of(msg.data(), 46));
    EXPECT_FALSE(ListHead::of(msg.data(), 1));
    // 0: the length is not known, the head is trusted.
    EXPECT_TRUE(ListHead::of(msg.data(), 0));
}

TEST(ValueSections, LocateStatusBlockFlagsAndValues)
{
    // The layout is 47 for the head, 3 * 2 = 6 key bytes up to 53, a 16-byte status block up to
    // 69, 3 flags padded to 8 bytes up to 77, and 3 * 4 = 12 value bytes up to 89.
    const auto msg = message(3, 2, 4, 89);
    const auto head = ListHead::of(msg.data(), length_of(msg));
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
    // The payload is everything after the head: 6 + 16 + 8 + 12 = 42, the flag padding included.
    EXPECT_EQ(reply->payload_size(), 42u);
}

TEST(ValueSections, EmptyListHasABareStatusBlock)
{
    // With no resources the keys, flags and values take 0 bytes, leaving 47 + 16 = 63. Flags and
    // values then both point at the end of the message and must not be read through.
    const auto msg = message(0, 2, 4, 63);
    const auto reply = ValueSections::of(*ListHead::of(msg.data(), 63));
    ASSERT_TRUE(reply);
    EXPECT_EQ(reply->flags() - msg.data(), 63);
    EXPECT_EQ(reply->values() - msg.data(), 63);
    EXPECT_FALSE(ValueSections::of(*ListHead::of(msg.data(), 62)));
}

TEST(ValueSections, EachSectionMustLieWithinTheLength)
{
    // num_res 3, key_siz 2, val_siz 4: keys end at 53, the status block
    // with its flags at 77, the values at 89.
    const auto msg = message(3, 2, 4, 89);
    // Tries each length from the bare head to one byte short of the whole message. The head is
    // accepted throughout, the status sections from 77 on, and the values at none of them.
    for (uint32_t len = 47; len < 89; ++len) {
        const auto head = ListHead::of(msg.data(), len);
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
    // In the first two rows the key and value bytes add up to 2^64 - 2^32 and the padded flags add
    // 2^32. A 64-bit sum of the whole message would therefore wrap to 47 + 16 = 63, exactly the
    // length of the buffer, and look like a perfect fit.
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
        // The largest length claims far more than the 63 bytes allocated, so the refusal has to
        // follow from the counts in the head, without reading the sections.
        for (const uint32_t len : {uint32_t{0}, uint32_t{63}, uint32_t{UINT32_MAX}}) {
            const auto head = ListHead::of(msg.data(), len);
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
    // The buffer ends with the head, so the view may only measure the sections here, not read
    // them. 8 * 536870903 = 4294967224, and the 71 bytes before the values bring it to 4294967295.
    EXPECT_TRUE(ValueSections::of(*ListHead::of(msg.data(), 0)));
    const auto over = message(8, 0, 536870904, 47);
    EXPECT_FALSE(ValueSections::of(*ListHead::of(over.data(), 0)));
}

TEST(NodeBitmaps, CountsAndEveryBitmapMustLieWithin)
{
    // 3 keys over 9 nodes: 2 bytes per key, bitmaps end at 61.
    auto msg = message(0, 0, 0, 61);
    // Two big-endian counts, keys and then nodes, follow the head directly. 9 nodes round up to 2
    // bytes, so 3 keys take 6 bytes, from 55 to 61.
    const uint8_t counts[8] = {0, 0, 0, 3, 0, 0, 0, 9};
    std::memcpy(msg.data() + 47, counts, sizeof counts);
    for (uint32_t len = 47; len <= 61; ++len) {
        EXPECT_EQ(NodeBitmapReply::of(*ListHead::of(msg.data(), len)).has_value(), len == 61)
            << len;
    }
    const auto bitmaps = NodeBitmapReply::of(*ListHead::of(msg.data(), 61));
    EXPECT_EQ(bitmaps->num_keys(), 3u);
    EXPECT_EQ(bitmaps->num_nodes(), 9u);
    EXPECT_EQ(bitmaps->bitmaps() - msg.data(), 55);
}

TEST(NodeBitmaps, NodeCountNearTwoToThe32DoesNotRoundToNothing)
{
    // (n + 7) / 8 in 32 bits would make these bitmaps 0 bytes long.
    auto msg = message(0, 0, 0, 55);
    // 0xfffffff9 + 7 is 2^32, which wraps to 0 in 32 bits. Formed in 64 bits, the one bitmap takes
    // 2^29 bytes, and none remain after offset 55.
    const uint8_t counts[8] = {0, 0, 0, 1, 0xff, 0xff, 0xff, 0xf9};
    std::memcpy(msg.data() + 47, counts, sizeof counts);
    EXPECT_FALSE(NodeBitmapReply::of(*ListHead::of(msg.data(), 55)));
    // Eight keys of 2^29 bytes each pass what a 32-bit size can describe.
    msg[50] = 8;
    // Offset 50 is the low byte of the key count. 8 * 2^29 = 2^32 is refused even with length 0,
    // which lifts the check against the message's length but not the 32-bit limit.
    EXPECT_FALSE(NodeBitmapReply::of(*ListHead::of(msg.data(), 0)));
}

TEST(NodeBitmaps, ClaimCountsThenBitmaps)
{
    auto msg = message(0, 0, 0, 61);
    const uint8_t counts[8] = {0, 0, 0, 3, 0, 0, 0, 9};
    std::memcpy(msg.data() + 47, counts, sizeof counts);
    const auto bitmaps = NodeBitmapReply::of(*ListHead::of(msg.data(), 61));
    ASSERT_TRUE(bitmaps);
    EXPECT_EQ(bitmaps->extent(Part::node_counts).offset, 47u);
    EXPECT_EQ(bitmaps->extent(Part::node_counts).size, 8u);
    EXPECT_EQ(bitmaps->extent(Part::bitmaps).offset, 55u);
    EXPECT_EQ(bitmaps->extent(Part::bitmaps).size, 6u);
    EXPECT_EQ(bitmaps->end(), 61u);
    Shortfall why{};
    // 54 - 47 leaves 7 of the 8 count bytes, so the counts are reported and not the bitmaps behind
    // them. At length 60 the counts fit and the bitmaps have 5 of their 6 bytes.
    EXPECT_FALSE(NodeBitmapReply::of(*ListHead::of(msg.data(), 54), &why));
    EXPECT_EQ(why.part, Part::node_counts);
    EXPECT_EQ(why.remaining, 7u);
    EXPECT_FALSE(NodeBitmapReply::of(*ListHead::of(msg.data(), 60), &why));
    EXPECT_EQ(why.part, Part::bitmaps);
    EXPECT_EQ(why.offset, 55u);
    EXPECT_EQ(why.needed, 6u);
}

TEST(StateReply, StatusAndBitSetMustLieWithin)
{
    // Status at 14..17; the bit set at 20: capacity 12, then 2 bytes.
    std::array<uint8_t, 26> reply{};
    // Low byte of the big-endian capacity at 20..23. 12 bits round up to 2 bytes, so the whole
    // reply ends at 26.
    reply[23] = 12;
    EXPECT_FALSE(StateReply::of(reply.data(), 17));
    const auto state = StateReply::of(reply.data(), 18);
    ASSERT_TRUE(state);
    // A reply that stops after its status is still valid; only the bit set is missing. Callers
    // have to test bit_set() separately from the reply itself.
    EXPECT_FALSE(state->bit_set());
    EXPECT_FALSE(StateReply::of(reply.data(), 25)->bit_set());
    EXPECT_TRUE(StateReply::of(reply.data(), 26)->bit_set());
    // The bit set is kept after the temporary StateReply it came from is gone, so it has to refer
    // to the reply bytes and not to that object.
    const auto bits = StateReply::of(reply.data(), 26)->bit_set();
    EXPECT_EQ(bits->capacity(), 12u);
    // bits() points at the capacity word at 20, not at the first data byte at 24.
    EXPECT_EQ(reinterpret_cast<const uint8_t *>(bits->bits()) - reply.data(), 20);
    EXPECT_EQ(bits->extent(Part::bit_set_capacity).offset, 20u);
    EXPECT_EQ(bits->extent(Part::bit_set).offset, 24u);
    EXPECT_EQ(bits->extent(Part::bit_set).size, 2u);
    EXPECT_EQ(bits->end(), 26u);
    EXPECT_EQ(state->extent(Part::head).size, 18u);
    Shortfall why{};
    // Ending before the bit set's place: the shortfall is where it ends.
    EXPECT_FALSE(StateReply::of(reply.data(), 19)->bit_set(&why));
    EXPECT_EQ(why.part, Part::bit_set_capacity);
    // Offset 19 and not 20: the reply ends before the place where the bit set would start, and a
    // shortfall is not placed beyond the end of the message.
    EXPECT_EQ(why.offset, 19u);
    EXPECT_EQ(why.needed, 4u);
    EXPECT_EQ(why.remaining, 0u);
    EXPECT_FALSE(StateReply::of(reply.data(), 23)->bit_set(&why));
    EXPECT_EQ(why.part, Part::bit_set_capacity);
    EXPECT_EQ(why.offset, 20u);
    EXPECT_EQ(why.remaining, 3u);
    EXPECT_FALSE(StateReply::of(reply.data(), 25)->bit_set(&why));
    EXPECT_EQ(why.part, Part::bit_set);
    EXPECT_EQ(why.offset, 24u);
    EXPECT_EQ(why.needed, 2u);
    EXPECT_EQ(why.remaining, 1u);
    // A capacity near 2^32 needs 2^29 bytes, however the sum is formed.
    reply[20] = reply[21] = reply[22] = reply[23] = 0xff;
    // Adding 7 to 0xffffffff in 32 bits gives 6, and 6 / 8 is 0, so a wrapped size would make the
    // bit set appear to fit into these 26 bytes.
    EXPECT_FALSE(StateReply::of(reply.data(), 26)->bit_set());
}

TEST(Extents, EachSectionClaimsItsOwnBytes)
{
    // num_res 3, key_siz 2, val_siz 4 in 95 bytes: 6 trailing bytes are
    // claimed by no section.
    const auto msg = message(3, 2, 4, 95);
    const auto head = ListHead::of(msg.data(), length_of(msg));
    ASSERT_TRUE(head);
    // The readable size is the length passed in, trailing bytes included, whereas end() below
    // stops at 89 with the last section.
    EXPECT_EQ(head->readable_size(), 95u);
    const auto reply = ValueSections::of(*head);
    ASSERT_TRUE(reply);
    const struct {
        Extent extent;
        uint32_t offset, size;
    } cases[] = {
        {reply->extent(Part::head), 0, 47},          {reply->extent(Part::keys), 47, 6},
        {reply->extent(Part::status_block), 53, 16}, {reply->extent(Part::flags), 69, 8},
        {reply->extent(Part::values), 77, 12},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(c.extent.offset, c.offset);
        EXPECT_EQ(c.extent.size, c.size) << "at " << c.offset;
    }
    EXPECT_EQ(reply->end(), 89u);
    // The qualified calls pick the end() of a base view. The same object thus tells where the keys
    // end (53), the status sections (77) and the values (89).
    EXPECT_EQ(reply->StatusSections::end(), 77u);
    EXPECT_EQ(reply->KeySection::end(), 53u);
    EXPECT_EQ(reply->key_bytes(), 6u);
    EXPECT_EQ(reply->value_bytes(), 12u);
}

TEST(KeySection, HoldsTheKeysOfARequest)
{
    // num_res 3, key_siz 2: a request of 53 bytes.
    const auto msg = message(3, 2, 4, 53);
    Shortfall why{};
    EXPECT_FALSE(KeySection::of(*ListHead::of(msg.data(), 52), &why));
    EXPECT_EQ(why.part, Part::keys);
    EXPECT_EQ(why.offset, 47u);
    EXPECT_EQ(why.needed, 6u);
    EXPECT_EQ(why.remaining, 5u);
    const auto keys = KeySection::of(*ListHead::of(msg.data(), 53));
    ASSERT_TRUE(keys);
    EXPECT_EQ(keys->keys() - msg.data(), 47);
    EXPECT_EQ(keys->key(2) - msg.data(), 51);
    EXPECT_EQ(keys->end(), 53u);
    // The same 53 bytes are a complete request but not a reply: the keys use up the message and
    // nothing is left for the status block.
    EXPECT_FALSE(StatusSections::of(*ListHead::of(msg.data(), 53), &why));
    EXPECT_EQ(why.part, Part::status_block);
    EXPECT_EQ(why.offset, 53u);
    EXPECT_EQ(why.needed, 16u);
    EXPECT_EQ(why.remaining, 0u);
}

TEST(FixedReplies, NeedTheirWholeSize)
{
    // A block of zeros is enough, since these views are accepted or refused by length and not by
    // content.
    const std::vector<uint8_t> block(RES_MGR_NOTIF_SIZE);
    EXPECT_FALSE(FreeAllReply::of(block.data(), 3));
    EXPECT_TRUE(FreeAllReply::of(block.data(), 4));
    EXPECT_FALSE(NotificationMessage::of(block.data(), RES_MGR_NOTIF_SIZE - 1));
    EXPECT_TRUE(NotificationMessage::of(block.data(), RES_MGR_NOTIF_SIZE));
    // Length 0 again stands for an unknown length, and the extent then still reports the full size
    // of the notification.
    EXPECT_TRUE(NotificationMessage::of(block.data(), 0));
    EXPECT_EQ(NotificationMessage::of(block.data(), 0)->extent(Part::notification).size,
              RES_MGR_NOTIF_SIZE);
    Shortfall why{};
    EXPECT_FALSE(FreeAllReply::of(block.data(), 3, &why));
    EXPECT_EQ(why.part, Part::status);
    EXPECT_FALSE(NotificationMessage::of(block.data(), 5, &why));
    EXPECT_EQ(why.part, Part::notification);
    EXPECT_EQ(why.needed, RES_MGR_NOTIF_SIZE);
}

TEST(FixedRequests, NeedTheirWholeSizeAndReadTheirFields)
{
    // The fields hold different values, so one read at a wrong offset shows. 0x12, 0x34 at the end
    // and 0x01, 0x02 in the state request below would also reveal a swapped byte order.
    const uint8_t free_all[18] = {0x01, 0x0a, 0x02, 0x0b, 0x03, 0x0d, 0x4e, 0x5f, 0,
                                  0,    0,    1,    0,    0,    0,    9,    0x12, 0x34};
    Shortfall why{};
    EXPECT_FALSE(FreeAllRequest::of(free_all, 17, &why));
    EXPECT_EQ(why.part, Part::request);
    EXPECT_EQ(why.needed, 18u);
    const auto hix = FreeAllRequest::of(free_all, 18);
    ASSERT_TRUE(hix);
    EXPECT_TRUE(hix->magic_ok());
    EXPECT_EQ(hix->magic(), 0x010a020b030d4e5full);
    EXPECT_EQ(hix->type(), 1u);
    EXPECT_EQ(hix->res_id(), 9u);
    EXPECT_EQ(hix->zel_id(), 0x1234u);
    EXPECT_EQ(hix->extent(Part::request).size, 18u);

    const uint8_t state[10] = {0x00, 0x07, 0, 0, 0x01, 0x02, 0, 0, 0, 2};
    EXPECT_FALSE(StateRequest::of(state, 9, &why));
    EXPECT_EQ(why.part, Part::request);
    EXPECT_EQ(why.needed, 10u);
    const auto request = StateRequest::of(state, 10);
    ASSERT_TRUE(request);
    EXPECT_EQ(request->zel_id(), 7u);
    EXPECT_EQ(request->res_id(), 0x0102u);
    EXPECT_EQ(request->query_type(), 2u);
}

// The names tools print for a part that did not fit.
TEST(Part, NamesAreTheTextsToolsPrint)
{
    const struct {
        Part part;
        const char *name;
    } cases[] = {
        {Part::head, "head"},
        {Part::request, "request"},
        {Part::keys, "keys"},
        {Part::status_block, "status block"},
        {Part::flags, "flags"},
        {Part::values, "values"},
        {Part::node_counts, "node counts"},
        {Part::bitmaps, "bitmaps"},
        {Part::status, "status"},
        {Part::bit_set_capacity, "bit-set capacity"},
        {Part::bit_set, "bit set"},
        {Part::notification, "notification"},
    };
    for (const auto &c : cases) {
        // The texts are compared exactly, since they are what users see: "bit-set capacity" has a
        // hyphen, "bit set" does not.
        EXPECT_STREQ(name_of(c.part), c.name);
    }
}

}  // namespace

namespace {

TEST(Shortfall, NamesThePartWhereItStartsAndWhatItLacks)
{
    // num_res 3, key_siz 2, val_siz 4 in 80 bytes: the values at 77 need
    // 12 bytes, 3 remain.
    const auto msg = message(3, 2, 4, 89);
    Shortfall why{};
    // The buffer holds 89 bytes but 80 are declared; the views must go by the declared length.
    const auto head = ListHead::of(msg.data(), 80, &why);
    ASSERT_TRUE(head);
    EXPECT_FALSE(ValueSections::of(*head, &why));
    EXPECT_EQ(why.part, Part::values);
    EXPECT_EQ(why.offset, 77u);
    EXPECT_EQ(why.needed, 12u);
    EXPECT_EQ(why.remaining, 3u);

    EXPECT_FALSE(ListHead::of(msg.data(), 20, &why));
    EXPECT_EQ(why.part, Part::head);
    EXPECT_EQ(why.offset, 0u);
    EXPECT_EQ(why.needed, 47u);
    EXPECT_EQ(why.remaining, 20u);

    // 2^32 - 1 keys of 2 bytes: the keys alone pass any length.
    const auto huge = message(0xffffffff, 2, 4, 63);
    // Sections are checked in message order, so the keys are blamed although the status block was
    // asked for.
    EXPECT_FALSE(StatusSections::of(*ListHead::of(huge.data(), 63), &why));
    EXPECT_EQ(why.part, Part::keys);
    EXPECT_EQ(why.offset, 47u);
    // (2^32 - 1) * 2 needs 33 bits, so the needed size has to be kept in a 64-bit field; cut to 32
    // bits it would read 0xfffffffe.
    EXPECT_EQ(why.needed, 0x1fffffffeull);
    EXPECT_EQ(why.remaining, 16u);
}

}  // namespace
