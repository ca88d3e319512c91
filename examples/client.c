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

int main(void)
{
    int failed = 0;
    zel_host_set_ctxt(0x0007);
    printf("partition id: %u\n", (unsigned)(tarvok_get_zel_ctxt() & 0xffffu));
    failed |= free_all_round();
    return failed;
}
