// Free-with-value reply summary: head fields and the status block's status.
#include "dump.h"
#include "reader.h"
#include "summary.h"
#include "trace.h"

using namespace res_mgr;

namespace {

constexpr const char *kName = "res_mgr_free_resource_with_value_parse_reply";

// RES_MGR_OK here means only that the reply was read. The outcome the reply reports lies in
// (*reply)->status, so a caller has to look at both, unlike with the dissector, which returns that
// status directly.
template <bool kTraced>
quorin_t parse_reply(const uint8_t *qob_payload_cursor, uint32_t len,
                     res_mgr_reply_summary_t **reply)
{
    if constexpr (kTraced) {
        RES_MGR_ENTER(kName);
    }
    const auto head = view::ListHead::within(qob_payload_cursor, len);
    if (!head || !reader::opened<kTraced>(kName, *head, reader::EarlyDump::header_and_counts)) {
        return RES_MGR_ERR_MALFORMED;
    }
    // Viewed before the summary is allocated, so a reply whose sections do not fit is refused with
    // *reply still unwritten.
    const auto sections = view::StatusSections::of(*head);
    if (!sections) {
        return RES_MGR_ERR_MALFORMED;
    }
    // Must succeed before the lines below, which write through *reply; its error code goes back
    // unchanged.
    const quorin_t opened = summary::allocate_then_check(*head, reply);
    if (opened != RES_MGR_OK) {
        return opened;
    }
    summary::fill_from_head(*reply, *head);
    if constexpr (kTraced) {
        dump::payload(kName, *sections);
    }
    (*reply)->status = sections->status();
    return RES_MGR_OK;
}

}  // namespace

extern "C" quorin_t res_mgr_free_resource_with_value_parse_reply(const uint8_t *qob_payload_cursor,
                                                                 uint32_t len,
                                                                 res_mgr_reply_summary_t **reply)
{
    return trace::run<parse_reply<false>, parse_reply<true>>(qob_payload_cursor, len, reply);
}
