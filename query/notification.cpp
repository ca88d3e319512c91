// Future-reservation change notification: copied whole into the caller's block.
#include <cstring>

#include "wire.h"

extern "C" quorin_t res_mgr_future_rsvd_change_notif_dissect_reply(
    const uint8_t *qob_payload_cursor, uint32_t len, uint8_t *dst)
{
    if (!res_mgr::wire::Received(qob_payload_cursor, len).holds(RES_MGR_NOTIF_SIZE)) {
        return RES_MGR_ERR_MALFORMED;
    }
    std::memcpy(dst, qob_payload_cursor, RES_MGR_NOTIF_SIZE);
    return RES_MGR_OK;
}
