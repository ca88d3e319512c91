// Contention of a resource's keys: the query, sent at once, and the
// dissection of its node-bitmap reply.
#include "head.h"
#include "reader.h"
#include "res_mgr_platform.h"
#include "trace.h"
#include "transport.h"
#include "view.h"
#include "wire.h"

using namespace res_mgr;

namespace {

template <bool kTraced>
quorin_t send_query(uint32_t transport_arg1, uint32_t transport_arg6, uint32_t transport_arg7,
                    resource_id_t res_id)
{
    static constexpr const char *kName = "res_mgr_get_resource_contention";
    if constexpr (kTraced) {
        RES_MGR_ENTER(kName);
    }
    qob_msg_desc_t desc = transport::descriptor(nullptr, 0);
    // The head alone, naming no keys; zeroed so that resv carries nothing
    // of the stack.
    uint8_t query[wire::head::kSize] = {};
    write_head(query, {Format::sent, res_id, 0, 0, 0});
    const quorin_t result = transport::send(transport_arg1, QOB_OPCODE_RES_MGR_CONTENTION, query,
                                            sizeof query, transport_arg6, transport_arg7, &desc);
    if constexpr (kTraced) {
        RES_MGR_LEAVE(kName);
    }
    return result;
}

template <bool kTraced>
quorin_t dissect(const uint8_t *qob_payload_cursor, uint32_t len, resource_id_t *res_id,
                 uint8_t *zel_id, uint32_t *num_keys, uint32_t *num_nodes, const uint8_t **node_bmp)
{
    static constexpr const char *kName = "res_mgr_get_resource_contention_node_bmp_dissect_reply";
    const auto head = view::ListHead::within(qob_payload_cursor, len);
    if (!head || !reader::opened<kTraced>(kName, *head, reader::EarlyDump::header)) {
        return RES_MGR_ERR_MALFORMED;
    }
    // The bitmaps must lie within the message too: the reserved-key reader
    // reads every one of them.
    const auto bitmaps = view::NodeBitmaps::of(*head);
    if (!bitmaps || !head->list_op_ok()) {
        return RES_MGR_ERR_MALFORMED;
    }
    if (res_id != nullptr) {
        *res_id = head->res_id();
    }
    if (zel_id != nullptr) {
        // This out-parameter is one byte wide: the partition id's low byte.
        *zel_id = static_cast<uint8_t>(head->zel_id());
    }
    if (num_keys != nullptr) {
        *num_keys = bitmaps->num_keys();
    }
    if (num_nodes != nullptr) {
        *num_nodes = bitmaps->num_nodes();
    }
    *node_bmp = bitmaps->bitmaps();
    return RES_MGR_OK;
}

}  // namespace

extern "C" quorin_t res_mgr_get_resource_contention(uint32_t transport_arg1,
                                                    uint32_t transport_arg6,
                                                    uint32_t transport_arg7, resource_id_t res_id)
{
    return trace::run<send_query<false>, send_query<true>>(transport_arg1, transport_arg6,
                                                           transport_arg7, res_id);
}

extern "C" quorin_t res_mgr_get_resource_contention_node_bmp_dissect_reply(
    const uint8_t *qob_payload_cursor, uint32_t len, resource_id_t *res_id, uint8_t *zel_id,
    uint32_t *num_keys, uint32_t *num_nodes, const uint8_t **node_bmp)
{
    return trace::run<dissect<false>, dissect<true>>(qob_payload_cursor, len, res_id, zel_id,
                                                     num_keys, num_nodes, node_bmp);
}
