// The values of a temporary current state, kept.
#include "res_mgr_intf.hpp"

uint32_t first_value(res_mgr::Span<const uint8_t> b)
{
    const res_mgr::CurrentState::Values values =
        res_mgr::parse_current_state(b, res_mgr::WithValues::yes)->values();
    return values[0];
}
