// The decoder's text report of one message, as res-mgr-decode prints it:
// the kind (and what a guess rests on), the dump, then what is wrong with
// the message and which readers refuse it. Other tools that show a message
// print it with this.
#pragma once

#include <cstdio>
#include <iterator>
#include <span>
#include <string>

#include "decode.h"

namespace res_mgr::decode {

// "a, b and c"
template <typename Items, typename Show>
std::string listed(const Items &items, const Show &show, const char *last_separator = " and ")
{
    std::string text;
    for (size_t i = 0; i < std::size(items); ++i) {
        text += i == 0 ? "" : (i + 1 == std::size(items) ? last_separator : ", ");
        text += show(items[i]);
    }
    return text;
}

// The kind line and the dump to `out`, the errors, refusals and notes to
// `diagnostics`. False when no dump could be written (errno tells why).
bool write_text(Kind kind, const Guess *guess, std::span<const uint8_t> msg, const DumpStyle &style,
                const Findings &findings, FILE *out, FILE *diagnostics);

}  // namespace res_mgr::decode
