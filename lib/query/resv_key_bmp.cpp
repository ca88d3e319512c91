// Reserved-key bitmaps: from a node-bitmap reply, one bit set of keys per
// node asked about.
#include "res_mgr_intf.h"
#include "res_mgr_platform.h"

namespace {

// Node k of a key is bit num_nodes - 1 - k of its flag value.
bool node_flagged(uint64_t flags, uint32_t num_nodes, uint32_t node)
{
    return node < num_nodes && ((flags >> (num_nodes - 1 - node)) & 1u) != 0;
}

}  // namespace

extern "C" quorin_t res_mgr_easy_get_resv_key_bmp(const uint8_t *qob_payload_cursor, uint32_t len,
                                                  uint32_t node_base, uint32_t num_bmp,
                                                  const res_mgr_key_bmp_req_t *bmp_list)
{
    resource_id_t res_id = 0;
    uint32_t num_keys = 0;
    uint32_t num_nodes = 0;
    const uint8_t *node_bmp = nullptr;
    // The dissector has checked that every key's bitmap lies within the reply.
    const quorin_t dissected = res_mgr_get_resource_contention_node_bmp_dissect_reply(
        qob_payload_cursor, len, &res_id, nullptr, &num_keys, &num_nodes, &node_bmp);
    if (dissected != RES_MGR_OK) {
        return dissected;
    }
    // With no node, no key can be flagged on any: there is nothing to ask
    // the flag table, however many keys the reply lists.
    if (num_keys == 0 || num_nodes == 0) {
        return RES_MGR_OK;
    }
    // A flag value holds at most 64 nodes.
    if (num_nodes > FLAG_TABLE_MAX_NODES) {
        return RES_MGR_ERR_MALFORMED;
    }
    for (uint32_t key = 0; key < num_keys; ++key) {
        const uint64_t flags = flag_table_get_flags(num_keys, num_nodes, node_bmp, key);
        for (uint32_t j = 0; j < num_bmp; ++j) {
            if (node_flagged(flags, num_nodes, node_base + bmp_list[j].node_offset)) {
                static_cast<void>(bits_set(bmp_list[j].key_bmp, key));
            }
        }
    }
    return RES_MGR_OK;
}
