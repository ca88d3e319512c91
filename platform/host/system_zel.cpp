// Host stand-in of libsystem_zel: partition context, transport, TLV lists.
#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <mutex>
#include <string>
#include <vector>

#include "framing.h"
#include "number.h"
#include "request_pieces.h"
#include "res_mgr_host.h"

namespace {

std::atomic<uint32_t> g_ctxt{ZEL_HOST_DEFAULT_CTXT};

// Handlers are installed while no send is in flight; the atomics only keep
// a concurrent read from tearing.
std::atomic<qob_host_handler_t> g_handler{nullptr};
std::atomic<void *> g_handler_user{nullptr};

std::atomic<qob_host_receiver_t> g_receiver{nullptr};
std::atomic<void *> g_receiver_user{nullptr};

using res_mgr::byte_order::load_be32;

// ---- The connection of this process to a service on a socket ----------
// common/framing.h has the frames, and why a send that returns a failure never
// takes effect: a request is either not handed over whole (the connection
// is then closed, and the daemon drops the part it got) or answered.

namespace link = res_mgr::sim::link;
namespace number = res_mgr::number;
using Clock = std::chrono::steady_clock;

// How long a receive holds the connection at a time, so that sends of
// other threads are not held up by a long wait.
constexpr int kReceiveSliceMs = 10;
// How long a wait for an acknowledgement polls at a time; it waits on.
constexpr int kAckSliceMs = 1000;

struct Delivered {
    uint32_t opcode;
    std::vector<uint8_t> bytes;
};

// The send timeout: RES_MGR_SIM_SEND_TIMEOUT_MS, else the default.
std::chrono::milliseconds send_timeout()
{
    const char *text = std::getenv(link::kSendTimeoutVariable);
    uint32_t ms = link::kDefaultSendTimeoutMs;
    uint64_t v = 0;
    if (number::parse_unsigned(text, UINT32_MAX, v, 10, number::Lead::blanks_and_plus) && v > 0) {
        ms = static_cast<uint32_t>(v);
    }
    return std::chrono::milliseconds(ms);
}

using link::milliseconds_until;

class SocketLink {
public:
    // The request as qob_send() was given it, request_fits() measured.
    quorin_t send(link::SendHead head, const void *payload, uint32_t len, const void *desc,
                  uint32_t size);
    quorin_t receive(uint32_t ctxt, uint8_t *buf, uint32_t size, uint32_t *len, uint32_t *opcode,
                     uint32_t timeout_ms);

private:
    // acked: the service answered before it had the frame whole (it refused
    // the request unread), with the status in *early.
    enum class Written : uint8_t { whole, timed_out, lost, acked };

    // Connected, as this process, to the service the environment names.
    bool connected(Clock::time_point deadline);
    void drop();
    // The hello frame for ctxt's partition if this connection has not
    // announced it yet, else nothing.
    std::vector<uint8_t> hello_if_new(uint32_t ctxt) const;
    void announced(uint32_t ctxt);
    // Writes `bytes`, taking deliveries as they come, until the deadline.
    Written write_all(const std::vector<uint8_t> &bytes, Clock::time_point deadline,
                      quorin_t *early);
    bool answered_before_close(quorin_t *early);
    // Reads what arrives within timeout_ms; false when the connection is lost.
    bool read_some(int timeout_ms);
    // Takes the complete frames read so far: deliveries into the inbox, an
    // acknowledgement into *ack. False on a frame the link does not know.
    bool take_frames(quorin_t *ack, bool *acked);
    // The same where no acknowledgement is owed: one breaks the protocol.
    bool take_deliveries();

