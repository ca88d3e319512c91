// The messages of the service: each request the library builds and each
// reply it reads. One list for the simulator, which tells the requests
// apart, and the decoder, which tells them all apart.
#pragma once

#include <cstdint>

namespace res_mgr {

enum class Kind : uint8_t {
    alloc_request,
    free_request,
    suggested_request,
    free_all_request,
    state_request,
    contention_query,
    alloc_reply,
    free_reply,
    free_all_reply,
    state_reply,
    node_bitmap_reply,
    notification,
};

// Messages that start with the 47-byte head.
constexpr bool is_list_message(Kind kind)
{
    return kind != Kind::free_all_request && kind != Kind::state_request &&
           kind != Kind::free_all_reply && kind != Kind::state_reply && kind != Kind::notification;
}

constexpr bool is_request(Kind kind)
{
    return kind <= Kind::contention_query;
}

}  // namespace res_mgr
