// A dissected view of a temporary container: refused outright.
#include <vector>

#include "res_mgr_intf.hpp"

bool accepted()
{
    return res_mgr::dissect_alloc_reply(std::vector<uint8_t>(64)).has_value();
}
