// What every baseline reads of a list reply, written independently of the
// library: big-endian fields, the message check, and the extents that the
// counts describe, compared with the length so that no sum can wrap.
#pragma once

#include <cstdint>
#include <cstdio>
#include <cstring>

#include "res_mgr_intf.h"

namespace baseline {

inline constexpr uint8_t kMagic[8] = {0x01, 0x0a, 0x02, 0x0b, 0x03, 0x0d, 0x4e, 0x5f};
inline constexpr uint32_t kHead = RES_MGR_HEAD_SIZE;
// Head, two counts: where a node-bitmap reply's bitmaps start.
inline constexpr uint32_t kNodeBitmaps = 55;

inline uint32_t be32(const uint8_t *p)
{
    return (uint32_t{p[0]} << 24) | (uint32_t{p[1]} << 16) | (uint32_t{p[2]} << 8) | p[3];
}

inline uint16_t be16(const uint8_t *p)
{
    return static_cast<uint16_t>((p[0] << 8) | p[1]);
}

inline uint64_t be64(const uint8_t *p)
{
    return (uint64_t{be32(p)} << 32) | be32(p + 4);
}

inline void store_be32(uint8_t *p, uint32_t v)
{
    p[0] = static_cast<uint8_t>(v >> 24);
    p[1] = static_cast<uint8_t>(v >> 16);
    p[2] = static_cast<uint8_t>(v >> 8);
    p[3] = static_cast<uint8_t>(v);
}

inline void store_be16(uint8_t *p, uint16_t v)
{
    p[0] = static_cast<uint8_t>(v >> 8);
    p[1] = static_cast<uint8_t>(v);
}

// The two big-endian words of the message check; each compiles to one
// comparison with an immediate.
inline bool magic_at(const uint8_t *p)
{
    return be32(p) == 0x010a020b && be32(p + 4) == 0x030d4e5f;
}

// Comparisons 1 to 3: header magic and version.
inline bool header_ok(const uint8_t *msg)
{
    return magic_at(msg) && msg[8] == 1;
}

// Comparisons 4 to 6: list-op magic and a zero type.
inline bool list_op_ok(const uint8_t *msg)
{
    uint32_t type = 0;
    std::memcpy(&type, msg + 25, sizeof type);
    return magic_at(msg + 17) && type == 0;
}

// How far a reader may read: the length, or any 32-bit extent for 0.
inline uint32_t limit_of(uint32_t len)
{
    return len == 0 ? UINT32_MAX : len;
}

// The bytes of a message after its head, counted down as each section is
// taken, as the library takes them: a size is compared with what remains,
// never added to an offset, so no sum can wrap.
class Left {
public:
    explicit Left(uint32_t limit) : bytes_(limit - kHead) {}  // limit >= kHead

    bool take(uint64_t size)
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
        return {be32(msg + 35), be32(msg + 39), be32(msg + 43)};
    }

    // Keys, status block and flags within `limit` bytes.
    bool status_block_within(uint32_t limit) const
    {
        Left left(limit);
        return left.take(uint64_t{num_res} * key_siz) && left.take(16) &&
               left.take((uint64_t{num_res} + 7) & ~uint64_t{7});
    }
    // And the values after them.
    bool values_within(uint32_t limit) const
    {
        Left left(limit);
        return left.take(uint64_t{num_res} * key_siz) && left.take(16) &&
               left.take((uint64_t{num_res} + 7) & ~uint64_t{7}) &&
               left.take(uint64_t{num_res} * val_siz);
    }

    // Offsets, for counts found within the message.
    uint32_t flags() const { return (num_res + 7) & ~7u; }
    uint32_t status_block() const { return kHead + num_res * key_siz; }
    uint32_t invalid() const { return status_block() + 16; }
    uint32_t values_at() const { return invalid() + flags(); }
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
