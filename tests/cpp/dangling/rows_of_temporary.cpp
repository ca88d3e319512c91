// Rows of a temporary container's bytes, kept.
#include <vector>

#include "res_mgr_intf.hpp"

uint32_t rows_kept()
{
    const res_mgr::Result<res_mgr::Rows> rows = res_mgr::rows_of(std::vector<uint8_t>(4), 2);
    return rows->size();
}
