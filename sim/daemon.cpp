// res-mgr-sim: the simulated service as a daemon on a Unix domain socket,
// serving every client process that connects (common/framing.h has the frames
// and what a send's outcome promises).
//
// One thread: requests are handled one at a time, in the order they are
// taken, as the device's service does.
//
// Fairness: each poll round gives every connection one turn, round-robin:
// at most kRequestsPerTurn requests handled, one read of at most kReadQuota
// bytes (kLargeReadQuota inside a large request) and one write of at most
// kWriteQuota bytes. Nothing is read from a connection while a whole request
// of it waits, so a flood stays in its own socket's buffer.
//
// Memory: the bytes held for connections (unfinished requests, output not
// sent, replies a fault delays) count against --memory-budget, less a
// reserve kept for administration. Bytes are read only when they fit (a
// request larger than kReadQuota takes its whole size at once, and such
// requests together at most half of the budget); a request is handled only
// when the longest reply it can cause fits too, and refused as too large
// when that reply could never fit; output is released frame by frame as it
// is sent. A connection whose unsent output reaches half of --max-output has
// its requests wait; one past --max-output is dropped, and so is the one
// with the most unsent output when requests wait for memory. A dropped
// connection keeps only the frame in progress and the acknowledgements of
// requests acted on, packed into one frame, and is closed once they are out.
//
// Time: a send that waits for memory past its deadline is acknowledged
// with QOB_ERR_TIMEOUT. A frame has --frame-timeout, and a second more per
// MiB it declares, of the time the daemon reads from it to arrive whole. A
// connection that speaks for no partition and is quiet for --idle-timeout
// is closed; one that speaks for a partition stays, its presence.
//
// Administration keeps a connection beyond the cap, and memory beyond what
// clients may take, so that res-mgr-simctl is answered when both are spent.
//
// Access: the socket has --mode (0600); each peer is identified with
// SO_PEERCRED and served only when it runs as the daemon's user or one that
// --allow-uid or --allow-gid names. Refusals and drops are logged with the
// peer's pid and uid; refusals of one uid, once every few seconds at most.
//
// Administration (res-mgr-simctl): admin frames on any connection served,
// so under the same peer checks, taken in turn like requests and answered
// in order (sim/admin.h has the requests). Snapshot and restore, which use
// files as the daemon's user, are refused to peers of another user.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/uio.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <deque>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "admin.h"
#include "config_text.h"
#include "daemon_options.h"
#include "framing.h"
#include "service.h"
#include "socket_path.h"

namespace {

namespace link = res_mgr::sim::link;
using res_mgr::sim::DaemonOptions;
using Clock = std::chrono::steady_clock;

constexpr uint32_t kRequestsPerTurn = 8;
constexpr size_t kReadQuota = size_t{64} << 10;
constexpr size_t kLargeReadQuota = size_t{1} << 20;
constexpr size_t kWriteQuota = size_t{256} << 10;
constexpr size_t kMaxIov = 64;
constexpr uint32_t kAcceptsPerRound = 16;
// Bookkeeping of one queued frame, counted with its bytes.
constexpr size_t kFrameOverhead = 96;
// Room a request needs beyond its longest replies: the notifications it
// causes, and its acknowledgement.
constexpr size_t kNotificationAllowance = size_t{64} << 10;
// Kept for administration: one request read and its longest answer.
constexpr size_t kAdminReserve = link::kLengthSize + link::kMaxAdminRequest + link::kLengthSize +
                                 link::kAnswerHeadSize + link::kMaxAnswer + 2 * kFrameOverhead;
// Connections taken beyond the cap, for administration only.
constexpr uint32_t kAdminConnections = 1;
// A frame arrives at this rate at least, beside --frame-timeout.
constexpr uint64_t kLeastFrameRate = uint64_t{1} << 20;  // bytes a second
// How long refusals of one uid are counted before they are said again.
constexpr auto kQuietPeriod = std::chrono::seconds(5);
// What is kept of a request too long for the budget, to journal and record
// it: as much as a capture shows.
constexpr size_t kRefusedKept = link::kLengthSize + link::kSendHeadSize +
                                RES_MGR_SIM_CAPTURE_SNAPLEN - RES_MGR_SIM_CAPTURE_HEAD_SIZE;
// Least unsent output for which a connection is dropped to free memory.
constexpr size_t kBudgetDropFloor = size_t{256} << 10;
constexpr auto kAcceptBackoff = std::chrono::milliseconds(100);
constexpr uint32_t kMostConnections = 1024;
// Descriptors kept for the daemon's own use below the process's limit.
constexpr uint32_t kReservedDescriptors = 16;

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

// One line on standard error, after the program's name.
void say(const std::string &line)
{
    static_cast<void>(std::fprintf(stderr, "res-mgr-sim: %s\n", line.c_str()));
}

using res_mgr::sim::hex_text;

std::string error_text(int error)
{
    return std::strerror(error);
}

const std::string kBackoffText =
    "not accepting for " + std::to_string(kAcceptBackoff.count()) + " ms";

// What the daemon holds for its connections, against its budget: clients
// may take all but the reserve, administration the rest too; requests
// larger than a read quota may together take half of it.
class Budget {
public:
    Budget(size_t limit, size_t reserve) : limit_(limit), reserve_(std::min(reserve, limit / 2)) {}
    size_t limit() const { return limit_; }
    size_t client_limit() const { return limit_ - reserve_; }
    size_t large_limit() const { return limit_ / 2; }
    size_t used() const { return used_; }
    size_t peak() const { return peak_; }
    bool fits(size_t more, bool admin = false) const
    {
        const size_t limit = admin ? limit_ : client_limit();
        return used_ <= limit && more <= limit - used_;
    }
    bool large_fits(size_t more) const
    {
        return large_used_ <= large_limit() && more <= large_limit() - large_used_;
    }
    void take(size_t n, bool large = false)
    {
        used_ += n;
        large_used_ += large ? n : 0;
        peak_ = std::max(peak_, used_);
    }
    void give(size_t n, size_t large = 0)
    {
        used_ -= n;
        large_used_ -= large;
    }

private:
    size_t limit_;
    size_t reserve_;
    size_t used_ = 0;
    size_t large_used_ = 0;
    size_t peak_ = 0;
};

// Frames to send, shared by every connection they go to (a notification
// reaches each process of its partition), charged while they live: a head,
// then the message it carries, if any, moved in from the service. `acks`
// counts the acknowledgements among them (acknowledgements packed together
// make one OutFrame).
class OutFrame {
public:
    OutFrame(Budget &budget, std::vector<uint8_t> head, std::vector<uint8_t> body, uint32_t acks)
        : budget_(budget),
          head_(std::move(head)),
          body_(std::move(body)),
          acks_(acks),
          charge_(head_.capacity() + body_.capacity() + kFrameOverhead)
    {
        budget_.take(charge_);
    }
    ~OutFrame() { budget_.give(charge_); }
    OutFrame(const OutFrame &) = delete;
    OutFrame &operator=(const OutFrame &) = delete;

