// The reply summary that the copying readers hand to their callers.
#pragma once

#include <cstdint>
#include <cstdlib>

#include "res_mgr_intf.h"
#include "view.h"

namespace res_mgr::summary {

static_assert(sizeof(res_mgr_reply_summary_t) == 34);

// Allocates a summary, stores its address (or null) in the caller's
// variable at once, from when it is the caller's, then applies the list-op
// comparisons of the message check. RES_MGR_ERR_NO_MEMORY or
// RES_MGR_ERR_MALFORMED on failure; on the latter the caller holds an
// unfilled summary.
inline quorin_t allocate_then_check(const view::ListHead &head, res_mgr_reply_summary_t **reply)
{
    auto *summary =
        static_cast<res_mgr_reply_summary_t *>(std::malloc(sizeof(res_mgr_reply_summary_t)));
    *reply = summary;
    if (summary == nullptr) {
        return RES_MGR_ERR_NO_MEMORY;
    }
    return head.list_op_ok() ? RES_MGR_OK : RES_MGR_ERR_MALFORMED;
}

// Fills the fields taken from the head, with status 0, num_successful_res
// equal to num_res, and the unused bytes zero.
inline void fill_from_head(res_mgr_reply_summary_t *summary, const view::ListHead &head)
{
    res_mgr_reply_summary_t fields;
    fields.res_id = head.res_id();
    fields.zel_id = head.zel_id();
    fields.num_res = head.num_res();
    fields.status = 0;
    fields.reserved = 0;
    fields.key_siz = head.key_siz();
    fields.val_siz = head.val_siz();
    fields.num_successful_res = fields.num_res;
    fields.spare = 0;
    *summary = fields;
}

}  // namespace res_mgr::summary
