// The reply summary that the copying readers hand to their callers.
#pragma once

#include <cstdint>

#include "res_mgr_intf.h"

namespace res_mgr::summary {

static_assert(sizeof(res_mgr_reply_summary_t) == 34);

// Allocates a summary and stores its address, or null, in the caller's
// variable at once: from then on it is the caller's.
res_mgr_reply_summary_t *allocate(res_mgr_reply_summary_t **reply);

// Fills the fields taken from the head, with status 0, num_successful_res
// equal to num_res, and the unused bytes zero.
void fill_from_head(res_mgr_reply_summary_t *summary, const uint8_t *msg);

}  // namespace res_mgr::summary
