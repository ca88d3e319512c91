// res-mgr-simctl: administration of a running res-mgr-sim over its socket.
// It sends the command's words as one admin frame and prints the answer;
// the daemon reads and carries them out (sim/admin.h), so this stays thin.
#include <fcntl.h>
#include <getopt.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <string>
#include <vector>

#include "command_line.h"
#include "framing.h"
#include "res_mgr_intf.h"

namespace {

namespace link = res_mgr::sim::link;
namespace command_line = res_mgr::command_line;
using Clock = std::chrono::steady_clock;

constexpr const char *kProgram = "res-mgr-simctl";
constexpr int kExitOk = 0;
// The daemon's refusal and a failure on this side share this status; only the text on standard
// error tells them apart.
constexpr int kExitFailed = 1;  // not done: refused, failed, or no daemon to ask
constexpr int kExitUsage = 2;
// Covers connecting, sending and receiving together, not each of them, because main turns it into
// one deadline.
constexpr uint64_t kDefaultTimeoutMs = 10000;

// The text takes three values in this order: the program's name, the socket variable's name and
// the default timeout. The cast on the last matches %llu, as uint64_t need not be unsigned long
// long.
void print_help()
{
    static_cast<void>(std::printf(
        "Usage: %s [OPTION]... COMMAND [WORD]...\n"
        "Asks the simulated resource manager res-mgr-sim, running on its socket, for\n"
        "its state or to change it, and prints the answer.\n"
        "\n"
        "Options (before or after the command; after -- every word is the command's):\n"
        "  -s, --socket PATH     the daemon's socket (default: $%s)\n"
        "  -j, --json            answers as JSON\n"
        "  -t, --timeout MS      how long to wait for the daemon (default %llu)\n"
        "  -h, --help            print this help\n"
        "      --version         print the version\n"
        "\n"
        "Commands:\n"
        "  state                           resources, partitions present, faults, delays,\n"
        "                                  seed and statistics\n"
        "  holdings [partition Z]          what partitions hold and wait for\n"
        "  journal [from N] [count N]      journal entries from number N on (at most\n"
        "                                  1000 an answer; the last line says where\n"
        "                                  the next answer starts)\n"
        "  stats [opcode N] [partition Z]  counts by opcode and partition, and the\n"
        "                                  daemon's connections, bytes held and drops\n"
        "  fault add WORD... | fault clear a fault as the configuration writes it\n"
        "                                  (fault add opcode 0x4c05 count 1 drop)\n"
        "  delay add WORD... | delay clear a delay likewise (delay add fixed 20)\n"
        "  reset                           every key free, journal and counts empty\n"
        "  snapshot FILE                   the daemon writes its state to FILE\n"
        "  restore FILE                    the daemon replaces its state with FILE's\n"
        "  seed [N]                        the seed of its chance, set to N if given\n"
        "\n"
        "The daemon reads and writes FILE itself, as its own user, and only for\n"
        "processes of that user; a relative FILE is made absolute here, against this\n"
        "program's working directory.\n"
        "\n"
        "Exit status:\n"
        "  0  done (or help or version printed)\n"
        "  1  refused or failed, said on standard error; or no daemon answered\n"
        "  2  usage error (an unknown option or command among them)\n",
        kProgram, link::kSocketVariable, static_cast<unsigned long long>(kDefaultTimeoutMs)));
}

// Gives back the exit status, so main can say the problem and leave in one return statement.
int usage_error(const std::string &text)
{
    command_line::say_usage_error(kProgram, text);
    return kExitUsage;
}

// The same for what went wrong after the command line was accepted. Callers build the text,
// strerror(errno) included, before this runs, so the printing cannot disturb the errno they
// report.
int failed(const std::string &text)
{
    static_cast<void>(std::fprintf(stderr, "%s: %s\n", kProgram, text.c_str()));
    return kExitFailed;
}

using link::milliseconds_until;

// One request and its answer on a connection of its own.
class Exchange {
public:
    // `from`: where the path came from, as the messages say it.
    Exchange(std::string path, std::string from, Clock::time_point deadline)
        : path_(std::move(path)), from_(std::move(from)), deadline_(deadline)
    {
    }
    // fd_ stays -1 until a socket is made, so an Exchange that never connected closes nothing.
    // Each early return from main after the exchange is made relies on this to close the
    // descriptor.
    ~Exchange()
    {
        if (fd_ >= 0) {
            ::close(fd_);
        }
    }
    // A copy would hold the same descriptor and close it a second time.
    Exchange(const Exchange &) = delete;
    Exchange &operator=(const Exchange &) = delete;

