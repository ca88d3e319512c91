// Alloc-with-value reply summary: the head of the reply, copied.
#include "reader.h"
#include "summary.h"
#include "trace.h"

using namespace res_mgr;

namespace {

constexpr const char *kName = "res_mgr_alloc_resource_with_value_parse_reply";

template <bool kTraced>
quorin_t parse_reply(const uint8_t *qob_payload_cursor, uint32_t len,
                     res_mgr_reply_summary_t **reply)
{
    if constexpr (kTraced) {
        RES_MGR_ENTER(kName);
    }
    // Both refusals below come before the allocation, so they return without having written
    // *reply. With EarlyDump::none the traced reader adds nothing to the trace here beyond its
    // enter marker.
    const auto head = view::ListHead::within(qob_payload_cursor, len);
    if (!head || !reader::opened<kTraced>(kName, *head, reader::EarlyDump::none)) {
        return RES_MGR_ERR_MALFORMED;
    }
    // From this call on *reply belongs to the caller, even when the result is an error: a failed
    // list-op comparison leaves a summary there to free, a failed allocation leaves null.
    const quorin_t opened = summary::allocate_then_check(*head, reply);
    if (opened != RES_MGR_OK) {
        return opened;
    }
    // Only the head is read: status stays 0 and every entry counts as done.
    summary::fill_from_head(*reply, *head);
    return RES_MGR_OK;
}

}  // namespace

extern "C" quorin_t res_mgr_alloc_resource_with_value_parse_reply(const uint8_t *qob_payload_cursor,
                                                                  uint32_t len,
                                                                  res_mgr_reply_summary_t **reply)
{
    return trace::run<parse_reply<false>, parse_reply<true>>(qob_payload_cursor, len, reply);
}
