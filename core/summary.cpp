/*
 * Allocates a reply summary and fills it from the message head in two separate calls, so that the
 * caller can stop between them when memory or the message check fails.
 */
#include "summary.h"

#include <cstdlib>

#include "wire.h"

namespace res_mgr::summary {

quorin_t allocate_then_check(const uint8_t *msg, res_mgr_reply_summary_t **reply)
{
    auto *summary =
        static_cast<res_mgr_reply_summary_t *>(std::malloc(sizeof(res_mgr_reply_summary_t)));
    *reply = summary;
    if (summary == nullptr) {
        return RES_MGR_ERR_NO_MEMORY;
    }
    // The summary stays allocated on a malformed message; the caller already holds its address and
    // must free it.
    return wire::list_op_ok(msg) ? RES_MGR_OK : RES_MGR_ERR_MALFORMED;
}

void fill_from_head(res_mgr_reply_summary_t *summary, const uint8_t *msg)
{
    using namespace wire;
    summary->res_id = load_be32(msg + head::kResId);
    summary->zel_id = load_be16(msg + head::kZelId);
    summary->num_res = load_be32(msg + head::kNumRes);
    // malloc does not clear memory, so fields without a source in the head are set explicitly.
    summary->status = 0;
    summary->reserved = 0;
    summary->key_siz = load_be32(msg + head::kKeySiz);
    summary->val_siz = load_be32(msg + head::kValSiz);
    summary->num_successful_res = summary->num_res;
    summary->spare = 0;
}

}  // namespace res_mgr::summary