    // "" once connected, else why not.
    std::string connect()
    {
        // Still blocking here; it is switched to non-blocking only after the connect.
        fd_ = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (fd_ < 0) {
            return std::string("socket: ") + std::strerror(errno);
        }
        // A connect that waits for room in the daemon's backlog waits no longer.
        if (!link::connect_within(fd_, path_.c_str(), milliseconds_until(deadline_))) {
            if (errno == ENAMETOOLONG) {
                return path_ + ": longer than a socket's path may be";
            }
            // Saved before the text is built, since the string allocations below may change errno.
            const int error = errno;
            std::string text =
                "cannot connect to " + path_ + " (" + from_ + "): " + std::strerror(error);
            // ENOENT means nothing exists at the path, ECONNREFUSED that a socket file is there
            // but nobody listens on it. In both cases starting a daemon helps, so the hint is
            // added; for others, such as a permission error, it would mislead.
            if (error == ENOENT || error == ECONNREFUSED) {
                text += "; no daemon listens there: start one with 'res-mgr-sim --socket " + path_ +
                        " --config FILE'";
            }
            return text;
        }
        // From here send and recv return EAGAIN instead of blocking, and all waiting happens in
        // wait(), which knows the deadline. Left blocking, a silent daemon could hold this program
        // past its timeout.
        static_cast<void>(::fcntl(fd_, F_SETFL, ::fcntl(fd_, F_GETFL) | O_NONBLOCK));
        return "";
    }

    // "" once the socket has taken the whole frame, else why not. Needs a successful connect
    // first. That the frame was taken does not mean the daemon has read it; only receive shows
    // that.
    std::string send(const std::vector<uint8_t> &frame)
    {
        size_t at = 0;
        while (at < frame.size()) {
            // MSG_NOSIGNAL turns a write to a closed connection into EPIPE. Without it SIGPIPE
            // would end the program before it could say anything.
            const ssize_t n = ::send(fd_, frame.data() + at, frame.size() - at, MSG_NOSIGNAL);
            if (n > 0) {
                // The socket may take only part: of 100 bytes with 60 taken, the next round offers
                // the 40 from offset 60.
                at += static_cast<size_t>(n);
                continue;
            }
            if (n < 0 && (errno == EPIPE || errno == ECONNRESET)) {
                return closed();
            }
            // A full socket buffer or an interrupted call is no failure: both go on to wait() and
            // then try again.
            if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR) {
                return "cannot send to " + path_ + ": " + std::strerror(errno);
            }
            if (!wait(POLLOUT)) {
                return "the daemon at " + path_ + " took no request in time";
            }
        }
        return "";
    }

    // The answer's status and text; "" when one came, else why not.
    std::string receive(link::AnswerStatus &status, std::string &text)
    {
        // Collects the bytes across reads, because a stream socket may deliver one answer in
        // several pieces.
        std::vector<uint8_t> in;
        uint8_t chunk[65536];
        while (true) {
            // 0 means the bytes so far do not make a whole frame, so the loop reads on; this is
            // also how the first round, with nothing read yet, passes through. Any other value but
            // kBadFrame is the frame's size.
            const uint32_t frame = link::complete_frame(in.data(), in.size());
            if (frame == link::kBadFrame) {
                return "the daemon at " + path_ + " answered with a broken frame";
            }
            if (frame != 0) {
                // Bytes after the first frame are ignored, as one connection carries one request
                // and one answer.
                return read_answer(in.data(), frame, status, text);
            }
            const ssize_t n = ::recv(fd_, chunk, sizeof chunk, 0);
            if (n > 0) {
                in.insert(in.end(), chunk, chunk + n);
                continue;
            }
            // Closed, reset when it closed with the request unread.
            if (n == 0 || errno == ECONNRESET) {
                return closed();
            }
            // Nothing to read yet, or a signal came: wait and try again. Other errors end the
            // exchange.
            if (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR) {
                return "cannot read from " + path_ + ": " + std::strerror(errno);
            }
            if (!wait(POLLIN)) {
                return "no answer from the daemon at " + path_ + " in time";
            }
        }
    }

private:
    // Used by send and receive alike, since a daemon that drops the connection may be noticed
    // while writing or while reading.
    std::string closed() const
    {
        return "the daemon at " + path_ +
               " closed the connection without an answer (its log says why; is this user one "
               "it serves?)";
    }

