// The decoder's input: a message as hex text in the forms people paste
// (plain pairs of digits, a C array literal, xxd, hexdump -C, od -t x1,
// Wireshark's hex dump), or its raw bytes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

namespace res_mgr::decode {

// The most input the decoder reads, and the most bytes a message may
// have after "*" lines of a dump are expanded.
inline constexpr size_t kMaxInput = size_t{64} << 20;

// Bytes, or why there are none; `error` is empty on success.
struct Bytes {
    std::vector<uint8_t> bytes;
    std::string error;
    // The text holds what is no hex digit: it may be raw bytes after all.
    bool maybe_raw = false;

    bool ok() const { return error.empty(); }
};

// All of `stream`, up to kMaxInput bytes.
Bytes read_all(FILE *stream);

// Whether `input` is text that could hold hex digits: printable ASCII and
// white space only. Anything else is taken as the message's raw bytes.
bool looks_like_text(std::string_view input);

// The bytes that hex text spells, at most `max_bytes` of them. Lines of
// xxd, hexdump -C, od -t x1 (offsets in hex, octal or decimal) or
// Wireshark's hex dump lose their offsets and ASCII columns and "*" lines
// repeat the line before them; a C array literal ("{ 0x01, 10, 012 }",
// with its declaration, comments and a trailing comma) gives its elements;
// any other text is pairs of hex digits, with white space, commas, "0x"
// prefixes and "#" comments around them. Only "*" lines make more bytes
// than half the text's length.
Bytes parse_hex(std::string_view text, size_t max_bytes = kMaxInput);

}  // namespace res_mgr::decode
