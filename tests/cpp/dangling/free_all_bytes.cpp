// A request's bytes kept beyond the temporary Result that owns them.
#include "res_mgr_intf.hpp"

res_mgr::Span<const uint8_t> kept()
{
    res_mgr::Span<const uint8_t> b = res_mgr::build_free_all_request(42)->bytes();
    return b;
}