    std::mutex mutex_;
    int fd_ = -1;
    pid_t owner_ = 0;
    std::string path_;
    std::vector<uint16_t> registered_;  // partitions announced on this connection
    std::vector<uint8_t> rx_;
    std::deque<Delivered> inbox_;
};

SocketLink &socket_link()
{
    // Never destroyed: sends may still run while the process exits.
    static auto *instance = new SocketLink;
    return *instance;
}

const char *socket_path()
{
    const char *path = std::getenv(link::kSocketVariable);
    return path != nullptr && path[0] != '\0' ? path : nullptr;
}

void SocketLink::drop()
{
    if (fd_ >= 0) {
        ::close(fd_);
    }
    fd_ = -1;
    registered_.clear();
    rx_.clear();
}

bool SocketLink::connected(Clock::time_point deadline)
{
    if (owner_ != ::getpid()) {
        // A forked child: the connection and what it received are the parent's.
        drop();
        inbox_.clear();
        owner_ = ::getpid();
    }
    const char *path = socket_path();
    if (fd_ >= 0 && (path == nullptr || path_ != path)) {
        drop();  // pointed at another service since
    }
    if (fd_ >= 0) {
        return true;
    }
    if (path == nullptr) {
        return false;
    }
    path_ = path;
    fd_ = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd_ < 0) {
        return false;
    }
    // connect() waits while the daemon's queue of new connections is full:
    // no longer than the deadline.
    if (!link::connect_within(fd_, path, milliseconds_until(deadline))) {
        drop();
        return false;
    }
    return true;
}

std::vector<uint8_t> SocketLink::hello_if_new(uint32_t ctxt) const
{
    const auto partition = static_cast<uint16_t>(ctxt & 0xffffu);
    if (std::find(registered_.begin(), registered_.end(), partition) != registered_.end()) {
        return {};
    }
    return link::hello_frame(ctxt);
}

void SocketLink::announced(uint32_t ctxt)
{
    const auto partition = static_cast<uint16_t>(ctxt & 0xffffu);
    if (std::find(registered_.begin(), registered_.end(), partition) == registered_.end()) {
        registered_.push_back(partition);
    }
}

// The connection broke while a frame was written: what the service sent
// before it closed is read, for the acknowledgement it may hold.
bool SocketLink::answered_before_close(quorin_t *early)
{
    bool acked = false;
    while (!acked && take_frames(early, &acked) && !acked && read_some(kAckSliceMs)) {
        pollfd ended{fd_, POLLIN, 0};
        if (::poll(&ended, 1, 0) == 1 && (ended.revents & POLLIN) == 0) {
            break;  // hung up, nothing left to read
        }
    }
    return acked;
}

SocketLink::Written SocketLink::write_all(const std::vector<uint8_t> &bytes,
                                          Clock::time_point deadline, quorin_t *early)
{
    size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t n =
            ::send(fd_, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL | MSG_DONTWAIT);
        if (n > 0) {
            done += static_cast<size_t>(n);
            continue;
        }
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n == 0 || (errno != EAGAIN && errno != EWOULDBLOCK)) {
            return answered_before_close(early) ? Written::acked : Written::lost;
        }
        // Full: what the service sends meanwhile is read, so that it never
        // waits for this process to read while this process waits for it.
        const int wait_ms = milliseconds_until(deadline);
        if (wait_ms == 0) {
            return Written::timed_out;
        }
        pollfd ready{fd_, POLLOUT | POLLIN, 0};
        if (::poll(&ready, 1, wait_ms) < 0 && errno != EINTR) {
            return Written::lost;
        }
        if ((ready.revents & POLLIN) != 0) {
            bool acked = false;
            if (!read_some(0)) {
                return answered_before_close(early) ? Written::acked : Written::lost;
            }
            if (!take_frames(early, &acked)) {
                return Written::lost;
            }
            if (acked) {
                return Written::acked;
            }
        }
        if ((ready.revents & (POLLERR | POLLHUP)) != 0 && (ready.revents & POLLOUT) == 0) {
            return Written::lost;
        }
    }
    return Written::whole;
}

bool SocketLink::read_some(int timeout_ms)
{
    pollfd ready{fd_, POLLIN, 0};
    const int polled = ::poll(&ready, 1, timeout_ms);
    if (polled < 0) {
        return errno == EINTR;
    }
    if (polled == 0) {
        return true;
    }
    uint8_t chunk[65536];
    const ssize_t n = ::recv(fd_, chunk, sizeof chunk, MSG_DONTWAIT);
    if (n < 0) {
        return errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK;
    }
    if (n == 0) {
        return false;  // the service went away
    }
    rx_.insert(rx_.end(), chunk, chunk + n);
    return true;
}

