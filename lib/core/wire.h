// Wire primitives shared by every builder and reader: big-endian loads and
// stores, where each field of every message lies, the size rules and the
// message check. Offsets end in "At"; the values fields carry are named
// without it. Readers reach received bytes only through the checked views
// of view.h.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "byte_order.h"
#include "res_mgr_intf.h"

namespace res_mgr::wire {

// ---- Big-endian access (common/byte_order.h) ---------------------------

using byte_order::load_be16;
using byte_order::load_be32;
using byte_order::load_be64;
using byte_order::load_be_upto32;
using byte_order::store_be16;
using byte_order::store_be32;
using byte_order::store_be64;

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

// magic_endian, which opens the header, the list op and the status block.
inline constexpr uint64_t kMagic = 0x010a020b030d4e5f;
inline constexpr uint32_t kMagicSize = 8;

// The magic as it lies on the wire, most significant byte first.
inline constexpr std::array<uint8_t, kMagicSize> kMagicBytes = [] {
    std::array<uint8_t, kMagicSize> bytes{};
    for (uint32_t i = 0; i < kMagicSize; ++i) {
        bytes[i] = static_cast<uint8_t>(kMagic >> (8 * (kMagicSize - 1 - i)));
    }
    return bytes;
}();

// Compared as the two big-endian words the readers check.
constexpr bool magic_at(const uint8_t *p)
{
    return load_be32(p) == static_cast<uint32_t>(kMagic >> 32) &&
           load_be32(p + 4) == static_cast<uint32_t>(kMagic);
}

constexpr void store_magic(uint8_t *p)
{
    for (uint32_t i = 0; i < kMagicSize; ++i) {
        p[i] = kMagicBytes[i];
    }
}

// ---- Head of a list-operation message (res_mgr_ha_msg_hdr_t) -----------

namespace head {
inline constexpr uint32_t kMagicAt = 0;
inline constexpr uint32_t kVersionAt = 8;
inline constexpr uint32_t kResvAt = 9;
inline constexpr uint32_t kFormatAt = 13;
inline constexpr uint32_t kOpMagicAt = 17;
inline constexpr uint32_t kTypeAt = 25;
inline constexpr uint32_t kResIdAt = 29;
inline constexpr uint32_t kZelIdAt = 33;
inline constexpr uint32_t kNumResAt = 35;
inline constexpr uint32_t kKeySizAt = 39;
inline constexpr uint32_t kValSizAt = 43;
inline constexpr uint32_t kSize = 47;  // payload_ starts here
static_assert(kSize == RES_MGR_HEAD_SIZE);
}  // namespace head

// What the message check requires of `version` and of hix_id's `type`.
inline constexpr uint8_t kVersion = 1;
inline constexpr uint32_t kHixType = 0;

// ---- hix_id standing alone (free-all request) ---------------------------

namespace hix_msg {
inline constexpr uint32_t kMagicAt = 0;
inline constexpr uint32_t kTypeAt = 8;
inline constexpr uint32_t kResIdAt = 12;
inline constexpr uint32_t kZelIdAt = 16;
inline constexpr uint32_t kSize = 18;
}  // namespace hix_msg

// ---- Node-bitmap reply: the head, two counts, then the bitmaps ---------

namespace node_bmp_reply {
inline constexpr uint32_t kNumKeysAt = 47;
inline constexpr uint32_t kNumNodesAt = 51;
inline constexpr uint32_t kBitmapsAt = 55;
}  // namespace node_bmp_reply

// ---- Current-state request and reply -----------------------------------

namespace state_request {
inline constexpr uint32_t kZelIdAt = 0;
inline constexpr uint32_t kResIdAt = 2;
inline constexpr uint32_t kQueryTypeAt = 6;
inline constexpr uint32_t kSize = 10;
}  // namespace state_request

namespace state_reply {
inline constexpr uint32_t kZelIdAt = 0;
inline constexpr uint32_t kResIdAt = 2;
inline constexpr uint32_t kQueryTypeAt = 6;  // the request's, repeated
inline constexpr uint32_t kBaseAt = 10;
inline constexpr uint32_t kStatusAt = 14;
inline constexpr uint32_t kHeadSize = 18;  // through the status
inline constexpr uint32_t kBitSetAt = 20;  // capacity, then the bits
inline constexpr uint32_t kCapacitySize = 4;
}  // namespace state_reply

// ---- Status block, relative to its start -------------------------------

namespace status_block {
inline constexpr uint32_t kMagicAt = 0;
inline constexpr uint32_t kStatusAt = 8;
inline constexpr uint32_t kNumSuccessfulAt = 12;
inline constexpr uint32_t kFlagsAt = 16;
inline constexpr uint32_t kFixedSize = kFlagsAt;  // what precedes the flags
}  // namespace status_block

inline constexpr uint32_t kGlueFlags = RES_MGR_MAX_SUGGESTED;
inline constexpr uint32_t kGlueSize = status_block::kFixedSize + kGlueFlags;

// ---- Size rules ----------------------------------------------------------
// In 64 bits, so that a count near 2^32 cannot round to a small size; a
// result that passes what the message holds is refused by the views.

// P: the flags padded to a multiple of 8 (RES_MGR_PAD_TO_UINT64).
inline constexpr uint64_t flag_bytes(uint64_t num_res)
{
    return (num_res + 7) & ~uint64_t{7};
}

// Bytes that hold one bit per position: node bitmaps and bit sets.
inline constexpr uint64_t bytes_for_bits(uint64_t bits)
{
    return (bits + 7) / 8;
}

// ---- Interleaved reply: the records handed to callers -------------------

namespace interleaved {
inline constexpr uint32_t kCountSize = 4;   // the block's num_res
inline constexpr uint32_t kStatusSize = 4;  // a record's status, then its key
// Distance between records: the status, then key and value rounded up to
// a multiple of 4 (res_mgr_interleaved_stride in 64 bits).
inline constexpr uint64_t stride(uint64_t key_siz, uint64_t val_siz)
{
    return (key_siz + val_siz + kStatusSize + 3) & ~uint64_t{3};
}
}  // namespace interleaved

// ---- Message check -----------------------------------------------------

// Comparisons 1 to 3: header magic and version.
inline bool header_ok(const uint8_t *msg)
{
    return magic_at(msg + head::kMagicAt) && msg[head::kVersionAt] == kVersion;
}

// Comparisons 4 to 6: list-op magic and hix type.
inline bool list_op_ok(const uint8_t *msg)
{
    return magic_at(msg + head::kOpMagicAt) && load_be32(msg + head::kTypeAt) == kHixType;
}

}  // namespace res_mgr::wire