    size_t size() const { return head_.size() + body_.size(); }
    uint32_t acks() const { return acks_; }
    size_t charge() const { return charge_; }
    // The bytes of frames without a body (acknowledgements).
    const std::vector<uint8_t> &head() const { return head_; }
    // The bytes from `offset` on, in at most two pieces; how many.
    size_t pieces(size_t offset, iovec *iov) const
    {
        size_t count = 0;
        for (const std::vector<uint8_t> *part : {&head_, &body_}) {
            if (offset < part->size()) {
                iov[count].iov_base = const_cast<uint8_t *>(part->data() + offset);
                iov[count].iov_len = part->size() - offset;
                ++count;
                offset = 0;
            } else {
                offset -= part->size();
            }
        }
        return count;
    }

private:
    Budget &budget_;
    std::vector<uint8_t> head_;
    std::vector<uint8_t> body_;
    uint32_t acks_;
    size_t charge_;
};
using FramePtr = std::shared_ptr<const OutFrame>;

struct Peer {
    pid_t pid = 0;
    uid_t uid = 0;
    gid_t gid = 0;
    bool known = false;
};

enum class State : uint8_t {
    open,
    draining,  // dropped: sends what it is owed, then closes
    closed,    // removed at the end of the round
};

struct Connection {
    Connection(Budget &b, uint64_t id_, int fd_, const Peer &peer_, bool reserve_)
        : budget(b), id(id_), fd(fd_), peer(peer_), reserve(reserve_), last_active(Clock::now())
    {
    }
    ~Connection()
    {
        release_input();
        ::close(fd);
    }
    Connection(const Connection &) = delete;
    Connection &operator=(const Connection &) = delete;

    // The charge for `in` made to match its capacity.
    void recharge(bool large)
    {
        budget.give(in_charge, large_charge);
        in_charge = in.capacity();
        large_charge = large ? in_charge : 0;
        budget.take(in_charge, large);
    }
    void release_input()
    {
        std::vector<uint8_t>().swap(in);
        in_at = 0;
        recharge(false);
    }
    // What has been read and not yet taken.
    const uint8_t *unread() const { return in.data() + in_at; }
    size_t unread_size() const { return in.size() - in_at; }
    // The unread bytes moved to the front.
    void compact()
    {
        in.erase(in.begin(), in.begin() + static_cast<std::ptrdiff_t>(in_at));
        in_at = 0;
    }

    // Whether part of a frame is in, or the rest of a refused one to come.
    bool partial() const { return discarding != 0 || (unread_size() != 0 && !whole_frame()); }
    bool whole_frame() const { return link::complete_frame(unread(), unread_size()) != 0; }

    Budget &budget;
    uint64_t id;
    int fd;
    Peer peer;
    bool reserve;  // taken beyond the cap: administration only
    State state = State::open;
    std::vector<uint8_t> in;  // what has been read, from in_at on not yet taken
    size_t in_at = 0;
    size_t in_charge = 0;
    size_t large_charge = 0;
    bool reading = false;               // polled for input this round
    bool admin_input = false;           // polled for an administration request, in the reserve
    Clock::time_point last_active;      // bytes last read or sent
    Clock::duration frame_spent{};      // of the frame in progress, while read from
    Clock::time_point counted_until{};  // frame_spent counted up to here
    uint64_t waiting_deadline_ns = 0;   // of a send waiting for memory
    std::deque<FramePtr> out;
    size_t out_at = 0;  // bytes of out.front() already sent
    size_t out_pending = 0;
    size_t out_held = 0;               // the charges of the frames in out
    uint32_t acks_owed = 0;            // acknowledgements queued, not yet sent
    uint64_t discarding = 0;           // bytes of a refused request still to come
    std::vector<zel_id_t> partitions;  // announced by hello or send frames, until it ends
};

Peer peer_of(int fd)
{
    Peer peer;
    ucred cred{};
    socklen_t size = sizeof cred;
    if (::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &size) == 0 && size == sizeof cred) {
        peer.pid = cred.pid;
        peer.uid = cred.uid;
        peer.gid = cred.gid;
        peer.known = true;
    }
    return peer;
}

// The peer's supplementary groups, where the system tells them.
std::vector<gid_t> groups_of(int fd)
{
    std::vector<gid_t> groups(64);
    for (int attempt = 0; attempt < 2; ++attempt) {
        auto size = static_cast<socklen_t>(groups.size() * sizeof(gid_t));
        if (::getsockopt(fd, SOL_SOCKET, SO_PEERGROUPS, groups.data(), &size) == 0) {
            groups.resize(size / sizeof(gid_t));
            return groups;
        }
        if (errno != ERANGE) {
            break;
        }
        groups.resize(size / sizeof(gid_t) + 1);
    }
    return {};
}

std::string describe(const Peer &peer)
{
    if (!peer.known) {
        return "a peer of unknown identity";
    }
    return "pid " + std::to_string(peer.pid) + " uid " + std::to_string(peer.uid);
}

std::string describe(const Connection &c)
{
    return "client " + std::to_string(c.id) + " (" + describe(c.peer) + ")";
}

template <typename T>
bool contains(const std::vector<T> &list, T value)
{
    return std::find(list.begin(), list.end(), value) != list.end();
}

// What reading from a connection takes next: room for `room` bytes in an
// input of `capacity`; a large request has its whole size at once.
struct InputNeed {
    size_t capacity = 0;
    size_t room = 0;
    bool large = false;
};

bool whole_frame_waiting(const Connection &c)
{
    return c.whole_frame();
}

// Lines about one uid's refusals: the first said at once, those that follow
// within kQuietPeriod counted and said as one line when it ends.
class QuietLog {
public:
    void say_for(uid_t uid, const std::string &what, const std::string &line)
    {
        const Clock::time_point now = Clock::now();
        auto it = quiet_.find({uid, what});
        if (it != quiet_.end() && it->second.until > now) {
            ++it->second.more;
            return;
        }
        say(line);
        quiet_[{uid, what}] = {now + kQuietPeriod, 0};
    }
    // Says the counts of the periods ended.
    void flush(Clock::time_point now)
    {
        for (auto it = quiet_.begin(); it != quiet_.end();) {
            if (it->second.until > now) {
                ++it;
                continue;
            }
            if (it->second.more == 0) {
                it = quiet_.erase(it);
                continue;
            }
            say(it->first.second + ": " + std::to_string(it->second.more) + " more of uid " +
                std::to_string(it->first.first) + " in the last " +
                std::to_string(kQuietPeriod.count()) + " s");
            it->second = {now + kQuietPeriod, 0};
            ++it;
        }
    }
    Clock::time_point next() const
    {
        Clock::time_point first = Clock::time_point::max();
        for (const auto &[key, q] : quiet_) {
            if (q.more != 0) {
                first = std::min(first, q.until);
            }
        }
        return first;
    }

private:
    struct Quiet {
        Clock::time_point until;
        uint64_t more;
    };
    std::map<std::pair<uid_t, std::string>, Quiet> quiet_;
};

