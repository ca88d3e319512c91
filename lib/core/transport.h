// Sending requests over the platform transport.
#pragma once

#include <cstddef>
#include <cstdint>

#include "res_mgr_intf.h"
#include "res_mgr_platform.h"

static_assert(sizeof(qob_msg_desc_t) == 80);
static_assert(offsetof(qob_msg_desc_t, iov) == 24);
static_assert(offsetof(qob_msg_desc_t, iov_count) == 24 + sizeof(struct iovec *));
static_assert(sizeof(void *) != 4 ||
              (offsetof(qob_msg_desc_t, iov_count) == 28 && sizeof(struct iovec) == 8));
static_assert(sizeof(void *) != 8 || offsetof(qob_msg_desc_t, iov_count) == 32);

namespace res_mgr::transport {

// A descriptor of kind 1, naming `count` gather-list entries (none when 0).
qob_msg_desc_t descriptor(struct iovec *iov, uint32_t count);

// Sends with a copy of the service's transport address in local storage;
// the transport's status comes back unchanged.
quorin_t send(uint32_t arg1, uint32_t opcode, const void *payload, uint32_t len, uint32_t arg6,
              uint32_t arg7, qob_msg_desc_t *desc);

}  // namespace res_mgr::transport
