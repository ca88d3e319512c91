// Decoding one message: its input as text or raw bytes, the kinds the
// decoder knows and the guess of which one a message is, what is wrong
// with it and which of the library's readers refuse it, its dump in the
// trace's own lines, and its fields as JSON. Every function past the input
// takes a message of at least one byte.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "message_kind.h"
#include "view.h"
#include "wire.h"

namespace res_mgr::decode {

// ---- Input ------------------------------------------------------------------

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

// The input forms the decoder reads, as --help lists them (the man page
// says the same for its readers).
inline constexpr const char *kInputForms =
    "  hex text    pairs of hex digits, with white space, commas, 0x prefixes and\n"
    "              # comments; a C array literal ({ 0x01, 0x0a, ... }, with its\n"
    "              declaration and comments); or the output of xxd, hexdump -C,\n"
    "              od -t x1 (offsets in hex, octal or decimal) or Wireshark's hex\n"
    "              dump, whose offsets and ASCII columns are skipped and whose \"*\"\n"
    "              lines repeat the line before them\n"
    "  raw bytes   anything that is not printable text, or any input with --raw\n";

// The bytes that hex text of kInputForms spells, at most `max_bytes` of
// them. Only "*" lines make more bytes than half the text's length.
Bytes parse_hex(std::string_view text, size_t max_bytes = kMaxInput);

// ---- Kinds and the guess ----------------------------------------------------

// The kinds of message_kind.h.
using res_mgr::is_list_message;
using res_mgr::is_request;
using res_mgr::Kind;

struct KindName {
    Kind kind;
    std::string_view option;  // what --kind takes
    std::string_view title;   // what the output calls it
    const char *builder;      // for a request: the name its builder traces under
};

// In the order --help lists them.
std::span<const KindName> all_kinds();
inline std::string_view option_of(Kind kind)
{
    return all_kinds()[static_cast<size_t>(kind)].option;
}
inline std::string_view title_of(Kind kind)
{
    return all_kinds()[static_cast<size_t>(kind)].title;
}
// The kind an option names: its short name or its title with dashes.
std::optional<Kind> kind_named(std::string_view name);

struct Guess {
    std::optional<Kind> kind;  // none: the bytes fit no kind
    std::string reason;        // what the guess rests on
    std::vector<Kind> also;    // other kinds the bytes fit as well
    bool exact;                // the length is exactly what the kind's counts give
};

// The kind the bytes are likeliest to be, from magic, length, counts,
// format, val_siz and the status block a suggested-value request carries.
Guess guess_kind(std::span<const uint8_t> msg);

// ---- Checks and the readers' verdict ----------------------------------------

// Which reader's dump to write where several read the same reply.
enum class Reader : uint8_t {
    usual,         // the dissector
    parse_reply,   // free-with-value reply summary
    parse_reply1,  // alloc-with-value interleaved reply
};

// Whether `reader` reads messages of `kind`.
bool reads(Reader reader, Kind kind);

struct Problem {
    std::string check;  // "header magic", "version", "type", "length", ...
    uint32_t offset = 0;
    std::string text;
    // For a part that does not fit ("length"): why the view refused it.
    std::optional<view::Shortfall> shortfall;
};

struct Findings {
    std::vector<Problem> errors;     // the message is malformed
    std::vector<std::string> notes;  // unusual, but no reader refuses it for that
    // The public readers that refuse the message, as calling them shows.
    std::vector<std::string> refused_by;
};

// The checks the readers (or, for requests, the service) apply, in the
// readers' order, what differs from what the builders write, and the
// verdict of every reader of the kind.
Findings check_message(Kind kind, std::span<const uint8_t> bytes);

// The name the matching reader or builder writes trace lines under.
const char *trace_name(Kind kind, std::span<const uint8_t> msg, Reader reader);

// Calls the reply's reader that `reader` names on the message, tracing into
// the library's trace stream as it stands; whether it accepts the message.
bool call_reader(Kind kind, Reader reader, const uint8_t *msg, uint32_t len);

// ---- Output -----------------------------------------------------------------

struct DumpStyle {
    Reader reader = Reader::usual;
    bool no_prefix = false;  // drop the "L <name>:<line> " of each line
    bool offsets = false;    // addresses as offsets from the message's start
};

// Writes the message's dump to `out`: for a reply, the lines its reader
// traces for it, markers aside; for a message no reader dumps, its fields
// in the same style, on lines numbered 0. False when no temporary file
// could be made to capture the trace in (errno tells why).
bool write_dump(Kind kind, std::span<const uint8_t> msg, const DumpStyle &style, FILE *out);

// The decoder's JSON report: kind (and guess), length, the fields that lie
// within the message, errors, refusals and notes.
std::string json_report(Kind kind, const Guess *guess, std::span<const uint8_t> msg,
                        const Findings &findings);

// ---- Numbers and bytes as messages and JSON show them -----------------------

inline std::string num(uint64_t value)
{
    return std::to_string(value);
}

// "01 0a 02" with `separator` " ", "010a02" with "".
inline std::string hex_bytes(const uint8_t *bytes, size_t count, const char *separator = " ")
{
    static constexpr char kHex[] = "0123456789abcdef";
    std::string text;
    for (size_t i = 0; i < count; ++i) {
        text += i == 0 ? "" : separator;
        text += kHex[bytes[i] >> 4];
        text += kHex[bytes[i] & 0xf];
    }
    return text;
}

// "0x0000002a", or "0x010a020b030d4e5f" with 16 digits.
inline std::string hex_number(uint64_t value, int digits = 8)
{
    char text[19];
    static_cast<void>(std::snprintf(text, sizeof text, "0x%0*llx", digits,
                                    static_cast<unsigned long long>(value)));
    return text;
}

// The magic as a message written in the other byte order carries it.
inline bool reversed_magic_at(const uint8_t *p)
{
    return std::equal(p, p + wire::kMagicSize, wire::kMagicBytes.rbegin());
}

}  // namespace res_mgr::decode
