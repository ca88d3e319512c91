// The reading helpers on literal bytes: big-endian numbers, the
// notification's fields and events, bit sets; spans and random-access ranges.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <span>
#include <vector>

#include "alloc/alloc_replies.h"
#include "exact_copy.h"
#include "res_mgr_intf.hpp"

namespace {

using res_mgr::Status;
using Bytes = std::vector<uint8_t>;

// The template argument alone sets how many bytes are read, from the front of the span, so the
// same nine bytes serve every width and the bytes past the number are ignored.
TEST(ReadBe, NumbersOfEachWidth)
{
    // The first byte has its top bit set, so a signed step in the assembly of a wider number would
    // show as wrong high bits.
    const uint8_t bytes[] = {0x81, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07, 0xf8, 0xee};
    EXPECT_EQ(res_mgr::read_be<uint8_t>(bytes), 0x81u);
    EXPECT_EQ(res_mgr::read_be<uint16_t>(bytes), 0x8102u);
    EXPECT_EQ(res_mgr::read_be<uint32_t>(bytes), 0x81020304u);
    EXPECT_EQ(res_mgr::read_be<uint64_t>(bytes), 0x81020304050607f8u);
    // Two bytes are left after the subspan, f8 and ee: a number may end exactly where its span
    // does.
    EXPECT_EQ(res_mgr::read_be<uint16_t>(res_mgr::Span<const uint8_t>(bytes).subspan(7)), 0xf8eeu);
}

TEST(ReadBeDeathTest, FewerBytesThanTheNumberEndTheProgram)
{
    const uint8_t three[] = {1, 2, 3};
    // The call runs in a child process, as it ends the program. The pattern ties both numbers
    // down: 4 is the width asked for, 3 the length of the span.
    EXPECT_DEATH(static_cast<void>(res_mgr::read_be<uint32_t>(three)),
                 "^res_mgr: read_be of 4 bytes from 3\n");
}

// A notification as the service sends it: resource 0x2a, told partition 7,
// caused by 8, sequence 3, two events (with a third past the count), more.
const std::array<uint8_t, 56> kNotificationHead = {
    0x01, 0x0a, 0x02, 0x0b, 0x03, 0x0d, 0x4e, 0x5f,  // magic
    0x00, 0x00, 0x00, 0x2a,                          // res_id
    0x00, 0x07, 0x00, 0x08,                          // zel_id, cause
    0x00, 0x00, 0x00, 0x03,                          // sequence
    0x00, 0x00, 0x00, 0x02,                          // num_events
    0x00, 0x00, 0x00, 0x01,                          // flags: more
    0x00, 0x00, 0x00, 0x00,                          // reserved
    0x01, 0x00, 0x00, 0x08, 0x00, 0x01, 0x02, 0x03,  // wanted by 8, key 0x10203
    0x04, 0x00, 0x01, 0x02, 0x00, 0x00, 0x00, 0x06,  // taken by 0x102, key 6
    0x03, 0x00, 0x00, 0x09, 0x00, 0x00, 0x00, 0x09,  // past the count
};

// Pads the 56 bytes (a 32-byte head and three events of 8) with zeros to the full message size,
// since copy_notification refuses a shorter one.
res_mgr::Notification notification_of(const std::array<uint8_t, 56> &head)
{
    Bytes whole(RES_MGR_NOTIF_SIZE, 0);
    std::copy(head.begin(), head.end(), whole.begin());
    return res_mgr::copy_notification(whole).value();
}

TEST(Notification, FieldsAndEventsAsARange)
{
    const res_mgr::Notification note = notification_of(kNotificationHead);
    EXPECT_EQ(note.res_id(), 0x2au);
    EXPECT_EQ(note.zel_id(), 7u);
    EXPECT_EQ(note.cause(), 8u);
    EXPECT_EQ(note.sequence(), 3u);
    EXPECT_EQ(note.flags(), 1u);
    EXPECT_TRUE(note.more());
    // Stops the test here if the count is wrong, as note[1] below needs two events.
    ASSERT_EQ(note.size(), 2u);
    // The defaulted comparison lets whole vectors of events be compared at once, order included.
    struct Seen {
        res_mgr::EventKind kind;
        uint16_t other;
        uint32_t key;
        bool operator==(const Seen &) const = default;
    };
    std::vector<Seen> seen;
    for (const res_mgr::Event e : note) {
        seen.push_back({e.kind, e.other, e.key});
    }
    // The bytes 04 00 01 02 split into kind 4, a skipped byte and the 16-bit number 0x102. The
    // third event in the bytes must not turn up here, since num_events is 2.
    EXPECT_EQ(seen, (std::vector<Seen>{{res_mgr::EventKind::wanted, 8, 0x10203},
                                       {res_mgr::EventKind::taken, 0x102, 6}}));
    EXPECT_EQ(note[1].key, 6u);
    EXPECT_EQ(note.end() - note.begin(), 2);
}

// A count past what the message holds gives the events it holds.
TEST(Notification, CountBeyondTheMessageIsCut)
{
    // A copy, so that the other test still sees the shared head unchanged.
    std::array<uint8_t, 56> head = kNotificationHead;
    // Bytes 20 to 23 are num_events, highest byte first, so this one byte turns 2 into a count far
    // past the room in the message.
    head[20] = 0xff;  // num_events 0xff000002
    head[27] = 0;     // no more
    const res_mgr::Notification note = notification_of(head);
    EXPECT_EQ(note.size(), 125u);
    EXPECT_EQ(note.size(), res_mgr::Notification::max_events);
    EXPECT_FALSE(note.more());
    // The third event, hidden by the count of 2 in the test above, is now within the range.
    EXPECT_EQ(note[2].kind, res_mgr::EventKind::released);
}

// The storage starts with the capacity as a big-endian 32-bit number, here 12, and the bits follow
// in whole bytes. Bit 0 is the highest bit of the first byte, so bit 9 is 0x40 in the second.
TEST(BitSet, PlatformLayoutAndItsBits)
{
    res_mgr::BitSet<12> bits;
    // Taken once and read again after the bits are set: bits_set changes this same storage in
    // place.
    const auto *raw = static_cast<const uint8_t *>(static_cast<const void *>(bits.get()));
    EXPECT_EQ(Bytes(raw, raw + 6), (Bytes{0x00, 0x00, 0x00, 0x0c, 0x00, 0x00}));
    ASSERT_EQ(bits_set(bits.get(), 0), RES_MGR_OK);
    ASSERT_EQ(bits_set(bits.get(), 9), RES_MGR_OK);
    EXPECT_EQ(Bytes(raw, raw + 6), (Bytes{0x00, 0x00, 0x00, 0x0c, 0x80, 0x40}));
    EXPECT_TRUE(bits.test(0));
    EXPECT_FALSE(bits.test(1));
    EXPECT_TRUE(bits.test(9));
    EXPECT_FALSE(bits.test(12));  // past the capacity
    EXPECT_EQ(bits.count(), 2u);
    EXPECT_EQ(bits.first(), 0u);
    // The search starts after the index given, so next(0) passes over bit 0 itself and finds 9.
    EXPECT_EQ(bits.next(0), 9u);
    EXPECT_EQ(bits.next(9), BITS_NONE);
    const res_mgr::KeyBitmapRequest request = bits.request(3);
    EXPECT_EQ(request.node_offset, 3u);
    // The request points at the set's own storage and holds no copy, so the set must outlive it.
    EXPECT_EQ(request.key_bmp, bits.get());
    // 4 bytes of capacity and 8 bytes for 64 bits, with no padding.
    EXPECT_EQ(sizeof(res_mgr::BitSet<64>), 12u);
}

TEST(Span, FirstLastSubspan)
{
    const uint8_t bytes[] = {1, 2, 3, 4, 5};
    const res_mgr::Span<const uint8_t> all = bytes;
    // Copies a span into a vector, so that the checks compare contents and not addresses.
    const auto as_bytes = [](res_mgr::Span<const uint8_t> s) { return Bytes(s.begin(), s.end()); };
    EXPECT_EQ(as_bytes(all.first(2)), (Bytes{1, 2}));
    EXPECT_EQ(as_bytes(all.last(2)), (Bytes{4, 5}));
    EXPECT_EQ(as_bytes(all.subspan(1, 3)), (Bytes{2, 3, 4}));
    EXPECT_EQ(as_bytes(all.subspan(3)), (Bytes{4, 5}));
    // An offset equal to the length is allowed and gives an empty span.
    EXPECT_TRUE(all.subspan(5).empty());
    EXPECT_TRUE(all.first(0).empty());
}

// std::span temporaries convert (they point elsewhere), and so do temporary
// containers for the copying readers, which are done with them on return.
TEST(Span, StdSpanAndTemporariesForCopyingReaders)
{
    // Named, so that its bytes outlive the view made from them below.
    const ExactCopy reply(worked_example().bytes());
    const res_mgr::Result<res_mgr::AllocReply> from_std =
        res_mgr::parse_alloc_reply(std::span<const uint8_t>(reply.data(), reply.len()));
    ASSERT_TRUE(from_std);
    EXPECT_EQ(from_std->records.size(), 3u);
    const res_mgr::Result<res_mgr::AllocReplyView> view =
        res_mgr::dissect_alloc_reply(std::span<const uint8_t>(reply.data(), reply.len()));
    ASSERT_TRUE(view);
    // The view refers to the reply in place: its first key is at offset 47 of the caller's buffer.
    EXPECT_EQ(view->keys()[0].data(), reply.data() + 47);
    const res_mgr::Result<res_mgr::AllocReply> from_temporary =
        res_mgr::parse_alloc_reply(worked_example().bytes());
    ASSERT_TRUE(from_temporary);
    // The temporary vector is gone by now, so the key can only be read because the parsed reply
    // keeps its own copy of the bytes.
    EXPECT_EQ(from_temporary->records[2].key[0], 0xc1);
}

// Records, rows and values: random-access ranges, read through iterators
// that step as the index does.
TEST(Ranges, RandomAccess)
{
    // Checked when the test is compiled: an iterator type that loses an operation the concept
    // needs breaks the build.
    static_assert(std::random_access_iterator<res_mgr::Rows::iterator>);
    static_assert(std::random_access_iterator<res_mgr::InterleavedReply::iterator>);
    static_assert(std::random_access_iterator<res_mgr::CurrentState::Values::iterator>);
    static_assert(std::random_access_iterator<res_mgr::Notification::iterator>);

    const ExactCopy reply(worked_example().bytes());
    const res_mgr::Result<res_mgr::AllocReply> parsed =
        res_mgr::parse_alloc_reply({reply.data(), reply.len()});
    ASSERT_TRUE(parsed);
    const res_mgr::InterleavedReply &records = parsed->records;
    EXPECT_EQ(records.end() - records.begin(), 3);
    // At the third record, so it[-1] is the second. Stepping back with --it below must reach that
    // same record.
    auto it = records.begin() + 2;
    EXPECT_EQ((*it).key[0], 0xc1);
    EXPECT_EQ(it[-1].status, 1u);  // key b1 b2 has no value
    EXPECT_TRUE(it[-1].value.empty());
    --it;
    EXPECT_EQ((*it).key[0], 0xb1);
    EXPECT_TRUE(records.begin() < it);
    EXPECT_EQ(res_mgr::read_be<uint32_t>(records.begin()[2].value), 0x33u);
    const auto valued = std::count_if(records.begin(), records.end(),
                                      [](const res_mgr::Record &r) { return r.status == 0; });
    // Of the three records only the second has a status other than 0.
    EXPECT_EQ(valued, 2);

    const uint8_t six[] = {1, 2, 3, 4, 5, 6};
    const res_mgr::Rows rows = res_mgr::rows_of(six, 2).value();
    EXPECT_EQ(rows.end() - rows.begin(), 3);
    // Row 2 of two-byte rows starts at byte 4. Comparing addresses shows that rows point into the
    // array and copy nothing.
    EXPECT_EQ((rows.begin() + 2)[0].data(), six + 4);
    EXPECT_EQ((rows.end() - 1)[0][1], 6);
}

}  // namespace
