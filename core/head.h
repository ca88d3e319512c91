// Writing the head of a list-operation request.
#pragma once

#include <cstdint>

#include "res_mgr_intf.h"

namespace res_mgr {

enum class Format : uint32_t { built = 0, sent = 1 };

struct ListHead {
    Format format;
    resource_id_t res_id;
    uint32_t num_res;
    uint32_t key_siz;
    uint32_t val_siz;
};

// Writes every field of the 47-byte head but resv, taking the partition id
// from the platform. Bytes 9..12 and everything from 47 on are left alone.
void write_head(uint8_t *buf, const ListHead &fields);

// The partition id of the calling process: the low 16 bits of its context.
zel_id_t own_zel_id();

// A request of head and keys in one new heap buffer, shared by the
// alloc-with-value and free-with-value builders; writes the markers under
// `name`. The caller owns *msg on every path it is set.
quorin_t build_key_request(const char *name, const ListHead &fields, const uint8_t *res_key,
                           uint8_t **msg, uint32_t *msg_len);

}  // namespace res_mgr
