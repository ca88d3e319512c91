// Decoding one message of a known kind: what is wrong with it, its dump in
// the trace's own lines, and its fields as JSON.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "json.h"
#include "kind.h"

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
    // Whether the problem lies past the 47-byte head of a list message.
    bool past_head = false;
    uint32_t offset = 0;
    std::string text;
    // For a part that does not fit ("length"): its name, what it needs
    // and what remained.
    std::string part;
    uint64_t needed = 0;
    uint32_t remaining = 0;
};

struct Findings {
    std::vector<Problem> errors;     // the message is malformed
    std::vector<std::string> notes;  // unusual, but no reader refuses it
    // The public readers that return RES_MGR_ERR_MALFORMED for the message.
    std::vector<std::string> refused_by;
};

// Every check the readers (or, for requests, the service) apply, in the
// readers' order, and what differs from what the builders write.
Findings check_message(Kind kind, std::span<const uint8_t> msg);

// The name the matching reader or builder writes trace lines under.
const char *trace_name(Kind kind, std::span<const uint8_t> msg, Reader reader);

// Writes the message's dump to the library's trace stream: for a reply,
// the lines its reader writes, in its order, as far as the reader goes;
// for a message no reader dumps, its fields in the same style, on lines
// numbered 0.
void write_dump(Kind kind, std::span<const uint8_t> msg, Reader reader);

// The fields that lie within the message, as JSON: keys, flags and values
// as hex strings, counts as numbers.
Json fields_json(Kind kind, std::span<const uint8_t> msg);

}  // namespace res_mgr::decode
