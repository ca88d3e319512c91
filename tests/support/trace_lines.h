// Checks that a trace file holds only whole lines: dump rows and trace
// lines under known names, none of them cut or run into another.
#pragma once

#include <cstddef>
#include <set>
#include <string>
#include <string_view>

inline bool is_hex(char c)
{
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f');
}

// "   [ ", then "xx " groups with at most one "- " before one of them, then "]".
inline bool is_dump_row(std::string_view line)
{
    constexpr std::string_view kOpen = "   [ ";
    if (!line.starts_with(kOpen)) {
        return false;
    }
    line.remove_prefix(kOpen.size());
    bool separated = false;
    while (line.size() >= 3 && is_hex(line[0]) && is_hex(line[1]) && line[2] == ' ') {
        line.remove_prefix(3);
        if (!separated && line.starts_with("- ") && line.size() > 3) {
            separated = true;
            line.remove_prefix(2);
        }
    }
    return line == "]";
}

using TraceNames = std::set<std::string, std::less<>>;

// "L <name>:<line> <text>" under one of `names`, holding no second line.
inline bool is_trace_line(std::string_view line, const TraceNames &names)
{
    if (!line.starts_with("L ")) {
        return false;
    }
    line.remove_prefix(2);
    const size_t colon = line.find(':');
    if (colon == std::string_view::npos || names.find(line.substr(0, colon)) == names.end()) {
        return false;
    }
    line.remove_prefix(colon + 1);
    size_t digits = 0;
    while (digits < line.size() && line[digits] >= '0' && line[digits] <= '9') {
        ++digits;
    }
    if (digits == 0 || digits == line.size() || line[digits] != ' ') {
        return false;
    }
    return line.find("L res_mgr_") == std::string_view::npos;
}

struct FileCheck {
    size_t lines = 0;
    size_t long_rows = 0;  // whole rows longer than the given length
    size_t broken = 0;
    std::string first_broken;  // a few of them, for the failure message
};

inline FileCheck check_lines(const std::string &text, const TraceNames &names, size_t long_row)
{
    FileCheck check;
    size_t start = 0;
    while (start < text.size()) {
        const size_t end = text.find('\n', start);
        const bool ended = end != std::string::npos;
        const std::string_view line(text.data() + start, (ended ? end : text.size()) - start);
        ++check.lines;
        if (ended && is_dump_row(line)) {
            if (line.size() > long_row) {
                ++check.long_rows;
            }
        } else if (!ended || !is_trace_line(line, names)) {
            if (++check.broken <= 5) {
                constexpr size_t kShown = 100;
                check.first_broken += "\n  line " + std::to_string(check.lines) + " (" +
                                      std::to_string(line.size()) + " bytes" +
                                      (ended ? "" : ", no line end") + "): \"" +
                                      std::string(line.substr(0, kShown)) +
                                      (line.size() > kShown ? "..." : "") + "\"";
                if (line.size() > 2 * kShown) {
                    check.first_broken +=
                        " ... \"" + std::string(line.substr(line.size() - kShown)) + "\"";
                }
            }
        }
        start = ended ? end + 1 : text.size();
    }
    return check;
}

inline std::string describe(const char *file, const FileCheck &check)
{
    return std::string(file) + ": " + std::to_string(check.broken) + " broken of " +
           std::to_string(check.lines) + " lines" + check.first_broken;
}
