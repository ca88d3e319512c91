// Decoding one message: the kinds the decoder knows and the guess of which
// one a message is, what is wrong with it and which of the library's
// readers refuse it, its dump in the trace's own lines, and its fields as
// JSON. Every function takes a message of at least one byte.
#pragma once

#include <cstdint>
#include <cstdio>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "view.h"

namespace res_mgr::decode {

// Each request the library builds and each reply it reads.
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
    const char *builder;      // for a request: the name its builder traces under
};

// In the order --help lists them.
std::span<const KindName> all_kinds();
std::string_view option_of(Kind kind);
std::string_view title_of(Kind kind);
// The kind an option names: its short name or its title with dashes.
std::optional<Kind> kind_named(std::string_view name);

// Messages that start with the 47-byte head.
inline bool is_list_message(Kind kind)
{
    return kind != Kind::free_all_request && kind != Kind::state_request &&
           kind != Kind::free_all_reply && kind != Kind::state_reply && kind != Kind::notification;
}
inline bool is_request(Kind kind)
{
    return kind <= Kind::contention_query;
}

struct Guess {
    std::optional<Kind> kind;  // none: the bytes fit no kind
    std::string reason;        // what the guess rests on
    std::vector<Kind> also;    // other kinds the bytes fit as well
    bool exact;                // the length is exactly what the kind's counts give
};

// The kind the bytes are likeliest to be, from magic, length, counts,
// format, val_siz and the status block a suggested-value request carries.
Guess guess_kind(std::span<const uint8_t> msg);

// Where the parts a message of `kind` carries end, as the views that read
// it claim them, or nothing (and why, in `why`) where one does not fit.
std::optional<uint32_t> parts_end(Kind kind, const uint8_t *msg, uint32_t len,
                                  view::Shortfall *why = nullptr);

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

// Rows of a dump or entries of the JSON that hold no byte, whose number
// nothing in a message bounds, are shown up to this many; and the values
// of a current-state reply likewise.
inline constexpr uint64_t kEmptyRowsShown = 16;
inline constexpr uint32_t kValuesShown = 256;

// What a current-state reply's record lists: its base plus the index of
// each set bit of `bits`, the first kValuesShown of them.
std::vector<uint32_t> listed_values(const bits_t *bits, uint32_t base);

// How a status block differs from the start of glue, which the
// suggested-value builder sends (magic, status 0, num_successful_res 0,
// every flag and pad byte 01); empty if it does not.
std::string glue_difference(const view::StatusSections &s);

}  // namespace res_mgr::decode
