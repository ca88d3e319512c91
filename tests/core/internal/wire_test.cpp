/*
 * Checks the byte-level rules that the message layout rests on: the two head checks, the magic,
 * big-endian loads and stores, and the rounding of section sizes. The head tests start from one
 * valid head and spoil it a byte at a time, while the size rules run through tables that end near
 * 2^32, where 32-bit arithmetic would wrap.
 */
#include "wire.h"

#include <gtest/gtest.h>

#include <array>

namespace {

using namespace res_mgr::wire;

std::array<uint8_t, 47> good_head()
{
    // Bytes 9 to 12 are all 0xff and the format at 13 to 16 is 7, values that neither check may
    // object to.
    return {0x01, 0x0a, 0x02, 0x0b, 0x03, 0x0d, 0x4e, 0x5f, 0x01, 0xff, 0xff, 0xff,
            0xff, 0x00, 0x00, 0x00, 0x07, 0x01, 0x0a, 0x02, 0x0b, 0x03, 0x0d, 0x4e,
            0x5f, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x07, 0x00, 0x02, 0x00,
            0x00, 0x00, 0x03, 0x00, 0x00, 0x00, 0x02, 0x00, 0x00, 0x00, 0x04};
}

TEST(MessageCheck, AcceptsAnyResvAndFormat)
{
    const auto head = good_head();
    EXPECT_TRUE(header_ok(head.data()));
    EXPECT_TRUE(list_op_ok(head.data()));
}

TEST(MessageCheck, EachComparisonRejectsOnItsOwn)
{
    // Offset changed, and which half of the check must then fail.
    const struct {
        // The offsets are the first and last byte of each 4-byte half of both magics, the version
        // at 8, and the ends of the type at 25 to 28, so a comparison that is too narrow shows up.
        size_t offset;
        uint8_t value;
        bool header_fails;
    } cases[] = {
        {0, 0x00, true},   {3, 0x0c, true},   {4, 0x00, true},   {7, 0x5e, true},
        {8, 0x02, true},   {8, 0x00, true},   {17, 0x00, false}, {20, 0x00, false},
        {21, 0x00, false}, {24, 0x00, false}, {25, 0x01, false}, {28, 0x01, false},
    };
    for (const auto &c : cases) {
        auto head = good_head();
        head[c.offset] = c.value;
        EXPECT_EQ(header_ok(head.data()), !c.header_fails) << "offset " << c.offset;
        // The checks are independent: a spoiled header leaves list_op_ok() true, and the reverse.
        // A caller needs both.
        EXPECT_EQ(list_op_ok(head.data()), c.header_fails) << "offset " << c.offset;
    }
}

TEST(MessageCheck, ByteSwappedMagicFails)
{
    auto head = good_head();
    const uint8_t swapped[8] = {0x5f, 0x4e, 0x0d, 0x03, 0x0b, 0x02, 0x0a, 0x01};
    std::copy(std::begin(swapped), std::end(swapped), head.begin());
    EXPECT_FALSE(header_ok(head.data()));
}

TEST(Magic, IsWrittenMostSignificantByteFirst)
{
    // Writing at offset 1 leaves a zero on either side, which shows that exactly 8 bytes are
    // stored.
    uint8_t buf[10] = {};
    store_magic(buf + 1);
    const uint8_t expected[10] = {0, 0x01, 0x0a, 0x02, 0x0b, 0x03, 0x0d, 0x4e, 0x5f, 0};
    EXPECT_TRUE(std::equal(buf, buf + 10, expected));
    EXPECT_TRUE(magic_at(buf + 1));
    EXPECT_FALSE(magic_at(buf));
}

TEST(SizeRules, FlagsPadToEightAndNothingWraps)
{
    // In 32 bits 0xfffffff9 + 7 would wrap to 0; the 64-bit result is 2^32.
    const struct {
        uint64_t num_res, flag_bytes;
    } cases[] = {{0, 0},
                 {1, 8},
                 {7, 8},
                 {8, 8},
                 {9, 16},
                 {8192, 8192},
                 {0xfffffff9, 0x100000000},
                 {0xffffffff, 0x100000000}};
    for (const auto &c : cases) {
        EXPECT_EQ(flag_bytes(c.num_res), c.flag_bytes) << c.num_res;
    }
}

TEST(SizeRules, BitsTakeWholeBytes)
{
    const struct {
        uint64_t bits, bytes;
    } cases[] = {{0, 0}, {1, 1}, {8, 1}, {9, 2}, {64, 8}, {0xffffffff, 0x20000000}};
    for (const auto &c : cases) {
        EXPECT_EQ(bytes_for_bits(c.bits), c.bytes) << c.bits;
    }
}

TEST(SizeRules, RecordStrideIsStatusThenKeyAndValueToAMultipleOfFour)
{
    // The status takes 4 bytes: for 3 and 2, 4 + 3 + 2 = 9 rounds up to 12.
    const struct {
        uint64_t key_siz, val_siz, stride;
    } cases[] = {{0, 0, 4},  {1, 0, 8},  {2, 4, 12}, {4, 4, 12},
                 {3, 2, 12}, {8, 8, 20}, {5, 0, 12}, {0xffffffff, 0xffffffff, 0x200000004}};
    for (const auto &c : cases) {
        EXPECT_EQ(interleaved::stride(c.key_siz, c.val_siz), c.stride)
            << c.key_siz << " " << c.val_siz;
    }
}

TEST(BigEndian, LoadsAndStoresByteByByte)
{
    uint8_t buf[9] = {};
    store_be32(buf + 1, 0x01020304);
    store_be16(buf + 5, 0xa1b2);
    const uint8_t expected[9] = {0, 1, 2, 3, 4, 0xa1, 0xb2, 0, 0};
    EXPECT_TRUE(std::equal(buf, buf + 9, expected));
    EXPECT_EQ(load_be32(buf + 1), 0x01020304u);
    EXPECT_EQ(load_be16(buf + 5), 0xa1b2u);
    EXPECT_EQ(load_be64(buf + 1), 0x01020304a1b20000ull);
    // A short load is right-aligned: two bytes give 0xa1b2, not 0xa1b20000, and a width of 0 gives
    // 0.
    EXPECT_EQ(load_be_upto32(buf + 5, 2), 0xa1b2u);
    EXPECT_EQ(load_be_upto32(buf + 5, 0), 0u);
}

}  // namespace
