// res-mgr-sim: the simulated service as a daemon on a Unix domain socket,
// serving every client process that connects (see platform/host/host_link.h
// for the frames). One thread: requests are handled one at a time, in the
// order they arrive, as the device's service does.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "config_text.h"
#include "host_link.h"
#include "service.h"

// A line on standard error; nothing is to be done when it cannot be written.
#define RES_MGR_SIM_LOG(...) static_cast<void>(std::fprintf(stderr, __VA_ARGS__))

namespace {

namespace link = res_mgr_host::link;
using Clock = std::chrono::steady_clock;

// A client that reads nothing while this much waits for it is dropped.
constexpr size_t kMaxPendingOutput = 64u << 20;

volatile sig_atomic_t g_stop = 0;
int g_wake_fd = -1;

extern "C" void on_stop_signal(int /*signal*/)
{
    g_stop = 1;
    const char byte = 0;
    // Nothing to do if the pipe is full: the loop wakes up already.
    if (::write(g_wake_fd, &byte, 1) < 0) {
        return;
    }
}

struct Connection {
    int fd;
    std::vector<uint8_t> in;
    std::vector<uint8_t> out;
    size_t out_at = 0;
    std::vector<zel_id_t> partitions;  // announced by hello or send frames
    bool closing = false;
};

struct Delayed {
    Clock::time_point due;
    uint64_t order;
    uint64_t connection;
    std::vector<uint8_t> frame;
};

struct Totals {
    uint64_t connections = 0;
    uint64_t protocol_errors = 0;
};

std::vector<uint8_t> deliver_frame(uint32_t opcode, const std::vector<uint8_t> &bytes)
{
    std::vector<uint8_t> frame;
    frame.reserve(link::kLengthSize + link::kDeliverHeadSize + bytes.size());
    link::begin_frame(frame, link::Frame::deliver,
                      link::kDeliverHeadSize + static_cast<uint32_t>(bytes.size()));
    link::put32(frame, opcode);
    frame.insert(frame.end(), bytes.begin(), bytes.end());
    return frame;
}

class Daemon {
public:
    Daemon(const res_mgr::sim::Config &config, std::string path, bool verbose)
        : service_(config), path_(std::move(path)), verbose_(verbose)
    {
    }
    int run();

private:
    bool listen_on_socket();
    void accept_clients();
    void read_from(uint64_t id, Connection &c);
    void take_frames(uint64_t id, Connection &c);
    void handle_send(uint64_t id, Connection &c, const uint8_t *body, uint32_t size);
    void queue_output(Connection &c, const std::vector<uint8_t> &frame);
    void flush(Connection &c);
    void fire_delayed();
    int poll_timeout() const;
    void register_partition(Connection &c, zel_id_t zel_id);

