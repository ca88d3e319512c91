// The guess where a message fits two kinds, whether it says the counts
// were read as they stand, and hex text whose "*" repeats nothing.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "decode.h"
#include "list_message.h"

namespace {

using res_mgr::decode::Guess;
using res_mgr::decode::guess_kind;
using res_mgr::decode::Kind;
using res_mgr::decode::parse_hex;

using Bytes = std::vector<uint8_t>;

// A list reply with no entries: the head, then a status block of status 5
// and no flags, 63 bytes. With no entry, values take no byte whatever
// val_siz is, so the bytes fit an alloc-with-value reply (val_siz not 0)
// and a free-with-value reply alike.
ListMessage empty_reply(uint32_t val_siz, bool status_magic)
{
    ListMessage m;
    m.res_id = 7;
    m.zel_id = 3;
    m.val_siz = val_siz;
    m.status = 5;
    if (!status_magic) {
        m.status_magic = Bytes(8, 0);
    }
    return m;
}

struct TwoKinds {
    const char *name;
    ListMessage msg;
    Kind taken_for;
    Kind also;
};

// val_siz 4, which the alloc-with-value builder asks for, tips the balance
// to the alloc reply; any other val_siz leaves the free reply first. A
// status block's magic counts the same for both.
TEST(Guess, AMessageOfTwoKindsIsTakenForTheLikelierOne)
{
    const TwoKinds cases[] = {
        {"val_siz 4, status magic", empty_reply(4, true), Kind::alloc_reply, Kind::free_reply},
        {"val_siz 8, status magic", empty_reply(8, true), Kind::free_reply, Kind::alloc_reply},
        {"val_siz 4, no status magic", empty_reply(4, false), Kind::alloc_reply, Kind::free_reply},
        {"val_siz 8, no status magic", empty_reply(8, false), Kind::free_reply, Kind::alloc_reply},
    };
    for (const TwoKinds &c : cases) {
        const Bytes bytes = c.msg.bytes();
        ASSERT_EQ(bytes.size(), 63u) << c.name;
        const Guess guess = guess_kind(bytes);
        ASSERT_TRUE(guess.kind.has_value()) << c.name;
        EXPECT_EQ(*guess.kind, c.taken_for) << c.name;
        EXPECT_EQ(guess.also, std::vector<Kind>{c.also}) << c.name;
        EXPECT_TRUE(guess.exact) << c.name;
    }
}

// Written in the other byte order: the magic's bytes reversed and every
// count little-endian. The kind is still found, from counts read the
// other way round, which the guess says are not the message's own.
TEST(Guess, CountsReadInTheOtherByteOrderAreNotExact)
{
    ListMessage m;
    m.magic.assign(magic_bytes().rbegin(), magic_bytes().rend());
    m.op_magic = m.magic;
    m.num_res = 0x01000000;  // 1
    m.key_siz = 0x02000000;  // 2
    m.keys = {0xaa, 0xbb};
    m.status_magic = m.magic;
    m.flags = Bytes(8, 0);
    m.with_values = false;
    const Guess guess = guess_kind(m.bytes());
    ASSERT_TRUE(guess.kind.has_value());
    EXPECT_EQ(*guess.kind, Kind::free_reply);
    EXPECT_FALSE(guess.exact);
}

// "*" followed by the offset where the data so far ends repeats its line
// no time: the bytes are those of the lines alone.
TEST(ParseHex, AStarThatRepeatsNothingAddsNoByte)
{
    const auto parsed = parse_hex(
        "00000000  01 0a 02 0b 03 0d 4e 5f  00 01 02 03 04 05 06 07  |......N_........|\n"
        "*\n"
        "00000010  ff\n"
        "00000011\n");
    ASSERT_TRUE(parsed.ok()) << parsed.error;
    EXPECT_EQ(parsed.bytes, (Bytes{0x01, 0x0a, 0x02, 0x0b, 0x03, 0x0d, 0x4e, 0x5f, 0x00, 0x01, 0x02,
                                   0x03, 0x04, 0x05, 0x06, 0x07, 0xff}));
}

}  // namespace
