/*
 * A first client of the resource manager interface.
 *
 * It runs against the simulated service in this very process
 * (sim/res_mgr_sim.h): the service is attached to the host transport, so
 * qob_send() reaches it and qob_host_receive() hands back its replies, as
 * the platform's message loop does on the device. Each round says what it
 * asks, what goes out, what comes back and what the library makes of it.
 *
 * Every result is checked before an out-argument is used, and everything
 * the library allocates is freed: client code copied from here should do
 * the same.
 */
#include <stdio.h>
#include <stdlib.h>

#include "res_mgr_host.h"
#include "res_mgr_intf.h"
#include "res_mgr_platform.h"
#include "res_mgr_sim.h"

/* These three numbers must match kServiceConfig: the resource line names 42 and the partition
   lines name 7 and 8. ME is the context main() sets, and the rounds that act as OTHER put ME back
   before they end. */
#define RESOURCE 42u
#define ME 7u    /* this process's partition */
#define OTHER 8u /* another partition, played by this process for a moment */

/* Later rounds lean on this text. Two-byte keys fix the layout put_keys() writes, 64 keys fix the
   size of the bit sets in round 4, and nodes 1 and 2 are the offsets asked for there. */
static const char *const kServiceConfig =
    "nodes 4\n"
    "resource 42 key_size 2 keys 64 pool 200 6\n"
    "partition 7 node 1\n"
    "partition 8 node 2\n";

/* A status in words: the library's own by name, others as the service's. */
static const char *status_words(quorin_t status, char *text, size_t size)
{
    /* Both tables are looked up first, and the library's name wins if both know the code. The
       result is the caller's own buffer, so it lasts as long as that buffer does; snprintf() cuts
       a longer text to fit. */
    const char *name = res_mgr_status_name(status);
    const char *service_name = res_mgr_sim_status_name(status);
    if (name != NULL) {
        snprintf(text, size, "%s", name);
    } else if (service_name != NULL) {
        snprintf(text, size, "service status 0x%08x (%s)", (unsigned)status, service_name);
    } else {
        snprintf(text, size, "service status 0x%08x", (unsigned)status);
    }
    return text;
}

static void print_status(const char *what, quorin_t status)
{
    /* The buffer lives on this stack frame, which is enough because printf() has used the words
       before the function returns. */
    char text[96];
    printf("  %s: %s\n", what, status_words(status, text, sizeof text));
}

static uint32_t be16(const uint8_t *p)
{
    /* Reading byte by byte works at any alignment and on a host of either byte order. The bytes 01
       2c give (1 << 8) | 44 = 300. */
    return ((uint32_t)p[0] << 8) | p[1];
}

static uint32_t be32(const uint8_t *p)
{
    /* The first two bytes are the high half: 00 00 00 cd gives (0 << 16) | 205 = 205, the form in
       which a value of the pool travels. */
    return (be16(p) << 16) | be16(p + 2);
}

static void print_bytes(const char *title, const uint8_t *bytes, uint32_t len)
{
    uint32_t i;
    printf("  %s (%u bytes):", title, (unsigned)len);
    for (i = 0; i < len; ++i) {
        /* Bytes 0, 24, 48 and so on start a new indented line, so the first row also begins below
           the title. With len 0 the loop is skipped and the title stands alone. */
        printf("%s%02x", i % 24 == 0 ? "\n     " : " ", bytes[i]);
    }
    printf("\n");
}

/* Sends a request the library built, to the resource manager's address. */
static quorin_t send_request(uint32_t opcode, const uint8_t *msg, uint32_t len)
{
    static const uint8_t address[8] = RES_MGR_SIM_ADDRESS_INIT;
    qob_msg_desc_t desc = {0};
    desc.kind = 1;
    /* The result tells whether the transport took the message, not what the service made of it.
       That answer comes later as a message of its own, which receive_reply() picks up. */
    return qob_send(0, address, opcode, msg, len, 0, 0, &desc);
}