    // True when the caller should try its call again: the socket is ready, or a signal broke the
    // poll before the deadline. False when time ran out or poll itself failed; callers report both
    // as a timeout.
    bool wait(short events) const
    {
        // poll also reports a hangup or an error that was not asked for. That counts as ready, and
        // the send or recv that follows finds out what happened.
        pollfd p{fd_, events, 0};
        const int ready = ::poll(&p, 1, milliseconds_until(deadline_));
        return ready > 0 || (ready < 0 && errno == EINTR && Clock::now() < deadline_);
    }

    // Takes one complete frame: the length field, then a body whose first byte is the type, with
    // the answer's text from kAnswerHeadSize to the end. Sets status and text only when it returns
    // "".
    std::string read_answer(const uint8_t *frame, uint32_t size, link::AnswerStatus &status,
                            std::string &text) const
    {
        const uint8_t *body = frame + link::kLengthSize;
        const uint32_t body_size = size - link::kLengthSize;
        if (body[0] != static_cast<uint8_t>(link::Frame::answer) ||
            body_size < link::kAnswerHeadSize) {
            return "the daemon at " + path_ + " sent a frame of type " + std::to_string(body[0]) +
                   ", not an answer";
        }
        // The number is not compared with the known statuses; main treats whatever is not done as
        // a failure.
        status = static_cast<link::AnswerStatus>(link::FieldReader(body).u32());
        // Copied by length, not up to a zero byte; an answer that is only a head gives an empty
        // text.
        text.assign(reinterpret_cast<const char *>(body + link::kAnswerHeadSize),
                    body_size - link::kAnswerHeadSize);
        return "";
    }

    std::string path_;
    std::string from_;
    // A point in time rather than a duration, so each step gets what the earlier ones left: with
    // 10000 ms, a connect that took 3000 leaves 7000 for sending and receiving.
    Clock::time_point deadline_;
    int fd_ = -1;
};

// Accepts a whole decimal number from 1 to 86400000, which is 24 hours. On failure ms keeps its
// value.
bool parse_timeout(const char *text, uint64_t &ms)
{
    char *end = nullptr;
    // strtoull sets errno on overflow but does not clear it on success, so an old error would look
    // like a new one.
    errno = 0;
    const unsigned long long value = std::strtoull(text, &end, 10);
    // end == text catches an empty word, and *end a tail as in "50ms". The minus needs its own
    // test because strtoull accepts it and wraps: with 64 bits, "-18446744073709551615" would come
    // out as 1.
    if (errno != 0 || end == text || *end != '\0' || text[0] == '-' || value == 0 ||
        value > 86400000ull) {
        return false;
    }
    ms = value;
    return true;
}

// The daemon's commands: another word is a usage error, said here.
bool known_command(const std::string &word)
{
    // A command added to the daemon must be added here too, or it is refused before anything is
    // sent. Only the command itself is checked; its further words are left to the daemon.
    static const char *const kCommands[] = {"state", "holdings", "journal",  "stats",   "fault",
                                            "delay", "reset",    "snapshot", "restore", "seed"};
    return std::any_of(std::begin(kCommands), std::end(kCommands),
                       [&word](const char *c) { return word == c; });
}

}  // namespace

