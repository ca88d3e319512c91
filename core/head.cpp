/*
 * Builds list-operation requests in a new heap buffer: a fixed head, then the packed keys. The
 * length is computed in 64 bits and checked before anything is allocated; only then are the head
 * and keys written. Callers get the buffer through an out-parameter and must go by the return
 * code.
 */
#include "head.h"

#include <cstdlib>
#include <cstring>

#include "res_mgr_platform.h"
#include "trace.h"
#include "wire.h"

namespace res_mgr {

zel_id_t own_zel_id()
{
    return static_cast<zel_id_t>(tarvok_get_zel_ctxt() & 0xffffu);
}

void write_head(uint8_t *buf, const ListHead &fields)
{
    using namespace wire;
    std::memcpy(buf + head::kMagic, kMagic, kMagicSize);
    buf[head::kVersion] = kVersion;
    store_be32(buf + head::kFormat, static_cast<uint32_t>(fields.format));
    std::memcpy(buf + head::kOpMagic, kMagic, kMagicSize);
    store_be32(buf + head::kType, kHixType);
    store_be32(buf + head::kResId, fields.res_id);
    store_be16(buf + head::kZelId, own_zel_id());
    store_be32(buf + head::kNumRes, fields.num_res);
    store_be32(buf + head::kKeySiz, fields.key_siz);
    store_be32(buf + head::kValSiz, fields.val_siz);
}

quorin_t build_key_request(const char *name, const ListHead &fields, const uint8_t *res_key,
                           uint8_t **msg, uint32_t *msg_len)
{
    RES_MGR_ENTER(name);
    const uint64_t key_bytes = wire::product(fields.num_res, fields.key_siz);
    // With the 47-byte head, 3 keys of 4 bytes give 47 + 12 = 59, while 65536 keys of 65536 bytes
    // pass 2^32 and are refused below.
    const uint64_t length = wire::head::kSize + key_bytes;
    if (length > wire::kMax32) {
        // No 32-bit length describes this request: nothing short is built.
        *msg_len = 0;
        *msg = nullptr;
        RES_MGR_LEAVE(name);
        return RES_MGR_ERR_NO_MEMORY;
    }
    *msg_len = static_cast<uint32_t>(length);
    auto *buf = static_cast<uint8_t *>(std::malloc(wire::to_size(length)));
    *msg = buf;
    // *msg_len already holds the computed length here, so a nonzero length does not mean that a
    // buffer exists.
    if (buf == nullptr) {
        RES_MGR_LEAVE(name);
        return RES_MGR_ERR_NO_MEMORY;
    }
    write_head(buf, fields);
    // write_head does not touch resv, and malloc leaves its bytes indeterminate, so they are set
    // here.
    wire::store_be32(buf + wire::head::kResv, 0);
    if (key_bytes != 0) {
        std::memcpy(buf + wire::head::kSize, res_key, wire::to_size(key_bytes));
    }
    RES_MGR_LEAVE(name);
    return RES_MGR_OK;
}

}  // namespace res_mgr