static void print_notification(const uint8_t *note)
{
    /* The event's kind is the index into this table, so the order of the words has to follow the
       RES_MGR_SIM_EVENT_ constants. Entry 0 stands in for a kind beyond the last one known here. */
    static const char *const kinds[] = {"?", "now waits for", "no longer waits for", "released",
                                        "now holds"};
    uint8_t copy[RES_MGR_NOTIF_SIZE];
    uint32_t n, i;
    /* The library copies the message into a local array, and the fields below are read from that
       copy. A notification it refuses is dropped without a word, as no caller depends on it. */
    if (res_mgr_future_rsvd_change_notif_dissect_reply(note, RES_MGR_NOTIF_SIZE, copy) !=
        RES_MGR_OK) {
        return;
    }
    n = be32(copy + RES_MGR_SIM_NOTIF_NUM_EVENTS);
    printf("  a notification for partition %u about resource %u:\n",
           (unsigned)be16(copy + RES_MGR_SIM_NOTIF_ZEL_ID),
           (unsigned)be32(copy + RES_MGR_SIM_NOTIF_RES_ID));
    /* The event count comes out of the message, so it is also held to the number of events a
       notification has room for. Without that second limit a large count would carry the reads
       past the end of copy. */
    for (i = 0; i < n && i < RES_MGR_SIM_NOTIF_MAX_EVENTS; ++i) {
        /* Events lie back to back after the fixed fields: event 0 starts at
           RES_MGR_SIM_NOTIF_EVENTS, event 2 two event sizes further on. */
        const uint8_t *e = copy + RES_MGR_SIM_NOTIF_EVENTS + i * RES_MGR_SIM_NOTIF_EVENT_SIZE;
        const uint8_t kind = e[RES_MGR_SIM_EVENT_KIND];
        printf("    partition %u %s key %u\n", (unsigned)be16(e + RES_MGR_SIM_EVENT_OTHER),
               kind <= RES_MGR_SIM_EVENT_TAKEN ? kinds[kind] : kinds[0],
               (unsigned)be32(e + RES_MGR_SIM_EVENT_KEY));
    }
}

/*
 * Waits for the reply to what this partition just sent; notifications
 * that arrive first are shown on the way. 0 when a reply is in buf.
 */
static int receive_reply(uint8_t *buf, uint32_t size, uint32_t *len)
{
    /* Each pass overwrites buf, so a notification is printed before the next message is fetched.
       The first message with another opcode is taken as the reply without being matched to a
       request, which is why a round collects its reply before anything else is sent. */
    while (1) {
        uint32_t opcode = 0;
        const quorin_t rc = qob_host_receive(buf, size, len, &opcode, 1000);
        if (rc != RES_MGR_OK) {
            print_status("no reply", rc);
            return 1;
        }
        if (opcode != RES_MGR_SIM_OPCODE_NOTIFY) {
            return 0;
        }
        print_notification(buf);
    }
}

/*
 * Sends a request the library built and waits for its reply; the request
 * is freed either way, as it belongs to this client. 0 when a reply is in
 * buf.
 */
static int exchange(uint32_t opcode, uint8_t *msg, uint32_t len, uint8_t *buf, uint32_t size,
                    uint32_t *reply_len)
{
    quorin_t rc;
    /* The bytes are shown first, since msg is gone a few lines below. */
    print_bytes("sent", msg, len);
    rc = send_request(opcode, msg, len);
    /* Freeing before the result is checked lets one call serve both paths. The caller's pointer is
       dangling from here on, so callers of exchange() neither read nor free msg afterwards, even
       when it returns 1. */
    free(msg);
    if (rc != RES_MGR_OK) {
        print_status("the transport refused it", rc);
        return 1;
    }
    return receive_reply(buf, size, reply_len);
}

/* Keys are two bytes, big-endian: key 3 is 00 03. */
static void put_keys(uint8_t *out, const uint16_t *keys, uint32_t n)
{
    uint32_t i;
    for (i = 0; i < n; ++i) {
        /* The caller provides 2 * n bytes in out. Key 300 is 0x012c: the shift leaves 01 for the
           first byte and the cast keeps 2c for the second. */
        out[2 * i] = (uint8_t)(keys[i] >> 8);
        out[2 * i + 1] = (uint8_t)keys[i];
    }
}

/* Builds an alloc-with-value request, sends it, and reads the reply into
 * one record per key. */