class Daemon {
public:
    Daemon(const res_mgr::sim::Config &config, const DaemonOptions &options)
        : service_(config), options_(options), budget_(options.memory_budget, kAdminReserve)
    {
    }
    int run();

private:
    struct Delayed {
        Clock::time_point due;
        uint64_t connection;
        FramePtr frame;
    };
    struct Totals {
        uint64_t connections = 0;
        uint64_t refused = 0;
        uint64_t dropped = 0;
        uint64_t expired = 0;
    };

    void set_connection_cap();
    void accept_clients();
    void out_of_descriptors(int error);
    void admit(int fd);
    bool allowed(int fd, const Peer &peer) const;

    // What becomes of a whole frame now.
    enum class Admission : uint8_t {
        take,     // acted on
        wait,     // left for a later round
        expire,   // a send that waited for memory past its deadline
        refuse,   // a send whose replies could never fit
        foreign,  // a frame other than administration on a reserve connection
    };

    void serve(Connection &c, short revents);
    bool read_input(Connection &c);
    bool input_fits(const Connection &c, const InputNeed &need, bool admin) const;
    bool may_read(Connection &c) const;
    void take_frames(Connection &c, uint32_t &handled);
    bool frame_ready(const Connection &c);
    Admission admission(const Connection &c, const uint8_t *body, uint32_t size, size_t &need);
    void handle_send(Connection &c, const uint8_t *body, uint32_t size);
    void refuse_reply(Connection &c, const uint8_t *body, uint32_t size, size_t need);
    void handle_admin(Connection &c, const uint8_t *body, uint32_t size);
    FramePtr frame_of(std::vector<uint8_t> head, std::vector<uint8_t> body, uint32_t acks);
    void queue(Connection &c, const FramePtr &frame);
    void acknowledge(Connection &c, quorin_t status);
    void enforce_cap(Connection &c);
    void write_output(Connection &c);
    void drop(Connection &c, const std::string &reason);
    void register_partition(Connection &c, uint32_t ctxt);
    void retire(Connection &c);
    bool refuse_oversized(Connection &c, size_t at);
    bool discard_input(Connection &c);
    InputNeed input_need(const Connection &c) const;
    bool oversized(uint32_t declared) const
    {
        return declared != link::kBadFrame && declared > budget_.large_limit();
    }
    void log_holdings(const std::string &title, const std::string &report) const;

    void fire_delayed();
    void relieve_memory_pressure();
    Clock::duration frame_allowance(const Connection &c) const;
    void check_deadlines();
    int poll_timeout(bool work_waiting) const;

    res_mgr::sim::Service service_;
    const DaemonOptions &options_;
    Budget budget_;
    uint32_t max_connections_ = kMostConnections;
    int listen_fd_ = -1;
    int spare_fd_ = -1;  // given up at EMFILE to turn one waiting client away
    Clock::time_point accept_paused_until_{};
    std::map<uint64_t, std::unique_ptr<Connection>> connections_;
    std::map<zel_id_t, uint32_t> speakers_;  // open connections that spoke for each partition
    std::vector<uint8_t> discarded_ = std::vector<uint8_t>(kReadQuota);
    std::vector<Delayed> delayed_;
    uint64_t next_id_ = 1;
    uint64_t round_ = 0;
    uint32_t reserved_ = 0;  // connections taken beyond the cap
    bool pressure_ = false;  // something waited for memory this round
    Totals totals_;
    QuietLog quiet_;
};

void Daemon::set_connection_cap()
{
    rlimit files{};
    uint64_t allowed = kMostConnections;
    if (::getrlimit(RLIMIT_NOFILE, &files) == 0 && files.rlim_cur != RLIM_INFINITY) {
        allowed = files.rlim_cur > kReservedDescriptors ? files.rlim_cur - kReservedDescriptors : 1;
    }
    if (options_.max_connections == 0) {
        max_connections_ = static_cast<uint32_t>(std::min<uint64_t>(allowed, kMostConnections));
        return;
    }
    max_connections_ = options_.max_connections;
    if (max_connections_ > allowed) {
        say("--max-connections " + std::to_string(max_connections_) +
            ": the descriptor limit leaves room for " + std::to_string(allowed) +
            "; clients past it are turned away");
    }
}

bool Daemon::allowed(int fd, const Peer &peer) const
{
    if (!peer.known) {
        return false;
    }
    if (peer.uid == ::geteuid() || contains(options_.allow_uids, peer.uid) ||
        contains(options_.allow_gids, peer.gid)) {
        return true;
    }
    if (options_.allow_gids.empty()) {
        return false;
    }
    for (gid_t g : groups_of(fd)) {
        if (contains(options_.allow_gids, g)) {
            return true;
        }
    }
    return false;
}

void Daemon::admit(int fd)
{
    const Peer peer = peer_of(fd);
    if (!allowed(fd, peer)) {
        ++totals_.refused;
        ::close(fd);
        quiet_.say_for(
            peer.uid, "refused: not an allowed user",
            "refused " + describe(peer) + ": not an allowed user (--allow-uid, --allow-gid)");
        return;
    }
    const size_t ordinary = connections_.size() - reserved_;
    const bool reserve = ordinary >= max_connections_;
    if (reserve && reserved_ >= kAdminConnections) {
        ++totals_.refused;
        ::close(fd);
        quiet_.say_for(peer.uid, "refused: the most connections served",
                       "refused " + describe(peer) + ": " + std::to_string(max_connections_) +
                           " connections are served already, the most at once");
        return;
    }
    ++totals_.connections;
    reserved_ += reserve ? 1u : 0u;
    const uint64_t id = next_id_++;
    auto c = std::make_unique<Connection>(budget_, id, fd, peer, reserve);
    if (options_.verbose) {
        say(describe(*c) + " connected");
    }
    connections_.emplace(id, std::move(c));
}

void Daemon::accept_clients()
{
    for (uint32_t i = 0; i < kAcceptsPerRound; ++i) {
        const int fd = ::accept4(listen_fd_, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
        if (fd >= 0) {
            admit(fd);
            continue;
        }
        if (errno == EINTR || errno == ECONNABORTED) {
            continue;
        }
        if (errno == EMFILE || errno == ENFILE) {
            out_of_descriptors(errno);
        } else if (errno != EAGAIN && errno != EWOULDBLOCK) {
            say("accept: " + error_text(errno) + "; " + kBackoffText);
            accept_paused_until_ = Clock::now() + kAcceptBackoff;
        }
        return;
    }
}

void Daemon::out_of_descriptors(int error)
{
    // The listening socket stays readable while clients wait: it is not
    // polled for a while, and the descriptor kept spare turns one client
    // away at once instead of leaving it to time out.
    accept_paused_until_ = Clock::now() + kAcceptBackoff;
    ++totals_.refused;
    if (spare_fd_ >= 0) {
        ::close(spare_fd_);
        spare_fd_ = -1;
    }
    const int fd = ::accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd >= 0) {
        say("refused " + describe(peer_of(fd)) + ": out of file descriptors (" + error_text(error) +
            ")");
        ::close(fd);
    } else {
        say("out of file descriptors (" + error_text(error) + "): " + kBackoffText);
    }
    spare_fd_ = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
}

