// Any text read as a trace: no crash, and every message reported is one
// whose dump, as the library writes it, is exactly the lines it was read
// from (line numbers and addresses aside). Nothing is made up.
//
// Input: the first byte chooses serial reading (its low bit); the rest is
// the trace's text.
#include <regex>

#include "dump_calls.h"

namespace {

using namespace fuzz_trace;

std::vector<std::string_view> lines_of(std::string_view text)
{
    std::vector<std::string_view> lines;
    size_t at = 0;
    while (at < text.size()) {
        size_t nl = text.find('\n', at);
        nl = nl == std::string_view::npos ? text.size() : nl;
        lines.push_back(text.substr(at, nl - at));
        at = nl + 1;
    }
    return lines;
}

// Source line numbers and addresses masked.
std::string masked(std::string_view line)
{
    static const std::regex number("^(L [^: ]+):[0-9]+");
    static const std::regex address(
        "((qob_payload_cursor|header|payload|interleaved_data[^=]*) += )(0x[0-9a-f]+|\\(nil\\))");
    return std::regex_replace(std::regex_replace(std::string(line), number, "$1:#"), address,
                              "$1P");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size == 0) {
        return 0;
    }
    tr::Options options;
    options.serial = (data[0] & 1) != 0;
    options.keep_lines = true;
    const std::string_view text(reinterpret_cast<const char *>(data + 1), size - 1);
    const ReadBack back = read_back(text, options);
    const std::vector<std::string_view> lines = lines_of(text);
    for (const tr::Message &m : back.messages) {
        // A prefix is dumped alike with zeros behind it.
        Bytes input = m.bytes;
        input.resize(std::max<size_t>(input.size(), 47));
        const std::string dump = traced_call(m.dumper, input);
        const std::vector<std::string_view> again = lines_of(dump);
        const size_t skip = m.dumper == tr::Dumper::contention_dissect ? 0 : 1;  // entry marker
        if (m.lines.size() + skip > again.size()) {
            fail("more lines than the library writes for the message");
        }
        for (size_t i = 0; i < m.lines.size(); ++i) {
            const std::string_view read = lines[m.lines[i] - 1];
            if (masked(read) != masked(again[i + skip])) {
                std::string taken;
                for (const uint64_t line : m.lines) {
                    taken += " " + std::to_string(line);
                }
                fail("a message whose dump is not the lines it came from",
                     "line " + std::to_string(m.lines[i]) + ": " + std::string(read) +
                         "\nthe library's: " + std::string(again[i + skip]) +
                         "\nthe message's lines:" + taken);
            }
        }
    }
    return 0;
}