static int allocate(const uint16_t *keys, uint32_t n, uint8_t *reply, uint32_t size)
{
    /* Room for eight two-byte keys, so n must not exceed 8; the rounds pass three keys and two. */
    uint8_t key_bytes[16];
    uint8_t *msg = NULL;
    uint32_t len = 0, reply_len = 0, i;
    res_mgr_reply_summary_t *summary = NULL;
    res_mgr_interleaved_reply_t *records = NULL;
    quorin_t rc;

    put_keys(key_bytes, keys, n);
    /* The 2 is the key size in bytes. It has to agree with both put_keys() and the key_size in the
       configuration. */
    rc = res_mgr_alloc_resource_with_value_build_qob(RESOURCE, n, key_bytes, 2, &msg, &len);
    if (rc != RES_MGR_OK) {
        print_status("building the request failed", rc);
        free(msg); /* NULL here, but freeing what the library handed over is always right */
        return 1;
    }
    if (exchange(QOB_OPCODE_RES_MGR_LIST, msg, len, reply, size, &reply_len) != 0) {
        return 1;
    }
    print_bytes("came back", reply, reply_len);

    /* Both out-pointers are NULL on entry: free whatever is set afterwards. */
    rc = res_mgr_alloc_resource_with_value_parse_reply1(reply, reply_len, &summary, &records);
    if (rc != RES_MGR_OK) {
        print_status("the reader refused the reply", rc);
        free(summary);
        free(records);
        return 1;
    }
    /* This status is shown but not acted on. A reply can be well formed and still report keys
       without a value, so the records below are listed whatever it says, and the function returns
       0 once they are. */
    print_status("overall", summary->status);
    printf("  %u of %u keys got a value:\n", (unsigned)summary->num_successful_res,
           (unsigned)summary->num_res);
    for (i = 0; i < records->num_res; ++i) {
        /* Finding record i takes the summary as well as the records. The value inside a record
           comes after the key, so its accessor needs key_siz too. */
        uint8_t *record = res_mgr_interleaved_record(records, summary, i);
        const uint8_t *key = res_mgr_interleaved_key(record);
        const uint32_t flag = res_mgr_interleaved_status(record);
        /* A zero flag means the key got its value; the value field is read in that case alone. */
        if (flag == 0) {
            const uint8_t *v = res_mgr_interleaved_value(record, summary->key_siz);
            printf("    key %u -> value %u\n", (unsigned)be16(key), (unsigned)be32(v));
        } else {
            char text[96];
            /* The service's flag is the low byte of the status that says why. */
            printf("    key %u -> none, flag %u: %s\n", (unsigned)be16(key), (unsigned)flag,
                   status_words(RES_MGR_SIM_STATUS_BASE | flag, text, sizeof text));
        }
    }
    /* The summary and the records are two separate allocations, and the record pointers used above
       point into the second, so both are released after the loop. */
    free(summary);
    free(records);
    return 0;
}

static int allocation_round(uint8_t *buf, uint32_t size)
{
    static const uint16_t keys[3] = {1, 2, 3};
    printf("\n== Round 1: partition %u asks for values for keys 1, 2 and 3 of resource %u\n", ME,
           RESOURCE);
    printf("  The request carries the keys; the reply adds a status block and one value a key.\n");
    /* Keys 1, 2 and 3 stay with this partition afterwards. Rounds 3 and 6 need that: one contends
       for key 2, the other gives it back. */
    return allocate(keys, 3, buf, size);
}

static int suggestion_round(uint8_t *buf, uint32_t size)
{
    static const uint16_t keys[2] = {4, 5};
    /* 205 is free; 200 went to key 1 in round 1. */
    static const uint8_t suggested[8] = {0, 0, 0, 205, 0, 0, 0, 200};
    uint8_t key_bytes[4];
    uint32_t len = 0, num_res = 0, key_siz = 0, val_siz = 0, i;
    const uint8_t *keys_back = NULL, *flags = NULL, *values = NULL;
    quorin_t rc;
    printf("\n== Round 2: partition %u suggests values 205 and 200 for keys 4 and 5\n", ME);
    printf("  Sent at once as a gather list: head, keys, glue's status block, values.\n");
    put_keys(key_bytes, keys, 2);
    /* Two keys of two bytes go out with four bytes of suggested value for each, so the eight bytes
       of suggested are read as 205 and 200. This call both builds and sends, which leaves no
       message for the client to free. */
    rc = res_mgr_alloc_res_with_suggested_val(0, 0, 0, RESOURCE, 2, 2, key_bytes, 4, suggested);
    print_status("sending", rc);
    /* The order of the two tests matters: waiting for a reply makes sense only once the request
       has gone out. */
    if (rc != RES_MGR_OK || receive_reply(buf, size, &len) != 0) {
        return 1;
    }
    /* Read in place this time: pointers into the reply, nothing allocated. */
    rc = res_mgr_alloc_resource_with_value_dissect_reply(buf, len, NULL, NULL, &num_res, &key_siz,
                                                         &val_siz, &keys_back, &flags, &values);
    /* One return code carries two kinds of news. Malformed means the out-arguments can't be used;
       another status is the service's verdict on the request, so it is printed and the keys are
       still listed. */
    if (rc == RES_MGR_ERR_MALFORMED) {
        print_status("the reader refused the reply", rc);
        return 1;
    }
    print_status("overall", rc);
    for (i = 0; i < num_res; ++i) {
        /* Keys, values and flags are parallel arrays inside buf. For i = 1 with two-byte keys and
           four-byte values, the key is at offset 2 of its array and the value at offset 4. The
           next receive into buf would overwrite them. */
        printf("    key %u -> value %u%s\n", (unsigned)be16(keys_back + i * key_siz),
               (unsigned)be32(values + i * val_siz), flags[i] == 0 ? "" : " (not valid)");
    }
    printf("  Key 5 did not get 200, which was taken: it got the lowest free value.\n");
    return 0;
}