// Everything that can be judged locally, from options to the frame's length, is settled before a
// connection is opened, so a usage error needs no running daemon. Then connect, send and receive
// run in that order, each only if the one before reported no problem.
int main(int argc, char **argv)
{
    // Above any character's value, so the option without a short letter cannot be mistaken for one
    // that has it.
    enum : int { kVersion = 256 };
    const option long_options[] = {
        {"socket", required_argument, nullptr, 's'},  {"json", no_argument, nullptr, 'j'},
        {"timeout", required_argument, nullptr, 't'}, {"help", no_argument, nullptr, 'h'},
        {"version", no_argument, nullptr, kVersion},  {nullptr, 0, nullptr, 0},
    };
    std::string socket_path;
    bool json = false;
    uint64_t timeout_ms = kDefaultTimeoutMs;
    // Silences getopt's own messages; problems are reported through usage_error instead. The
    // leading colon in the short options makes a missing argument come back as ':' and not as '?'.
    opterr = 0;
    while (true) {
        // Options anywhere, as the words are permuted to the end; "--" ends them.
        const int option = getopt_long(argc, argv, ":s:jt:h", long_options, nullptr);
        if (option == -1) {
            break;
        }
        switch (option) {
            case 's':
                socket_path = optarg;
                break;
            case 'j':
                json = true;
                break;
            case 't':
                if (!parse_timeout(optarg, timeout_ms)) {
                    return usage_error(std::string("--timeout: expected 1 to 86400000 ms, not '") +
                                       optarg + "'");
                }
                break;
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
    // getopt_long has moved the options to the front by now, so the command and its words are all
    // that is left from optind on.
    std::vector<std::string> words(argv + optind, argv + argc);
    if (words.empty()) {
        return usage_error("expected a command");
    }
    if (!known_command(words[0])) {
        return usage_error("unknown command '" + words[0] + "'");
    }
    std::string from = "--socket";
    // An empty --socket counts as none given and falls back to the environment, where a variable
    // set to nothing counts as unset.
    if (socket_path.empty()) {
        const char *from_environment = std::getenv(link::kSocketVariable);
        if (from_environment == nullptr || from_environment[0] == '\0') {
            return usage_error(std::string("no socket: give --socket or set ") +
                               link::kSocketVariable);
        }
        socket_path = from_environment;
        from = std::string("$") + link::kSocketVariable;
    }
    // The daemon's working directory is not this one: a file is named whole.
    if ((words[0] == "snapshot" || words[0] == "restore") && words.size() == 2 &&
        !words[1].empty() && words[1][0] != '/') {
        // A longer working directory makes getcwd fail, and the command stops rather than send a
        // cut path.
        std::vector<char> cwd(4096);
        if (::getcwd(cwd.data(), cwd.size()) == nullptr) {
            return failed(std::string("cannot tell the working directory: ") +
                          std::strerror(errno));
        }
        // Run in /tmp, "snapshot a.conf" sends /tmp/a.conf. With no file or with several words the
        // command goes out unchanged.
        words[1] = std::string(cwd.data()) + "/" + words[1];
    }
    std::vector<uint8_t> frame;
    if (!link::admin_frame(json, words, frame)) {
        return usage_error("the command is longer than " + std::to_string(link::kMaxAdminRequest) +
                           " bytes");
    }

    // The clock starts here, so time spent on the command line does not count.
    Exchange exchange(socket_path, from, Clock::now() + std::chrono::milliseconds(timeout_ms));
    std::string problem = exchange.connect();
    if (problem.empty()) {
        problem = exchange.send(frame);
    }
    // Starts as failed, so nothing but a received answer can make it done.
    link::AnswerStatus status = link::AnswerStatus::failed;
    std::string text;
    if (problem.empty()) {
        problem = exchange.receive(status, text);
    }
    if (!problem.empty()) {
        return failed(problem);
    }
    // The text is then the daemon's reason: it goes to standard error and the exit status is 1.
    if (status != link::AnswerStatus::done) {
        return failed(text);
    }
    if (!text.empty() && text.back() != '\n') {
        text += '\n';
    }
    static_cast<void>(std::fwrite(text.data(), 1, text.size(), stdout));
    // Output may sit in the buffer until this flush, so a full disk can show up only here; it must
    // not end in status 0.
    return std::fflush(stdout) == 0 ? kExitOk
                                    : failed(std::string("stdout: ") + std::strerror(errno));
}
