// Free-with-value reply dissection: counts and pointers into the reply.
#include "dump.h"
#include "trace.h"
#include "wire.h"

using namespace res_mgr;

// Allocates nothing: *res_key and *invalid point into the reply, so they last only as long as its
// buffer. zel_id, res_id and num_successful_res may be null; the other outputs may not. A
// malformed reply leaves every output untouched.
extern "C" quorin_t res_mgr_free_resource_with_value_dissect_reply(
    const uint8_t *qob_payload_cursor, uint32_t len, zel_id_t *zel_id, resource_id_t *res_id,
    uint32_t *num_res, uint32_t *key_siz, uint32_t *num_successful_res, const uint8_t **res_key,
    const uint8_t **invalid)
{
    static constexpr const char *kName = "res_mgr_free_resource_with_value_dissect_reply";
    const uint8_t *reply = qob_payload_cursor;
    RES_MGR_ENTER(kName);
    const wire::Received msg(reply, len);
    if (!msg.holds(wire::head::kSize)) {
        return RES_MGR_ERR_MALFORMED;
    }
    dump::header(kName, reply);
    dump::counts(kName, reply);
    if (!wire::message_ok(reply)) {
        return RES_MGR_ERR_MALFORMED;
    }
    const wire::Sections sections = wire::Sections::of(reply);
    // The section offsets follow from counts the reply itself carries, so the length is checked
    // again, now against the end they imply, before any pointer is handed out.
    if (!msg.holds(sections.end_of_status_block())) {
        return RES_MGR_ERR_MALFORMED;
    }

    if (zel_id != nullptr) {
        *zel_id = msg.be16(wire::head::kZelId);
    }
    if (res_id != nullptr) {
        *res_id = msg.be32(wire::head::kResId);
    }
    *num_res = sections.num_res;
    *key_siz = sections.key_siz;
    if (num_successful_res != nullptr) {
        *num_successful_res = msg.be32(sections.num_successful());
    }
    *res_key = msg.at(sections.keys());
    *invalid = msg.at(sections.invalid());

    dump::payload(kName, reply, sections);
    // The service's own status, so a result other than RES_MGR_OK can still come with outputs
    // filled in.
    return msg.be32(sections.status());
}
