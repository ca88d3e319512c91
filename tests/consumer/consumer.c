/* Builds a free-all request through the installed library and checks its
 * 18 bytes. The host stand-in of the platform reports partition 1. The
 * trace stream must be open before main: linked from a static archive too,
 * where only the objects the client needs are taken. */
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "res_mgr_intf.h"

int main(void)
{
    static const uint8_t expected[18] = {
        0x01, 0x0a, 0x02, 0x0b, 0x03, 0x0d, 0x4e, 0x5f, /* magic_endian */
        0x00, 0x00, 0x00, 0x00,                         /* hix_id.type */
        0x01, 0x02, 0x03, 0x04,                         /* hix_id.res_id */
        0x00, 0x01,                                     /* hix_id.zel_id */
    };
    int opened_at_load = libres_mgr_dbg_log_file != NULL;
    uint8_t *msg = NULL;
    uint32_t len = 0;
    quorin_t rc = res_mgr_free_all_resources_build_qob(0x01020304, &msg, &len);
    int ok = opened_at_load && rc == RES_MGR_OK && len == sizeof expected && msg != NULL &&
             memcmp(msg, expected, sizeof expected) == 0;
    uint32_t i;

    printf("res_mgr_intf %d.%d.%d\n", RES_MGR_INTF_VERSION_MAJOR, RES_MGR_INTF_VERSION_MINOR,
           RES_MGR_INTF_VERSION_PATCH);
    printf("trace stream %s at load\n", opened_at_load ? "opened" : "NOT opened");
    printf("free-all request: rc 0x%08x, %u bytes:", (unsigned)rc, (unsigned)len);
    for (i = 0; msg != NULL && i < len; ++i) {
        printf(" %02x", msg[i]);
    }
    printf("\n%s\n", ok ? "as expected" : "NOT as expected");
    free(msg);
    return ok ? EXIT_SUCCESS : EXIT_FAILURE;
}
