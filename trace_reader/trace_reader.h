// Reading a trace log back: its markers as calls, and every message a
// reader dumped rebuilt byte for byte from the dump's lines, where the
// lines say with certainty whose they are. A room of its own, below the
// tools and the simulator, so that both read traces with the same code.
//
// What makes a line certain: each dump piece of up to 4096 bytes reaches
// the file in one write, so a line that still fits the writer's buffer
// behind the line before it follows that line in the file; trace lines
// carry the reader's name; rows carry none, but their widths follow from
// the counts. Where two open dumps could take a line, neither is rebuilt;
// the lines such lost dumps may still write are counted by kind, and a
// line of a kind some lost dump may still write is no other dump's for
// certain.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace res_mgr::trace_reader {

// The readers whose dumps hold a message.
enum class Dumper : uint8_t {
    alloc_parse_reply1,  // the interleaved alloc-with-value reply
    alloc_dissect,       // the alloc-with-value reply dissector
    free_parse_reply,    // the free-with-value reply summary
    free_dissect,        // the free-with-value reply dissector
    contention_dissect,  // the node-bitmap reply dissector (head only)
};
inline constexpr size_t kDumperCount = 5;

// The name the reader traces under.
const char *name_of(Dumper dumper);
std::optional<Dumper> dumper_named(std::string_view name);

enum class Verdict : uint8_t {
    accepted,  // the dump went as far as an accepted reply's does
    refused,   // the dump stopped where the reader refuses the bytes it shows
    unknown,   // the dump stopped where the reader may have refused it or the trace ended
};
const char *verdict_name(Verdict verdict);

// An entry or exit marker: "L name:line enter" or "... leave".
struct Marker {
    uint64_t line = 0;  // in the trace file, from 1
    std::string name;
    int source_line = 0;  // the library's own, as the marker carries it
    bool enter = true;
    // For an exit marker: the line of the latest entry marker of the same
    // name not yet left (0: none), and how many other calls of the name
    // were open then (with more than none, the pairing is a guess).
    uint64_t entered_at = 0;
    uint32_t others_open = 0;
};

struct Message {
    Dumper dumper{};
    uint64_t first_line = 0;  // the dump's first and last line in the file
    uint64_t last_line = 0;
    std::vector<uint8_t> bytes;
    // The dump stopped before the message's end: `bytes` are the prefix
    // the reader read (its head, or head and counts).
    bool prefix = false;
    Verdict verdict = Verdict::unknown;
    std::string why;  // what the verdict rests on
    // With Options::keep_lines: every line of the file the dump took.
    std::vector<uint64_t> lines;
};

struct NotRebuilt {
    std::optional<Dumper> dumper;  // none: whose the lines are is unknown
    uint64_t first_line = 0;
    uint64_t last_line = 0;
    std::string reason;
};

// Lines no dump and no marker claims: foreign text, a line cut at the end
// of the file, or a trace line no open dump expects.
struct Unclaimed {
    uint64_t first_line = 0;
    uint64_t last_line = 0;
    std::string reason;
};

struct Events {
    std::function<void(const Marker &)> marker;
    std::function<void(const Message &)> message;
    std::function<void(const NotRebuilt &)> not_rebuilt;
    std::function<void(const Unclaimed &)> unclaimed;
};

struct Options {
    // Every call ran alone (one thread at a time): the next call's marker
    // or dump ends a dump that stopped early.
    bool serial = false;
    // Messages larger than this are reported as not rebuilt.
    size_t max_message = size_t{16} << 20;
    // Each message says which lines it was read from.
    bool keep_lines = false;
};

struct Counts {
    uint64_t lines = 0;
    uint64_t trace_lines = 0;  // "L name:line ..." lines
    uint64_t rows = 0;
    uint64_t unclaimed_lines = 0;
    uint64_t messages = 0;
    uint64_t not_rebuilt = 0;
};

class Reader {
public:
    Reader(Events events, Options options = {});
    ~Reader();
    Reader(const Reader &) = delete;
    Reader &operator=(const Reader &) = delete;

    // One line without its '\n'; `ended` is false for a last line that
    // had none (cut).
    void line(std::string_view text, bool ended = true);
    // The end of the file: dumps still open are reported.
    void finish();

    const Counts &counts() const;

private:
    struct State;
    std::unique_ptr<State> state_;
};

// Reads `already` (bytes taken from the stream before), then `stream`,
// line by line into `reader`, in pieces of a fixed size, then finishes
// it; calls `progress` with the bytes read so far every few MiB. Lines
// longer than `max_line` are passed on cut to that length, as not ended
// lines are, and the rest of them dropped. False on a read error (errno
// tells).
inline constexpr size_t kMaxLine = size_t{32} << 20;
bool read_stream(FILE *stream, Reader &reader, std::string_view already = {},
                 const std::function<void(uint64_t)> &progress = {}, size_t max_line = kMaxLine);

// Whether the first bytes of a file look like a trace: text whose lines
// include one "L name:line " line or a row. Otherwise, what they look like.
struct Sniff {
    bool trace = false;
    std::string why;
};
Sniff sniff(std::string_view head);

// The trace file name's parts: "/bootflash/.res_mgr/%06d_%s_%05d_%05d".
struct FileName {
    long links = 0;
    std::string tag;
    long zero = 0;
    long pid = 0;
};
std::optional<FileName> parse_file_name(std::string_view base_name);

}  // namespace res_mgr::trace_reader
