// Wire primitives shared by every builder and reader: big-endian loads and
// stores, the offsets of every message, the pad rule and the message check.
// Readers reach received bytes only through the checked views of view.h.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "res_mgr_intf.h"

namespace res_mgr::wire {

// ---- Big-endian access, byte by byte (no alignment assumed) ------------

inline uint16_t load_be16(const uint8_t *p)
{
    return static_cast<uint16_t>((p[0] << 8) | p[1]);
}

inline uint32_t load_be32(const uint8_t *p)
{
    return (uint32_t{p[0]} << 24) | (uint32_t{p[1]} << 16) | (uint32_t{p[2]} << 8) | p[3];
}

inline uint64_t load_be64(const uint8_t *p)
{
    return (uint64_t{load_be32(p)} << 32) | load_be32(p + 4);
}

// Big-endian number of the first `n` (at most 4) bytes at p.
inline uint32_t load_be_upto32(const uint8_t *p, uint32_t n)
{
    uint32_t value = 0;
    for (uint32_t i = 0; i < n && i < 4; ++i) {
        value = (value << 8) | p[i];
    }
    return value;
}

inline void store_be16(uint8_t *p, uint16_t v)
{
    p[0] = static_cast<uint8_t>(v >> 8);
    p[1] = static_cast<uint8_t>(v);
}

inline void store_be32(uint8_t *p, uint32_t v)
{
    p[0] = static_cast<uint8_t>(v >> 24);
    p[1] = static_cast<uint8_t>(v >> 16);
    p[2] = static_cast<uint8_t>(v >> 8);
    p[3] = static_cast<uint8_t>(v);
}

// Host-order store into a packed record.
inline void store_host32(uint8_t *p, uint32_t v)
{
    std::memcpy(p, &v, sizeof v);
}

// Copies n bytes; keys and values are mostly a few bytes long, where a
// call of memcpy would cost more than the copy.
inline void copy_bytes(uint8_t *dst, const uint8_t *src, uint32_t n)
{
    if (n > 16) {
        std::memcpy(dst, src, n);
    } else if (n >= 8) {
        uint64_t head;
        uint64_t tail;
        std::memcpy(&head, src, 8);
        std::memcpy(&tail, src + n - 8, 8);
        std::memcpy(dst, &head, 8);
        std::memcpy(dst + n - 8, &tail, 8);
    } else if (n >= 4) {
        uint32_t head;
        uint32_t tail;
        std::memcpy(&head, src, 4);
        std::memcpy(&tail, src + n - 4, 4);
        std::memcpy(dst, &head, 4);
        std::memcpy(dst + n - 4, &tail, 4);
    } else {
        for (uint32_t i = 0; i < n; ++i) {
            dst[i] = src[i];
        }
    }
}

// ---- Magic -------------------------------------------------------------

inline constexpr uint8_t kMagic[8] = {0x01, 0x0a, 0x02, 0x0b, 0x03, 0x0d, 0x4e, 0x5f};
inline constexpr uint32_t kMagicHigh = 0x010a020b;
inline constexpr uint32_t kMagicLow = 0x030d4e5f;
inline constexpr uint32_t kMagicSize = 8;

inline bool magic_at(const uint8_t *p)
{
    return load_be32(p) == kMagicHigh && load_be32(p + 4) == kMagicLow;
}

// ---- Head of a list-operation message (res_mgr_ha_msg_hdr_t) -----------

namespace head {
inline constexpr uint32_t kMagic = 0;
inline constexpr uint32_t kVersion = 8;
inline constexpr uint32_t kResv = 9;
inline constexpr uint32_t kFormat = 13;
inline constexpr uint32_t kOpMagic = 17;
inline constexpr uint32_t kType = 25;
inline constexpr uint32_t kResId = 29;
inline constexpr uint32_t kZelId = 33;
inline constexpr uint32_t kNumRes = 35;
inline constexpr uint32_t kKeySiz = 39;
inline constexpr uint32_t kValSiz = 43;
inline constexpr uint32_t kSize = 47;
static_assert(kSize == RES_MGR_HEAD_SIZE);
}  // namespace head

inline constexpr uint8_t kVersion = 1;
inline constexpr uint32_t kHixType = 0;

// ---- hix_id standing alone (free-all request) ---------------------------

namespace hix_msg {
inline constexpr uint32_t kMagic = 0;
inline constexpr uint32_t kType = 8;
inline constexpr uint32_t kResId = 12;
inline constexpr uint32_t kZelId = 16;
inline constexpr uint32_t kSize = 18;
}  // namespace hix_msg

// ---- Node-bitmap reply: the head, two counts, then the bitmaps ---------

namespace node_bmp_reply {
inline constexpr uint32_t kNumKeys = 47;
inline constexpr uint32_t kNumNodes = 51;
inline constexpr uint32_t kBitmaps = 55;
}  // namespace node_bmp_reply

// ---- Current-state request and reply -----------------------------------

namespace state_request {
inline constexpr uint32_t kZelId = 0;
inline constexpr uint32_t kResId = 2;
inline constexpr uint32_t kQueryType = 6;
inline constexpr uint32_t kSize = 10;
}  // namespace state_request

namespace state_reply {
inline constexpr uint32_t kZelId = 0;
inline constexpr uint32_t kResId = 2;
inline constexpr uint32_t kBase = 10;
inline constexpr uint32_t kStatus = 14;
inline constexpr uint32_t kStatusEnd = 18;
inline constexpr uint32_t kBits = 20;
}  // namespace state_reply

// ---- Status block, relative to its start -------------------------------

namespace status_block {
inline constexpr uint32_t kMagic = 0;
inline constexpr uint32_t kStatus = 8;
inline constexpr uint32_t kNumSuccessful = 12;
inline constexpr uint32_t kInvalid = 16;
}  // namespace status_block

inline constexpr uint32_t kGlueFlags = RES_MGR_MAX_SUGGESTED;
inline constexpr uint32_t kGlueSize = status_block::kInvalid + kGlueFlags;

// ---- Section arithmetic ------------------------------------------------

inline constexpr uint32_t pad_to_uint64(uint32_t n)
{
    return RES_MGR_PAD_TO_UINT64(n);
}

// ---- Message check -----------------------------------------------------

// Comparisons 1 to 3: header magic and version.
inline bool header_ok(const uint8_t *msg)
{
    return magic_at(msg + head::kMagic) && msg[head::kVersion] == kVersion;
}

// Comparisons 4 to 6: list-op magic and hix type.
inline bool list_op_ok(const uint8_t *msg)
{
    return magic_at(msg + head::kOpMagic) && load_be32(msg + head::kType) == kHixType;
}

inline bool message_ok(const uint8_t *msg)
{
    return header_ok(msg) && list_op_ok(msg);
}

}  // namespace res_mgr::wire
