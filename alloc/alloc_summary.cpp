// Alloc-with-value reply summary: the head of the reply, copied.
#include "reader.h"
#include "summary.h"
#include "trace.h"

using namespace res_mgr;

extern "C" quorin_t res_mgr_alloc_resource_with_value_parse_reply(const uint8_t *qob_payload_cursor,
                                                                  uint32_t len,
                                                                  res_mgr_reply_summary_t **reply)
{
    static constexpr const char *kName = "res_mgr_alloc_resource_with_value_parse_reply";
    RES_MGR_ENTER(kName);
    const wire::Received msg(qob_payload_cursor, len);
    if (!reader::open(kName, msg, reader::EarlyDump::none, reader::Extent::head)) {
        return RES_MGR_ERR_MALFORMED;
    }
    const quorin_t opened = summary::allocate_then_check(qob_payload_cursor, reply);
    if (opened != RES_MGR_OK) {
        return opened;
    }
    // Only the head is read: status stays 0 and every entry counts as done.
    summary::fill_from_head(*reply, qob_payload_cursor);
    return RES_MGR_OK;
}
