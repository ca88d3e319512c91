// Test-side encoders of the query replies and of the platform's bit sets
// and flag tables, laid out here byte by byte and independent of the
// library's and the stand-ins' own code.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "list_message.h"
#include "res_mgr_intf.h"
#include "res_mgr_platform.h"

// A node-bitmap reply: a list head, then num_keys, num_nodes and node_bmp.
struct NodeBitmapReply {
    ListMessage head;
    uint32_t num_keys = 0;
    uint32_t num_nodes = 0;
    std::vector<uint8_t> node_bmp;

    std::vector<uint8_t> bytes() const
    {
        std::vector<uint8_t> out = head.head();
        put_be32(out, num_keys);
        put_be32(out, num_nodes);
        out.insert(out.end(), node_bmp.begin(), node_bmp.end());
        return out;
    }
};

// A flag table of one entry per key, each (num_nodes + 7) / 8 bytes, node k
// of a key in byte k / 8 under mask 0x80 >> (k % 8).
inline std::vector<uint8_t> flag_table(uint32_t num_nodes,
                                       const std::vector<std::vector<uint32_t>> &nodes_of_key)
{
    const size_t entry = (num_nodes + 7u) / 8u;
    std::vector<uint8_t> table(entry * nodes_of_key.size(), 0);
    for (size_t key = 0; key < nodes_of_key.size(); ++key) {
        for (uint32_t node : nodes_of_key[key]) {
            table[key * entry + node / 8] |= static_cast<uint8_t>(0x80u >> (node % 8));
        }
    }
    return table;
}

// A bit set of the platform's layout: big-endian capacity, then one bit per
// position, bit i in byte 4 + i / 8 under mask 0x80 >> (i % 8).
class BitSet {
public:
    explicit BitSet(uint32_t capacity, const std::vector<uint32_t> &set_bits = {})
    {
        // Reserved before the capacity goes in, so the vector never regrows.
        const size_t size = 4 + (capacity + 7u) / 8u;
        bytes_.reserve(size);
        put_be32(bytes_, capacity);
        bytes_.resize(size, 0);
        for (uint32_t i : set_bits) {
            bytes_[4 + i / 8] |= static_cast<uint8_t>(0x80u >> (i % 8));
        }
    }

    bits_t *handle() { return reinterpret_cast<bits_t *>(bytes_.data()); }
    const std::vector<uint8_t> &bytes() const { return bytes_; }

    // Positions whose bit is set, ascending, read straight from the bytes.
    std::vector<uint32_t> indexes() const
    {
        std::vector<uint32_t> out;
        const uint32_t capacity = get_be32(bytes_.data());
        for (uint32_t i = 0; i < capacity; ++i) {
            if ((bytes_[4 + i / 8] & (0x80u >> (i % 8))) != 0) {
                out.push_back(i);
            }
        }
        return out;
    }

private:
    std::vector<uint8_t> bytes_;
};

// A current-state reply: zel_id, res_id, 4 bytes nobody reads, base,
// status, 2 more unread bytes, then the bit set.
inline std::vector<uint8_t> current_state_reply(uint16_t zel_id, uint32_t res_id, uint32_t base,
                                                quorin_t status,
                                                const std::vector<uint8_t> &bit_set)
{
    std::vector<uint8_t> out;
    put_be16(out, zel_id);
    put_be32(out, res_id);
    out.insert(out.end(), {0xcc, 0xcc, 0xcc, 0xcc});
    put_be32(out, base);
    put_be32(out, status);
    out.insert(out.end(), {0xdd, 0xdd});
    out.insert(out.end(), bit_set.begin(), bit_set.end());
    return out;
}

// Leaves a freed block of `size` bytes full of 0xa5 behind, so that the
// next allocation of that size is likely to get bytes nobody cleared.
inline void dirty_heap(size_t size)
{
    void *block = std::malloc(size);
    std::memset(block, 0xa5, size);
    asm volatile("" : : "r"(block) : "memory");  // keep the block and its bytes
    std::free(block);
}

// The fixed part of a current-state record, read without alignment.
inline res_mgr_current_state_t state_head(const res_mgr_current_state_t *state)
{
    res_mgr_current_state_t head;
    std::memcpy(&head, state, sizeof head);
    return head;
}