    res_mgr::sim::Service service_;
    std::string path_;
    bool verbose_;
    int listen_fd_ = -1;
    std::map<uint64_t, Connection> connections_;
    std::vector<Delayed> delayed_;
    uint64_t next_id_ = 1;
    uint64_t next_order_ = 0;
    Totals totals_;
};

bool Daemon::listen_on_socket()
{
    sockaddr_un address{};
    if (path_.size() >= sizeof address.sun_path) {
        RES_MGR_SIM_LOG("res-mgr-sim: socket path too long: %s\n", path_.c_str());
        return false;
    }
    address.sun_family = AF_UNIX;
    std::memcpy(address.sun_path, path_.c_str(), path_.size() + 1);
    const auto *addr = reinterpret_cast<const sockaddr *>(&address);

    // A socket left by a daemon that died is taken over; a live one is not.
    struct stat existing {};
    if (::lstat(path_.c_str(), &existing) == 0) {
        const int probe = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        const bool alive = probe >= 0 && ::connect(probe, addr, sizeof address) == 0;
        if (probe >= 0) {
            ::close(probe);
        }
        if (alive || !S_ISSOCK(existing.st_mode)) {
            RES_MGR_SIM_LOG("res-mgr-sim: %s is in use\n", path_.c_str());
            return false;
        }
        ::unlink(path_.c_str());
    }
    listen_fd_ = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (listen_fd_ < 0 || ::bind(listen_fd_, addr, sizeof address) != 0 ||
        ::listen(listen_fd_, 128) != 0) {
        RES_MGR_SIM_LOG("res-mgr-sim: cannot listen on %s: %s\n", path_.c_str(),
                        std::strerror(errno));
        return false;
    }
    return true;
}

void Daemon::accept_clients()
{
    while (true) {
        const int fd = ::accept4(listen_fd_, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
        if (fd < 0) {
            return;  // EAGAIN, or a client that gave up while queued
        }
        ++totals_.connections;
        connections_.emplace(next_id_++, Connection{fd, {}, {}, 0, {}, false});
    }
}

void Daemon::register_partition(Connection &c, zel_id_t zel_id)
{
    if (std::find(c.partitions.begin(), c.partitions.end(), zel_id) == c.partitions.end()) {
        c.partitions.push_back(zel_id);
    }
}

void Daemon::read_from(uint64_t id, Connection &c)
{
    uint8_t chunk[65536];
    while (!c.closing) {
        const ssize_t n = ::recv(c.fd, chunk, sizeof chunk, 0);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            break;
        }
        if (n <= 0) {
            // Gone, perhaps in the middle of a frame: what it sent in part is dropped.
            c.closing = true;
            break;
        }
        c.in.insert(c.in.end(), chunk, chunk + n);
        take_frames(id, c);
    }
}

void Daemon::take_frames(uint64_t id, Connection &c)
{
    size_t at = 0;
    while (!c.closing) {
        const uint32_t frame = link::complete_frame(c.in.data() + at, c.in.size() - at);
        if (frame == 0) {
            break;
        }
        const uint8_t *body = c.in.data() + at + link::kLengthSize;
        const uint32_t size = frame == UINT32_MAX ? 0 : frame - link::kLengthSize;
        const auto type = frame == UINT32_MAX ? link::Frame{} : static_cast<link::Frame>(body[0]);
        if (type == link::Frame::hello && size == link::kHelloSize) {
            register_partition(c, static_cast<zel_id_t>(link::get32(body + 1) & 0xffffu));
        } else if (type == link::Frame::send && size >= link::kSendHeadSize) {
            handle_send(id, c, body, size);
        } else {
            // Not a frame of the link: the stream cannot be trusted any further.
            ++totals_.protocol_errors;
            c.closing = true;
            break;
        }
        at += frame;
    }
    c.in.erase(c.in.begin(), c.in.begin() + static_cast<std::ptrdiff_t>(at));
}

void Daemon::handle_send(uint64_t id, Connection &c, const uint8_t *body, uint32_t size)
{
    const uint32_t ctxt = link::get32(body + 1);
    const uint32_t opcode = link::get32(body + 5);
    const uint8_t *request = body + link::kSendHeadSize;
    const uint32_t length = size - link::kSendHeadSize;
    register_partition(c, static_cast<zel_id_t>(ctxt & 0xffffu));

    std::vector<res_mgr::sim::Delivery> out;
    const quorin_t status = service_.handle(opcode, request, length, ctxt, out);
    if (verbose_) {
        RES_MGR_SIM_LOG(
            "res-mgr-sim: client %llu ctxt 0x%08x opcode 0x%04x, %u bytes: transport "
            "0x%08x, %zu deliveries\n",
            static_cast<unsigned long long>(id), ctxt, opcode, length, status, out.size());
    }
    for (const res_mgr::sim::Delivery &d : out) {
        std::vector<uint8_t> frame = deliver_frame(d.opcode, d.bytes);
        if (d.reply && d.delay_ms != 0) {
            delayed_.push_back({Clock::now() + std::chrono::milliseconds(d.delay_ms), next_order_++,
                                id, std::move(frame)});
        } else if (d.reply) {
            queue_output(c, frame);
        } else {
            // A notification reaches every process of the partition told.
            for (auto &[other_id, other] : connections_) {
                if (std::find(other.partitions.begin(), other.partitions.end(), d.zel_id) !=
                    other.partitions.end()) {
                    queue_output(other, frame);
                }
            }
        }
    }
    std::vector<uint8_t> ack;
    link::begin_frame(ack, link::Frame::ack, link::kAckSize);
    link::put32(ack, status);
    queue_output(c, ack);
}

void Daemon::queue_output(Connection &c, const std::vector<uint8_t> &frame)
{
    if (c.closing) {
        return;
    }
    if (c.out.size() - c.out_at + frame.size() > kMaxPendingOutput) {
        ++totals_.protocol_errors;
        c.closing = true;
        return;
    }
    c.out.insert(c.out.end(), frame.begin(), frame.end());
    flush(c);
}

void Daemon::flush(Connection &c)
{
    while (!c.closing && c.out_at < c.out.size()) {
        const ssize_t n =
            ::send(c.fd, c.out.data() + c.out_at, c.out.size() - c.out_at, MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            break;
        }
        if (n <= 0) {
            c.closing = true;
            break;
        }
        c.out_at += static_cast<size_t>(n);
    }
    if (c.out_at == c.out.size()) {
        c.out.clear();
        c.out_at = 0;
    }
}

void Daemon::fire_delayed()
{
    const Clock::time_point now = Clock::now();
    std::sort(delayed_.begin(), delayed_.end(), [](const Delayed &a, const Delayed &b) {
        return a.due != b.due ? a.due < b.due : a.order < b.order;
    });
    size_t fired = 0;
    for (; fired < delayed_.size() && delayed_[fired].due <= now; ++fired) {
        auto it = connections_.find(delayed_[fired].connection);
        if (it != connections_.end()) {
            queue_output(it->second, delayed_[fired].frame);
        }
    }
    delayed_.erase(delayed_.begin(), delayed_.begin() + static_cast<std::ptrdiff_t>(fired));
}

int Daemon::poll_timeout() const
{
    if (delayed_.empty()) {
        return -1;
    }
    Clock::time_point first = delayed_.front().due;
    for (const Delayed &d : delayed_) {
        first = std::min(first, d.due);
    }
    const auto wait =
        std::chrono::duration_cast<std::chrono::milliseconds>(first - Clock::now()).count();
    return static_cast<int>(std::clamp<decltype(wait)>(wait + 1, 0, 60000));
}

int Daemon::run()
{
    int wake[2];
    if (::pipe2(wake, O_CLOEXEC | O_NONBLOCK) != 0) {
        std::perror("res-mgr-sim: pipe");
        return 1;
    }
    g_wake_fd = wake[1];
    struct sigaction stop {};
    stop.sa_handler = on_stop_signal;
    sigemptyset(&stop.sa_mask);
    ::sigaction(SIGTERM, &stop, nullptr);
    ::sigaction(SIGINT, &stop, nullptr);
    static_cast<void>(::signal(SIGPIPE, SIG_IGN));
    if (!listen_on_socket()) {
        return 1;
    }
    // Whoever started it may wait for this line: the socket listens by now.
    static_cast<void>(std::printf("res-mgr-sim: listening on %s\n", path_.c_str()));
    static_cast<void>(std::fflush(stdout));

    std::vector<pollfd> fds;
    std::vector<uint64_t> ids;
    while (g_stop == 0) {
        fds.assign({{wake[0], POLLIN, 0}, {listen_fd_, POLLIN, 0}});
        ids.clear();
        for (const auto &[id, c] : connections_) {
            const short events = c.out.empty() ? POLLIN : POLLIN | POLLOUT;
            fds.push_back({c.fd, events, 0});
            ids.push_back(id);
        }
        if (::poll(fds.data(), fds.size(), poll_timeout()) < 0) {
            if (errno == EINTR) {
                continue;
            }
            std::perror("res-mgr-sim: poll");
            break;
        }
        if ((fds[0].revents & POLLIN) != 0) {
            char drained[64];
            while (::read(wake[0], drained, sizeof drained) > 0) {
            }
        }
        if ((fds[1].revents & POLLIN) != 0) {
            accept_clients();
        }
        for (size_t i = 0; i < ids.size(); ++i) {
            auto it = connections_.find(ids[i]);
            if (it == connections_.end()) {
                continue;
            }
            if ((fds[i + 2].revents & (POLLIN | POLLHUP | POLLERR)) != 0) {
                read_from(ids[i], it->second);
            }
            if ((fds[i + 2].revents & POLLOUT) != 0) {
                flush(it->second);
            }
        }
        fire_delayed();
        for (auto it = connections_.begin(); it != connections_.end();) {
            if (it->second.closing) {
                ::close(it->second.fd);
                it = connections_.erase(it);
            } else {
                ++it;
            }
        }
    }

    for (auto &[id, c] : connections_) {
        ::close(c.fd);
    }
    ::close(listen_fd_);
    ::unlink(path_.c_str());
    const res_mgr_sim_stats_t &s = service_.stats();
    RES_MGR_SIM_LOG(
        "res-mgr-sim: stopped: %u requests (%u malformed, %u faulted), %u replies, %u "
        "notifications, %llu connections (%llu broke the protocol)\n",
        s.requests, s.malformed, s.faults, s.replies, s.notifications,
        static_cast<unsigned long long>(totals_.connections),
        static_cast<unsigned long long>(totals_.protocol_errors));
    return 0;
}

int usage()
{
    RES_MGR_SIM_LOG(
        "usage: res-mgr-sim --socket PATH --config FILE [--verbose]\n"
        "Serves the simulated resource manager on the Unix domain socket PATH;\n"
        "clients reach it with RES_MGR_SIM_SOCKET=PATH. SIGTERM stops it.\n");
    return 2;
}

}  // namespace

int main(int argc, char **argv)
{
    std::string socket_path;
    std::string config_path;
    bool verbose = false;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--socket" && i + 1 < argc) {
            socket_path = argv[++i];
        } else if (arg == "--config" && i + 1 < argc) {
            config_path = argv[++i];
        } else if (arg == "--verbose") {
            verbose = true;
        } else {
            return usage();
        }
    }
    if (socket_path.empty() || config_path.empty()) {
        return usage();
    }
    std::ifstream file(config_path);
    if (!file) {
        RES_MGR_SIM_LOG("res-mgr-sim: cannot read %s\n", config_path.c_str());
        return 2;
    }
    std::stringstream text;
    text << file.rdbuf();
    res_mgr::sim::Config config;
    std::string error;
    if (!res_mgr::sim::parse_config(text.str(), config, error)) {
        RES_MGR_SIM_LOG("res-mgr-sim: %s: %s\n", config_path.c_str(), error.c_str());
        return 2;
    }
    Daemon daemon(config, socket_path, verbose);
    return daemon.run();
}
