// What every baseline reads of a list reply: the library's wire primitives
// and field offsets, and the extents that the counts describe, compared
// with the length so that no sum can wrap.
#pragma once

#include <cstdint>
#include <cstdio>
#include <cstring>

#include "res_mgr_intf.h"
#include "view.h"
#include "wire.h"

namespace baseline {

namespace wire = res_mgr::wire;
using res_mgr::view::Part;
using res_mgr::view::readable;
using wire::header_ok;
using wire::load_be16;
using wire::load_be32;
using wire::load_be64;

inline constexpr uint32_t kHead = wire::head::kSize;

// Comparisons 4 to 6: list-op magic and a zero type. Zero reads the same
// in either byte order, so the type is compared as it lies.
inline bool list_op_ok(const uint8_t *msg)
{
    uint32_t type = 0;
    std::memcpy(&type, msg + wire::head::kTypeAt, sizeof type);
    return wire::magic_at(msg + wire::head::kOpMagicAt) && type == wire::kHixType;
}

// The bytes of a message after its head, counted down as each section is
// taken, as the library takes them: a size is compared with what remains,
// never added to an offset, so no sum can wrap. Unlike the library's view
// it keeps no offset of what it took, which the baselines do not use.
class Left {
public:
    explicit Left(uint32_t limit) : bytes_(limit - kHead) {}  // limit >= kHead

    bool take(Part /*part*/, uint64_t size)
    {
        if (size > bytes_) {
            return false;
        }
        bytes_ -= static_cast<uint32_t>(size);
        return true;
    }

private:
    uint32_t bytes_;
};

// The counts of a list reply, and where its sections lie once they are
// known to lie within it.
struct Counts {
    uint32_t num_res;
    uint32_t key_siz;
    uint32_t val_siz;

    static Counts of(const uint8_t *msg)
    {
        return {load_be32(msg + wire::head::kNumResAt), load_be32(msg + wire::head::kKeySizAt),
                load_be32(msg + wire::head::kValSizAt)};
    }

    // Keys, status block and flags within `limit` bytes.
    bool status_block_within(uint32_t limit) const
    {
        Left left(limit);
        return take_status_block(left);
    }
    // And the values after them.
    bool values_within(uint32_t limit) const
    {
        Left left(limit);
        return take_status_block(left) && left.take(Part::values, uint64_t{num_res} * val_siz);
    }

    // Offsets, for counts found within the message.
    // The padded flag count in 32 bits, as the offsets it adds to: the
    // 64-bit wire::flag_bytes() gave the dissect baseline other code.
    uint32_t flags() const { return (num_res + 7) & ~7u; }
    uint32_t status_block() const { return kHead + num_res * key_siz; }
    uint32_t invalid() const { return status_block() + wire::status_block::kFlagsAt; }
    uint32_t values_at() const { return invalid() + flags(); }

private:
    bool take_status_block(Left &left) const
    {
        return left.take(Part::keys, uint64_t{num_res} * key_siz) &&
               left.take(Part::status_block, wire::status_block::kFixedSize) &&
               left.take(Part::flags, wire::flag_bytes(num_res));
    }
};

// The stream as a trace statement reads it.
inline FILE *trace_stream()
{
    return __atomic_load_n(&libres_mgr_dbg_log_file, __ATOMIC_ACQUIRE);
}

// Whether a call traces: only compared, never followed, so a relaxed load
// is enough, as in the library.
inline bool tracing()
{
    return __atomic_load_n(&libres_mgr_dbg_log_file, __ATOMIC_RELAXED) != nullptr;
}

// The alloc dissection with its trace, one write and one flush per line
// and per row fragment (dump.cpp).
quorin_t alloc_dissect_by_fragments(const uint8_t *msg, uint32_t len, zel_id_t *zel_id,
                                    resource_id_t *res_id, uint32_t *num_res, uint32_t *key_siz,
                                    uint32_t *val_siz, const uint8_t **res_key,
                                    const uint8_t **invalid, const uint8_t **res_idx);

}  // namespace baseline
