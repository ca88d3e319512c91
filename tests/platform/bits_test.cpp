#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <ostream>
#include <vector>

#include "case_name.h"
#include "res_mgr_platform.h"

namespace {

// A bit set in a heap block of exactly BITS_STORAGE_SIZE(capacity) bytes,
// so that the address sanitizer catches any access past its last byte.
class HeapBits {
public:
    explicit HeapBits(const std::vector<uint8_t> &bytes)
        : size_(bytes.size()), data_(static_cast<uint8_t *>(std::malloc(bytes.size())))
    {
        std::memcpy(data_, bytes.data(), size_);
    }
    ~HeapBits() { std::free(data_); }
    HeapBits(const HeapBits &) = delete;
    HeapBits &operator=(const HeapBits &) = delete;

    bits_t *handle() { return reinterpret_cast<bits_t *>(data_); }
    std::vector<uint8_t> bytes() const { return {data_, data_ + size_}; }

private:
    size_t size_;
    uint8_t *data_;
};

std::vector<uint32_t> enumerate(const bits_t *set)
{
    std::vector<uint32_t> out;
    for (uint32_t i = bits_first(set); i != BITS_NONE; i = bits_next(set, i)) {
        out.push_back(i);
        if (out.size() > 1000) {
            ADD_FAILURE() << "enumeration does not end";
            break;
        }
    }
    return out;
}

TEST(BitSetStorage, IsTheCapacityWordAndOneBitPerPosition)
{
    EXPECT_EQ(BITS_STORAGE_SIZE(0), 4u);
    EXPECT_EQ(BITS_STORAGE_SIZE(1), 5u);
    EXPECT_EQ(BITS_STORAGE_SIZE(8), 5u);
    EXPECT_EQ(BITS_STORAGE_SIZE(9), 6u);
    EXPECT_EQ(BITS_STORAGE_SIZE(300), 42u);
    EXPECT_EQ(BITS_NONE, 0xffffffffu);
}

struct SetCase {
    uint32_t index;
    std::vector<uint8_t> after;  // the whole set after bits_set(index)
};

void PrintTo(const SetCase &c, std::ostream *os)
{
    *os << "bit " << c.index;
}

class BitsSet : public testing::TestWithParam<SetCase> {};

// Capacity 12: two bytes of bits, the last four bits of the second are pad.
TEST_P(BitsSet, SetsTheOneBitOfTheLayout)
{
    const SetCase &c = GetParam();
    HeapBits set({0x00, 0x00, 0x00, 0x0c, 0x00, 0x00});
    EXPECT_EQ(bits_set(set.handle(), c.index), 0u);
    EXPECT_EQ(set.bytes(), c.after);
    // Setting it again changes nothing.
    EXPECT_EQ(bits_set(set.handle(), c.index), 0u);
    EXPECT_EQ(set.bytes(), c.after);
}

INSTANTIATE_TEST_SUITE_P(Capacity12, BitsSet,
                         testing::Values(SetCase{0, {0x00, 0x00, 0x00, 0x0c, 0x80, 0x00}},
                                         SetCase{3, {0x00, 0x00, 0x00, 0x0c, 0x10, 0x00}},
                                         SetCase{7, {0x00, 0x00, 0x00, 0x0c, 0x01, 0x00}},
                                         SetCase{8, {0x00, 0x00, 0x00, 0x0c, 0x00, 0x80}},
                                         SetCase{11, {0x00, 0x00, 0x00, 0x0c, 0x00, 0x10}}),
                         PrintedName{});

TEST(BitsSetRange, IndexAtOrPastTheCapacityIsRejectedAndWritesNothing)
{
    struct Case {
        std::vector<uint8_t> set;
        uint32_t index;
    };
    const Case cases[] = {
        {{0x00, 0x00, 0x00, 0x0c, 0x00, 0x00}, 12},  // first pad bit
        {{0x00, 0x00, 0x00, 0x0c, 0x00, 0x00}, 15},  // last pad bit
        {{0x00, 0x00, 0x00, 0x0c, 0x00, 0x00}, 16},  // past the storage
        {{0x00, 0x00, 0x00, 0x0c, 0x00, 0x00}, 0xffffffff},
        {{0x00, 0x00, 0x00, 0x00}, 0},  // capacity 0 holds no bit
        {{0x00, 0x00, 0x00, 0x08, 0x5a}, 8},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.index);
        HeapBits set(c.set);
        EXPECT_EQ(bits_set(set.handle(), c.index), BITS_ERR_RANGE);
        EXPECT_EQ(set.bytes(), c.set);
    }
}