// A partition is present, its notifications delivered, from the first frame
// a connection speaks for it in until the last such connection ends.
void Daemon::register_partition(Connection &c, uint32_t ctxt)
{
    const auto zel_id = static_cast<zel_id_t>(ctxt & 0xffffu);
    if (c.state != State::open || contains(c.partitions, zel_id)) {
        return;
    }
    c.partitions.push_back(zel_id);
    if (++speakers_[zel_id] == 1) {
        service_.partition_present(zel_id);
    }
}

// The connection speaks for its partitions no more: dropped or closed.
void Daemon::retire(Connection &c)
{
    for (zel_id_t zel_id : c.partitions) {
        const auto it = speakers_.find(zel_id);
        if (it == speakers_.end() || --it->second != 0) {
            continue;
        }
        speakers_.erase(it);
        log_holdings(
            "partition " + std::to_string(zel_id) + ": its last connection closed, leaving",
            service_.partition_left(zel_id));
    }
    c.partitions.clear();
}

void Daemon::log_holdings(const std::string &title, const std::string &report) const
{
    if (report.empty()) {
        return;
    }
    say(title);
    size_t at = 0;
    while (at < report.size()) {
        const size_t end = report.find('\n', at);
        say("  " + report.substr(at, end - at));
        at = end == std::string::npos ? report.size() : end + 1;
    }
}

InputNeed Daemon::input_need(const Connection &c) const
{
    // Counted as if the unread bytes were at the front, as they are when read.
    const uint32_t declared = link::declared_frame(c.unread(), c.unread_size());
    InputNeed need;
    // Of a request too long for the budget only what is journaled is read.
    const size_t wanted = oversized(declared) ? kRefusedKept : declared;
    need.large = declared != link::kBadFrame && wanted > kReadQuota;
    if (need.large) {
        need.capacity = wanted;
        need.room = std::min(wanted - c.unread_size(), kLargeReadQuota);
    } else {
        need.capacity = c.unread_size() + kReadQuota;
        need.room = kReadQuota;
    }
    return need;
}

bool Daemon::input_fits(const Connection &c, const InputNeed &need, bool admin) const
{
    if (c.discarding != 0) {
        return true;  // read into a buffer of the daemon's own
    }
    const size_t charge = need.capacity;
    if (charge <= c.in_charge && (!need.large || c.large_charge != 0)) {
        return true;
    }
    const size_t growth = charge > c.in_charge ? charge - c.in_charge : 0;
    const size_t large_growth = charge > c.large_charge ? charge - c.large_charge : 0;
    return budget_.fits(growth, admin) && (!need.large || budget_.large_fits(large_growth));
}

// The type of the frame waiting unread in c's socket: kNothingYet when no
// byte has come, kUnknown when fewer than a frame's head have.
constexpr int kNothingYet = -1;
constexpr int kUnknown = -2;
int waiting_type(const Connection &c)
{
    uint8_t start[link::kLengthSize + link::kTypeSize];
    const ssize_t n = ::recv(c.fd, start, sizeof start, MSG_PEEK | MSG_DONTWAIT);
    if (n == static_cast<ssize_t>(sizeof start)) {
        return start[link::kLengthSize];
    }
    return n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK) ? kNothingYet : kUnknown;
}

// Whether to poll c for input: when what it sends next fits, or fits in
// the reserve as an administration request (looked at before it is read;
// a connection that has sent nothing yet is polled to see what comes).
bool Daemon::may_read(Connection &c) const
{
    const InputNeed need = input_need(c);
    if (input_fits(c, need, false)) {
        return true;
    }
    int type = kUnknown;
    if (c.unread_size() > link::kLengthSize) {
        type = c.unread()[link::kLengthSize];
    } else if (c.unread_size() == 0) {
        type = waiting_type(c);
    }
    c.admin_input = type == static_cast<int>(link::Frame::admin) || type == kNothingYet;
    return c.admin_input && input_fits(c, need, true);
}

bool Daemon::read_input(Connection &c)
{
    if (c.discarding != 0) {
        return discard_input(c);
    }
    // Called only while no whole frame waits, so no broken one does either:
    // take_frames drops a connection that sends one.
    c.compact();
    const InputNeed need = input_need(c);
    // Others read this round may have taken the room since it was polled;
    // the reserve is only for administration.
    if (!input_fits(c, need, false) &&
        (!c.admin_input || !input_fits(c, need, true) ||
         (c.unread_size() == 0 && waiting_type(c) != static_cast<int>(link::Frame::admin)))) {
        pressure_ = true;
        return false;
    }
    c.in.reserve(need.capacity);
    c.recharge(need.large);
    const size_t at = c.in.size();
    c.in.resize(at + need.room);
    const ssize_t n = ::recv(c.fd, c.in.data() + at, need.room, MSG_DONTWAIT);
    c.in.resize(at + static_cast<size_t>(std::max<ssize_t>(n, 0)));
    if (n > 0) {
        c.last_active = Clock::now();
        return true;
    }
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)) {
        return false;
    }
    // Ended, perhaps in the middle of a frame: what it sent in part is dropped.
    if (options_.verbose) {
        say(describe(c) + " went away");
    }
    c.state = State::closed;
    return false;
}

// The rest of a refused request, read and thrown away up to its end.
bool Daemon::discard_input(Connection &c)
{
    const size_t room = static_cast<size_t>(std::min<uint64_t>(c.discarding, discarded_.size()));
    const ssize_t n = ::recv(c.fd, discarded_.data(), room, MSG_DONTWAIT);
    if (n > 0) {
        c.discarding -= static_cast<uint64_t>(n);
        c.last_active = Clock::now();
        return true;
    }
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)) {
        return false;
    }
    c.state = State::closed;
    return false;
}

