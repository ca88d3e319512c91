// Free-with-value reply summary: head fields and the status block's status.
#include "dump.h"
#include "summary.h"
#include "trace.h"
#include "wire.h"

using namespace res_mgr;

extern "C" quorin_t res_mgr_free_resource_with_value_parse_reply(const uint8_t *qob_payload_cursor,
                                                                 uint32_t len,
                                                                 res_mgr_reply_summary_t **reply)
{
    static constexpr const char *kName = "res_mgr_free_resource_with_value_parse_reply";
    const uint8_t *msg_bytes = qob_payload_cursor;
    RES_MGR_ENTER(kName);
    const wire::Received msg(msg_bytes, len);
    if (!msg.holds(wire::head::kSize)) {
        return RES_MGR_ERR_MALFORMED;
    }
    dump::header(kName, msg_bytes);
    dump::counts(kName, msg_bytes);
    if (!wire::header_ok(msg_bytes)) {
        return RES_MGR_ERR_MALFORMED;
    }
    const wire::Sections sections = wire::Sections::of(msg_bytes);
    if (!msg.holds(sections.end_of_status_block())) {
        return RES_MGR_ERR_MALFORMED;
    }
    res_mgr_reply_summary_t *summary = summary::allocate(reply);
    if (summary == nullptr) {
        return RES_MGR_ERR_NO_MEMORY;
    }
    if (!wire::list_op_ok(msg_bytes)) {
        return RES_MGR_ERR_MALFORMED;
    }
    summary::fill_from_head(summary, msg_bytes);
    dump::payload(kName, msg_bytes, sections);
    summary->status = msg.be32(sections.status());
    return RES_MGR_OK;
}
