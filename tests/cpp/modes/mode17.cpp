// The C++ layer from a C++17 translation unit (see mode_probe.h).
#include "mode_probe.h"

// Makes results in C++17 for tests built in another mode to read and release.
static_assert(__cplusplus == 201703L, "built as C++17");

ModeLayout layout_in_cxx17()
{
    return layout_here();
}

res_mgr::Result<res_mgr::Message> build_in_cxx17(resource_id_t res_id,
                                                 res_mgr::Span<const uint8_t> keys)
{
    const res_mgr::Result<res_mgr::Rows> rows = res_mgr::rows_of(keys, 2);
    // Three bytes do not divide into rows of two, so rows_of fails and its error is passed on.
    if (!rows) {
        return res_mgr::Unexpected{rows.error()};
    }
    return res_mgr::build_free_request(res_id, *rows);
}

res_mgr::Result<res_mgr::AllocReplyView> dissect_in_cxx17(res_mgr::Span<const uint8_t> reply)
{
    return res_mgr::dissect_alloc_reply(reply);
}
