#include <gtest/gtest.h>

#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <type_traits>
#include <vector>

#include "case_name.h"
#include "res_mgr_intf.h"
#include "res_mgr_platform.h"

namespace {

using ::PrintTo;

// Capacities from 0xfffffff9 up make (capacity + 7) wrap in 32 bits. Such a
// set really is 4 + 2^29 bytes long and a correct count reads every one of
// them, so no smaller block can stand in for it. It lies in anonymous memory
// instead: zero-filled on first touch, untouched pages cost nothing to map or
// to read, and the test commits a few pages whatever the size. A PROT_NONE
// page right after the last byte makes any read past the set fault in every
// build, with or without the sanitizers, native or under qemu.
class MappedBits {
public:
    // `prefix` bytes in front of the set, for a reply head. Every capacity
    // from 0xfffffff9 up takes 4 + 0x20000000 bytes.
    MappedBits(uint32_t capacity, size_t prefix)
        : page_(static_cast<size_t>(::sysconf(_SC_PAGESIZE))), size_(prefix + 0x20000004u)
    {
        const size_t usable = (size_ + page_ - 1) / page_ * page_;
        mapped_ = usable + page_;
        void *map = ::mmap(nullptr, mapped_, PROT_READ | PROT_WRITE,
                           MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
        if (map == MAP_FAILED) {
            return;
        }
        map_ = static_cast<uint8_t *>(map);
        if (::mprotect(map_ + usable, page_, PROT_NONE) != 0) {
            ::munmap(map_, mapped_);
            map_ = nullptr;
            return;
        }
        start_ = map_ + usable - size_;
        uint8_t *set = start_ + prefix;
        set_ = reinterpret_cast<bits_t *>(set);
        last_byte_ = start_ + size_ - 1;
        set[0] = static_cast<uint8_t>(capacity >> 24);
        set[1] = static_cast<uint8_t>(capacity >> 16);
        set[2] = static_cast<uint8_t>(capacity >> 8);
        set[3] = static_cast<uint8_t>(capacity);
    }
    ~MappedBits()
    {
        if (map_ != nullptr) {
            ::munmap(map_, mapped_);
        }
    }
    MappedBits(const MappedBits &) = delete;
    MappedBits &operator=(const MappedBits &) = delete;

    bool mapped() const { return map_ != nullptr; }
    uint8_t *start() { return start_; }
    bits_t *set() { return set_; }
    uint8_t &last_byte() { return *last_byte_; }

private:
    size_t page_;
    size_t size_;
    size_t mapped_ = 0;
    uint8_t *map_ = nullptr;
    uint8_t *start_ = nullptr;
    bits_t *set_ = nullptr;
    uint8_t *last_byte_ = nullptr;
};

std::vector<uint32_t> enumerate(const bits_t *set)
{
    std::vector<uint32_t> out;
    for (uint32_t i = bits_first(set); i != BITS_NONE; i = bits_next(set, i)) {
        out.push_back(i);
        if (out.size() > 64) {
            ADD_FAILURE() << "enumeration does not end";
            break;
        }
    }
    return out;
}

struct LargestCase {
    const char *name;
    uint32_t capacity;
    uint8_t last_bit_mask;           // bit capacity - 1 in the last byte
    std::vector<uint32_t> top_bits;  // the real bits of a last byte of 0xff
};

TEST(BitsLargestCapacities, SizeMacrosDoNotWrap)
{
    EXPECT_EQ(BITS_STORAGE_SIZE(0xfffffff8), 0x20000003u);
    EXPECT_EQ(BITS_STORAGE_SIZE(0xfffffff9), 0x20000004u);
    EXPECT_EQ(BITS_STORAGE_SIZE(0xffffffff), 0x20000004u);
    EXPECT_EQ(FLAG_TABLE_ENTRY_SIZE(0xfffffff8), 0x1fffffffu);
    EXPECT_EQ(FLAG_TABLE_ENTRY_SIZE(0xfffffff9), 0x20000000u);
    EXPECT_EQ(FLAG_TABLE_ENTRY_SIZE(0xffffffff), 0x20000000u);
    // Still constant expressions of the same type, as C clients size arrays by them.
    static_assert(std::is_same_v<decltype(BITS_STORAGE_SIZE(3)), uint32_t>);
    static_assert(std::is_same_v<decltype(FLAG_TABLE_ENTRY_SIZE(3)), uint32_t>);
    static_assert(BITS_STORAGE_SIZE(3) == 5 && FLAG_TABLE_ENTRY_SIZE(9) == 2);
}

class BitsLargestCapacity : public testing::TestWithParam<LargestCase> {};

TEST_P(BitsLargestCapacity, CountAndScanCoverTheWholeSetAndStopAtItsEnd)
{
    const LargestCase &c = GetParam();
    MappedBits bits(c.capacity, 0);
    ASSERT_TRUE(bits.mapped());
    // An empty tail: the scan after bit 3 must end at the last byte.
    EXPECT_EQ(bits_set(bits.set(), 3), 0u);
    EXPECT_EQ(bits_count(bits.set()), 1u);
    EXPECT_EQ(enumerate(bits.set()), std::vector<uint32_t>{3});

    EXPECT_EQ(bits_set(bits.set(), c.capacity), BITS_ERR_RANGE);
    EXPECT_EQ(bits.last_byte(), 0u);
    EXPECT_EQ(bits_set(bits.set(), c.capacity - 1), 0u);
    EXPECT_EQ(bits.last_byte(), c.last_bit_mask);

    // Every bit of the last byte, pad bits too: only the real ones show.
    bits.last_byte() = 0xff;
    std::vector<uint32_t> expected{3};
    expected.insert(expected.end(), c.top_bits.begin(), c.top_bits.end());
    EXPECT_EQ(bits_count(bits.set()), expected.size());
    EXPECT_EQ(enumerate(bits.set()), expected);
}

// Each scans 512 MiB several times; as separate tests they run side by side.
INSTANTIATE_TEST_SUITE_P(Wrapping, BitsLargestCapacity,
                         testing::Values(
                             // The smallest capacity whose (capacity + 7) wraps: one real bit in
                             // the last byte, seven pad.
                             LargestCase{"Capacity0xfffffff9", 0xfffffff9, 0x80, {0xfffffff8}},
                             // The largest: seven real bits, one pad.
                             LargestCase{"Capacity0xffffffff",
                                         0xffffffff,
                                         0x02,
                                         {0xfffffff8, 0xfffffff9, 0xfffffffa, 0xfffffffb,
                                          0xfffffffc, 0xfffffffd, 0xfffffffe}}),
                         CaseName{});

// The current-state reader sizes its record by bits_count and fills it by
// enumeration: through it a wrapped byte count lost the list and overran
// the reply.
TEST(BitsLargestCapacities, CurrentStateReaderListsBitsOfTheLargestSet)
{
    constexpr uint32_t kHead = 20;
    MappedBits reply(0xffffffff, kHead);
    ASSERT_TRUE(reply.mapped());
    uint8_t *head = reply.start();
    head[10] = 0x00;  // base 0x100
    head[11] = 0x00;
    head[12] = 0x01;
    head[13] = 0x00;
    EXPECT_EQ(bits_set(reply.set(), 5), 0u);
    EXPECT_EQ(bits_set(reply.set(), 0xfffffffe), 0u);

    res_mgr_current_state_t *state = nullptr;
    const uint32_t len = kHead + 0x20000004u;
    ASSERT_EQ(res_mgr_get_current_state_parse_reply(head, len, 1, &state), 0u);
    ASSERT_NE(state, nullptr);
    const uint32_t count = state->count;  // a packed field, read by value
    EXPECT_EQ(count, 2u);
    if (count == 2) {  // the values lie within the record
        EXPECT_EQ(res_mgr_current_state_value(state, 0), 0x105u);
        EXPECT_EQ(res_mgr_current_state_value(state, 1), 0xfeu);  // the sum wraps
    }
    std::free(state);
}

}  // namespace
