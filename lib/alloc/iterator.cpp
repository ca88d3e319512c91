// Allocation iterator: one step of the platform's TLV list service.
#include "res_mgr_intf.h"
#include "res_mgr_platform.h"
#include "trace.h"

namespace {

template <bool kTraced>
quorin_t iterate(tlv_list_t *tlv_list, uint32_t cursor)
{
    static constexpr const char *kName = "res_mgr_resource_alloc_iterator";
    if constexpr (kTraced) {
        RES_MGR_ENTER(kName);
    }
    // The service may write these and move its cursor; the caller's own
    // cursor is a value and stays as it was.
    uint32_t cursor_copy = cursor;
    uint32_t type = 0;
    uint32_t length = 0;
    uint32_t value = 0;
    static_cast<void>(tlv_list_get_next(tlv_list, &type, &length, &value, 0, &cursor_copy));
    if constexpr (kTraced) {
        RES_MGR_LEAVE(kName);
    }
    return RES_MGR_OK;
}

}  // namespace

extern "C" quorin_t res_mgr_resource_alloc_iterator(tlv_list_t *tlv_list, uint32_t cursor)
{
    return res_mgr::trace::run<iterate<false>, iterate<true>>(tlv_list, cursor);
}
