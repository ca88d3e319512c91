// Host stand-in of libsystem_zel: partition context, transport, TLV lists.
#include <atomic>
#include <cstdint>

#include "res_mgr_host.h"

namespace {

std::atomic<uint32_t> g_ctxt{ZEL_HOST_DEFAULT_CTXT};

// Handlers are installed while no send is in flight; the atomics only keep
// a concurrent read from tearing.
std::atomic<qob_host_handler_t> g_handler{nullptr};
std::atomic<void *> g_handler_user{nullptr};

uint32_t load_be32(const uint8_t *p)
{
    return (uint32_t{p[0]} << 24) | (uint32_t{p[1]} << 16) | (uint32_t{p[2]} << 8) | p[3];
}

}  // namespace

extern "C" {

uint32_t tarvok_get_zel_ctxt(void)
{
    return g_ctxt.load(std::memory_order_relaxed);
}

void zel_host_set_ctxt(uint32_t ctxt)
{
    g_ctxt.store(ctxt, std::memory_order_relaxed);
}

void qob_host_set_handler(qob_host_handler_t handler, void *user)
{
    g_handler_user.store(user);
    g_handler.store(handler);
}

quorin_t qob_send(uint32_t arg1, const void *addr, uint32_t opcode, const void *payload,
                  uint32_t len, uint32_t arg6, uint32_t arg7, void *desc)
{
    const qob_host_handler_t handler = g_handler.load();
    if (handler == nullptr) {
        return QOB_ERR_NO_SERVICE;
    }
    return handler(g_handler_user.load(), arg1, addr, opcode, payload, len, arg6, arg7, desc);
}

quorin_t tlv_list_get_next(tlv_list_t *list, uint32_t *type, uint32_t *length,
                           uint32_t *value_offset, uint32_t /*flags*/, uint32_t *cursor)
{
    constexpr uint32_t kElementHead = 8;
    const uint32_t at = *cursor;
    if (at >= list->size) {
        return TLV_ERR_END;
    }
    const uint32_t remaining = list->size - at;
    if (remaining < kElementHead) {
        return TLV_ERR_MALFORMED;
    }
    const uint32_t value_length = load_be32(list->data + at + 4);
    if (value_length > remaining - kElementHead) {
        return TLV_ERR_MALFORMED;
    }
    *type = load_be32(list->data + at);
    *length = value_length;
    *value_offset = at + kElementHead;
    *cursor = at + kElementHead + value_length;
    return 0;
}

}  // extern "C"