// A request too long for the memory budget, at `at` in the input, once
// what is kept of it is in: journaled, acknowledged as too large, and the
// rest of it thrown away as it arrives. False while more is to come.
bool Daemon::refuse_oversized(Connection &c, size_t at)
{
    const uint8_t *frame = c.in.data() + at;
    const size_t have = c.in.size() - at;
    const uint32_t declared = link::declared_frame(frame, have);
    if (have <= link::kLengthSize) {
        return false;
    }
    const uint8_t type = frame[link::kLengthSize];
    if (type != static_cast<uint8_t>(link::Frame::send)) {
        drop(c, "broke the framing: a frame of type " + std::to_string(type) + " and " +
                    std::to_string(declared - link::kLengthSize) + " bytes");
        return false;
    }
    if (have < kRefusedKept) {
        return false;
    }
    const link::SendHead head = link::read_send_head(frame + link::kLengthSize);
    register_partition(c, head.ctxt);
    const uint32_t whole = declared - link::kLengthSize - link::kSendHeadSize;
    service_.refuse(head.opcode, frame + link::kLengthSize + link::kSendHeadSize,
                    static_cast<uint32_t>(have - link::kLengthSize - link::kSendHeadSize),
                    head.ctxt, QOB_ERR_TOO_LARGE, whole);
    say(describe(c) + ": a request of " + std::to_string(whole) +
        " bytes, more than the memory budget allows, refused as too large");
    c.discarding = declared - have;
    acknowledge(c, QOB_ERR_TOO_LARGE);
    return true;
}

// What a whole send or administration frame (its body, of `size` bytes,
// held already) needs of the budget to be acted on, in `need`: its longest
// answer, or its longest replies, notifications and acknowledgement.
Daemon::Admission Daemon::admission(const Connection &c, const uint8_t *body, uint32_t size,
                                    size_t &need)
{
    const bool admin = body[0] == static_cast<uint8_t>(link::Frame::admin);
    if (c.reserve && !admin) {
        return Admission::foreign;
    }
    link::SendHead head;
    if (admin) {
        need = link::kLengthSize + link::kAnswerHeadSize + link::kMaxAnswer + kFrameOverhead;
    } else {
        head = link::read_send_head(body);
        need = service_.reply_bound(head.opcode, body + link::kSendHeadSize,
                                    size - link::kSendHeadSize) +
               kNotificationAllowance;
        if (need > std::min(budget_.client_limit(), options_.max_output)) {
            return Admission::refuse;
        }
    }
    if (c.out_held >= options_.max_output / 2 ||
        (c.out_held != 0 && c.out_held + need > options_.max_output)) {
        return Admission::wait;  // until it has read more of what it was sent
    }
    if (budget_.fits(need, admin)) {
        return Admission::take;
    }
    pressure_ = true;
    // Its sender gave up: told so, which takes only an acknowledgement.
    if (!admin && head.deadline_ns != 0 && link::monotonic_ns() >= head.deadline_ns &&
        budget_.fits(kFrameOverhead + link::kLengthSize + link::kAckSize, true)) {
        return Admission::expire;
    }
    return Admission::wait;
}

bool Daemon::frame_ready(const Connection &c)
{
    const uint32_t frame = link::complete_frame(c.unread(), c.unread_size());
    if (frame == 0) {
        return false;
    }
    const uint8_t *body = c.unread() + link::kLengthSize;
    const uint32_t size = frame - link::kLengthSize;
    const bool send =
        body[0] == static_cast<uint8_t>(link::Frame::send) && size >= link::kSendHeadSize;
    const bool admin =
        body[0] == static_cast<uint8_t>(link::Frame::admin) && size >= link::kAdminHeadSize;
    if (frame == link::kBadFrame || (!send && !admin)) {
        return true;
    }
    size_t need = 0;
    return admission(c, body, size, need) != Admission::wait;
}

void Daemon::take_frames(Connection &c, uint32_t &handled)
{
    size_t at = c.in_at;
    while (c.state == State::open && handled < kRequestsPerTurn) {
        const uint32_t frame = link::complete_frame(c.in.data() + at, c.in.size() - at);
        if (frame == 0) {
            if (oversized(link::declared_frame(c.in.data() + at, c.in.size() - at)) &&
                refuse_oversized(c, at)) {
                at = c.in.size();  // the rest is thrown away as it comes
            }
            break;
        }
        if (frame == link::kBadFrame) {
            drop(c, "broke the framing: a frame of 0 bytes or longer than the limit");
            break;
        }
        const uint8_t *body = c.in.data() + at + link::kLengthSize;
        const uint32_t size = frame - link::kLengthSize;
        const auto type = static_cast<link::Frame>(body[0]);
        const bool send = type == link::Frame::send && size >= link::kSendHeadSize;
        const bool admin = type == link::Frame::admin && size >= link::kAdminHeadSize;
        size_t need = 0;
        const Admission admitted = send || admin ? admission(c, body, size, need) : Admission::take;
        c.waiting_deadline_ns = 0;
        if (type == link::Frame::hello && size == link::kHelloSize && !c.reserve) {
            register_partition(c, link::FieldReader(body).u32());
        } else if (admitted == Admission::foreign || (c.reserve && !admin)) {
            ++totals_.dropped;
            quiet_.say_for(c.peer.uid, "dropped: past the connection cap",
                           "dropped " + describe(c) + ": past the cap of " +
                               std::to_string(max_connections_) +
                               " connections, only administration is served");
            c.state = State::closed;
            break;
        } else if (admitted == Admission::wait) {
            c.waiting_deadline_ns = send ? link::read_send_head(body).deadline_ns : 0;
            break;
        } else if (send && admitted == Admission::refuse) {
            ++handled;
            refuse_reply(c, body, size, need);
        } else if (send) {
            ++handled;
            if (admitted == Admission::expire) {
                quiet_.say_for(c.peer.uid, "waited for memory past the deadline",
                               describe(c) +
                                   ": a send waited for memory past its deadline: "
                                   "not handled, acknowledged as timed out");
            }
            // May drop c, releasing its input: body is not used after it.
            handle_send(c, body, size);
        } else if (admin) {
            ++handled;
            handle_admin(c, body, size);
        } else {
            drop(c, "broke the framing: a frame of type " + std::to_string(body[0]) + " and " +
                        std::to_string(size) + " bytes");
            break;
        }
        at += frame;
    }
    if (c.state != State::open) {
        return;
    }
    c.in_at = at;
    if (c.unread_size() == 0) {
        c.release_input();
    } else if (c.in_charge > 2 * kLargeReadQuota && c.unread_size() < kReadQuota) {
        c.compact();
        std::vector<uint8_t>(c.in).swap(c.in);
        c.recharge(false);
    }
}

FramePtr Daemon::frame_of(std::vector<uint8_t> head, std::vector<uint8_t> body, uint32_t acks)
{
    return std::make_shared<const OutFrame>(budget_, std::move(head), std::move(body), acks);
}

// A send whose replies could never be held: refused before it is handled.
void Daemon::refuse_reply(Connection &c, const uint8_t *body, uint32_t size, size_t need)
{
    const link::SendHead head = link::read_send_head(body);
    register_partition(c, head.ctxt);
    service_.refuse(head.opcode, body + link::kSendHeadSize, size - link::kSendHeadSize, head.ctxt,
                    QOB_ERR_TOO_LARGE);
    quiet_.say_for(c.peer.uid, "refused as too large",
                   describe(c) + ": opcode " + hex_text(head.opcode, 4) + " may need " +
                       std::to_string(need) + " bytes for its replies, more than " +
                       (need > budget_.client_limit()
                            ? "the memory budget allows (" +
                                  std::to_string(budget_.client_limit()) + " for clients)"
                            : "--max-output (" + std::to_string(options_.max_output) + ")") +
                       ": refused as too large");
    acknowledge(c, QOB_ERR_TOO_LARGE);
}

