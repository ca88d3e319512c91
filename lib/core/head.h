// Writing the head of a list-operation request.
#pragma once

#include <array>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "res_mgr_intf.h"
#include "res_mgr_platform.h"
#include "trace.h"
#include "wire.h"

namespace res_mgr {

enum class Format : uint32_t { built = 0, sent = 1 };

// The fields a builder writes into the head of a request.
struct HeadFields {
    Format format;
    resource_id_t res_id;
    uint32_t num_res;
    uint32_t key_siz;
    uint32_t val_siz;
};

// The partition id of the calling process: the low 16 bits of its context.
inline zel_id_t own_zel_id()
{
    return static_cast<zel_id_t>(tarvok_get_zel_ctxt() & 0xffffu);
}

namespace head_bytes {
using namespace wire::head;

// Header magic and version: bytes 0..8.
inline constexpr auto kOpening = [] {
    std::array<uint8_t, kResvAt> bytes{};
    wire::store_magic(bytes.data() + kMagicAt);
    bytes[kVersionAt] = wire::kVersion;
    return bytes;
}();

// format, list-op magic and hix type: bytes 13..28, for one format.
constexpr std::array<uint8_t, kResIdAt - kFormatAt> list_op_bytes(Format format)
{
    std::array<uint8_t, kResIdAt - kFormatAt> bytes{};
    wire::store_be32(bytes.data(), static_cast<uint32_t>(format));
    wire::store_magic(bytes.data() + (kOpMagicAt - kFormatAt));
    wire::store_be32(bytes.data() + (kTypeAt - kFormatAt), wire::kHixType);
    return bytes;
}
inline constexpr auto kBuiltList = list_op_bytes(Format::built);
inline constexpr auto kSentList = list_op_bytes(Format::sent);
}  // namespace head_bytes

// Writes every field of the 47-byte head but resv, taking the partition id
// from the platform. Bytes 9..12 and everything from 47 on are left alone.
inline void write_head(uint8_t *buf, const HeadFields &fields)
{
    using namespace wire;
    std::memcpy(buf, head_bytes::kOpening.data(), head_bytes::kOpening.size());
    std::memcpy(
        buf + head::kFormatAt,
        (fields.format == Format::built ? head_bytes::kBuiltList : head_bytes::kSentList).data(),
        head_bytes::kBuiltList.size());
    store_be32(buf + head::kResIdAt, fields.res_id);
    store_be16(buf + head::kZelIdAt, own_zel_id());
    store_be32(buf + head::kNumResAt, fields.num_res);
    store_be32(buf + head::kKeySizAt, fields.key_siz);
    store_be32(buf + head::kValSizAt, fields.val_siz);
}

// A request of head and keys in one new heap buffer, shared by the
// alloc-with-value and free-with-value builders; writes the markers under
// `name` when traced. The caller owns *msg on every path it is set.
template <bool kTraced>
quorin_t build_key_request(const char *name, const HeadFields &fields, const uint8_t *res_key,
                           uint8_t **msg, uint32_t *msg_len)
{
    if constexpr (kTraced) {
        RES_MGR_ENTER(name);
    }
    const uint64_t key_bytes = uint64_t{fields.num_res} * fields.key_siz;
    const uint64_t length = wire::head::kSize + key_bytes;
    quorin_t result = RES_MGR_OK;
    if (length > UINT32_MAX) {
        // No 32-bit length describes this request: nothing short is built.
        *msg_len = 0;
        *msg = nullptr;
        result = RES_MGR_ERR_NO_MEMORY;
    } else {
        *msg_len = static_cast<uint32_t>(length);
        auto *buf = static_cast<uint8_t *>(std::malloc(static_cast<size_t>(length)));
        *msg = buf;
        if (buf == nullptr) {
            result = RES_MGR_ERR_NO_MEMORY;
        } else {
            write_head(buf, fields);
            wire::store_be32(buf + wire::head::kResvAt, 0);
            if (key_bytes != 0) {  // res_key may be null then
                std::memcpy(buf + wire::head::kSize, res_key, static_cast<size_t>(key_bytes));
            }
        }
    }
    if constexpr (kTraced) {
        RES_MGR_LEAVE(name);
    }
    return result;
}

}  // namespace res_mgr
