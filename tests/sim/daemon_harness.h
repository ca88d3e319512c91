// Processes around the daemon res-mgr-sim for its tests: the daemon itself,
// started from a configuration text on a socket of its own (through the
// emulator when cross-built), client processes that report what went wrong
// as text, and raw connections that speak the framing directly.
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "framing.h"

namespace daemon_harness {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

inline std::vector<std::string> words(const std::string &text)
{
    std::istringstream in(text);
    std::vector<std::string> out;
    std::string w;
    while (in >> w) {
        out.push_back(w);
    }
    return out;
}

// Whether fd turns readable within `timeout`.
inline bool readable(int fd, std::chrono::milliseconds timeout)
{
    pollfd p{fd, POLLIN, 0};
    return ::poll(&p, 1, static_cast<int>(timeout.count())) == 1;
}

inline std::string read_file(const std::string &path)
{
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// A program of the simulator where the environment names it (run-ptest
// names each), else in the folder RES_MGR_SIM_BIN (ctest gives the build's):
// no folder of the build is compiled in.
inline std::string setting(const char *name, const char *program)
{
    const char *value = std::getenv(name);
    if (value != nullptr) {
        return value;
    }
    const char *folder = std::getenv("RES_MGR_SIM_BIN");
    return folder != nullptr ? std::string(folder) + "/" + program : program;
}
inline std::string emulator()
{
    const char *value = std::getenv("RES_MGR_SIM_EMULATOR");
    return value != nullptr ? value : RES_MGR_SIM_EMULATOR;
}
inline std::string daemon_program()
{
    return setting("RES_MGR_SIM_DAEMON", RES_MGR_SIM_DAEMON);
}

// The command that runs a program of the build: through the emulator when
// cross-built.
inline std::vector<std::string> command(const std::string &program)
{
    std::vector<std::string> argv = words(emulator());
    argv.push_back(program);
    return argv;
}

// Replaces the process with argv; for forked children.
[[noreturn]] inline void exec(std::vector<std::string> argv)
{
    std::vector<char *> args;
    for (std::string &a : argv) {
        args.push_back(a.data());
    }
    args.push_back(nullptr);
    ::execvp(args[0], args.data());
    ::_exit(127);
}

// A program's exit status (-1: killed or timed out) and what it wrote.
struct Ran {
    int status = -1;
    std::string out;
    std::string err;
    pid_t pid = 0;
};

// Runs argv in `dir` (when given), its output read until it exits or
// `timeout` passes.
inline Ran run(const std::vector<std::string> &argv, const std::string &dir = "",
               std::chrono::milliseconds timeout = 60s)
{
    Ran ran;
    int out[2];
    int err[2];
    if (::pipe(out) != 0 || ::pipe(err) != 0) {
        return ran;
    }
    ran.pid = ::fork();
    if (ran.pid == 0) {
        ::dup2(out[1], STDOUT_FILENO);
        ::dup2(err[1], STDERR_FILENO);
        for (int fd : {out[0], out[1], err[0], err[1]}) {
            ::close(fd);
        }
        if (!dir.empty() && ::chdir(dir.c_str()) != 0) {
            ::_exit(126);
        }
        exec(argv);
    }
    ::close(out[1]);
    ::close(err[1]);
    const auto deadline = Clock::now() + timeout;
    pollfd fds[2] = {{out[0], POLLIN, 0}, {err[0], POLLIN, 0}};
    std::string *texts[2] = {&ran.out, &ran.err};
    int open = 2;
    while (open > 0 && Clock::now() < deadline) {
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
        if (::poll(fds, 2, static_cast<int>(left.count()) + 1) <= 0) {
            continue;
        }
        for (int i = 0; i < 2; ++i) {
            if (fds[i].fd < 0 || fds[i].revents == 0) {
                continue;
            }
            char chunk[4096];
            const ssize_t n = ::read(fds[i].fd, chunk, sizeof chunk);
            if (n > 0) {
                texts[i]->append(chunk, static_cast<size_t>(n));
            } else {
                ::close(fds[i].fd);
                fds[i].fd = -1;
                --open;
            }
        }
    }
    for (const pollfd &p : fds) {
        if (p.fd >= 0) {
            ::close(p.fd);
        }
    }
    if (open > 0) {
        ::kill(ran.pid, SIGKILL);
    }
    int status = 0;
    ::waitpid(ran.pid, &status, 0);
    ran.status = open == 0 && WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return ran;
}

// The arguments that run what follows as user and group 65534, no other group.
inline std::vector<std::string> as_nobody()
{
    return {"setpriv", "--reuid", "65534", "--regid", "65534", "--clear-groups"};
}

// How the daemon is started, beside its socket and configuration.
struct Launch {
    std::vector<std::string> args;
    mode_t umask = 022;
    rlim_t max_files = 0;  // RLIMIT_NOFILE; 0: as inherited
    std::string dir;       // the socket's directory; "" for a new one
};

inline Launch launch_with(std::vector<std::string> args)
{
    Launch launch;
    launch.args = std::move(args);
    return launch;
}

// The daemon, started from a configuration text; ready() waits for it to
// say it listens. Stopped by stop() or, failing that, killed at the end.
class Daemon {
public:
    explicit Daemon(const std::string &config, const Launch &launch = {})
    {
        if (launch.dir.empty()) {
            char dir[] = "/tmp/res-mgr-sim-test-XXXXXX";
            dir_ = ::mkdtemp(dir);
            own_dir_ = true;
        } else {
            dir_ = launch.dir;
        }
        static int started = 0;
        const std::string tag = std::to_string(::getpid()) + "." + std::to_string(++started);
        socket_ = dir_ + "/socket";
        config_ = dir_ + "/sim." + tag + ".conf";
        log_ = dir_ + "/daemon." + tag + ".log";
        std::ofstream(config_) << config;
        int out[2];
        if (::pipe(out) != 0) {
            return;
        }
        std::vector<std::string> argv = command(daemon_program());
        for (const std::string &arg :
             {std::string("--socket"), socket_, std::string("--config"), config_}) {
            argv.push_back(arg);
        }
        argv.insert(argv.end(), launch.args.begin(), launch.args.end());
        pid_ = ::fork();
        if (pid_ == 0) {
            ::dup2(out[1], STDOUT_FILENO);
            const int err = ::open(log_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
            ::dup2(err, STDERR_FILENO);
            ::close(out[0]);
            ::close(out[1]);
            ::umask(launch.umask);
            if (launch.max_files != 0) {
                const rlimit files{launch.max_files, launch.max_files};
                ::setrlimit(RLIMIT_NOFILE, &files);
            }
            exec(argv);
        }
        ::close(out[1]);
        out_ = out[0];
        ::setenv("RES_MGR_SIM_SOCKET", socket_.c_str(), 1);
    }
    ~Daemon()
    {
        if (out_ >= 0) {
            ::close(out_);
        }
        if (pid_ > 0) {
            ::kill(pid_, SIGCONT);
            ::kill(pid_, SIGKILL);
            ::waitpid(pid_, nullptr, 0);
        }
        ::unsetenv("RES_MGR_SIM_SOCKET");
        ::unlink(config_.c_str());
        ::unlink(log_.c_str());
        if (own_dir_) {
            ::unlink(socket_.c_str());
            ::unlink((socket_ + ".lock").c_str());
            ::rmdir(dir_.c_str());
        }
    }
    Daemon(const Daemon &) = delete;
    Daemon &operator=(const Daemon &) = delete;

    // Whether it said it listens (waited for the first time).
    bool ready()
    {
        if (out_ >= 0) {
            std::string said;
            char c = 0;
            while (readable(out_, 60s) && ::read(out_, &c, 1) == 1 && c != '\n') {
                said += c;
            }
            ::close(out_);
            out_ = -1;
            ready_ = said == "res-mgr-sim: listening on " + socket_;
        }
        return ready_;
    }
    // Whether its log comes to hold `text` within `timeout`.
    bool logs(const std::string &text, std::chrono::milliseconds timeout = 20s) const
    {
        const auto deadline = Clock::now() + timeout;
        while (log().find(text) == std::string::npos) {
            if (Clock::now() > deadline) {
                return false;
            }
            ::usleep(10000);
        }
        return true;
    }
    const std::string &socket() const { return socket_; }
    const std::string &dir() const { return dir_; }
    pid_t pid() const { return pid_; }
    // What it has written on standard error so far.
    std::string log() const { return read_file(log_); }
    bool socket_exists() const
    {
        struct stat st {};
        return ::lstat(socket_.c_str(), &st) == 0;
    }
    void pause() const { ::kill(pid_, SIGSTOP); }
    void resume() const { ::kill(pid_, SIGCONT); }

    // Sends SIGTERM (unless it is to exit by itself); its exit status, or
    // -1 when it did not exit in time.
    int stop(bool signal = true, std::chrono::milliseconds timeout = 60s)
    {
        if (signal) {
            ::kill(pid_, SIGTERM);
        }
        const auto deadline = Clock::now() + timeout;
        int status = 0;
        while (::waitpid(pid_, &status, WNOHANG) == 0) {
            if (Clock::now() > deadline) {
                return -1;
            }
            ::usleep(10000);
        }
        pid_ = 0;
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }

    // A figure of /proc/PID/status in bytes ("VmRSS", "VmHWM").
    size_t memory(const std::string &field) const
    {
        std::istringstream in(read_file("/proc/" + std::to_string(pid_) + "/status"));
        std::string line;
        while (std::getline(in, line)) {
            if (line.rfind(field + ":", 0) == 0) {
                return static_cast<size_t>(std::stoull(line.substr(field.size() + 1)) * 1024);
            }
        }
        return 0;
    }
    // User and system time it has used, in seconds.
    double cpu_seconds() const
    {
        const std::string stat = read_file("/proc/" + std::to_string(pid_) + "/stat");
        // The fields after the command's closing parenthesis; utime and stime are 14 and 15.
        const std::vector<std::string> fields = words(stat.substr(stat.rfind(')') + 1));
        if (fields.size() < 13) {
            return -1;
        }
        const double ticks = static_cast<double>(::sysconf(_SC_CLK_TCK));
        return (std::stod(fields[11]) + std::stod(fields[12])) / ticks;
    }

private:
    std::string dir_, socket_, config_, log_;
    bool own_dir_ = false;
    pid_t pid_ = 0;
    int out_ = -1;
    bool ready_ = false;
};

// A client process running `body`, which may tell the test it has got
// somewhere by writing to the descriptor it is given.
class Client {
public:
    explicit Client(const std::function<std::string(int ready)> &body)
    {
        int report[2];
        int ready[2];
        if (::pipe(report) != 0 || ::pipe(ready) != 0) {
            return;
        }
        pid_ = ::fork();
        if (pid_ == 0) {
            ::close(report[0]);
            ::close(ready[0]);
            const std::string text = body(ready[1]);
            const ssize_t written = ::write(report[1], text.data(), text.size());
            ::_exit(written == static_cast<ssize_t>(text.size()) ? 0 : 1);
        }
        ::close(report[1]);
        ::close(ready[1]);
        report_ = report[0];
        ready_ = ready[0];
    }
    ~Client()
    {
        if (pid_ > 0) {
            ::kill(pid_, SIGKILL);
            ::waitpid(pid_, nullptr, 0);
        }
        ::close(report_);
        ::close(ready_);
    }
    Client(const Client &) = delete;
    Client &operator=(const Client &) = delete;

    static void signal_ready(int fd)
    {
        const char byte = 1;
        static_cast<void>(::write(fd, &byte, 1));
    }

    bool wait_ready(std::chrono::milliseconds timeout = 30s) const
    {
        char byte = 0;
        return readable(ready_, timeout) && ::read(ready_, &byte, 1) == 1;
    }
    // A number the client wrote where it tells it is ready; 0 if none came.
    uint64_t read_value(std::chrono::milliseconds timeout = 30s) const
    {
        uint64_t value = 0;
        return readable(ready_, timeout) && ::read(ready_, &value, sizeof value) == sizeof value
                   ? value
                   : 0;
    }

    // What the client reported; "" when all went as it expected.
    std::string join(std::chrono::milliseconds timeout = 60s)
    {
        std::string text;
        const auto deadline = Clock::now() + timeout;
        char chunk[512];
        while (true) {
            const auto left =
                std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
            if (left.count() <= 0 || !readable(report_, left)) {
                return text + "(timed out)";
            }
            const ssize_t n = ::read(report_, chunk, sizeof chunk);
            if (n <= 0) {
                break;
            }
            text.append(chunk, static_cast<size_t>(n));
        }
        int status = 0;
        ::waitpid(pid_, &status, 0);
        pid_ = 0;
        if (WIFSIGNALED(status)) {
            text += "(killed by signal " + std::to_string(WTERMSIG(status)) + ")";
        }
        return text;
    }

private:
    pid_t pid_ = 0;
    int report_ = -1;
    int ready_ = -1;
};

// What a client process found wrong, one line each.
class Report {
public:
    void expect(bool ok, const std::string &what)
    {
        if (!ok) {
            text_ += what + "\n";
        }
    }
    const std::string &text() const { return text_; }

private:
    std::string text_;
};

inline std::string list(const std::vector<uint32_t> &values)
{
    std::string out = "{";
    for (uint32_t v : values) {
        out += out.size() > 1 ? " " : "";
        out += std::to_string(v);
    }
    return out + "}";
}

inline int raw_connect(const std::string &path)
{
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strncpy(address.sun_path, path.c_str(), sizeof address.sun_path - 1);
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd >= 0 &&
        ::connect(fd, reinterpret_cast<const sockaddr *>(&address), sizeof address) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

// Whether the daemon closes fd after it was sent `bytes`.
inline bool closed_after(int fd, const std::vector<uint8_t> &bytes)
{
    if (::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL) !=
        static_cast<ssize_t>(bytes.size())) {
        return false;
    }
    char byte = 0;
    return readable(fd, 10s) && ::recv(fd, &byte, 1, 0) == 0;
}

// A send frame of the link without a deadline, as a client that pipelines
// its requests writes it.
inline std::vector<uint8_t> raw_send(uint32_t ctxt, uint32_t opcode,
                                     const std::vector<uint8_t> &request)
{
    res_mgr::sim::link::SendHead head;
    head.ctxt = ctxt;
    head.opcode = opcode;
    return res_mgr::sim::link::send_frame(head, request.data(), request.size());
}

// Counts the acknowledgements in a stream of frames read in pieces.
class AckCounter {
public:
    void feed(const uint8_t *data, size_t size)
    {
        buffer_.insert(buffer_.end(), data, data + size);
        size_t at = 0;
        while (true) {
            const uint32_t frame =
                res_mgr::sim::link::complete_frame(buffer_.data() + at, buffer_.size() - at);
            if (frame == 0 || frame == res_mgr::sim::link::kBadFrame) {
                broken_ = broken_ || frame != 0;
                break;
            }
            const uint8_t type = buffer_[at + res_mgr::sim::link::kLengthSize];
            acks_ += type == static_cast<uint8_t>(res_mgr::sim::link::Frame::ack) ? 1 : 0;
            deliveries_ += type == static_cast<uint8_t>(res_mgr::sim::link::Frame::deliver) ? 1 : 0;
            at += frame;
        }
        buffer_.erase(buffer_.begin(), buffer_.begin() + static_cast<std::ptrdiff_t>(at));
    }
    uint64_t acks() const { return acks_; }
    uint64_t deliveries() const { return deliveries_; }
    bool broken() const { return broken_; }

private:
    std::vector<uint8_t> buffer_;
    uint64_t acks_ = 0;
    uint64_t deliveries_ = 0;
    bool broken_ = false;
};

// Whether the daemon's resident size shows what it holds: not under a
// sanitizer, whose allocator keeps freed blocks in quarantine, nor under
// an emulator, whose translated code grows with the paths run.
inline bool resident_size_is_telling()
{
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    return false;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
    return false;
#endif
#endif
    return emulator().empty();
}

// The most the daemon says it held for connections ("at most N of M
// bytes held" when it stopped), or SIZE_MAX.
inline size_t held_at_most(const std::string &log)
{
    const std::string marker = "at most ";
    const size_t at = log.rfind(marker);
    return at == std::string::npos
               ? SIZE_MAX
               : static_cast<size_t>(std::stoull(log.substr(at + marker.size())));
}

// The value at `fraction` (0..1) of sorted samples.
inline double percentile(std::vector<double> samples, double fraction)
{
    if (samples.empty()) {
        return 0;
    }
    std::sort(samples.begin(), samples.end());
    const auto at = static_cast<size_t>(fraction * static_cast<double>(samples.size() - 1) + 0.5);
    return samples[std::min(at, samples.size() - 1)];
}

}  // namespace daemon_harness