void Daemon::handle_send(Connection &c, const uint8_t *body, uint32_t size)
{
    const link::SendHead head = link::read_send_head(body);
    register_partition(c, head.ctxt);
    const uint8_t *request = body + link::kSendHeadSize;
    const uint32_t length = size - link::kSendHeadSize;

    quorin_t refused = 0;
    if (head.deadline_ns != 0 && link::monotonic_ns() >= head.deadline_ns) {
        // Its sender has been told, or soon will be, that it failed.
        ++totals_.expired;
        refused = QOB_ERR_TIMEOUT;
        if (options_.verbose) {
            say(describe(c) + ": opcode " + hex_text(head.opcode, 4) +
                " reached after its deadline: not handled");
        }
    } else if (length > link::kMaxRequest) {
        refused = QOB_ERR_TOO_LARGE;  // the forwarding sends none: a raw client
    }
    if (refused != 0) {
        service_.refuse(head.opcode, request, length, head.ctxt, refused);
        acknowledge(c, refused);
        return;
    }

    std::vector<res_mgr::sim::Delivery> out;
    const quorin_t status = service_.handle(head.opcode, request, length, head.ctxt, out);
    if (options_.verbose) {
        say(describe(c) + " ctxt " + hex_text(head.ctxt, 8) + " opcode " +
            hex_text(head.opcode, 4) + ", " + std::to_string(length) + " bytes: transport " +
            hex_text(status, 8) + ", " + std::to_string(out.size()) + " deliveries");
    }
    std::vector<Connection *> told;
    for (res_mgr::sim::Delivery &d : out) {
        if (d.bytes.size() > link::kMaxBody - link::kDeliverHeadSize) {
            say("a message of " + std::to_string(d.bytes.size()) +
                " bytes is too long for the link: not delivered");
            continue;
        }
        std::vector<uint8_t> deliver = link::deliver_head(d.opcode, d.bytes.size());
        FramePtr frame = frame_of(std::move(deliver), std::move(d.bytes), 0);
        if (d.reply && d.delay_ms != 0) {
            // Kept in the order they fall due, those due together as sent.
            Delayed later{Clock::now() + std::chrono::milliseconds(d.delay_ms), c.id,
                          std::move(frame)};
            const auto at = std::upper_bound(
                delayed_.begin(), delayed_.end(), later.due,
                [](Clock::time_point due, const Delayed &other) { return due < other.due; });
            delayed_.insert(at, std::move(later));
        } else if (d.reply) {
            queue(c, frame);
        } else {
            // A notification reaches every process of the partition told.
            for (auto &[id, other] : connections_) {
                if (other->state == State::open && contains(other->partitions, d.zel_id)) {
                    queue(*other, frame);
                    told.push_back(other.get());
                }
            }
        }
    }
    acknowledge(c, status);
    for (Connection *other : told) {
        enforce_cap(*other);
    }
}

void Daemon::handle_admin(Connection &c, const uint8_t *body, uint32_t size)
{
    namespace admin = res_mgr::sim::admin;
    admin::Request request;
    admin::Answer answer;
    std::string error;
    if (!admin::parse(body + link::kTypeSize, size - link::kTypeSize, request, error)) {
        answer = {link::AnswerStatus::refused, error};
    } else {
        admin::Figures f;
        f.connections = connections_.size();
        f.max_connections = max_connections_;
        f.connections_total = totals_.connections;
        f.refused = totals_.refused;
        f.dropped = totals_.dropped;
        f.expired = totals_.expired;
        f.bytes_held = budget_.used();
        f.bytes_held_peak = budget_.peak();
        f.memory_budget = budget_.limit();
        answer = admin::execute(request, service_, f, c.peer.known && c.peer.uid == ::geteuid());
        const bool replaced =
            request.command == admin::Command::reset || request.command == admin::Command::restore;
        if (answer.status == link::AnswerStatus::done && replaced) {
            delayed_.clear();  // replies of the state replaced: gone with it
        }
    }
    if (answer.status == link::AnswerStatus::refused) {
        say("refused an administration request of " + describe(c) + ": " + answer.text);
    } else if (options_.verbose) {
        say(describe(c) + ": an administration request, " +
            (answer.status == link::AnswerStatus::done ? "done" : "failed: " + answer.text));
    }
    queue(c, frame_of(link::answer_frame(answer.status, answer.text), {}, 0));
    enforce_cap(c);
}

void Daemon::queue(Connection &c, const FramePtr &frame)
{
    if (c.state == State::closed || (c.state == State::draining && frame->acks() == 0)) {
        return;
    }
    c.out.push_back(frame);
    c.out_pending += frame->size();
    c.out_held += frame->charge();
    c.acks_owed += frame->acks();
}

// The send's outcome to its client, and only then its caps: a drop keeps
// the acknowledgement.
void Daemon::acknowledge(Connection &c, quorin_t status)
{
    queue(c, frame_of(link::ack_frame(status), {}, 1));
    enforce_cap(c);
}

void Daemon::enforce_cap(Connection &c)
{
    if (c.state == State::open && c.out_pending > options_.max_output) {
        drop(c, std::to_string(c.out_pending) + " bytes of output unread, past its cap of " +
                    std::to_string(options_.max_output));
    }
}

void Daemon::write_output(Connection &c)
{
    iovec iov[kMaxIov];
    size_t count = 0;
    size_t total = 0;
    for (size_t i = 0; i < c.out.size() && count + 2 <= kMaxIov && total < kWriteQuota; ++i) {
        const size_t pieces = c.out[i]->pieces(i == 0 ? c.out_at : 0, iov + count);
        for (size_t p = count; p < count + pieces; ++p) {
            total += iov[p].iov_len;
        }
        count += pieces;
    }
    msghdr message{};
    message.msg_iov = iov;
    message.msg_iovlen = count;
    const ssize_t sent = ::sendmsg(c.fd, &message, MSG_NOSIGNAL | MSG_DONTWAIT);
    if (sent < 0) {
        if (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR) {
            c.state = State::closed;  // it went away: nobody is left to tell
        }
        return;
    }
    auto left = static_cast<size_t>(sent);
    c.out_pending -= left;
    c.last_active = left != 0 ? Clock::now() : c.last_active;
    while (left > 0) {
        const size_t rest = c.out.front()->size() - c.out_at;
        if (left < rest) {
            c.out_at += left;
            break;
        }
        left -= rest;
        c.acks_owed -= c.out.front()->acks();
        c.out_held -= c.out.front()->charge();
        c.out.pop_front();
        c.out_at = 0;
    }
    if (c.state == State::draining && c.out.empty()) {
        c.state = State::closed;
    }
}

