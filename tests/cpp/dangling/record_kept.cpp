// A record kept after its reply is gone.
#include "res_mgr_intf.hpp"

res_mgr::Span<const uint8_t> first_key(res_mgr::Span<const uint8_t> b)
{
    const res_mgr::Record r = res_mgr::parse_alloc_reply(b)->records[0];
    return r.key;
}