static int contention_round(uint8_t *buf, uint32_t size)
{
    static const uint16_t keys[2] = {2, 6};
    /* The first four bytes hold the capacity of the bit set, 64, in big-endian order; the bits
       after it start out clear. Both sets must cover the 64 keys of the resource. */
    uint8_t mine[BITS_STORAGE_SIZE(64)] = {0, 0, 0, 64};
    uint8_t theirs[BITS_STORAGE_SIZE(64)] = {0, 0, 0, 64};
    res_mgr_key_bmp_req_t requests[2];
    uint32_t len = 0, k;
    quorin_t rc;
    int failed;

    printf("\n== Round 3: partition %u asks for keys 2 and 6; partition %u holds key 2\n", OTHER,
           ME);
    /* The switch covers the send and the wait for the reply, since both happen inside allocate().
       The context goes back to ME before failed is tested, so an early return can't leave later
       rounds acting as the wrong partition. */
    zel_host_set_ctxt(OTHER);
    failed = allocate(keys, 2, buf, size);
    zel_host_set_ctxt(ME);
    if (failed) {
        return 1;
    }
    printf("  Partition %u is told that partition %u now waits for its key:\n", ME, OTHER);
    /* k serves as the opcode here and as a key number further down. It is compared after the
       receive has succeeded, because it holds nothing before that. If no notification is waiting
       the round simply goes on. */
    if (qob_host_receive(buf, size, &len, &k, 1000) == RES_MGR_OK &&
        k == RES_MGR_SIM_OPCODE_NOTIFY) {
        print_notification(buf);
    }

    printf("\n== Round 4: which keys are contended on which node?\n");
    rc = res_mgr_get_resource_contention(0, 0, 0, RESOURCE);
    if (rc != RES_MGR_OK) {
        print_status("sending the query", rc);
        return 1;
    }
    if (receive_reply(buf, size, &len) != 0) {
        return 1;
    }
    requests[0].node_offset = 1; /* partition 7's node */
    requests[0].key_bmp = (bits_t *)mine;
    requests[1].node_offset = 2; /* partition 8's node */
    requests[1].key_bmp = (bits_t *)theirs;
    /* The library fills the two bit sets through the pointers in requests, so mine and theirs are
       read directly afterwards. The last number is how many requests the array holds. */
    rc = res_mgr_easy_get_resv_key_bmp(buf, len, 0, 2, requests);
    if (rc != RES_MGR_OK) {
        print_status("reading the node bitmaps", rc);
        return 1;
    }
    printf("  node 1 (partition %u):", ME);
    /* The position of a set bit is the key number. The walk ends at BITS_NONE, so an empty set
       prints no key. */
    for (k = bits_first((bits_t *)mine); k != BITS_NONE; k = bits_next((bits_t *)mine, k)) {
        printf(" key %u", (unsigned)k);
    }
    printf("\n  node 2 (partition %u):", OTHER);
    for (k = bits_first((bits_t *)theirs); k != BITS_NONE; k = bits_next((bits_t *)theirs, k)) {
        printf(" key %u", (unsigned)k);
    }
    printf("\n  Key 2 shows on both nodes: held on one, wanted on the other.\n");
    return 0;
}

