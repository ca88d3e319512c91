#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <ostream>
#include <vector>

#include "case_name.h"
#include "res_mgr_platform.h"

namespace {

// A flag table in a heap block of exactly its size, so that the address
// sanitizer catches a read past the last entry.
class HeapTable {
public:
    explicit HeapTable(const std::vector<uint8_t> &bytes)
        : data_(static_cast<uint8_t *>(std::malloc(bytes.empty() ? 1 : bytes.size())))
    {
        if (!bytes.empty()) {
            std::memcpy(data_, bytes.data(), bytes.size());
        }
    }
    ~HeapTable() { std::free(data_); }
    HeapTable(const HeapTable &) = delete;
    HeapTable &operator=(const HeapTable &) = delete;

    const void *data() const { return data_; }

private:
    uint8_t *data_;
};

TEST(FlagTableEntry, HoldsOneBitPerNodeRoundedUpToBytes)
{
    EXPECT_EQ(FLAG_TABLE_ENTRY_SIZE(1), 1u);
    EXPECT_EQ(FLAG_TABLE_ENTRY_SIZE(8), 1u);
    EXPECT_EQ(FLAG_TABLE_ENTRY_SIZE(9), 2u);
    EXPECT_EQ(FLAG_TABLE_ENTRY_SIZE(32), 4u);
    EXPECT_EQ(FLAG_TABLE_ENTRY_SIZE(40), 5u);
    EXPECT_EQ(FLAG_TABLE_ENTRY_SIZE(64), 8u);
}

struct EntryCase {
    uint32_t num_nodes;
    std::vector<uint8_t> table;   // three keys
    std::vector<uint64_t> flags;  // what each key yields
};

void PrintTo(const EntryCase &c, std::ostream *os)
{
    *os << c.num_nodes << " nodes";
}

class FlagTableFlags : public testing::TestWithParam<EntryCase> {};

TEST_P(FlagTableFlags, PutsNodeKAtBitNumNodesMinusOneMinusK)
{
    const EntryCase &c = GetParam();
    HeapTable table(c.table);
    for (uint32_t i = 0; i < 3; ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(flag_table_get_flags(3, c.num_nodes, table.data(), i), c.flags[i]);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Layouts, FlagTableFlags,
    testing::Values(
        // 8 nodes: node 0 is mask 0x80, bit 7; node 7 is mask 0x01, bit 0.
        EntryCase{8, {0x80, 0x01, 0xa5}, {0x80, 0x01, 0xa5}},
        // 32 nodes: node 1 at bit 30, node 0 at bit 31, node 31 at bit 0.
        EntryCase{32,
                  {0x40, 0x00, 0x00, 0x00, 0x80, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x01},
                  {0x40000000, 0x80000000, 0x00000001}},
        // 40 nodes: node 0 at bit 39; entries of 5 bytes.
        EntryCase{40,
                  {0x80, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x01, 0x12, 0x34, 0x56,
                   0x78, 0x9a},
                  {0x8000000000, 0x0000000001, 0x123456789a}},
        // 64 nodes: the whole value; node 0 is the top bit.
        EntryCase{64,
                  {0x80, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x01, 0x02, 0x03, 0x04,
                   0x05, 0x06, 0x07, 0x08, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x01},
                  {0x8000000000000000, 0x0102030405060708, 0x0000000000000001}},
        // 12 nodes: two bytes per entry, the low four bits of the second are
        // pad and do not show.
        EntryCase{12, {0xab, 0xcd, 0x80, 0x0f, 0x00, 0x10}, {0xabc, 0x800, 0x001}},
        // 1 node: bit 0 is node 0; the other seven bits are pad.
        EntryCase{1, {0x80, 0x7f, 0xff}, {0x1, 0x0, 0x1}}),
    PrintedName{});

TEST(FlagTableFlags, EveryNodeOfEveryWidthLandsOnItsBit)
{
    constexpr uint32_t kKeys = 3;
    for (uint32_t num_nodes : {8u, 32u, 40u, 64u}) {
        const uint32_t entry = FLAG_TABLE_ENTRY_SIZE(num_nodes);
        for (uint32_t node = 0; node < num_nodes; ++node) {
            SCOPED_TRACE(testing::Message() << num_nodes << " nodes, node " << node);
            // Keys 0 and 2 are all ones, key 1 has only this node: a wrong
            // entry size or offset shows in key 1's value.
            std::vector<uint8_t> bytes(kKeys * entry, 0xff);
            std::memset(bytes.data() + entry, 0x00, entry);
            bytes[entry + node / 8] = static_cast<uint8_t>(0x80u >> (node % 8));
            HeapTable table(bytes);
            EXPECT_EQ(flag_table_get_flags(kKeys, num_nodes, table.data(), 1),
                      uint64_t{1} << (num_nodes - 1 - node));
        }
    }
}

TEST(FlagTableFlags, OutOfRangeYieldsZeroWithoutReading)
{
    // Two keys of 8 nodes, every flag set: the block ends after key 1.
    HeapTable eight(std::vector<uint8_t>(2, 0xff));
    EXPECT_EQ(flag_table_get_flags(2, 8, eight.data(), 1), 0xffu);
    EXPECT_EQ(flag_table_get_flags(2, 8, eight.data(), 2), 0u);
    EXPECT_EQ(flag_table_get_flags(2, 8, eight.data(), 0xffffffff), 0u);
    EXPECT_EQ(flag_table_get_flags(0, 8, eight.data(), 0), 0u);
    EXPECT_EQ(flag_table_get_flags(2, 0, eight.data(), 0), 0u);

    // More nodes than the 64-bit value can carry.
    HeapTable wide(std::vector<uint8_t>(9, 0xff));
    EXPECT_EQ(flag_table_get_flags(1, 65, wide.data(), 0), 0u);
    EXPECT_EQ(flag_table_get_flags(1, 0xffffffff, wide.data(), 0), 0u);
    EXPECT_EQ(flag_table_get_flags(1, 64, wide.data(), 0), 0xffffffffffffffffu);
}

}  // namespace
