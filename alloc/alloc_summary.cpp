// Alloc-with-value reply summary: the head of the reply, copied.
#include "summary.h"
#include "trace.h"
#include "wire.h"

using namespace res_mgr;

extern "C" quorin_t res_mgr_alloc_resource_with_value_parse_reply(const uint8_t *qob_payload_cursor,
                                                                  uint32_t len,
                                                                  res_mgr_reply_summary_t **reply)
{
    RES_MGR_ENTER("res_mgr_alloc_resource_with_value_parse_reply");
    const wire::Received msg(qob_payload_cursor, len);
    if (!msg.holds(wire::head::kSize) || !wire::header_ok(qob_payload_cursor)) {
        return RES_MGR_ERR_MALFORMED;
    }
    res_mgr_reply_summary_t *summary = summary::allocate(reply);
    if (summary == nullptr) {
        return RES_MGR_ERR_NO_MEMORY;
    }
    if (!wire::list_op_ok(qob_payload_cursor)) {
        return RES_MGR_ERR_MALFORMED;
    }
    // Only the head is read: status stays 0 and every entry counts as done.
    summary::fill_from_head(summary, qob_payload_cursor);
    return RES_MGR_OK;
}