bool SocketLink::take_frames(quorin_t *ack, bool *acked)
{
    size_t at = 0;
    bool ok = true;
    while (ok) {
        const uint32_t frame = link::complete_frame(rx_.data() + at, rx_.size() - at);
        if (frame == 0) {
            break;
        }
        if (frame == link::kBadFrame) {
            ok = false;
            break;
        }
        const uint8_t *body = rx_.data() + at + link::kLengthSize;
        const uint32_t body_size = frame - link::kLengthSize;
        const auto type = static_cast<link::Frame>(body[0]);
        if (type == link::Frame::ack && body_size == link::kAckSize) {
            *ack = link::FieldReader(body).u32();
            *acked = true;
        } else if (type == link::Frame::deliver && body_size >= link::kDeliverHeadSize) {
            inbox_.push_back(
                {link::FieldReader(body).u32(),
                 std::vector<uint8_t>(body + link::kDeliverHeadSize, body + body_size)});
        } else {
            ok = false;
        }
        at += frame;
        if (*acked) {
            break;  // what follows an acknowledgement belongs to later calls
        }
    }
    rx_.erase(rx_.begin(), rx_.begin() + static_cast<std::ptrdiff_t>(at));
    return ok;
}

bool SocketLink::take_deliveries()
{
    quorin_t unexpected = 0;
    bool acked = false;
    return take_frames(&unexpected, &acked) && !acked;
}

quorin_t SocketLink::send(link::SendHead head, const void *payload, uint32_t len, const void *desc,
                          uint32_t size)
{
    const std::lock_guard<std::mutex> hold(mutex_);
    const std::chrono::milliseconds timeout = send_timeout();
    const Clock::time_point deadline = Clock::now() + timeout;
    head.deadline_ns =
        link::monotonic_ns() + static_cast<uint64_t>(timeout.count()) * uint64_t{1000000};
    // A connection the service has closed since is opened anew first: the
    // service cannot have had this request on it.
    if (fd_ >= 0 && (!read_some(0) || !take_deliveries())) {
        drop();
    }
    if (!connected(deadline)) {
        return QOB_ERR_NO_SERVICE;
    }
    const std::vector<uint8_t> frames = link::send_frame(
        hello_if_new(head.ctxt), head, res_mgr::host::RequestPieces{payload, len, desc}, size);
    quorin_t early = 0;
    switch (write_all(frames, deadline, &early)) {
        case Written::timed_out:
            drop();  // the service drops the part it got
            return QOB_ERR_TIMEOUT;
        case Written::lost:
            drop();
            return QOB_ERR_NO_SERVICE;
        case Written::acked:
            drop();  // the stream stops inside the frame
            return early;
        case Written::whole:
            break;
    }
    announced(head.ctxt);
    // The service has it whole: only its acknowledgement says what became
    // of it, and that comes soon after the deadline at the latest.
    while (true) {
        quorin_t status = 0;
        bool acked = false;
        if (!take_frames(&status, &acked)) {
            drop();
            return QOB_ERR_NO_SERVICE;
        }
        if (acked) {
            return status;
        }
        if (!read_some(kAckSliceMs)) {
            // Gone without an answer: it had not acted on the request, or it
            // has gone with all its state.
            drop();
            return QOB_ERR_NO_SERVICE;
        }
    }
}

