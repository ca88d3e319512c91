// Drops the "L <name>:<line> " that opens each trace line, for a dump
// that is read rather than compared with a trace.
#pragma once

#include <cstdio>
#include <string>
#include <string_view>

namespace res_mgr::decode {

class PrefixFilter {
public:
    // Appends to `out` what remains of `in` once prefixes are dropped; a
    // prefix may be split across calls.
    void feed(std::string_view in, std::string &out);
    // Ends the text: what was held back as a possible prefix is written.
    void finish(std::string &out);

private:
    enum class State { line_start, after_l, name, first_digit, digits, rest };

    void give_up(char c, std::string &out);

    State state_ = State::line_start;
    std::string held_;
};

// A stream whose text goes to `target` through a PrefixFilter; closing it
// writes what was held back and leaves `target` open. Null on failure.
FILE *open_prefix_filter(FILE *target);

}  // namespace res_mgr::decode
