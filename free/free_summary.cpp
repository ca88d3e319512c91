// Free-with-value reply summary: head fields and the status block's status.
#include "dump.h"
#include "reader.h"
#include "summary.h"
#include "trace.h"

using namespace res_mgr;

// Reads a reply only as far as its status block: the frame is checked first, then a summary is
// allocated and filled from the head, and last the status word is stored in it.
extern "C" quorin_t res_mgr_free_resource_with_value_parse_reply(const uint8_t *qob_payload_cursor,
                                                                 uint32_t len,
                                                                 res_mgr_reply_summary_t **reply)
{
    static constexpr const char *kName = "res_mgr_free_resource_with_value_parse_reply";
    RES_MGR_ENTER(kName);
    const wire::Received msg(qob_payload_cursor, len);
    const auto sections = reader::open(kName, msg, reader::EarlyDump::header_and_counts,
                                       reader::Extent::status_block);
    if (!sections) {
        return RES_MGR_ERR_MALFORMED;
    }
    const quorin_t opened = summary::allocate_then_check(qob_payload_cursor, reply);
    if (opened != RES_MGR_OK) {
        // Nothing is freed on this path, so whatever the helper left in *reply stays with the
        // caller.
        return opened;
    }
    summary::fill_from_head(*reply, qob_payload_cursor);
    dump::payload(kName, qob_payload_cursor, *sections);
    (*reply)->status = msg.be32(sections->status());
    // A reply that reports a failure still returns RES_MGR_OK here; its status is found only in
    // the summary.
    return RES_MGR_OK;
}
