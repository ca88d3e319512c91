// The C++ layer from a C++23 translation unit (see mode_probe.h).
#include <utility>

#include "mode_probe.h"

// Takes over results made in other modes and releases them in C++23, or makes its own for the
// caller to release.
static_assert(__cplusplus > 202002L, "built as C++23");

ModeLayout layout_in_cxx23()
{
    return layout_here();
}

uint32_t release_in_cxx23(res_mgr::Result<res_mgr::Message> request)
{
    // An error yields an empty message, hence length 0. A real one is released when this local
    // goes out of scope, after its size is read.
    const res_mgr::Message message = std::move(request).value_or(res_mgr::Message());
    return message.size();
}

res_mgr::Result<res_mgr::AllocReply> parse_in_cxx23(res_mgr::Span<const uint8_t> reply)
{
    return res_mgr::parse_alloc_reply(reply);
}

bool cxx23_has_expected()
{
#if defined(__cpp_lib_expected)
    return true;
#else
    return false;
#endif
}

uint32_t to_expected_in_cxx23(res_mgr::Result<res_mgr::Message> request)
{
#if defined(__cpp_lib_expected)
    const std::expected<res_mgr::Message, res_mgr::Status> expected =
        std::move(request).to_expected();
    return expected.has_value() ? expected->size() : 0;
#else
    static_cast<void>(request);
    return 0;
#endif
}
