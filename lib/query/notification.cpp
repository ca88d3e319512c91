// Future-reservation change notification: copied whole into the caller's block.
#include <cstring>

#include "view.h"

extern "C" quorin_t res_mgr_future_rsvd_change_notif_dissect_reply(
    const uint8_t *qob_payload_cursor, uint32_t len, uint8_t *dst)
{
    const auto notification = res_mgr::view::Notification::within(qob_payload_cursor, len);
    if (!notification) {
        return RES_MGR_ERR_MALFORMED;
    }
    std::memcpy(dst, notification->bytes(), RES_MGR_NOTIF_SIZE);
    return RES_MGR_OK;
}
