// The same through value().
#include "res_mgr_intf.hpp"

uint32_t sum(res_mgr::Span<const uint8_t> b)
{
    // Unsigned, so a sum past 32 bits wraps; no records give 0.
    uint32_t total = 0;
    for (const res_mgr::Record &r : res_mgr::parse_alloc_reply(b).value().records) {
        total += r.status;
    }
    return total;
}
