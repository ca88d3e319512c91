// The messages the decoder knows: each request the library builds and each
// reply it reads, and the guess of which one a message is.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "view.h"

namespace res_mgr::decode {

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

struct KindName {
    Kind kind;
    std::string_view option;  // what --kind takes
    std::string_view title;   // what the output calls it
};

std::span<const KindName> all_kinds();
std::string_view option_of(Kind kind);
std::string_view title_of(Kind kind);
// The kind an option names: its short name or its title with dashes.
std::optional<Kind> kind_named(std::string_view name);

bool is_list_message(Kind kind);
bool is_request(Kind kind);

struct Guess {
    std::optional<Kind> kind;  // none: the bytes fit no kind
    std::string reason;        // what the guess rests on
    std::vector<Kind> also;    // other kinds the bytes fit as well
    bool exact;                // the length is exactly what the kind's counts give
};

// The kind the bytes are likeliest to be, from magic, length, counts,
// format, val_siz and the status block a suggested-value request carries.
Guess guess_kind(std::span<const uint8_t> msg);

// Where the bytes a view claimed end, or nothing where it refused.
template <typename View>
std::optional<uint32_t> end_of(const view::Checked<View> &checked)
{
    return checked ? std::optional<uint32_t>(checked->end()) : std::nullopt;
}

// Rows of a dump or entries of the JSON that hold no byte, whose number
// nothing in a message bounds, are shown up to this many; and the values
// of a current-state reply likewise.
inline constexpr uint64_t kEmptyRowsShown = 16;
inline constexpr uint32_t kValuesShown = 256;

// How a status block differs from the start of glue, which the
// suggested-value builder sends (magic, status 0, num_successful_res 0,
// every flag and pad byte 01); empty if it does not.
std::string glue_difference(const view::StatusSections &s);

}  // namespace res_mgr::decode
