// A client process that the daemon's tests run as another user: as
// partition 1 it asks the service (RES_MGR_SIM_SOCKET) to free everything
// partition 1 holds of resource 7, and waits for the answer. It prints
// "pid P send 0xS receive 0xR" (R the reply's status, or the receive's).
#include <unistd.h>

#include <cstdio>
#include <cstdlib>

#include "res_mgr_host.h"
#include "res_mgr_intf.h"
#include "res_mgr_sim.h"

int main()
{
    zel_host_set_ctxt(1);
    uint8_t *msg = nullptr;
    uint32_t len = 0;
    quorin_t sent = res_mgr_free_all_resources_build_qob(7, &msg, &len);
    if (sent == RES_MGR_OK) {
        const uint8_t address[8] = RES_MGR_SIM_ADDRESS_INIT;
        qob_msg_desc_t desc{};
        desc.kind = 1;
        sent = qob_send(0, address, RES_MGR_SIM_OPCODE_FREE_ALL, msg, len, 0, 0, &desc);
    }
    free(msg);
    quorin_t received = sent;
    if (sent == RES_MGR_OK) {
        uint8_t reply[64];
        uint32_t got = 0;
        uint32_t opcode = 0;
        received = qob_host_receive(reply, sizeof reply, &got, &opcode, 10000);
        if (received == RES_MGR_OK) {
            received = res_mgr_free_all_resources_parse_reply(reply, got);
        }
    }
    std::printf("pid %d send 0x%08x receive 0x%08x\n", static_cast<int>(::getpid()),
                static_cast<unsigned>(sent), static_cast<unsigned>(received));
    return 0;
}
