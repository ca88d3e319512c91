/*
 * Turns the opcode and bytes of a message into a Request without copying its keys or values.
 * parse_request() picks a parser by opcode; each starts from an empty Request, tests the length
 * before building a view, and returns a kind and ids only when its checks pass. A malformed
 * message thus comes back with no kind and ids_known false, but still with its opcode.
 */
#include "request.h"

#include "message_kind.h"
#include "res_mgr_platform.h"
#include "res_mgr_sim.h"
#include "view.h"
#include "wire.h"

namespace res_mgr::sim {

namespace {

namespace head = wire::head;

// 0x4c05: which list request the length and counts describe: the keys
// alone, or the keys, a status block and the values, exactly filling it.
Request parse_list(const uint8_t *bytes, uint32_t len)
{
    Request req;
    // A length below the head also keeps 0, "not known" to the views, out.
    const auto head =
        len < head::kSize ? view::Checked<view::ListHead>() : view::ListHead::of(bytes, len);
    if (!head || !head->header_ok() || !head->list_op_ok() || head->num_res() > kMaxEntries) {
        return req;
    }
    const auto keys = view::KeySection::of(*head);
    if (!keys) {
        return req;
    }
    // A free and a plain alloc both end after the keys, so val_siz alone tells them apart. With 3
    // keys of 4 bytes and val_siz 4, length 59 (47 + 12) is a plain alloc and 95 (59 + 16 + 8 +
    // 12) one with suggested values; other lengths are malformed.
    if (keys->end() == len) {
        req.kind = head->val_siz() == 0 ? Kind::free_request : Kind::alloc_request;
    } else if (const auto sections = view::ValueSections::of(*head);
               sections && sections->end() == len) {
        req.kind = Kind::suggested_request;
        req.values = sections->values();
    } else {
        return req;
    }
    // The reply repeats the keys and adds the status block and, for an
    // allocation, the values: it must fit a message too.
    if (list_reply_size(keys->num_res(), keys->key_siz(),
                        req.kind == Kind::free_request ? 0 : head->val_siz()) >
        RES_MGR_SIM_MAX_MESSAGE) {
        // A plain alloc carries no values, so its length does not bound val_siz: 8192 keys with
        // val_siz 4096 would ask for 32 MiB of values, over the 16 MiB limit. Kind and values are
        // already set by now and must be undone.
        req.kind.reset();
        req.values = nullptr;
        return req;
    }
    req.ids_known = true;
    req.res_id = head->res_id();
    req.zel_id = head->zel_id();
    req.format = head->format();
    req.num_res = keys->num_res();
    req.key_siz = keys->key_siz();
    req.val_siz = head->val_siz();
    // Not a copy: the caller's buffer must outlive the Request.
    req.keys = keys->keys();
    return req;
}

Request parse_free_all(const uint8_t *bytes, uint32_t len)
{
    Request req;
    const auto request = len != wire::hix_msg::kSize ? view::Checked<view::FreeAllRequest>()
                                                     : view::FreeAllRequest::of(bytes, len);
    if (!request || !request->magic_ok() || request->type() != wire::kHixType) {
        return req;
    }
    req.kind = Kind::free_all_request;
    req.ids_known = true;
    req.res_id = request->res_id();
    req.zel_id = request->zel_id();
    return req;
}

Request parse_current_state(const uint8_t *bytes, uint32_t len)
{
    Request req;
    const auto request = len != wire::state_request::kSize ? view::Checked<view::StateRequest>()
                                                           : view::StateRequest::of(bytes, len);
    if (!request) {
        return req;
    }
    req.kind = Kind::state_request;
    req.ids_known = true;
    req.zel_id = request->zel_id();
    req.res_id = request->res_id();
    // Passed on unchecked: an unknown query type still makes a well-formed request.
    req.query_type = request->query_type();
    return req;
}

// The query is a head alone; its counts say nothing and are not looked at.
Request parse_contention(const uint8_t *bytes, uint32_t len)
{
    Request req;
    const auto head =
        len != head::kSize ? view::Checked<view::ListHead>() : view::ListHead::of(bytes, len);
    if (!head || !head->header_ok() || !head->list_op_ok()) {
        return req;
    }
    req.kind = Kind::contention_query;
    req.ids_known = true;
    req.res_id = head->res_id();
    req.zel_id = head->zel_id();
    req.format = head->format();
    return req;
}

}  // namespace

bool known_opcode(uint32_t opcode)
{
    // Keep these opcodes the same as the cases in parse_request().
    return opcode == QOB_OPCODE_RES_MGR_LIST || opcode == RES_MGR_SIM_OPCODE_FREE_ALL ||
           opcode == RES_MGR_SIM_OPCODE_CURRENT_STATE || opcode == QOB_OPCODE_RES_MGR_CONTENTION;
}

uint64_t list_reply_size(uint32_t num_res, uint32_t key_siz, uint32_t val_siz)
{
    // Widened to 64 bits before multiplying, so that large sizes cannot wrap and slip under the
    // message limit.
    return uint64_t{head::kSize} + uint64_t{num_res} * key_siz + wire::status_block::kFixedSize +
           wire::flag_bytes(num_res) + uint64_t{num_res} * val_siz;
}

Request parse_request(uint32_t opcode, const uint8_t *bytes, uint32_t len)
{
    Request req;
    switch (opcode) {
        case QOB_OPCODE_RES_MGR_LIST:
            req = parse_list(bytes, len);
            break;
        case RES_MGR_SIM_OPCODE_FREE_ALL:
            req = parse_free_all(bytes, len);
            break;
        case RES_MGR_SIM_OPCODE_CURRENT_STATE:
            req = parse_current_state(bytes, len);
            break;
        case QOB_OPCODE_RES_MGR_CONTENTION:
            req = parse_contention(bytes, len);
            break;
        default:
            break;
    }
    // Set after the switch, because each parser's result replaces the whole Request and would wipe
    // an opcode stored earlier.
    req.opcode = opcode;
    return req;
}

}  // namespace res_mgr::sim
