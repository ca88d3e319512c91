// Host stand-in of libflag_table: packed flag tables and bit sets.
#include <bit>
#include <cstdint>
#include <cstring>

#include "res_mgr_platform.h"

namespace {

constexpr uint32_t kCapacityBytes = 4;
constexpr uint32_t kWordBytes = sizeof(uint64_t);

uint32_t capacity_of(const uint8_t *set)
{
    return (uint32_t{set[0]} << 24) | (uint32_t{set[1]} << 16) | (uint32_t{set[2]} << 8) | set[3];
}

const uint8_t *bytes_of(const bits_t *set)
{
    return reinterpret_cast<const uint8_t *>(set);
}

// Bytes that hold `capacity` bits. Rounding up as (capacity + 7) / 8 would
// wrap to 0 for the seven largest capacities.
uint32_t storage_bytes(uint32_t capacity)
{
    return capacity / 8 + (capacity % 8 != 0 ? 1u : 0u);
}

// Eight storage bytes at once, as a set may span 512 MiB. Their order in the
// word matters neither to a zero test nor to a count.
uint64_t word_at(const uint8_t *bits)
{
    uint64_t word = 0;
    std::memcpy(&word, bits, sizeof word);
    return word;
}

// Bits of byte `byte_index` that lie below the capacity.
uint8_t live_bits(const uint8_t *set, uint32_t capacity, uint32_t byte_index)
{
    const uint8_t byte = set[kCapacityBytes + byte_index];
    const uint32_t bits_left = capacity - byte_index * 8;
    if (bits_left >= 8) {
        return byte;
    }
    return static_cast<uint8_t>(byte & (0xffu << (8 - bits_left)));
}

// Lowest set bit at or above `from`.
uint32_t scan_from(const bits_t *set, uint32_t from)
{
    const uint8_t *bytes = bytes_of(set);
    const uint32_t capacity = capacity_of(bytes);
    if (from >= capacity) {
        return BITS_NONE;
    }
    const uint32_t byte_count = storage_bytes(capacity);
    uint32_t byte_index = from / 8;
    uint8_t byte =
        static_cast<uint8_t>(live_bits(bytes, capacity, byte_index) & (0xffu >> (from % 8)));
    while (byte == 0) {
        if (++byte_index == byte_count) {
            return BITS_NONE;
        }
        // Whole zero words before the last byte, the only one with pad bits.
        while (byte_count - byte_index > kWordBytes &&
               word_at(bytes + kCapacityBytes + byte_index) == 0) {
            byte_index += kWordBytes;
        }
        byte = live_bits(bytes, capacity, byte_index);
    }
    return byte_index * 8 + static_cast<uint32_t>(std::countl_zero(byte));
}

}  // namespace

extern "C" {

quorin_t bits_set(bits_t *set, uint32_t index)
{
    auto *bytes = reinterpret_cast<uint8_t *>(set);
    if (index >= capacity_of(bytes)) {
        return BITS_ERR_RANGE;
    }
    bytes[kCapacityBytes + index / 8] |= static_cast<uint8_t>(0x80u >> (index % 8));
    return 0;
}

uint32_t bits_count(const bits_t *set)
{
    const uint8_t *bytes = bytes_of(set);
    const uint32_t capacity = capacity_of(bytes);
    const uint8_t *bits = bytes + kCapacityBytes;
    const uint32_t full_bytes = capacity / 8;
    uint32_t count = 0;
    uint32_t i = 0;
    for (; full_bytes - i >= kWordBytes; i += kWordBytes) {
        count += static_cast<uint32_t>(std::popcount(word_at(bits + i)));
    }
    for (; i < full_bytes; ++i) {
        count += static_cast<uint32_t>(std::popcount(bits[i]));
    }
    if (full_bytes != storage_bytes(capacity)) {
        count += static_cast<uint32_t>(std::popcount(live_bits(bytes, capacity, full_bytes)));
    }
    return count;
}

uint32_t bits_first(const bits_t *set)
{
    return scan_from(set, 0);
}

uint32_t bits_next(const bits_t *set, uint32_t prev)
{
    if (prev == BITS_NONE) {
        return BITS_NONE;
    }
    return scan_from(set, prev + 1);
}

uint64_t flag_table_get_flags(uint32_t num_keys, uint32_t num_nodes, const void *table,
                              uint32_t index)
{
    if (index >= num_keys || num_nodes > FLAG_TABLE_MAX_NODES || num_nodes == 0) {
        return 0;
    }
    const uint32_t entry_size = FLAG_TABLE_ENTRY_SIZE(num_nodes);
    const uint8_t *entry = static_cast<const uint8_t *>(table) + uint64_t{index} * entry_size;
    uint64_t flags = 0;
    for (uint32_t i = 0; i < entry_size; ++i) {
        flags = (flags << 8) | entry[i];
    }
    // The entry is a left-aligned bit string: drop the pad bits of its last byte.
    return flags >> (entry_size * 8 - num_nodes);
}

}  // extern "C"
