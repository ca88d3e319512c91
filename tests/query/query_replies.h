// Test-side encoders of the query replies and of the platform's bit sets
// and flag tables, laid out here byte by byte and independent of the
// library's and the stand-ins' own code.
#pragma once

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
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

inline uint64_t be64(const std::vector<uint8_t> &bytes)
{
    uint64_t v = 0;
    for (uint8_t b : bytes) {
        v = (v << 8) | b;
    }
    return v;
}

// The twelve lines of the header dump of `m` written under `name`, as the
// trace shows them with line numbers masked.
inline std::string header_dump(const char *name, const ListMessage &m)
{
    const std::string prefix = std::string("L ") + name + ":#";
    char line[256];
    std::string out;
    auto add = [&](const std::string &text) { out += prefix + text; };
    add(" {\n");
    std::snprintf(line, sizeof line,
                  "   uint64                        magic_endian                 = 0x%.16llx\n",
                  static_cast<unsigned long long>(be64(m.magic)));
    add(line);
    std::snprintf(line, sizeof line,
                  "   res_mgr_ha_sync_msg_version_t version               :  8   = %d\n",
                  int{m.version});
    add(line);
    std::snprintf(line, sizeof line,
                  "   uint32                        resv                  : 20   = %x\n", m.resv);
    add(line);
    std::snprintf(line, sizeof line,
                  "   uint32                        format                :  4   = %x\n", m.format);
    add(line);
    add("   res_mgr_list_op               first_op {\n");
    std::snprintf(line, sizeof line,
                  "     uint64                        magic_endian               = 0x%.16llx\n",
                  static_cast<unsigned long long>(be64(m.op_magic)));
    add(line);
    add("     hix_id_t                      hix_id {\n");
    std::snprintf(line, sizeof line,
                  "       res_mgr_hix_type_t            type                              = %x\n",
                  m.type);
    add(line);
    std::snprintf(line, sizeof line,
                  "       resource_id_t                 res_id                            = %d\n",
                  static_cast<int>(m.res_id));
    add(line);
    std::snprintf(line, sizeof line,
                  "       zel_id_t                      zel_id                            = %d\n",
                  int{m.zel_id});
    add(line);
    add("     }\n");
    return out;
}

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
        put_be32(bytes_, capacity);
        bytes_.resize(4 + (capacity + 7u) / 8u, 0);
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

// A copy of some bytes in a heap block of exactly their size, so that the
// address sanitizer reports any read past the end.
class HeapCopy {
public:
    explicit HeapCopy(const std::vector<uint8_t> &bytes, size_t size)
        : data_(static_cast<uint8_t *>(std::malloc(size == 0 ? 1 : size)))
    {
        const size_t copied = size < bytes.size() ? size : bytes.size();
        if (copied != 0) {
            std::memcpy(data_, bytes.data(), copied);
        }
    }
    explicit HeapCopy(const std::vector<uint8_t> &bytes) : HeapCopy(bytes, bytes.size()) {}
    ~HeapCopy() { std::free(data_); }
    HeapCopy(const HeapCopy &) = delete;
    HeapCopy &operator=(const HeapCopy &) = delete;

    const uint8_t *data() const { return data_; }

private:
    uint8_t *data_;
};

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
