/* The public header from a C99 client: build a free-all request, read a
 * reply, and see the header's records and macros. */
#include <stdio.h>
#include <stdlib.h>

#include "res_mgr_intf.h"

static int failures;

/* A failed check is counted and the program goes on, so later lines must cope with whatever a
   failed call left behind. */
static void check(int ok, const char *what)
{
    if (!ok) {
        printf("FAILED: %s\n", what);
        ++failures;
    }
}

int main(void)
{
    uint8_t *msg = NULL;
    uint32_t len = 0;
    /* A service status none of the library's codes can be mistaken for. */
    const uint8_t reply[4] = {0x51, 0x00, 0x00, 0x99};
    quorin_t rc = res_mgr_free_all_resources_build_qob(0x0a0b0c0d, &msg, &len);

    check(rc == RES_MGR_OK, "free-all build succeeds");
    check(len == 18, "free-all request is 18 bytes");
    check(msg != NULL && msg[0] == 0x01 && msg[7] == 0x5f, "free-all request opens with magic");
    check(msg != NULL && msg[12] == 0x0a && msg[15] == 0x0d, "free-all request carries res_id");
    free(msg);

    check(res_mgr_free_all_resources_parse_reply(reply, 4) == 0x51000099u,
          "free-all reply status passes through");
    check(res_mgr_free_all_resources_parse_reply(reply, 3) == RES_MGR_ERR_MALFORMED,
          "free-all reply shorter than its status is refused");
    check(RES_MGR_PAD_TO_UINT64(9) == 16, "pad macro");
    check(res_mgr_interleaved_stride(2, 4) == 12, "stride of 2-byte keys and 4-byte values");
    check(glue[16] == 1, "glue flags are 1");
    check(libres_mgr_dbg_log_file != NULL, "trace stream opened at load");

    printf("%d passed, %d failed\n", 10 - failures, failures);
    return failures == 0 ? 0 : 1;
}