void Daemon::drop(Connection &c, const std::string &reason)
{
    ++totals_.dropped;
    retire(c);
    c.release_input();
    c.discarding = 0;
    if (c.acks_owed == 0) {
        say("dropped " + describe(c) + ": " + reason);
        c.state = State::closed;
        return;
    }
    say("dropped " + describe(c) + ": " + reason + "; closing once " + std::to_string(c.acks_owed) +
        " acknowledgements are out");
    // What it is owed for requests acted on goes out, its acknowledgements
    // packed into one frame; nothing else does.
    std::deque<FramePtr> kept;
    std::vector<uint8_t> acks;
    uint32_t owed = 0;
    for (size_t i = 0; i < c.out.size(); ++i) {
        const bool in_progress = i == 0 && c.out_at != 0;
        if (in_progress) {
            kept.push_back(c.out[i]);
        } else if (c.out[i]->acks() != 0) {
            acks.insert(acks.end(), c.out[i]->head().begin(), c.out[i]->head().end());
            owed += c.out[i]->acks();
        }
    }
    c.out.clear();
    const size_t sent_of_first = c.out_at;
    c.out_at = 0;
    c.out_pending = 0;
    c.out_held = 0;
    c.acks_owed = 0;
    for (const FramePtr &frame : kept) {
        queue(c, frame);
    }
    c.out_at = sent_of_first;
    c.out_pending -= kept.empty() ? 0 : sent_of_first;
    if (owed != 0) {
        acks.shrink_to_fit();
        queue(c, frame_of(std::move(acks), {}, owed));
    }
    c.state = State::draining;
}

void Daemon::serve(Connection &c, short revents)
{
    if (c.state == State::closed) {
        return;
    }
    if ((revents & (POLLHUP | POLLERR)) != 0) {
        // Gone: what it asked and was not answered dies with it.
        if (options_.verbose) {
            say(describe(c) + " hung up");
        }
        c.state = State::closed;
        return;
    }
    uint32_t handled = 0;
    if (c.state == State::open) {
        take_frames(c, handled);
        if (c.state == State::open && (revents & POLLIN) != 0 && !whole_frame_waiting(c) &&
            read_input(c)) {
            take_frames(c, handled);
        }
    }
    if (c.state != State::closed && !c.out.empty()) {
        write_output(c);
    }
}

void Daemon::fire_delayed()
{
    const Clock::time_point now = Clock::now();
    size_t fired = 0;
    for (; fired < delayed_.size() && delayed_[fired].due <= now; ++fired) {
        auto it = connections_.find(delayed_[fired].connection);
        if (it != connections_.end()) {
            queue(*it->second, delayed_[fired].frame);
            enforce_cap(*it->second);
        }
    }
    delayed_.erase(delayed_.begin(), delayed_.begin() + static_cast<std::ptrdiff_t>(fired));
}

void Daemon::relieve_memory_pressure()
{
    if (!pressure_) {
        return;
    }
    pressure_ = false;
    Connection *largest = nullptr;
    for (auto &[id, c] : connections_) {
        if (c->state == State::open && c->out_held >= kBudgetDropFloor &&
            (largest == nullptr || c->out_held > largest->out_held)) {
            largest = c.get();
        }
    }
    if (largest != nullptr) {
        drop(*largest, "the memory budget of " + std::to_string(budget_.limit()) +
                           " bytes is spent, and it has the most output unread (" +
                           std::to_string(largest->out_held) + " bytes held)");
    }
}

// The time a frame in progress has to arrive whole, while it is read from.
Clock::duration Daemon::frame_allowance(const Connection &c) const
{
    const uint32_t declared = link::declared_frame(c.unread(), c.unread_size());
    const uint64_t bytes =
        c.discarding != 0 || declared == link::kBadFrame ? c.discarding : declared;
    return std::chrono::seconds(options_.frame_timeout_s) +
           std::chrono::microseconds(bytes * 1000000 / kLeastFrameRate);
}

void Daemon::check_deadlines()
{
    const Clock::time_point now = Clock::now();
    const auto idle = std::chrono::seconds(options_.idle_timeout_s);
    for (auto &[id, c] : connections_) {
        const Clock::duration since =
            c->counted_until == Clock::time_point{} ? Clock::duration{} : now - c->counted_until;
        c->counted_until = now;
        if (c->state == State::draining && !c->out.empty() && options_.idle_timeout_s != 0 &&
            now - c->last_active > idle) {
            say("closed " + describe(*c) + ": read nothing of what it is owed for " +
                std::to_string(options_.idle_timeout_s) + " s");
            c->state = State::closed;
            continue;
        }
        if (c->state != State::open) {
            continue;
        }
        if (!c->partial()) {
            c->frame_spent = {};
            // Quiet, and nobody's presence: closed, so that idle connections
            // do not hold every place. A reserve one has a frame's time.
            const bool quiet = c->out.empty() && c->unread_size() == 0 && c->partitions.empty();
            const auto limit = c->reserve ? std::chrono::seconds(options_.frame_timeout_s) : idle;
            if (quiet && (c->reserve || options_.idle_timeout_s != 0) &&
                now - c->last_active > limit) {
                if (options_.verbose || c->reserve) {
                    say("closed " + describe(*c) + ": idle for " +
                        std::to_string(
                            std::chrono::duration_cast<std::chrono::seconds>(limit).count()) +
                        " s");
                }
                c->state = State::closed;
            }
            continue;
        }
        if (c->reading) {
            c->frame_spent += since;  // not read from: its time does not run
        }
        if (c->frame_spent <= frame_allowance(*c)) {
            continue;
        }
        const auto allowed =
            std::chrono::duration_cast<std::chrono::seconds>(frame_allowance(*c)).count();
        if (c->discarding != 0) {
            drop(*c, "left " + std::to_string(c->discarding) +
                         " bytes of a refused request unsent after " + std::to_string(allowed) +
                         " s");
        } else {
            const uint32_t declared = link::declared_frame(c->unread(), c->unread_size());
            drop(*c, "sent " + std::to_string(c->unread_size()) + " bytes of a frame of " +
                         (declared == 0 ? std::string("unknown length")
                                        : std::to_string(declared) + " bytes") +
                         " in the " + std::to_string(allowed) + " s it has");
        }
    }
}

