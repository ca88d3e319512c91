// Alloc-with-value reply dissection: counts and pointers into the reply.
#include "dump.h"
#include "reader.h"
#include "trace.h"

using namespace res_mgr;

namespace {

constexpr const char *kName = "res_mgr_alloc_resource_with_value_dissect_reply";

template <bool kTraced>
quorin_t dissect(const uint8_t *qob_payload_cursor, uint32_t len, zel_id_t *zel_id,
                 resource_id_t *res_id, uint32_t *num_res, uint32_t *key_siz, uint32_t *val_siz,
                 const uint8_t **res_key, const uint8_t **invalid, const uint8_t **res_idx)
{
    if constexpr (kTraced) {
        RES_MGR_ENTER(kName);
    }
    const auto head = view::ListHead::within(qob_payload_cursor, len);
    if (!head || !reader::opened<kTraced>(kName, *head, reader::EarlyDump::header)) {
        return RES_MGR_ERR_MALFORMED;
    }
    const auto reply = view::ValueSections::of(*head);
    if (!reply || !head->list_op_ok()) {
        return RES_MGR_ERR_MALFORMED;
    }

    reader::deliver_identity(reply->status_sections(), zel_id, res_id, num_res, key_siz);
    *val_siz = reply->val_siz();
    const quorin_t status = reply->status();
    *res_key = reply->keys();
    *invalid = reply->flags();
    *res_idx = reply->values();

    if constexpr (kTraced) {
        dump::summary_num_res(kName, reply->num_res());
        dump::summary_status(kName, status);
        dump::counts(kName, *head);
        dump::payload(kName, reply->status_sections());
        dump::values(kName, *reply);
        dump::closing(kName);
        dump::addresses(kName, *head);
    }
    return status;
}

}  // namespace

extern "C" quorin_t res_mgr_alloc_resource_with_value_dissect_reply(
    const uint8_t *qob_payload_cursor, uint32_t len, zel_id_t *zel_id, resource_id_t *res_id,
    uint32_t *num_res, uint32_t *key_siz, uint32_t *val_siz, const uint8_t **res_key,
    const uint8_t **invalid, const uint8_t **res_idx)
{
    return trace::run<dissect<false>, dissect<true>>(qob_payload_cursor, len, zel_id, res_id,
                                                     num_res, key_siz, val_siz, res_key, invalid,
                                                     res_idx);
}
