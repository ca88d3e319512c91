/*
 * A client of the resource manager interface, run against the host
 * stand-ins: each round builds requests, shows them in hex, reads canned
 * replies and prints what the library handed back, then the trace lines
 * the calls wrote.
 */
#include <stdio.h>
#include <stdlib.h>

#include "res_mgr_host.h"
#include "res_mgr_intf.h"
#include "res_mgr_platform.h"

static void show_hex(const char *title, const uint8_t *bytes, uint32_t len)
{
    uint32_t i;
    printf("%s (%u bytes):", title, (unsigned)len);
    for (i = 0; i < len; ++i) {
        printf("%s%02x", i % 16 == 0 ? "\n    " : " ", bytes[i]);
    }
    printf("\n");
}

/* Sends the trace of one round to a temporary file. */
static FILE *trace_round(const char *title)
{
    FILE *trace = tmpfile();
    printf("\n== %s ==\n", title);
    libres_mgr_dbg_log_file = trace;
    return trace;
}

/* Prints what the round wrote to the trace and stops tracing. */
static void show_trace(FILE *trace)
{
    char line[1024];
    libres_mgr_dbg_log_file = NULL;
    if (trace == NULL) {
        return;
    }
    rewind(trace);
    printf("  trace:\n");
    while (fgets(line, sizeof line, trace) != NULL) {
        printf("    | %s", line);
    }
    fclose(trace);
}

static int free_all_round(void)
{
    static const uint8_t reply[4] = {0x00, 0x00, 0x00, 0x00};
    FILE *trace = trace_round("free everything of resource 42");
    uint8_t *msg = NULL;
    uint32_t len = 0;
    quorin_t rc = res_mgr_free_all_resources_build_qob(42, &msg, &len);

    if (rc != RES_MGR_OK) {
        printf("  build failed: 0x%08x\n", (unsigned)rc);
        show_trace(trace);
        return 1;
    }
    show_hex("  request", msg, len);
    free(msg);
    printf("  reply status: 0x%08x\n",
           (unsigned)res_mgr_free_all_resources_parse_reply(reply, sizeof reply));
    show_trace(trace);
    return 0;
}

/* A transport that shows what it was asked to send. */
static quorin_t show_send(void *user, uint32_t arg1, const void *addr, uint32_t opcode,
                          const void *payload, uint32_t len, uint32_t arg6, uint32_t arg7,
                          void *desc)
{
    const qob_msg_desc_t *d = (const qob_msg_desc_t *)desc;
    uint32_t i;
    (void)user;
    (void)arg1;
    (void)arg6;
    (void)arg7;
    show_hex("  transport address", (const uint8_t *)addr, 8);
    printf("  opcode 0x%04x, %u gather-list pieces\n", (unsigned)opcode, (unsigned)d->iov_count);
    if (payload != NULL) {
        show_hex("  payload", (const uint8_t *)payload, len);
    }
    for (i = 0; i < d->iov_count; ++i) {
        char title[32];
        snprintf(title, sizeof title, "  piece %u", (unsigned)i);
        show_hex(title, (const uint8_t *)d->iov[i].iov_base, (uint32_t)d->iov[i].iov_len);
    }
    return 0;
}

/* The service's answer to an allocation of keys a1 a2, b1 b2, c1 c2: the
 * second key got no value. */
static const uint8_t alloc_reply[89] = {
    0x01, 0x0a, 0x02, 0x0b, 0x03, 0x0d, 0x4e, 0x5f, 0x01, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,
    0x00, 0x01, 0x0a, 0x02, 0x0b, 0x03, 0x0d, 0x4e, 0x5f, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,
    0x2a, 0x00, 0x07, 0x00, 0x00, 0x00, 0x03, 0x00, 0x00, 0x00, 0x02, 0x00, 0x00, 0x00, 0x04,
    /* keys */
    0xa1, 0xa2, 0xb1, 0xb2, 0xc1, 0xc2,
    /* status block: magic, status 5, 2 successful, flags and pad */
    0x01, 0x0a, 0x02, 0x0b, 0x03, 0x0d, 0x4e, 0x5f, 0x00, 0x00, 0x00, 0x05, 0x00, 0x00, 0x00, 0x02,
    0x00, 0x01, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,
    /* values */
    0x00, 0x00, 0x00, 0x11, 0x00, 0x00, 0x00, 0x22, 0x00, 0x00, 0x00, 0x33};

