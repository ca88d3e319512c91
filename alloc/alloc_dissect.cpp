// Alloc-with-value reply dissection: counts and pointers into the reply.
#include "dump.h"
#include "reader.h"
#include "trace.h"

using namespace res_mgr;

// Checks a received alloc-with-value reply, then hands the caller its counts, its status and
// pointers to the key, flag and value columns. The three pointers aim into the message itself, so
// they last only as long as the caller keeps that buffer. Trace output is written between the
// stores, and the status read from the reply is also the return value.
extern "C" quorin_t res_mgr_alloc_resource_with_value_dissect_reply(
    const uint8_t *qob_payload_cursor, uint32_t len, zel_id_t *zel_id, resource_id_t *res_id,
    uint32_t *num_res, uint32_t *key_siz, uint32_t *val_siz, const uint8_t **res_key,
    const uint8_t **invalid, const uint8_t **res_idx)
{
    static constexpr const char *kName = "res_mgr_alloc_resource_with_value_dissect_reply";
    RES_MGR_ENTER(kName);
    const wire::Received msg(qob_payload_cursor, len);
    const auto sections =
        reader::open(kName, msg, reader::EarlyDump::header, reader::Extent::values);
    // Both checks precede the first store, so a malformed reply leaves the caller's out-arguments
    // untouched.
    if (!sections || !wire::list_op_ok(qob_payload_cursor)) {
        return RES_MGR_ERR_MALFORMED;
    }

    reader::deliver_identity(msg, *sections, zel_id, res_id, num_res, key_siz);
    *val_siz = sections->val_siz;
    dump::summary_num_res(kName, sections->num_res);
    const quorin_t status = msg.be32(sections->status());
    dump::summary_status(kName, status);
    *res_key = msg.at(sections->keys());
    *invalid = msg.at(sections->invalid());
    *res_idx = msg.at(sections->values());

    dump::counts(kName, qob_payload_cursor);
    dump::payload(kName, qob_payload_cursor, *sections);
    dump::values(kName, qob_payload_cursor, *sections);
    dump::closing(kName);
    dump::addresses(kName, qob_payload_cursor);
    return status;
}
