// What translation units built in different language modes make of the
// C++ layer: each reports the layout it sees, and results made in one mode
// are read and released in another. mode17.cpp and mode23.cpp are built
// as C++17 and C++23, the tests that call them as C++20.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <system_error>

#include "res_mgr_intf.hpp"

struct ModeLayout {
    long standard = 0;  // __cplusplus
    const std::error_category *category = nullptr;
    // sizeof and alignof of each type of the layer, in the order of
    // layout_here().
    std::array<std::size_t, 34> sizes{};
};

// In each translation unit its own (internal linkage: its body differs by
// mode, the types it measures must not).
static inline ModeLayout layout_here()
{
    ModeLayout out;
    out.standard = __cplusplus;
    out.category = &res_mgr::status_category();
    out.sizes = {
        sizeof(res_mgr::Status),
        alignof(res_mgr::Status),
        sizeof(res_mgr::Result<res_mgr::Message>),
        alignof(res_mgr::Result<res_mgr::Message>),
        sizeof(res_mgr::Result<void>),
        alignof(res_mgr::Result<void>),
        sizeof(res_mgr::Result<res_mgr::AllocReplyView>),
        alignof(res_mgr::Result<res_mgr::AllocReplyView>),
        sizeof(res_mgr::Result<res_mgr::AllocReply>),
        alignof(res_mgr::Result<res_mgr::AllocReply>),
        sizeof(res_mgr::Result<res_mgr::Notification>),
        alignof(res_mgr::Result<res_mgr::Notification>),
        sizeof(res_mgr::Span<const uint8_t>),
        alignof(res_mgr::Span<const uint8_t>),
        sizeof(res_mgr::Rows),
        alignof(res_mgr::Rows),
        sizeof(res_mgr::Message),
        alignof(res_mgr::Message),
        sizeof(res_mgr::Summary),
        alignof(res_mgr::Summary),
        sizeof(res_mgr::InterleavedReply),
        alignof(res_mgr::InterleavedReply),
        sizeof(res_mgr::CurrentState),
        alignof(res_mgr::CurrentState),
        sizeof(res_mgr::FreeReplyView),
        alignof(res_mgr::FreeReplyView),
        sizeof(res_mgr::NodeBitmapReplyView),
        alignof(res_mgr::NodeBitmapReplyView),
        sizeof(res_mgr::SuggestedValueRequest),
        alignof(res_mgr::SuggestedValueRequest),
        sizeof(res_mgr::AllocIteration),
        alignof(res_mgr::AllocIteration),
        sizeof(res_mgr::TraceTo),
        alignof(res_mgr::TraceTo),
    };
    return out;
}

ModeLayout layout_in_cxx17();
ModeLayout layout_in_cxx23();

// A free-with-value request for `keys` of two bytes, built in C++17.
res_mgr::Result<res_mgr::Message> build_in_cxx17(resource_id_t res_id,
                                                 res_mgr::Span<const uint8_t> keys);
// An alloc-with-value reply dissected in C++17.
res_mgr::Result<res_mgr::AllocReplyView> dissect_in_cxx17(res_mgr::Span<const uint8_t> reply);

// The request's length once released in C++23, or 0 for an error.
uint32_t release_in_cxx23(res_mgr::Result<res_mgr::Message> request);
// An alloc-with-value reply parsed in C++23.
res_mgr::Result<res_mgr::AllocReply> parse_in_cxx23(res_mgr::Span<const uint8_t> reply);
// Whether the C++23 translation unit's standard library has std::expected.
bool cxx23_has_expected();
// The request as a std::expected in C++23, released there: its length, or
// 0 for an error or where std::expected is missing.
uint32_t to_expected_in_cxx23(res_mgr::Result<res_mgr::Message> request);