int Daemon::poll_timeout(bool work_waiting) const
{
    if (work_waiting) {
        return 0;
    }
    const Clock::time_point now = Clock::now();
    Clock::time_point first = delayed_.empty() ? Clock::time_point::max() : delayed_.front().due;
    if (accept_paused_until_ > now) {
        first = std::min(first, accept_paused_until_);
    }
    first = std::min(first, quiet_.next());
    const uint64_t now_ns = link::monotonic_ns();
    const auto idle = std::chrono::seconds(options_.idle_timeout_s);
    for (const auto &[id, c] : connections_) {
        if (c->reading && c->partial()) {
            const Clock::duration left = frame_allowance(*c) - c->frame_spent;
            first = std::min(first, now + std::max(left, Clock::duration{}));
        } else if (c->state == State::open && !c->partial() &&
                   (c->reserve || options_.idle_timeout_s != 0)) {
            first = std::min(
                first, c->last_active +
                           (c->reserve ? std::chrono::seconds(options_.frame_timeout_s) : idle));
        } else if (c->state == State::draining && options_.idle_timeout_s != 0) {
            first = std::min(first, c->last_active + idle);
        }
        // Once past, it is answered in the round that finds it so, or it
        // waits for its own reader, which polling cannot hasten.
        if (c->waiting_deadline_ns > now_ns) {
            first =
                std::min(first, now + std::chrono::nanoseconds(c->waiting_deadline_ns - now_ns));
        }
    }
    if (first == Clock::time_point::max()) {
        return -1;
    }
    const auto wait = std::chrono::duration_cast<std::chrono::milliseconds>(first - now).count();
    return static_cast<int>(std::clamp<decltype(wait)>(wait + 1, 0, 60000));
}

int Daemon::run()
{
    int wake[2];
    if (::pipe2(wake, O_CLOEXEC | O_NONBLOCK) != 0) {
        say("pipe: " + error_text(errno));
        return res_mgr::sim::kExitFailed;
    }
    g_wake_fd = wake[1];
    struct sigaction stop {};
    stop.sa_handler = on_stop_signal;
    sigemptyset(&stop.sa_mask);
    ::sigaction(SIGTERM, &stop, nullptr);
    ::sigaction(SIGINT, &stop, nullptr);
    static_cast<void>(::signal(SIGPIPE, SIG_IGN));
    set_connection_cap();
    spare_fd_ = ::open("/dev/null", O_RDONLY | O_CLOEXEC);

    res_mgr::sim::SocketPath path;
    std::string error;
    listen_fd_ = path.claim(options_.socket_path, options_.mode, error);
    if (listen_fd_ < 0) {
        say(error);
        return res_mgr::sim::kExitFailed;
    }
    // Once the path is this daemon's: a second one does not replace the file.
    if (!options_.record_path.empty() && !service_.record(options_.record_path, error)) {
        say("--record: " + error);
        ::close(listen_fd_);
        path.release();
        return res_mgr::sim::kExitUsage;
    }
    // Whoever started it may wait for this line: the socket listens by now.
    static_cast<void>(std::printf("res-mgr-sim: listening on %s\n", options_.socket_path.c_str()));
    static_cast<void>(std::fflush(stdout));

    std::vector<pollfd> fds;
    std::vector<uint64_t> order;
    while (g_stop == 0) {
        const Clock::time_point now = Clock::now();
        fds.clear();
        order.clear();
        fds.push_back({wake[0], POLLIN, 0});
        fds.push_back({accept_paused_until_ <= now ? listen_fd_ : -1, POLLIN, 0});
        bool work_waiting = false;
        for (auto &[id, c] : connections_) {
            short events = 0;
            c->reading = false;
            if (c->state == State::open) {
                if (frame_ready(*c)) {
                    work_waiting = true;
                } else if (!whole_frame_waiting(*c) && c->out_held < options_.max_output / 2) {
                    // Polled for input only when what it sends would fit.
                    c->admin_input = false;
                    c->reading = may_read(*c);
                    pressure_ = pressure_ || !c->reading;
                    events = c->reading ? POLLIN : 0;
                }
            }
            if (!c->out.empty()) {
                events |= POLLOUT;
            }
            fds.push_back({c->fd, events, 0});
            order.push_back(id);
        }
        if (::poll(fds.data(), fds.size(), poll_timeout(work_waiting)) < 0) {
            if (errno == EINTR) {
                continue;
            }
            say("poll: " + error_text(errno));
            break;
        }
        if ((fds[0].revents & POLLIN) != 0) {
            char drained[64];
            while (::read(wake[0], drained, sizeof drained) > 0) {
            }
        }
        // Round-robin: each round starts one connection further on.
        const size_t n = order.size();
        for (size_t k = 0; k < n; ++k) {
            const auto i = static_cast<size_t>((round_ + k) % n);
            auto it = connections_.find(order[i]);
            if (it != connections_.end()) {
                serve(*it->second, fds[i + 2].revents);
            }
        }
        ++round_;
        fire_delayed();
        relieve_memory_pressure();
        check_deadlines();
        quiet_.flush(Clock::now());
        for (auto it = connections_.begin(); it != connections_.end();) {
            if (it->second->state != State::closed) {
                ++it;
                continue;
            }
            retire(*it->second);
            reserved_ -= it->second->reserve ? 1u : 0u;
            it = connections_.erase(it);
        }
        // Last, so that the connections that ended this round make room.
        if ((fds[1].revents & POLLIN) != 0) {
            accept_clients();
        }
    }

    connections_.clear();
    delayed_.clear();
    ::close(listen_fd_);
    path.release();
    const res_mgr_sim_stats_t &s = service_.stats();
    say("stopped: " + std::to_string(s.requests) + " requests (" + std::to_string(s.malformed) +
        " malformed, " + std::to_string(s.faults) + " faulted), " + std::to_string(s.replies) +
        " replies, " + std::to_string(s.notifications) + " notifications, " +
        std::to_string(totals_.connections) + " connections (" + std::to_string(totals_.refused) +
        " refused, " + std::to_string(totals_.dropped) + " dropped), " +
        std::to_string(totals_.expired) + " sends past their deadline; at most " +
        std::to_string(budget_.peak()) + " of " + std::to_string(budget_.limit()) +
        " bytes held for connections");
    const std::string held = service_.holdings_report(RES_MGR_SIM_ALL_PARTITIONS);
    if (held.empty()) {
        say("nothing held at exit");
    }
    log_holdings("held at exit:", held);
    return res_mgr::sim::kExitOk;
}

}  // namespace

int main(int argc, char **argv)
{
    res_mgr::sim::DaemonOptions options;
    const int parsed = res_mgr::sim::parse_options(argc, argv, options);
    if (parsed >= 0) {
        return parsed;
    }
    res_mgr::sim::Config config;
    if (!res_mgr::sim::load_config(options.config_path, config)) {
        return res_mgr::sim::kExitUsage;
    }
    if (!options.replay_path.empty()) {
        std::string error;
        config.replay = config.replay
                            ? nullptr
                            : res_mgr::sim::ReplaySource::load(options.replay_path, false, error);
        if (!config.replay) {
            static_cast<void>(
                std::fprintf(stderr, "res-mgr-sim: --replay: %s\n",
                             error.empty() ? "the configuration replays already" : error.c_str()));
            return res_mgr::sim::kExitUsage;
        }
    }
    Daemon daemon(config, options);
    return daemon.run();
}