static int alloc_round(void)
{
    static const uint8_t keys[6] = {0xa1, 0xa2, 0xb1, 0xb2, 0xc1, 0xc2};
    static const uint8_t suggested[12] = {0, 0, 0, 0x11, 0, 0, 0, 0x22, 0, 0, 0, 0x33};
    FILE *trace = trace_round("allocate values for three keys of resource 42");
    res_mgr_reply_summary_t *summary = NULL;
    res_mgr_interleaved_reply_t *records = NULL;
    const uint8_t *flags = NULL, *values = NULL, *res_key = NULL;
    uint32_t num_res = 0, key_siz = 0, val_siz = 0, i;
    uint8_t *msg = NULL;
    uint32_t len = 0;
    quorin_t rc = res_mgr_alloc_resource_with_value_build_qob(42, 3, keys, 2, &msg, &len);

    if (rc != RES_MGR_OK) {
        printf("  build failed: 0x%08x\n", (unsigned)rc);
        show_trace(trace);
        return 1;
    }
    show_hex("  request", msg, len);
    free(msg);

    rc = res_mgr_alloc_resource_with_value_parse_reply(alloc_reply, sizeof alloc_reply, &summary);
    if (rc == RES_MGR_OK) {
        printf("  head summary: res_id %u, %u keys\n", (unsigned)summary->res_id,
               (unsigned)summary->num_res);
    }
    free(summary);
    summary = NULL;

    rc = res_mgr_alloc_resource_with_value_parse_reply1(alloc_reply, sizeof alloc_reply, &summary,
                                                        &records);
    if (rc == RES_MGR_OK) {
        printf("  reply status %u, %u of %u keys got values\n", (unsigned)summary->status,
               (unsigned)summary->num_successful_res, (unsigned)summary->num_res);
        for (i = 0; i < records->num_res; ++i) {
            uint8_t *record = res_mgr_interleaved_record(records, summary, i);
            const uint8_t *key = res_mgr_interleaved_key(record);
            const uint8_t *value = res_mgr_interleaved_value(record, summary->key_siz);
            printf("  key %02x %02x: ", key[0], key[1]);
            if (res_mgr_interleaved_status(record) == 0) {
                printf("value %02x %02x %02x %02x\n", value[0], value[1], value[2], value[3]);
            } else {
                printf("no value (flag %u)\n", (unsigned)res_mgr_interleaved_status(record));
            }
        }
    }
    free(summary);
    free(records);

    rc = res_mgr_alloc_resource_with_value_dissect_reply(alloc_reply, sizeof alloc_reply, NULL,
                                                         NULL, &num_res, &key_siz, &val_siz,
                                                         &res_key, &flags, &values);
    printf("  in place: status %u, flags %u %u %u, first value byte %02x\n", (unsigned)rc, flags[0],
           flags[1], flags[2], values[3]);

    printf("  suggesting values instead:\n");
    qob_host_set_handler(show_send, NULL);
    rc = res_mgr_alloc_res_with_suggested_val(0, 0, 0, 42, 3, 2, keys, 4, suggested);
    qob_host_set_handler(NULL, NULL);
    printf("  sent: 0x%08x\n", (unsigned)rc);
    show_trace(trace);
    return 0;
}

/* The service's answer to freeing the same three keys: all freed. */
static const uint8_t free_reply[77] = {
    0x01, 0x0a, 0x02, 0x0b, 0x03, 0x0d, 0x4e, 0x5f, 0x01, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,
    0x00, 0x01, 0x0a, 0x02, 0x0b, 0x03, 0x0d, 0x4e, 0x5f, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,
    0x2a, 0x00, 0x07, 0x00, 0x00, 0x00, 0x03, 0x00, 0x00, 0x00, 0x02, 0x00, 0x00, 0x00, 0x00, 0xa1,
    0xa2, 0xb1, 0xb2, 0xc1, 0xc2, 0x01, 0x0a, 0x02, 0x0b, 0x03, 0x0d, 0x4e, 0x5f, 0x00, 0x00, 0x00,
    0x00, 0x00, 0x00, 0x00, 0x03, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00};

static int free_round(void)
{
    static const uint8_t keys[6] = {0xa1, 0xa2, 0xb1, 0xb2, 0xc1, 0xc2};
    FILE *trace = trace_round("give the three keys back");
    res_mgr_reply_summary_t *summary = NULL;
    const uint8_t *res_key = NULL, *flags = NULL;
    uint32_t num_res = 0, key_siz = 0, freed = 0;
    uint8_t *msg = NULL;
    uint32_t len = 0;
    quorin_t rc = res_mgr_free_resource_with_value_build_qob(42, 3, keys, 2, &msg, &len);

    if (rc == RES_MGR_OK) {
        show_hex("  request", msg, len);
    }
    free(msg);

    printf("  sending at once:\n");
    qob_host_set_handler(show_send, NULL);
    rc = res_mgr_free_resource_with_value(0, 0, 0, 42, 3, 2, keys);
    qob_host_set_handler(NULL, NULL);
    printf("  sent: 0x%08x\n", (unsigned)rc);
    rc = res_mgr_free_resource_with_value(0, 0, 0, 42, 3, 2, keys);
    printf("  with no service listening: 0x%08x\n", (unsigned)rc);

    rc = res_mgr_free_resource_with_value_dissect_reply(
        free_reply, sizeof free_reply, NULL, NULL, &num_res, &key_siz, &freed, &res_key, &flags);
    printf("  reply status %u: %u of %u keys freed\n", (unsigned)rc, (unsigned)freed,
           (unsigned)num_res);
    rc = res_mgr_free_resource_with_value_parse_reply(free_reply, sizeof free_reply, &summary);
    if (rc == RES_MGR_OK) {
        printf("  summary: res_id %u, status %u\n", (unsigned)summary->res_id,
               (unsigned)summary->status);
    }
    free(summary);
    show_trace(trace);
    return 0;
}

