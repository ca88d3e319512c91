// The reply summary that the copying readers hand to their callers.
#pragma once

#include <cstdint>

#include "res_mgr_intf.h"

namespace res_mgr::summary {

static_assert(sizeof(res_mgr_reply_summary_t) == 34);

// Allocates a summary, stores its address (or null) in the caller's
// variable at once, from when it is the caller's, then applies the list-op
// comparisons of the message check. RES_MGR_ERR_NO_MEMORY or
// RES_MGR_ERR_MALFORMED on failure; on the latter the caller holds an
// unfilled summary.
quorin_t allocate_then_check(const uint8_t *msg, res_mgr_reply_summary_t **reply);

// Fills the fields taken from the head, with status 0, num_successful_res
// equal to num_res, and the unused bytes zero.
void fill_from_head(res_mgr_reply_summary_t *summary, const uint8_t *msg);

}  // namespace res_mgr::summary
