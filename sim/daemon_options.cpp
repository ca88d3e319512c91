/*
 * Turns the daemon's command line into a DaemonOptions and its configuration file into a Config,
 * saying on stderr what is wrong with either. parse_options stores each option as it meets it,
 * stops at the first bad one, and leaves what concerns several options to the end, when their
 * order no longer matters. load_config runs after it, on the config_path it found. getopt_long's
 * globals and the static results of getpwnam and getgrnam are used on the way, so parsing belongs
 * in one thread.
 */
#include "daemon_options.h"

#include <fcntl.h>
#include <getopt.h>
#include <grp.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>

#include "command_line.h"
#include "config_text.h"
#include "res_mgr_intf.h"

namespace res_mgr::sim {

namespace {

constexpr const char *kProgram = "res-mgr-sim";
// Ceiling of both timeouts, a day; it fits a uint32_t, so the casts of the parsed numbers lose
// nothing.
constexpr uint64_t kMostSeconds = 86400;

// The defaults and minimums in this text are typed by hand: they have to be changed together with
// the initialisers of DaemonOptions, kMinMemoryBudget and kMinMaxOutput. It is a printf format, so
// a percent sign added to it must be doubled.
void print_help()
{
    static_cast<void>(std::printf(
        "Usage: %s --socket PATH --config FILE [OPTION]...\n"
        "Serves the simulated resource manager on the Unix domain socket PATH to the\n"
        "client processes that connect; they reach it with RES_MGR_SIM_SOCKET=PATH.\n"
        "SIGTERM or SIGINT stops it.\n"
        "\n"
        "Options:\n"
        "  -s, --socket PATH         the socket to listen on; PATH.lock beside it is\n"
        "                            held while the daemon runs\n"
        "  -c, --config FILE         the service's configuration (resources, nodes,\n"
        "                            partitions, faults)\n"
        "  -m, --mode MODE           the socket's mode, octal (default 0600)\n"
        "      --allow-uid USER      serve this user too (name or number; repeatable);\n"
        "                            by default only the daemon's own user is served\n"
        "      --allow-gid GROUP     serve members of this group too (repeatable)\n"
        "      --max-connections N   connections served at once (default: what the\n"
        "                            descriptor limit allows, at most 1024)\n"
        "      --memory-budget SIZE  memory for all connections' unfinished requests\n"
        "                            and unsent output (default 256M, at least 4M)\n"
        "      --max-output SIZE     unsent output one connection may have before it\n"
        "                            is dropped (default an eighth of the budget, at\n"
        "                            least 64K); at half of it, its requests wait\n"
        "      --frame-timeout SECS  time a frame has to arrive whole, beside a second\n"
        "                            per MiB it declares (default 10)\n"
        "      --idle-timeout SECS   close a connection that speaks for no partition\n"
        "                            after SECS without traffic (default 60; 0: never)\n"
        "  -r, --record FILE         write every message to FILE as pcapng (replaced,\n"
        "                            mode 0600), including sends refused unread\n"
        "      --replay TRACE        answer with the replies a trace file of the\n"
        "                            library holds, as the replay statement does\n"
        "  -v, --verbose             log every connection and request\n"
        "  -h, --help                print this help\n"
        "      --version             print the version\n"
        "\n"
        "SIZE is a number of bytes, or of K, M or G (1024-fold) with that suffix.\n"
        "\n"
        "Exit status:\n"
        "  0  stopped by a signal, or help or version printed\n"
        "  1  could not serve (the socket's path in use, a failed system call)\n"
        "  2  usage or configuration error\n",
        kProgram));
}

// Returns the status as well as printing, so that a caller can report and leave in one statement.
int usage_error(const std::string &text)
{
    command_line::say_usage_error(kProgram, text);
    return kExitUsage;
}

// A suffix becomes a shift: "64K" gives shift 10 and digits "64", so the value is 64 << 10 =
// 65536. On failure value keeps what it held.
bool parse_size(const std::string &text, size_t &value)
{
    // back() on an empty string is undefined, so this comes before the switch.
    if (text.empty()) {
        return false;
    }
    unsigned shift = 0;
    std::string digits = text;
    switch (text.back()) {
        case 'K':
        case 'k':
            shift = 10;
            break;
        case 'M':
        case 'm':
            shift = 20;
            break;
        case 'G':
        case 'g':
            shift = 30;
            break;
        default:
            break;
    }
    if (shift != 0) {
        digits.pop_back();
    }
    uint64_t v = 0;
    // The limit is shifted down by as much as the number is shifted up afterwards, so that shift
    // cannot overflow. With a 64-bit size_t the largest G size is 17179869183G.
    if (!parse_unsigned(digits.c_str(), SIZE_MAX >> shift, v)) {
        return false;
    }
    value = static_cast<size_t>(v << shift);
    return true;
}

// A number is tried first and needs no account behind it; a user name made of digits is therefore
// taken as an id.
bool parse_uid(const char *text, uid_t &uid)
{
    uint64_t v = 0;
    // The highest 32-bit value is left out because it equals (uid_t)-1, which system calls such as
    // chown take to mean no id at all.
    if (parse_unsigned(text, UINT32_MAX - 1, v)) {
        uid = static_cast<uid_t>(v);
        return true;
    }
    const passwd *user = ::getpwnam(text);
    // getpwnam returns null both for an unknown name and for a failed lookup; the caller reports
    // the two alike.
    if (user == nullptr) {
        return false;
    }
    // The entry lies in static storage that the next lookup may overwrite, so the id is copied out
    // at once.
    uid = user->pw_uid;
    return true;
}

// Works as parse_uid does, with the group database for names, and keeps (gid_t)-1 out for the same
// reason.
bool parse_gid(const char *text, gid_t &gid)
{
    uint64_t v = 0;
    if (parse_unsigned(text, UINT32_MAX - 1, v)) {
        gid = static_cast<gid_t>(v);
        return true;
    }
    const group *found = ::getgrnam(text);
    if (found == nullptr) {
        return false;
    }
    gid = found->gr_gid;
    return true;
}

}  // namespace

// A repeated option overwrites its earlier value, except --allow-uid and --allow-gid, which add to
// their lists. On any result but -1 the options may be partly filled and are not to be used.
int parse_options(int argc, char **argv, DaemonOptions &options)
{
    // Long options without a letter start at 256, above every character code, so they cannot be
    // mistaken for a short option's letter.
    enum : int {
        kAllowUid = 256,
        kAllowGid,
        kMaxConnections,
        kMemoryBudget,
        kMaxOutput,
        kFrameTimeout,
        kIdleTimeout,
        kVersion,
        kReplay,
    };
    const option long_options[] = {
        {"socket", required_argument, nullptr, 's'},
        {"config", required_argument, nullptr, 'c'},
        {"mode", required_argument, nullptr, 'm'},
        {"allow-uid", required_argument, nullptr, kAllowUid},
        {"allow-gid", required_argument, nullptr, kAllowGid},
        {"max-connections", required_argument, nullptr, kMaxConnections},
        {"memory-budget", required_argument, nullptr, kMemoryBudget},
        {"max-output", required_argument, nullptr, kMaxOutput},
        {"frame-timeout", required_argument, nullptr, kFrameTimeout},
        {"idle-timeout", required_argument, nullptr, kIdleTimeout},
        {"record", required_argument, nullptr, 'r'},
        {"replay", required_argument, nullptr, kReplay},
        {"verbose", no_argument, nullptr, 'v'},
        {"help", no_argument, nullptr, 'h'},
        {"version", no_argument, nullptr, kVersion},
        {nullptr, 0, nullptr, 0},
    };
    // Stops getopt_long from printing messages of its own; usage_error words them instead.
    opterr = 0;
    while (true) {
        // The leading colon makes a missing argument come back as ':' instead of '?', so the two
        // mistakes can be told apart.
        const int option = getopt_long(argc, argv, ":s:c:m:r:vh", long_options, nullptr);
        if (option == -1) {
            break;
        }
        // optarg is null for options without an argument, and a std::string must not be built from
        // null.
        const std::string value = optarg != nullptr ? optarg : "";
        uint64_t number = 0;
        switch (option) {
            case 's':
                options.socket_path = value;
                break;
            case 'c':
                options.config_path = value;
                break;
            case 'm':
                // Read in base 8: "600" gives 0600, which is 384 in decimal. The limit keeps out
                // the set-id and sticky bits.
                if (!parse_unsigned(value.c_str(), 0777, number, 8)) {
                    return usage_error("--mode: expected an octal mode up to 0777, not '" + value +
                                       "'");
                }
                options.mode = static_cast<mode_t>(number);
                break;
            // The braces are needed: without them later case labels would jump past the
            // initialisation of uid, which does not compile.
            case kAllowUid: {
                uid_t uid = 0;
                if (!parse_uid(value.c_str(), uid)) {
                    return usage_error("--allow-uid: no such user '" + value + "'");
                }
                options.allow_uids.push_back(uid);
                break;
            }
            case kAllowGid: {
                gid_t gid = 0;
                if (!parse_gid(value.c_str(), gid)) {
                    return usage_error("--allow-gid: no such group '" + value + "'");
                }
                options.allow_gids.push_back(gid);
                break;
            }
            case kMaxConnections:
                // Zero is refused because in max_connections it stands for the descriptor limit's
                // choice.
                if (!parse_unsigned(value.c_str(), 1u << 20, number) || number == 0) {
                    return usage_error("--max-connections: expected 1 to 1048576, not '" + value +
                                       "'");
                }
                options.max_connections = static_cast<uint32_t>(number);
                break;
            case kMemoryBudget:
                // parse_size writes straight into the options, so the minimum is tested on the
                // stored value, and only once parsing has succeeded.
                if (!parse_size(value, options.memory_budget) ||
                    options.memory_budget < kMinMemoryBudget) {
                    return usage_error("--memory-budget: expected a size of at least 4M, not '" +
                                       value + "'");
                }
                break;
            case kMaxOutput:
                // The minimum also keeps a given value from being 0, which after the loop means
                // that none was given.
                if (!parse_size(value, options.max_output) || options.max_output < kMinMaxOutput) {
                    return usage_error("--max-output: expected a size of at least 64K, not '" +
                                       value + "'");
                }
                break;
            case kFrameTimeout:
                if (!parse_unsigned(value.c_str(), kMostSeconds, number) || number == 0) {
                    return usage_error("--frame-timeout: expected 1 to " +
                                       std::to_string(kMostSeconds) + " seconds, not '" + value +
                                       "'");
                }
                options.frame_timeout_s = static_cast<uint32_t>(number);
                break;
            case kIdleTimeout:
                // Unlike the frame timeout, 0 is accepted here: it turns the idle timeout off.
                if (!parse_unsigned(value.c_str(), kMostSeconds, number)) {
                    return usage_error("--idle-timeout: expected 0 to " +
                                       std::to_string(kMostSeconds) + " seconds, not '" + value +
                                       "'");
                }
                options.idle_timeout_s = static_cast<uint32_t>(number);
                break;
            case 'r':
                // An empty record_path means no capture, so an empty name would silently record
                // nothing.
                if (value.empty()) {
                    return usage_error("--record: expected a file");
                }
                options.record_path = value;
                break;
            case kReplay:
                // Likewise, an empty replay_path would quietly leave the model's own replies in
                // use.
                if (value.empty()) {
                    return usage_error("--replay: expected a trace file");
                }
                options.replay_path = value;
                break;
            case 'v':
                options.verbose = true;
                break;
            // Leaves at once, so help is printed even without the required options; a bad option
            // before it is still reported first.
            case 'h':
                print_help();
                return kExitOk;
            case kVersion:
                command_line::print_version(kProgram, RES_MGR_INTF_VERSION_MAJOR,
                                            RES_MGR_INTF_VERSION_MINOR, RES_MGR_INTF_VERSION_PATCH);
                return kExitOk;
            default:
                return usage_error(command_line::option_problem(option, argv[optind - 1]));
        }
    }
    if (optind < argc) {
        return usage_error(std::string("unexpected argument '") + argv[optind] + "'");
    }
    // Tests for emptiness, so an option given as an empty string counts as missing too.
    if (options.socket_path.empty() || options.config_path.empty()) {
        return usage_error("--socket and --config are required");
    }
    // Waits until the loop is done because --memory-budget may follow --max-output. The default
    // budget of 256M gives 32M, and the smallest, 4M, gives 512K.
    if (options.max_output == 0) {
        options.max_output = std::max(options.memory_budget / 8, kMinMaxOutput);
    }
    // Equal sizes pass. A budget of 4M with an output of 8M is refused in whichever order they
    // were given.
    if (options.max_output > options.memory_budget) {
        return usage_error("--max-output is larger than --memory-budget");
    }
    // Outside the exit statuses 0 to 2, so it cannot be taken for one.
    return -1;
}

// Collects the whole text before parsing, reading to the end of input and not by the file's size,
// since a pipe has none to go by.
bool load_config(const std::string &path, Config &config)
{
    // Its result is false in every case, so a failure is reported and returned in one statement.
    const auto say = [&path](const std::string &what) {
        static_cast<void>(
            std::fprintf(stderr, "%s: %s: %s\n", kProgram, path.c_str(), what.c_str()));
        return false;
    };
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        return say(std::string("cannot open: ") + std::strerror(errno));
    }
    // A failing fstat is no error here: only a certain directory is refused, otherwise reading is
    // tried.
    struct stat st {};
    // A pipe will do (--config <(...)); a directory opens, but is no file.
    if (::fstat(fd, &st) == 0 && S_ISDIR(st.st_mode)) {
        ::close(fd);
        return say("is a directory, not a configuration file");
    }
    std::string text;
    char chunk[4096];
    while (true) {
        const ssize_t n = ::read(fd, chunk, sizeof chunk);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n < 0) {
            // Kept aside because close may change errno before the message is made.
            const int error = errno;
            ::close(fd);
            return say(std::string("cannot read: ") + std::strerror(error));
        }
        // End of file; on a pipe this comes once every writer has closed its end.
        if (n == 0) {
            break;
        }
        text.append(chunk, static_cast<size_t>(n));
    }
    ::close(fd);
    std::string error;
    if (!parse_config(text, config, error)) {
        return say(error);
    }
    return true;
}

}  // namespace res_mgr::sim