/* A contention reply for 3 keys over 10 nodes (2 bytes per key). */
static const uint8_t contention_reply[61] = {
    0x01, 0x0a, 0x02, 0x0b, 0x03, 0x0d, 0x4e, 0x5f, 0x01, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,
    0x01, 0x01, 0x0a, 0x02, 0x0b, 0x03, 0x0d, 0x4e, 0x5f, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,
    0x2a, 0x00, 0x07, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,
    0x00, 0x00, 0x03, 0x00, 0x00, 0x00, 0x0a,
    /* key 0: nodes 0 and 9; key 1: node 1; key 2: nodes 0 and 1 */
    0x80, 0x40, 0x40, 0x00, 0xc0, 0x00};

static int contention_round(void)
{
    uint8_t node0[BITS_STORAGE_SIZE(3)] = {0, 0, 0, 3, 0};
    uint8_t node1[BITS_STORAGE_SIZE(3)] = {0, 0, 0, 3, 0};
    res_mgr_key_bmp_req_t requests[2];
    FILE *trace = trace_round("which keys of resource 42 are reserved on nodes 0 and 1");
    quorin_t rc;

    qob_host_set_handler(show_send, NULL);
    rc = res_mgr_get_resource_contention(0, 0, 0, 42);
    qob_host_set_handler(NULL, NULL);
    printf("  sent: 0x%08x\n", (unsigned)rc);

    requests[0].node_offset = 0;
    requests[0].key_bmp = (bits_t *)node0;
    requests[1].node_offset = 1;
    requests[1].key_bmp = (bits_t *)node1;
    rc = res_mgr_easy_get_resv_key_bmp(contention_reply, sizeof contention_reply, 0, 2, requests);
    printf("  result 0x%08x: node 0 has %u keys (first %u), node 1 has %u keys (first %u)\n",
           (unsigned)rc, (unsigned)bits_count((bits_t *)node0),
           (unsigned)bits_first((bits_t *)node0), (unsigned)bits_count((bits_t *)node1),
           (unsigned)bits_first((bits_t *)node1));
    show_trace(trace);
    return rc == RES_MGR_OK ? 0 : 1;
}

static int current_state_round(void)
{
    /* zel_id 7, res_id 42, base 100, status 0, a 16-bit set with 0, 5, 9. */
    static const uint8_t reply[26] = {0x00, 0x07, 0x00, 0x00, 0x00, 0x2a, 0,    0,   0,
                                      0,    0,    0,    0,    0x64, 0,    0,    0,   0,
                                      0,    0,    0,    0,    0,    16,   0x84, 0x40};
    FILE *trace = trace_round("current state of resource 42");
    res_mgr_current_state_t *state = NULL;
    uint8_t *msg = NULL;
    uint32_t len = 0, i;
    quorin_t rc = res_mgr_get_current_state_build_qob(42, 1, &msg, &len);

    if (rc == RES_MGR_OK) {
        show_hex("  request", msg, len);
    }
    free(msg);
    rc = res_mgr_get_current_state_parse_reply(reply, sizeof reply, 1, &state);
    if (rc == RES_MGR_OK) {
        printf("  %u positions set:", (unsigned)state->count);
        for (i = 0; i < state->count; ++i) {
            printf(" %u", (unsigned)res_mgr_current_state_value(state, i));
        }
        printf("\n");
    }
    free(state);
    show_trace(trace);
    return rc == RES_MGR_OK ? 0 : 1;
}

int main(void)
{
    int failed = 0;
    zel_host_set_ctxt(0x0007);
    printf("partition id: %u\n", (unsigned)(tarvok_get_zel_ctxt() & 0xffffu));
    failed |= free_all_round();
    failed |= alloc_round();
    failed |= free_round();
    failed |= contention_round();
    failed |= current_state_round();
    return failed;
}
