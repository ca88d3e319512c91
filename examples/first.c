/* The README's first C client: build, send, receive, read, free. */
#include <stdio.h>
#include <stdlib.h>

#include "res_mgr_intf.h"     /* the library */
#include "res_mgr_platform.h" /* qob_send() and qob_receive(): the platform's transport */
#include "res_mgr_sim.h"      /* a simulated service in this process */

int main(void)
{
    static const uint8_t address[8] = QOB_ADDRESS_RES_MGR_INIT; /* the resource manager */
    const uint8_t keys[4] = {0, 1, 0, 2};                       /* keys 1 and 2, 2 bytes each */
    uint8_t *msg = NULL, reply[256];
    uint32_t len = 0, reply_len = 0, opcode = 0, i;
    res_mgr_reply_summary_t *summary = NULL;
    res_mgr_interleaved_reply_t *records = NULL;
    qob_msg_desc_t desc = {0};
    res_mgr_sim_t *sim = NULL;
    quorin_t rc =
        res_mgr_sim_create_from_text("resource 42 key_size 2 keys 64 pool 200 6\n", &sim, NULL, 0);
    if (rc == RES_MGR_OK)
        res_mgr_sim_attach(sim); /* qob_send() reaches it from now on */

    if (rc == RES_MGR_OK)
        rc = res_mgr_alloc_resource_with_value_build_qob(42, 2, keys, 2, &msg, &len);
    desc.kind = QOB_MSG_KIND_REQUEST; /* one piece, no gather list */
    if (rc == RES_MGR_OK)
        rc = qob_send(0, address, QOB_OPCODE_RES_MGR_LIST, msg, len, 0, 0, &desc);
    free(msg); /* the request is the caller's, sent or not */
    if (rc == RES_MGR_OK)
        rc = qob_receive(reply, sizeof reply, &reply_len, &opcode, 1000);
    if (rc == RES_MGR_OK)
        rc = res_mgr_alloc_resource_with_value_parse_reply1(reply, reply_len, &summary, &records);
    for (i = 0; rc == RES_MGR_OK && i < summary->num_res; ++i) {
        uint8_t *r = res_mgr_interleaved_record(records, summary, i);
        const uint8_t *k = res_mgr_interleaved_key(r), *v = res_mgr_interleaved_value(r, 2);
        printf("key %02x%02x: flag %u, value %02x%02x%02x%02x\n", k[0], k[1],
               (unsigned)res_mgr_interleaved_status(r), v[0], v[1], v[2], v[3]);
    }
    free(summary); /* what a reader hands over is the caller's, whatever it returns */
    free(records);
    res_mgr_sim_destroy(sim);
    return rc == RES_MGR_OK ? 0 : 1;
}
