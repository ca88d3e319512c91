// Points the library's trace stream at a temporary file for one test and
// hands back what was written, with source line numbers masked.
#pragma once

#include <cstdio>
#include <regex>
#include <string>

#include "res_mgr_intf.h"

class TraceCapture {
public:
    TraceCapture() : saved_(libres_mgr_dbg_log_file), file_(std::tmpfile())
    {
        libres_mgr_dbg_log_file = file_;
    }
    ~TraceCapture()
    {
        libres_mgr_dbg_log_file = saved_;
        std::fclose(file_);
    }
    TraceCapture(const TraceCapture &) = delete;
    TraceCapture &operator=(const TraceCapture &) = delete;

    // Everything written so far, as it stands in the stream.
    std::string raw() const
    {
        std::fflush(file_);
        const long end = std::ftell(file_);
        std::string text(static_cast<size_t>(end), '\0');
        std::rewind(file_);
        const size_t got = std::fread(text.data(), 1, text.size(), file_);
        text.resize(got);
        std::fseek(file_, 0, SEEK_END);
        return text;
    }

    // The same with "L name:123" turned into "L name:#".
    std::string masked() const
    {
        static const std::regex line_number("(^|\n)L ([^:\n]+):[0-9]+");
        return std::regex_replace(raw(), line_number, "$1L $2:#");
    }

    FILE *stream() const { return file_; }

private:
    FILE *saved_;
    FILE *file_;
};

// Silences the trace stream for one test.
class TraceOff {
public:
    TraceOff() : saved_(libres_mgr_dbg_log_file) { libres_mgr_dbg_log_file = nullptr; }
    ~TraceOff() { libres_mgr_dbg_log_file = saved_; }
    TraceOff(const TraceOff &) = delete;
    TraceOff &operator=(const TraceOff &) = delete;

private:
    FILE *saved_;
};

// "L name:# enter\n" and friends, for building expected traces.
inline std::string trace_line(const std::string &name, const std::string &rest)
{
    return "L " + name + ":# " + rest + "\n";
}
