// Host stand-in of libsystem_zel: partition context, transport, TLV lists.
#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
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

#include "host_link.h"
#include "res_mgr_host.h"

namespace {

std::atomic<uint32_t> g_ctxt{ZEL_HOST_DEFAULT_CTXT};

// Handlers are installed while no send is in flight; the atomics only keep
// a concurrent read from tearing.
std::atomic<qob_host_handler_t> g_handler{nullptr};
std::atomic<void *> g_handler_user{nullptr};

std::atomic<qob_host_receiver_t> g_receiver{nullptr};
std::atomic<void *> g_receiver_user{nullptr};

uint32_t load_be32(const uint8_t *p)
{
    return (uint32_t{p[0]} << 24) | (uint32_t{p[1]} << 16) | (uint32_t{p[2]} << 8) | p[3];
}

// ---- The connection of this process to a service on a socket ----------

namespace link = res_mgr_host::link;
using Clock = std::chrono::steady_clock;

// How long a send waits for the service's acknowledgement.
constexpr std::chrono::seconds kAckTimeout{30};
// How long a receive holds the connection at a time, so that sends of
// other threads are not held up by a long wait.
constexpr int kReceiveSliceMs = 10;

struct Delivered {
    uint32_t opcode;
    std::vector<uint8_t> bytes;
};

class SocketLink {
public:
    quorin_t send(uint32_t ctxt, uint32_t opcode, uint32_t arg1, uint32_t arg6, uint32_t arg7,
                  const std::vector<uint8_t> &request);
    quorin_t receive(uint32_t ctxt, uint8_t *buf, uint32_t size, uint32_t *len, uint32_t *opcode,
                     uint32_t timeout_ms);

private:
    bool connected(uint32_t ctxt);
    void drop();
    bool write_all(const std::vector<uint8_t> &frame);
    // Reads what arrives within timeout_ms; false when the connection is lost.
    bool read_some(int timeout_ms);
    // Takes the complete frames read so far: deliveries into the inbox, an
    // acknowledgement into *ack. False on a frame the link does not know.
    bool take_frames(quorin_t *ack, bool *acked);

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

bool SocketLink::connected(uint32_t ctxt)
{
    if (owner_ != ::getpid()) {
        // A forked child: the connection and what it received are the parent's.
        if (fd_ >= 0) {
            ::close(fd_);
        }
        fd_ = -1;
        registered_.clear();
        rx_.clear();
        inbox_.clear();
        owner_ = ::getpid();
    }
    const char *path = socket_path();
    if (fd_ >= 0 && (path == nullptr || path_ != path)) {
        drop();  // pointed at another service since
    }
    if (fd_ < 0) {
        sockaddr_un address{};
        if (path == nullptr || std::strlen(path) >= sizeof address.sun_path) {
            return false;
        }
        path_ = path;
        address.sun_family = AF_UNIX;
        std::memcpy(address.sun_path, path, std::strlen(path) + 1);
        fd_ = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (fd_ < 0) {
            return false;
        }
        if (::connect(fd_, reinterpret_cast<const sockaddr *>(&address), sizeof address) != 0) {
            drop();
            return false;
        }
    }
    const auto partition = static_cast<uint16_t>(ctxt & 0xffffu);
    for (uint16_t known : registered_) {
        if (known == partition) {
            return true;
        }
    }
    std::vector<uint8_t> hello;
    link::begin_frame(hello, link::Frame::hello, link::kHelloSize);
    link::put32(hello, ctxt);
    if (!write_all(hello)) {
        drop();
        return false;
    }
    registered_.push_back(partition);
    return true;
}

bool SocketLink::write_all(const std::vector<uint8_t> &frame)
{
    size_t done = 0;
    while (done < frame.size()) {
        const ssize_t n = ::send(fd_, frame.data() + done, frame.size() - done, MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            return false;
        }
        done += static_cast<size_t>(n);
    }
    return true;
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
    const ssize_t n = ::recv(fd_, chunk, sizeof chunk, 0);
    if (n < 0) {
        return errno == EINTR || errno == EAGAIN;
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
        if (frame == UINT32_MAX) {
            ok = false;
            break;
        }
        const uint8_t *body = rx_.data() + at + link::kLengthSize;
        const uint32_t body_size = frame - link::kLengthSize;
        const auto type = static_cast<link::Frame>(body[0]);
        if (type == link::Frame::ack && body_size == link::kAckSize) {
            *ack = link::get32(body + 1);
            *acked = true;
        } else if (type == link::Frame::deliver && body_size >= link::kDeliverHeadSize) {
            inbox_.push_back(
                {link::get32(body + 1),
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

quorin_t SocketLink::send(uint32_t ctxt, uint32_t opcode, uint32_t arg1, uint32_t arg6,
                          uint32_t arg7, const std::vector<uint8_t> &request)
{
    const std::lock_guard<std::mutex> hold(mutex_);
    if (request.size() > link::kMaxBody - link::kSendHeadSize) {
        return QOB_ERR_TOO_LARGE;
    }
    if (!connected(ctxt)) {
        return QOB_ERR_NO_SERVICE;
    }
    std::vector<uint8_t> frame;
    frame.reserve(link::kLengthSize + link::kSendHeadSize + request.size());
    link::begin_frame(frame, link::Frame::send,
                      link::kSendHeadSize + static_cast<uint32_t>(request.size()));
    for (uint32_t field : {ctxt, opcode, arg1, arg6, arg7}) {
        link::put32(frame, field);
    }
    frame.insert(frame.end(), request.begin(), request.end());
    if (!write_all(frame)) {
        drop();
        return QOB_ERR_NO_SERVICE;
    }
    const auto deadline = Clock::now() + kAckTimeout;
    quorin_t status = 0;
    bool acked = false;
    while (true) {
        if (!take_frames(&status, &acked)) {
            drop();
            return QOB_ERR_NO_SERVICE;
        }
        if (acked) {
            return status;
        }
        if (Clock::now() >= deadline || !read_some(100)) {
            drop();
            return QOB_ERR_NO_SERVICE;
        }
    }
}

quorin_t SocketLink::receive(uint32_t ctxt, uint8_t *buf, uint32_t size, uint32_t *len,
                             uint32_t *opcode, uint32_t timeout_ms)
{
    const auto deadline = Clock::now() + std::chrono::milliseconds(timeout_ms);
    while (true) {
        {
            const std::lock_guard<std::mutex> hold(mutex_);
            if (!connected(ctxt)) {
                return QOB_ERR_NO_SERVICE;
            }
            const auto left =
                std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now())
                    .count();
            const int slice =
                static_cast<int>(std::clamp<decltype(left)>(left, 0, kReceiveSliceMs));
            // No acknowledgement is owed outside a send: one here breaks the protocol.
            quorin_t unexpected_ack = 0;
            bool acked = false;
            bool ok = take_frames(&unexpected_ack, &acked) && !acked;
            if (ok && inbox_.empty()) {
                ok = read_some(slice) && take_frames(&unexpected_ack, &acked) && !acked;
            }
            if (!ok) {
                drop();
                return QOB_ERR_NO_SERVICE;
            }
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
        }
        if (Clock::now() >= deadline) {
            return QOB_ERR_TIMEOUT;
        }
    }
}

// The request as one run of bytes: the payload, or the pieces of the gather list.
bool gather(const void *payload, uint32_t len, const void *desc, std::vector<uint8_t> &out)
{
    if (payload != nullptr) {
        const auto *bytes = static_cast<const uint8_t *>(payload);
        out.assign(bytes, bytes + len);
        return true;
    }
    const auto *d = static_cast<const qob_msg_desc_t *>(desc);
    if (d == nullptr || d->iov == nullptr) {
        return true;
    }
    uint64_t total = 0;
    for (uint32_t i = 0; i < d->iov_count; ++i) {
        total += d->iov[i].iov_len;
        if (total > link::kMaxBody) {
            return false;
        }
    }
    out.reserve(static_cast<size_t>(total));
    for (uint32_t i = 0; i < d->iov_count; ++i) {
        if (d->iov[i].iov_len == 0) {
            continue;
        }
        const auto *piece = static_cast<const uint8_t *>(d->iov[i].iov_base);
        out.insert(out.end(), piece, piece + d->iov[i].iov_len);
    }
    return true;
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
    std::vector<uint8_t> request;
    if (!gather(payload, len, desc, request)) {
        return QOB_ERR_TOO_LARGE;
    }
    return socket_link().send(tarvok_get_zel_ctxt(), opcode, arg1, arg6, arg7, request);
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
