#include "wire.h"

#include <gtest/gtest.h>

#include <array>

namespace {

using namespace res_mgr::wire;

std::array<uint8_t, 47> good_head()
{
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
    EXPECT_TRUE(message_ok(head.data()));
}

TEST(MessageCheck, EachComparisonRejectsOnItsOwn)
{
    // Offset changed, and which half of the check must then fail.
    const struct {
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
        EXPECT_EQ(list_op_ok(head.data()), c.header_fails) << "offset " << c.offset;
        EXPECT_FALSE(message_ok(head.data())) << "offset " << c.offset;
    }
}

TEST(MessageCheck, ByteSwappedMagicFails)
{
    auto head = good_head();
    const uint8_t swapped[8] = {0x5f, 0x4e, 0x0d, 0x03, 0x0b, 0x02, 0x0a, 0x01};
    std::copy(std::begin(swapped), std::end(swapped), head.begin());
    EXPECT_FALSE(header_ok(head.data()));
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
    EXPECT_EQ(load_be_upto32(buf + 5, 2), 0xa1b2u);
    EXPECT_EQ(load_be_upto32(buf + 5, 0), 0u);
}

}  // namespace
