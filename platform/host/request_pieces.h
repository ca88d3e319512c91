// The runs of bytes of a qob_send()'s request, in order: the payload, or
// the pieces of the descriptor's gather list that hold any. The forwarding
// to the simulator daemon and the in-process simulator take a request so.
#pragma once

#include <cstddef>
#include <cstdint>

#include "res_mgr_platform.h"

namespace res_mgr::host {

struct RequestPieces {
    const void *payload;
    uint32_t len;
    const void *desc;

    template <typename Visit>
    void operator()(Visit visit) const
    {
        if (payload != nullptr) {
            visit(static_cast<const uint8_t *>(payload), size_t{len});
            return;
        }
        const auto *d = static_cast<const qob_msg_desc_t *>(desc);
        if (d == nullptr || d->iov == nullptr) {
            return;
        }
        for (uint32_t i = 0; i < d->iov_count; ++i) {
            if (d->iov[i].iov_len != 0) {
                visit(static_cast<const uint8_t *>(d->iov[i].iov_base), d->iov[i].iov_len);
            }
        }
    }
};

}  // namespace res_mgr::host