TEST(BitsSetRange, ReadsTheCapacityBigEndian)
{
    // Capacity 300 (00 00 01 2c): bit 299 is the last, in byte 4 + 37.
    std::vector<uint8_t> bytes(BITS_STORAGE_SIZE(300), 0);
    bytes[2] = 0x01;
    bytes[3] = 0x2c;
    HeapBits set(bytes);
    EXPECT_EQ(bits_set(set.handle(), 300), BITS_ERR_RANGE);
    EXPECT_EQ(set.bytes(), bytes);
    EXPECT_EQ(bits_set(set.handle(), 299), 0u);
    bytes[41] = 0x10;
    EXPECT_EQ(set.bytes(), bytes);
    EXPECT_EQ(bits_count(set.handle()), 1u);
    EXPECT_EQ(bits_first(set.handle()), 299u);
}

TEST(BitsEnumeration, YieldsTheSetBitsInAscendingOrder)
{
    // Capacity 64: bits 0, 7, 8, 15, 17, 40 and 63.
    HeapBits set({0x00, 0x00, 0x00, 0x40, 0x81, 0x81, 0x40, 0x00, 0x00, 0x80, 0x00, 0x01});
    EXPECT_EQ(bits_count(set.handle()), 7u);
    EXPECT_EQ(enumerate(set.handle()), (std::vector<uint32_t>{0, 7, 8, 15, 17, 40, 63}));
    // From a position that is not set, the next set one above it.
    EXPECT_EQ(bits_next(set.handle(), 1), 7u);
    EXPECT_EQ(bits_next(set.handle(), 18), 40u);
    EXPECT_EQ(bits_next(set.handle(), 63), BITS_NONE);
    EXPECT_EQ(bits_next(set.handle(), 64), BITS_NONE);
    // BITS_NONE is the end, not the position before 0.
    EXPECT_EQ(bits_next(set.handle(), BITS_NONE), BITS_NONE);
}

TEST(BitsEnumeration, EmptySetHasNoFirst)
{
    const std::vector<std::vector<uint8_t>> sets = {
        {0x00, 0x00, 0x00, 0x00},
        {0x00, 0x00, 0x00, 0x10, 0x00, 0x00},
    };
    for (const auto &bytes : sets) {
        HeapBits set(bytes);
        EXPECT_EQ(bits_count(set.handle()), 0u);
        EXPECT_EQ(bits_first(set.handle()), BITS_NONE);
        EXPECT_EQ(bits_next(set.handle(), 0), BITS_NONE);
    }
}

TEST(BitsEnumeration, CrossesWordsOfStorageAndEndsBeforeThePadBits)
{
    // Capacity 203: 26 bytes of bits, three 8-byte words and two bytes; the
    // last byte holds bits 200..202 and five pad bits, all set here.
    struct Case {
        std::vector<uint32_t> bits;
    };
    const Case cases[] = {
        {{1, 64, 127, 128, 200, 202}},
        {{63, 191, 199}},
        {{1}},
        {{}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << c.bits.size() << " bits");
        std::vector<uint8_t> bytes(BITS_STORAGE_SIZE(203), 0);
        bytes[3] = 203;
        for (uint32_t i : c.bits) {
            bytes[4 + i / 8] |= static_cast<uint8_t>(0x80u >> (i % 8));
        }
        bytes[29] |= 0x1f;
        HeapBits set(bytes);
        EXPECT_EQ(bits_count(set.handle()), c.bits.size());
        EXPECT_EQ(enumerate(set.handle()), c.bits);
    }
}

TEST(BitsPadBits, AreNeitherCountedNorEnumerated)
{
    struct Case {
        std::vector<uint8_t> set;
        std::vector<uint32_t> bits;
    };
    const Case cases[] = {
        // Capacity 10, every bit of the storage set: only 0..9 exist.
        {{0x00, 0x00, 0x00, 0x0a, 0xff, 0xff}, {0, 1, 2, 3, 4, 5, 6, 7, 8, 9}},
        // Capacity 3, only pad bits set.
        {{0x00, 0x00, 0x00, 0x03, 0x1f}, {}},
        // Capacity 13: bit 12 is the last real one, the three after it pad.
        {{0x00, 0x00, 0x00, 0x0d, 0x00, 0x0f}, {12}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << "capacity " << int{c.set[3]});
        HeapBits set(c.set);
        EXPECT_EQ(bits_count(set.handle()), c.bits.size());
        EXPECT_EQ(enumerate(set.handle()), c.bits);
    }
}

TEST(BitsSetThenRead, AgreeWithEachOther)
{
    std::vector<uint8_t> bytes(BITS_STORAGE_SIZE(33), 0);
    bytes[3] = 33;
    HeapBits set(bytes);
    for (uint32_t i : {32u, 0u, 9u, 31u, 9u}) {
        EXPECT_EQ(bits_set(set.handle(), i), 0u);
    }
    EXPECT_EQ(bits_count(set.handle()), 4u);
    EXPECT_EQ(enumerate(set.handle()), (std::vector<uint32_t>{0, 9, 31, 32}));
    EXPECT_EQ(set.bytes(),
              (std::vector<uint8_t>{0x00, 0x00, 0x00, 0x21, 0x80, 0x40, 0x00, 0x01, 0x80}));
}

}  // namespace
