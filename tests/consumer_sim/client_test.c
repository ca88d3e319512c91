/* A client's own test against the installed simulated service: its client
 * code (take three keys, give them back) runs against the in-process
 * service, and the test then asserts what the service saw and that the
 * client released everything. */
#include <stdio.h>
#include <stdlib.h>

#include "res_mgr_host.h"
#include "res_mgr_intf.h"
#include "res_mgr_sim.h"

/* Runs one allocate-and-free round against a simulated service held in the same process and turns
   the outcome into an exit status. The service has to be created and attached before the client
   code sends, and queried before it is destroyed. Failed checks add to one shared counter, so
   later checks still run and a single run can report several failures. */
#define RESOURCE 42u

static int failures = 0;

static void check(int condition, const char *what)
{
    if (!condition) {
        printf("FAILED: %s\n", what);
        ++failures;
    }
}

/* The client code under test. */
static quorin_t take_and_give_back(void)
{
    static const uint8_t keys[6] = {0, 1, 0, 2, 0, 3};
    static const uint8_t address[8] = RES_MGR_SIM_ADDRESS_INIT;
    uint8_t reply[4096];
    uint8_t *msg = NULL;
    uint32_t len = 0;
    uint32_t opcode = 0;
    qob_msg_desc_t desc = {0};
    res_mgr_reply_summary_t *summary = NULL;
    quorin_t rc = res_mgr_alloc_resource_with_value_build_qob(RESOURCE, 3, keys, 2, &msg, &len);
    desc.kind = 1;
    if (rc == RES_MGR_OK) {
        rc = qob_send(0, address, QOB_OPCODE_RES_MGR_LIST, msg, len, 0, 0, &desc);
    }
    /* The request is released whether or not the send worked; if no buffer was built, free(NULL)
       does nothing. */
    free(msg);
    if (rc == RES_MGR_OK) {
        rc = qob_host_receive(reply, sizeof reply, &len, &opcode, 1000);
    }
    if (rc == RES_MGR_OK) {
        rc = res_mgr_alloc_resource_with_value_parse_reply(reply, len, &summary);
    }
    if (rc == RES_MGR_OK) {
        /* A successful parse only means the reply was readable. The service's own verdict is in
           the summary, so it has to replace rc before the summary is freed. */
        rc = summary->status;
    }
    free(summary);
    if (rc == RES_MGR_OK) {
        /* The key size comes before the keys here, the reverse of the allocation builder's order. */
        rc = res_mgr_free_resource_with_value(0, 0, 0, RESOURCE, 3, 2, keys);
    }
    if (rc == RES_MGR_OK) {
        rc = qob_host_receive(reply, sizeof reply, &len, &opcode, 1000);
    }
    return rc;
}

int main(void)
{
    res_mgr_sim_t *sim = NULL;
    res_mgr_sim_counts_t counts;
    /* Starts at 1 so that a zero can only have been written by the holdings call. */
    uint32_t held = 1;
    char text[256];

    check(res_mgr_sim_create_from_text("resource 42 key_size 2 keys 64 pool 200 6\n", &sim, NULL,
                                       0) == RES_MGR_OK,
          "creating the service");
    if (sim == NULL) {
        return EXIT_FAILURE;
    }
    res_mgr_sim_attach(sim);
    check(take_and_give_back() == RES_MGR_OK, "the client's round");

    check(res_mgr_sim_holdings(sim, RES_MGR_SIM_ALL_PARTITIONS, NULL, 0, &held) == RES_MGR_OK &&
              held == 0,
          "everything released");
    res_mgr_sim_describe_holdings(sim, RES_MGR_SIM_ALL_PARTITIONS, text, sizeof text);
    check(text[0] == '\0', "nothing described as held");
    /* The allocation and the free both count under the list opcode, hence 2 and 2. */
    check(res_mgr_sim_get_counts(sim, QOB_OPCODE_RES_MGR_LIST, 1, &counts) == RES_MGR_OK &&
              counts.requests == 2 && counts.replies == 2 && counts.failed_sends == 0,
          "two list requests of partition 1, two replies");
    res_mgr_sim_destroy(sim);
    printf("%s\n", failures == 0 ? "client test passed" : "client test FAILED");
    return failures == 0 ? EXIT_SUCCESS : EXIT_FAILURE;
}
