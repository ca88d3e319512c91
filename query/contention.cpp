// Contention of a resource's keys: the query, sent at once, and the
// dissection of its node-bitmap reply.
#include "head.h"
#include "reader.h"
#include "res_mgr_platform.h"
#include "trace.h"
#include "transport.h"
#include "wire.h"

using namespace res_mgr;

extern "C" quorin_t res_mgr_get_resource_contention(uint32_t transport_arg1,
                                                    uint32_t transport_arg6,
                                                    uint32_t transport_arg7, resource_id_t res_id)
{
    static constexpr const char *kName = "res_mgr_get_resource_contention";
    RES_MGR_ENTER(kName);
    qob_msg_desc_t desc = transport::descriptor(nullptr, 0);
    // The head alone, naming no keys; zeroed so that resv carries nothing
    // of the stack.
    uint8_t query[wire::head::kSize] = {};
    write_head(query, {Format::sent, res_id, 0, 0, 0});
    const quorin_t result = transport::send(transport_arg1, QOB_OPCODE_RES_MGR_CONTENTION, query,
                                            sizeof query, transport_arg6, transport_arg7, &desc);
    RES_MGR_LEAVE(kName);
    return result;
}

extern "C" quorin_t res_mgr_get_resource_contention_node_bmp_dissect_reply(
    const uint8_t *qob_payload_cursor, uint32_t len, resource_id_t *res_id, uint8_t *zel_id,
    uint32_t *num_keys, uint32_t *num_nodes, const uint8_t **node_bmp)
{
    using namespace wire::node_bmp_reply;
    static constexpr const char *kName = "res_mgr_get_resource_contention_node_bmp_dissect_reply";
    const wire::Received msg(qob_payload_cursor, len);
    if (!reader::open(kName, msg, reader::EarlyDump::header, reader::Extent::node_counts) ||
        !wire::list_op_ok(qob_payload_cursor)) {
        return RES_MGR_ERR_MALFORMED;
    }
    if (res_id != nullptr) {
        *res_id = msg.be32(wire::head::kResId);
    }
    if (zel_id != nullptr) {
        // This out-parameter is one byte wide: the partition id's low byte.
        *zel_id = static_cast<uint8_t>(msg.be16(wire::head::kZelId));
    }
    if (num_keys != nullptr) {
        *num_keys = msg.be32(kNumKeys);
    }
    if (num_nodes != nullptr) {
        *num_nodes = msg.be32(kNumNodes);
    }
    *node_bmp = msg.at(kBitmaps);
    return RES_MGR_OK;
}
