// An independent reading of node-bitmap replies: the head, the two counts
// and the bitmaps, one entry per key in the flag-table layout of the
// platform (node k of key i under mask 0x80 >> (k % 8) of byte
// i * entry + k / 8, entry = (num_nodes + 7) / 8 bytes).
#pragma once

#include <cstdint>

#include "fuzz_support.h"
#include "list_reply.h"

namespace fuzz {

class NodeBmpReply {
public:
    static constexpr uint32_t kNumKeys = 47;
    static constexpr uint32_t kNumNodes = 51;
    static constexpr uint32_t kBitmaps = 55;

    explicit NodeBmpReply(const Message &msg) : msg_(msg), list_(msg) {}

    const ListReply &list() const { return list_; }
    // The head passes the message check and the two counts are there.
    bool counts_ok() const { return list_.frame_ok(kBitmaps) && list_.list_op_ok(); }
    uint32_t num_keys() const { return msg_.holds(kBitmaps) ? be32(msg_.data() + kNumKeys) : 0; }
    uint32_t num_nodes() const { return msg_.holds(kBitmaps) ? be32(msg_.data() + kNumNodes) : 0; }
    uint64_t entry_size() const { return (uint64_t{num_nodes()} + 7) / 8; }
    // The bitmaps' size: below 2^61, since an entry is at most 2^29 bytes.
    uint64_t bitmap_bytes() const { return num_keys() * entry_size(); }
    // The reply holds every bitmap its counts describe.
    bool bitmaps_ok() const { return msg_.holds(add_sat(kBitmaps, bitmap_bytes())); }

    // Node k of key i; only for a reply whose bitmaps are there.
    bool flagged(uint32_t key, uint32_t node) const
    {
        if (node >= num_nodes()) {
            return false;
        }
        const uint8_t byte = msg_.data()[kBitmaps + key * entry_size() + node / 8];
        return (byte & (0x80u >> (node % 8))) != 0;
    }

private:
    const Message &msg_;
    ListReply list_;
};

}  // namespace fuzz
