// Free-with-value reply dissection: counts and pointers into the reply.
#include "dump.h"
#include "reader.h"
#include "trace.h"

using namespace res_mgr;

namespace {

constexpr const char *kName = "res_mgr_free_resource_with_value_dissect_reply";

// On success the keys and flags are handed out as pointers into the payload, so the caller must
// keep that buffer alive while using them. res_key and invalid are written unconditionally and
// must not be null; num_successful_res may be.
template <bool kTraced>
quorin_t dissect(const uint8_t *qob_payload_cursor, uint32_t len, zel_id_t *zel_id,
                 resource_id_t *res_id, uint32_t *num_res, uint32_t *key_siz,
                 uint32_t *num_successful_res, const uint8_t **res_key, const uint8_t **invalid)
{
    if constexpr (kTraced) {
        RES_MGR_ENTER(kName);
    }
    const auto head = view::ListHead::within(qob_payload_cursor, len);
    if (!head || !reader::opened<kTraced>(kName, *head, reader::EarlyDump::header_and_counts)) {
        return RES_MGR_ERR_MALFORMED;
    }
    // The section view rests on the head view, hence the order. No out-parameter has been written
    // up to here, so a malformed reply leaves the caller's variables as they were.
    const auto reply = view::StatusSections::of(*head);
    if (!reply || !head->list_op_ok()) {
        return RES_MGR_ERR_MALFORMED;
    }

    reader::deliver_identity(*reply, zel_id, res_id, num_res, key_siz);
    if (num_successful_res != nullptr) {
        *num_successful_res = reply->num_successful();
    }
    *res_key = reply->keys();
    *invalid = reply->flags();

    if constexpr (kTraced) {
        dump::payload(kName, *reply);
    }
    // This is the status the reply carries, returned after the outputs are filled: a nonzero value
    // from here still comes with usable counts and pointers, unlike the malformed returns above.
    return reply->status();
}

}  // namespace

extern "C" quorin_t res_mgr_free_resource_with_value_dissect_reply(
    const uint8_t *qob_payload_cursor, uint32_t len, zel_id_t *zel_id, resource_id_t *res_id,
    uint32_t *num_res, uint32_t *key_siz, uint32_t *num_successful_res, const uint8_t **res_key,
    const uint8_t **invalid)
{
    return trace::run<dissect<false>, dissect<true>>(qob_payload_cursor, len, zel_id, res_id,
                                                     num_res, key_siz, num_successful_res, res_key,
                                                     invalid);
}