static int current_state_round(uint8_t *buf, uint32_t size)
{
    res_mgr_current_state_t *state = NULL;
    uint8_t *msg = NULL;
    uint32_t len = 0, i;
    quorin_t rc;

    printf("\n== Round 5: which values of resource %u are in use?\n", RESOURCE);
    rc = res_mgr_get_current_state_build_qob(RESOURCE, 1, &msg, &len);
    if (rc != RES_MGR_OK) {
        print_status("building the request", rc);
        free(msg);
        return 1;
    }
    /* len goes in by value as the request's length and comes back through the pointer as the
       reply's, so after this call it describes buf. */
    if (exchange(RES_MGR_SIM_OPCODE_CURRENT_STATE, msg, len, buf, size, &len) != 0) {
        return 1;
    }
    rc = res_mgr_get_current_state_parse_reply(buf, len, 1, &state);
    if (rc != RES_MGR_OK) {
        print_status("reading the state", rc);
        return 1;
    }
    printf("  %u values in use:", (unsigned)state->count);
    /* The state was allocated by the reader and its values are read through the accessor, so it is
       freed after the loop and not before. */
    for (i = 0; i < state->count; ++i) {
        printf(" %u", (unsigned)res_mgr_current_state_value(state, i));
    }
    printf("\n");
    free(state);
    return 0;
}

static int free_round(uint8_t *buf, uint32_t size)
{
    static const uint16_t keys[2] = {2, 9};
    uint8_t key_bytes[4];
    uint32_t len = 0, num_res = 0, key_siz = 0, freed = 0;
    const uint8_t *res_key = NULL, *flags = NULL;
    quorin_t rc;

    printf("\n== Round 6: partition %u gives back keys 2 and 9 (9 was never its own)\n", ME);
    put_keys(key_bytes, keys, 2);
    /* This sender returns 0 whatever the transport says: the reply tells. */
    rc = res_mgr_free_resource_with_value(0, 0, 0, RESOURCE, 2, 2, key_bytes);
    print_status("sending", rc);
    if (receive_reply(buf, size, &len) != 0) {
        return 1;
    }
    rc = res_mgr_free_resource_with_value_dissect_reply(buf, len, NULL, NULL, &num_res, &key_siz,
                                                        &freed, &res_key, &flags);
    if (rc == RES_MGR_ERR_MALFORMED) {
        print_status("the reader refused the reply", rc);
        return 1;
    }
    print_status("overall", rc);
    /* The flags follow the order of the keys in the request, so flags[1] belongs to key 9. This
       must be printed before the next receive, which reuses both buf and num_res. */
    printf("  %u of %u keys freed; key 9's flag is %u\n", (unsigned)freed, (unsigned)num_res,
           (unsigned)flags[1]);
    printf("  Partition %u, which waited for key 2, hears of it:\n", OTHER);
    /* The notification is addressed to the waiting partition, so this process has to be that
       partition while it receives. num_res now takes the opcode. */
    zel_host_set_ctxt(OTHER);
    if (qob_host_receive(buf, size, &len, &num_res, 1000) == RES_MGR_OK &&
        num_res == RES_MGR_SIM_OPCODE_NOTIFY) {
        print_notification(buf);
    }
    zel_host_set_ctxt(ME);
    return 0;
}

static int fault_round(res_mgr_sim_t *sim, uint8_t *buf, uint32_t size)
{
    static const uint16_t key = 10;
    res_mgr_sim_fault_t fault = {0};
    uint8_t key_bytes[2];
    uint8_t *msg = NULL;
    uint32_t len = 0, reply_len = 0;
    res_mgr_reply_summary_t *summary = NULL;
    res_mgr_interleaved_reply_t *records = NULL;
    quorin_t rc;

    printf("\n== Round 7: the service is told to cut its next reply to 60 bytes\n");
    fault.kind = RES_MGR_SIM_FAULT_TRUNCATE;
    fault.opcode = QOB_OPCODE_RES_MGR_LIST;
    /* The fault is spent on one message with this opcode, so it cuts the allocation below and
       leaves the other rounds alone. */
    fault.count = 1;
    fault.arg = 60;
    rc = res_mgr_sim_add_fault(sim, &fault);
    if (rc != RES_MGR_OK) {
        print_status("adding the fault", rc);
        return 1;
    }
    put_keys(key_bytes, &key, 1);
    rc = res_mgr_alloc_resource_with_value_build_qob(RESOURCE, 1, key_bytes, 2, &msg, &len);
    if (rc == RES_MGR_OK) {
        rc = send_request(QOB_OPCODE_RES_MGR_LIST, msg, len);
    }
    /* One call covers a failed build, a failed send and a sent request, because msg starts as
       NULL. */
    free(msg);
    if (rc != RES_MGR_OK || receive_reply(buf, size, &reply_len) != 0) {
        print_status("sending", rc);
        return 1;
    }
    printf("  %u bytes came back; given that length, the reader refuses the reply\n",
           (unsigned)reply_len);
    printf("  before it allocates anything:\n");
    /* The shortened length is what reveals the cut. buf is shared by the rounds, so bytes past the
       first 60 may still be those of an earlier message. */
    rc = res_mgr_alloc_resource_with_value_parse_reply1(buf, reply_len, &summary, &records);
    print_status("reader", rc);
    printf("  summary %s, records %s\n", summary == NULL ? "NULL" : "set",
           records == NULL ? "NULL" : "set");
    free(summary);
    free(records);
    /* The outcome is turned round here: the refusal is what the round wants to see, and a reply
       accepted despite the cut counts as a failure. */
    return rc == RES_MGR_ERR_MALFORMED ? 0 : 1;
}

