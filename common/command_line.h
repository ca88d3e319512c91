// What the command-line programs (res-mgr-decode, res-mgr-sim,
// res-mgr-simctl) say alike: the version, a usage error with its hint, and
// what getopt_long's ':' and '?' mean. Header only.
#pragma once

#include <cstdio>
#include <string>

namespace res_mgr::command_line {

// "PROGRAM 1.1.0" on standard output.
inline void print_version(const char *program, int major, int minor, int patch)
{
    static_cast<void>(std::printf("%s %d.%d.%d\n", program, major, minor, patch));
}

// "PROGRAM: TEXT" and the hint to --help on standard error.
inline void say_usage_error(const char *program, const std::string &text)
{
    static_cast<void>(
        std::fprintf(stderr, "%s: %s\nTry '%s --help'.\n", program, text.c_str(), program));
}

// What getopt_long's answer `code` (':' a missing argument, else an
// unknown option) says of the option as given, `given`.
inline std::string option_problem(int code, const char *given)
{
    return code == ':' ? std::string("option '") + given + "' needs an argument"
                       : std::string("unknown option '") + given + "'";
}

}  // namespace res_mgr::command_line
