/*
 * Fills in request descriptors over a caller's gather list and passes requests to qob_send,
 * addressed to one fixed service.
 */
#include "transport.h"

#include <cstring>

namespace res_mgr::transport {

namespace {
constexpr uint8_t kServiceAddress[8] = QOB_ADDRESS_RES_MGR_INIT;
}  // namespace

qob_msg_desc_t descriptor(struct iovec *iov, uint32_t count)
{
    qob_msg_desc_t desc;
    std::memset(&desc, 0, sizeof desc);
    desc.kind = QOB_MSG_KIND_REQUEST;
    // A zero count leaves iov null whatever was passed; otherwise only the pointer is stored, so
    // the array must outlive the descriptor's use.
    if (count != 0) {
        desc.iov = iov;
        desc.iov_count = count;
    }
    return desc;
}

quorin_t send(uint32_t arg1, uint32_t opcode, const void *payload, uint32_t len, uint32_t arg6,
              uint32_t arg7, qob_msg_desc_t *desc)
{
    uint8_t address[sizeof kServiceAddress];
    std::memcpy(address, kServiceAddress, sizeof address);
    return qob_send(arg1, address, opcode, payload, len, arg6, arg7, desc);
}

}  // namespace res_mgr::transport