static int free_all_round(uint8_t *buf, uint32_t size)
{
    uint8_t *msg = NULL;
    uint32_t len = 0;
    quorin_t rc;

    printf("\n== Round 8: partition %u frees everything it holds of resource %u\n", ME, RESOURCE);
    rc = res_mgr_free_all_resources_build_qob(RESOURCE, &msg, &len);
    if (rc != RES_MGR_OK) {
        print_status("building the request", rc);
        free(msg);
        return 1;
    }
    if (exchange(RES_MGR_SIM_OPCODE_FREE_ALL, msg, len, buf, size, &len) != 0) {
        return 1;
    }
    print_bytes("came back", buf, len);
    /* The parser returns the status directly and allocates nothing, so there is no result to free. */
    print_status("overall", res_mgr_free_all_resources_parse_reply(buf, len));
    printf("  Partition %u still holds key 6: free-all is per partition.\n", OTHER);
    return 0;
}

/*
 * The library traces every call to the stream libres_mgr_dbg_log_file.
 * While other threads may be calling the library, a client changes it
 * with an atomic store, never a plain assignment.
 */
static void trace_to(FILE *stream)
{
    /* With release order, whatever was written before the store is visible to a thread that loads
       the pointer with acquire order. NULL turns the trace off. */
    __atomic_store_n(&libres_mgr_dbg_log_file, stream, __ATOMIC_RELEASE);
}

static int trace_round(void)
{
    uint8_t *msg = NULL;
    uint32_t len = 0;
    quorin_t rc;

    printf("\n== Round 9: what the library's trace shows for one call\n");
    fflush(stdout);
    trace_to(stdout);
    /* The request is built but not sent, so no reply is left waiting. The trace is switched off
       again straight after, which keeps the window to this one call. */
    rc = res_mgr_free_all_resources_build_qob(42, &msg, &len);
    trace_to(NULL);
    print_status("building", rc);
    free(msg);
    return rc != RES_MGR_OK;
}

int main(void)
{
    /* Static, so that 64 KiB stay off the stack. The rounds share it, and whatever points into it
       is good until the next receive. */
    static uint8_t buf[65536];
    char error[128];
    res_mgr_sim_t *sim = NULL;
    int failed = 0;
    quorin_t rc;

    trace_to(NULL); /* the per-process trace is shown in round 9 only */
    rc = res_mgr_sim_create_from_text(kServiceConfig, &sim, error, sizeof error);
    if (rc != RES_MGR_OK) {
        printf("the simulated service did not start: %s\n", error);
        return 1;
    }
    /* The service has to be attached before the first round sends anything, and the context set so
       that the rounds begin as partition 7. */
    res_mgr_sim_attach(sim);
    zel_host_set_ctxt(ME);
    printf("A simulated resource manager runs in this process. Its configuration:\n%s",
           kServiceConfig);
    printf("This process is partition %u.\n", (unsigned)(tarvok_get_zel_ctxt() & 0xffffu));

    /* With |= a round runs even if an earlier one failed. The order still matters, because the
       service keeps its state between rounds: the values and keys named in one come from those
       before it. */
    failed |= allocation_round(buf, sizeof buf);
    failed |= suggestion_round(buf, sizeof buf);
    failed |= contention_round(buf, sizeof buf);
    failed |= current_state_round(buf, sizeof buf);
    failed |= free_round(buf, sizeof buf);
    failed |= fault_round(sim, buf, sizeof buf);
    failed |= free_all_round(buf, sizeof buf);
    failed |= trace_round();

    res_mgr_sim_destroy(sim);
    printf("\n%s\n", failed ? "Something went wrong; see above." : "All rounds done.");
    return failed;
}
