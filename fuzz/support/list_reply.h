// An independent reading of list-operation replies: where the head's
// counts put the sections, how far each reader's extent reaches, and the
// summary a copying reader must hand back.
#pragma once

#include <cstdint>

#include "fuzz_support.h"

namespace fuzz {

inline constexpr uint8_t kMagic[8] = {0x01, 0x0a, 0x02, 0x0b, 0x03, 0x0d, 0x4e, 0x5f};
inline constexpr uint32_t kHeadSize = 47;

class ListReply {
public:
    explicit ListReply(const Message &msg);

    // The message holds the 47-byte head.
    bool has_head() const { return has_head_; }
    // Header magic and version 1 (the comparisons made before a summary
    // is allocated), and list-op magic and type 0.
    bool header_ok() const { return header_ok_; }
    bool list_op_ok() const { return list_op_ok_; }

    // The frame a reader checks before it allocates or writes anything:
    // the head, the header comparisons and the reader's extent.
    bool frame_ok(uint64_t extent) const { return has_head_ && header_ok_ && msg_.holds(extent); }

    uint32_t res_id() const { return field32(29); }
    uint16_t zel_id() const { return has_head_ ? be16(msg_.data() + 33) : 0; }
    uint32_t num_res() const { return field32(35); }
    uint32_t key_siz() const { return field32(39); }
    uint32_t val_siz() const { return field32(43); }

    // Section sizes and offsets, exact in 64 bits.
    uint64_t key_bytes() const { return mul64(num_res(), key_siz()); }
    uint64_t flag_bytes() const { return (uint64_t{num_res()} + 7) & ~uint64_t{7}; }
    uint64_t value_bytes() const { return mul64(num_res(), val_siz()); }
    uint64_t status_block_at() const { return kHeadSize + key_bytes(); }
    uint64_t invalid_at() const { return status_block_at() + 16; }
    uint64_t values_at() const { return invalid_at() + flag_bytes(); }

    // How far each kind of reader reads.
    static uint64_t head_extent() { return kHeadSize; }
    uint64_t status_block_extent() const { return values_at(); }
    uint64_t values_extent() const { return add_sat(values_at(), value_bytes()); }

    // Status-block fields; only where the extent holds them.
    uint32_t status() const { return be32(msg_.data() + status_block_at() + 8); }
    uint32_t num_successful() const { return be32(msg_.data() + status_block_at() + 12); }
    const uint8_t *key(uint32_t i) const { return msg_.data() + kHeadSize + mul64(i, key_siz()); }
    uint8_t flag(uint32_t i) const { return msg_.data()[invalid_at() + i]; }
    const uint8_t *value(uint32_t i) const
    {
        return msg_.data() + values_at() + mul64(i, val_siz());
    }

    // A 32-bit value that differs from `field`, for out-arguments that must
    // stay untouched: a reader that wrongly stores the field is then seen.
    static uint32_t unlike(uint32_t field) { return ~field; }

private:
    uint32_t field32(uint32_t offset) const { return has_head_ ? be32(msg_.data() + offset) : 0; }

    const Message &msg_;
    bool has_head_;
    bool header_ok_;
    bool list_op_ok_;
};

// The summary of a copying reader: the head's fields, `status` and
// `num_successful`, and the two spare words zero.
void check_summary(const res_mgr_reply_summary_t &summary, const ListReply &reply, uint32_t status,
                   uint32_t num_successful);

}  // namespace fuzz
