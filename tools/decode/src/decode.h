// Decoding one message of a known kind: what is wrong with it, which of the
// library's readers refuse it, its dump in the trace's own lines, and its
// fields as JSON. Every function takes a message of at least one byte.
#pragma once

#include <cstdint>
#include <cstdio>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "kind.h"
#include "view.h"

namespace res_mgr::decode {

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
Findings check_message(Kind kind, std::span<const uint8_t> msg);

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

}  // namespace res_mgr::decode