quorin_t SocketLink::receive(uint32_t ctxt, uint8_t *buf, uint32_t size, uint32_t *len,
                             uint32_t *opcode, uint32_t timeout_ms)
{
    const auto deadline = Clock::now() + std::chrono::milliseconds(timeout_ms);
    const std::chrono::milliseconds send_limit = send_timeout();
    while (true) {
        {
            const std::lock_guard<std::mutex> hold(mutex_);
            bool ok = connected(Clock::now() + send_limit);
            if (ok) {
                const std::vector<uint8_t> hello = hello_if_new(ctxt);
                quorin_t early = 0;
                ok = hello.empty() ||
                     write_all(hello, Clock::now() + send_limit, &early) == Written::whole;
                if (ok) {
                    announced(ctxt);
                }
            }
            ok = ok && take_deliveries();
            if (ok && inbox_.empty()) {
                ok = read_some(std::min(milliseconds_until(deadline), kReceiveSliceMs)) &&
                     take_deliveries();
            }
            if (!ok) {
                drop();
            }
            // What arrived before the connection was lost is still this process's.
            if (!inbox_.empty()) {
                const Delivered &first = inbox_.front();
                *len = static_cast<uint32_t>(first.bytes.size());
                if (first.bytes.size() > size) {
                    return QOB_ERR_TOO_SMALL;
                }
                if (!first.bytes.empty()) {
                    std::memcpy(buf, first.bytes.data(), first.bytes.size());
                }
                *opcode = first.opcode;
                inbox_.pop_front();
                return 0;
            }
            if (!ok) {
                return QOB_ERR_NO_SERVICE;
            }
        }
        if (Clock::now() >= deadline) {
            return QOB_ERR_TIMEOUT;
        }
    }
}

}  // namespace

extern "C" {

uint32_t tarvok_get_zel_ctxt(void)
{
    return g_ctxt.load(std::memory_order_relaxed);
}

void zel_host_set_ctxt(uint32_t ctxt)
{
    g_ctxt.store(ctxt, std::memory_order_relaxed);
}

void qob_host_set_handler(qob_host_handler_t handler, void *user)
{
    g_handler_user.store(user);
    g_handler.store(handler);
}

quorin_t qob_send(uint32_t arg1, const void *addr, uint32_t opcode, const void *payload,
                  uint32_t len, uint32_t arg6, uint32_t arg7, void *desc)
{
    const qob_host_handler_t handler = g_handler.load();
    if (handler != nullptr) {
        return handler(g_handler_user.load(), arg1, addr, opcode, payload, len, arg6, arg7, desc);
    }
    if (socket_path() == nullptr) {
        return QOB_ERR_NO_SERVICE;
    }
    uint32_t size = 0;
    if (!link::request_fits(res_mgr::host::RequestPieces{payload, len, desc}, size)) {
        return QOB_ERR_TOO_LARGE;
    }
    link::SendHead head;
    head.ctxt = tarvok_get_zel_ctxt();
    head.opcode = opcode;
    head.arg1 = arg1;
    head.arg6 = arg6;
    head.arg7 = arg7;
    return socket_link().send(head, payload, len, desc, size);
}

void qob_host_set_receiver(qob_host_receiver_t receiver, void *user)
{
    g_receiver_user.store(user);
    g_receiver.store(receiver);
}

quorin_t qob_host_receive(uint8_t *buf, uint32_t size, uint32_t *len, uint32_t *opcode,
                          uint32_t timeout_ms)
{
    const qob_host_receiver_t receiver = g_receiver.load();
    if (receiver != nullptr) {
        return receiver(g_receiver_user.load(), tarvok_get_zel_ctxt(), buf, size, len, opcode,
                        timeout_ms);
    }
    if (socket_path() == nullptr) {
        return QOB_ERR_NO_SERVICE;
    }
    return socket_link().receive(tarvok_get_zel_ctxt(), buf, size, len, opcode, timeout_ms);
}

quorin_t qob_receive(uint8_t *buf, uint32_t size, uint32_t *len, uint32_t *opcode,
                     uint32_t timeout_ms)
{
    return qob_host_receive(buf, size, len, opcode, timeout_ms);
}

quorin_t tlv_list_get_next(tlv_list_t *list, uint32_t *type, uint32_t *length,
                           uint32_t *value_offset, uint32_t /*flags*/, uint32_t *cursor)
{
    constexpr uint32_t kElementHead = 8;
    const uint32_t at = *cursor;
    if (at >= list->size) {
        return TLV_ERR_END;
    }
    const uint32_t remaining = list->size - at;
    if (remaining < kElementHead) {
        return TLV_ERR_MALFORMED;
    }
    const uint32_t value_length = load_be32(list->data + at + 4);
    if (value_length > remaining - kElementHead) {
        return TLV_ERR_MALFORMED;
    }
    *type = load_be32(list->data + at);
    *length = value_length;
    *value_offset = at + kElementHead;
    *cursor = at + kElementHead + value_length;
    return 0;
}

}  // extern "C"
