// Frames between the host transport stand-in's forwarding (libsystem_zel)
// and the simulator daemon res-mgr-sim on a Unix domain stream socket, and
// the request limit the simulator keeps in both of its modes. Header only:
// the stand-in shares it without linking anything of the simulator.
//
// Each direction is a stream of frames: a big-endian 32-bit length of the
// body, then the body, whose first byte is the frame's type. Fields are
// big-endian, 32 bits unless said:
//
//   hello    1, ctxt                      a partition context the process uses
//   send     2, ctxt, opcode, arg1, arg6, arg7, deadline (64 bits), request
//   ack      3, status                    what qob_send() returns
//   deliver  4, opcode, message           a reply or a notification
//   admin   16, flags (8 bits), words      an administration request
//                                          (res-mgr-simctl): its words, each
//                                          ended by a 0 byte; flag 1: JSON
//   answer  17, status, text               its answer: an AnswerStatus, then
//                                          the text asked for (JSON when
//                                          asked), or why it was not done
//
// An administration request may come on any connection the daemon serves
// and is answered in turn with the other frames. Types 18 and up are kept
// for more of the administration channel.
//
// The outcome of a send. The daemon acts on a request only once it has its
// whole frame, answers every send frame with exactly one ack, in order,
// after the deliveries the request caused at once, and never acts on a
// request it reaches at or after its deadline (CLOCK_MONOTONIC in
// nanoseconds; 0: none), which it acknowledges with QOB_ERR_TIMEOUT
// instead. Frames of a connection that ends, the partial frame included,
// are never acted on after it ended, and the daemon closes no connection
// while it owes an ack for a request it acted on. So the forwarding can
// keep this promise to its caller: a send that returns a failure did not
// and will not take effect.
//   - A frame it cannot write whole before the deadline: it closes the
//     connection, and the daemon drops the part it got (QOB_ERR_TIMEOUT).
//   - A frame written whole: it waits for the ack and returns its status.
//     A running daemon answers soon after the deadline at the latest, a
//     send that waited for memory until then with QOB_ERR_TIMEOUT.
//   - An ack while the frame is still being written: the daemon refused
//     the request unread (QOB_ERR_TOO_LARGE); it returns that status and
//     closes the connection. One that broke off is first read for it.
//   - The connection lost before the ack: the daemon did not act on it,
//     or has gone with all its state (QOB_ERR_NO_SERVICE).
#pragma once

#include <sys/socket.h>
#include <sys/time.h>
#include <sys/un.h>
#include <time.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "byte_order.h"

namespace res_mgr::sim::link {

enum class Frame : uint8_t { hello = 1, send = 2, ack = 3, deliver = 4, admin = 16, answer = 17 };

enum class AnswerStatus : uint32_t {
    done = 0,
    refused = 1,  // not a request the daemon takes, or not from this peer
    failed = 2,   // taken, and failed (a file, a snapshot refused)
};

inline constexpr uint32_t kLengthSize = 4;
inline constexpr uint32_t kTypeSize = 1;  // every body opens with its Frame type
inline constexpr uint32_t kHelloSize = kTypeSize + 4;
inline constexpr uint32_t kSendHeadSize = kTypeSize + 5 * 4 + 8;
inline constexpr uint32_t kAckSize = kTypeSize + 4;
inline constexpr uint32_t kDeliverHeadSize = kTypeSize + 4;
inline constexpr uint32_t kAdminHeadSize = kTypeSize + 1;
inline constexpr uint32_t kAnswerHeadSize = kTypeSize + 4;
inline constexpr uint8_t kAdminJson = 1;

// Longest administration request (its body) and longest answer text.
inline constexpr uint32_t kMaxAdminRequest = 64u << 10;
inline constexpr uint32_t kMaxAnswer = 1u << 20;

// Largest request the simulator takes, in-process and through the daemon.
inline constexpr uint32_t kMaxRequest = 16u << 20;
// Largest body either side accepts; a longer frame ends the connection. A
// send of kMaxRequest fits, and so does the largest reply a request can
// cause: its keys echoed, a status block of 8192 flags and 8192 values.
inline constexpr uint32_t kMaxBody = kMaxRequest + (64u << 10);

// Environment variables: the daemon's socket, and how long the forwarding
// gives a send before it is refused (milliseconds).
inline constexpr const char *kSocketVariable = "RES_MGR_SIM_SOCKET";
inline constexpr const char *kSendTimeoutVariable = "RES_MGR_SIM_SEND_TIMEOUT_MS";
inline constexpr uint32_t kDefaultSendTimeoutMs = 30000;

inline uint64_t monotonic_ns()
{
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<uint64_t>(now.tv_sec) * 1000000000u + static_cast<uint64_t>(now.tv_nsec);
}

// Milliseconds from now until `deadline`, 0 once it has passed.
inline int milliseconds_until(std::chrono::steady_clock::time_point deadline)
{
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                          deadline - std::chrono::steady_clock::now())
                          .count();
    return static_cast<int>(std::clamp<decltype(left)>(left, 0, INT32_MAX));
}

// Connects `fd`, a new stream socket, to the Unix socket at `path`. A
// connect() that waits for room in the daemon's backlog waits `wait_ms` at
// most (at least 1). False with errno set: ENAMETOOLONG for a path longer
// than a socket's may be.
inline bool connect_within(int fd, const char *path, int wait_ms)
{
    sockaddr_un address{};
    const size_t size = std::strlen(path);
    if (size >= sizeof address.sun_path) {
        errno = ENAMETOOLONG;
        return false;
    }
    address.sun_family = AF_UNIX;
    std::memcpy(address.sun_path, path, size + 1);
    const int ms = std::max(wait_ms, 1);
    timeval limit{};
    limit.tv_sec = ms / 1000;
    limit.tv_usec = static_cast<suseconds_t>(ms % 1000) * 1000;
    return ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof limit) == 0 &&
           ::connect(fd, reinterpret_cast<const sockaddr *>(&address), sizeof address) == 0;
}

// What a send frame says before its request.
struct SendHead {
    uint32_t ctxt = 0;
    uint32_t opcode = 0;
    uint32_t arg1 = 0;
    uint32_t arg6 = 0;
    uint32_t arg7 = 0;
    uint64_t deadline_ns = 0;
};

// A frame being built: its length prefix and type, then fields.
class FrameBuilder {
public:
    // After `before` (frames it goes behind in one write), if any.
    FrameBuilder(Frame type, size_t body_size, std::vector<uint8_t> before = {})
        : bytes_(std::move(before))
    {
        bytes_.reserve(bytes_.size() + kLengthSize + body_size);
        put32(static_cast<uint32_t>(body_size));
        bytes_.push_back(static_cast<uint8_t>(type));
    }
    FrameBuilder &put32(uint32_t v)
    {
        const size_t at = bytes_.size();
        bytes_.resize(at + 4);
        byte_order::store_be32(bytes_.data() + at, v);
        return *this;
    }
    FrameBuilder &put64(uint64_t v)
    {
        const size_t at = bytes_.size();
        bytes_.resize(at + 8);
        byte_order::store_be64(bytes_.data() + at, v);
        return *this;
    }
    FrameBuilder &append(const uint8_t *data, size_t size)
    {
        if (size != 0) {
            bytes_.insert(bytes_.end(), data, data + size);
        }
        return *this;
    }
    std::vector<uint8_t> take() { return std::move(bytes_); }

private:
    std::vector<uint8_t> bytes_;
};

inline std::vector<uint8_t> hello_frame(uint32_t ctxt)
{
    return FrameBuilder(Frame::hello, kHelloSize).put32(ctxt).take();
}

inline FrameBuilder &put_send_head(FrameBuilder &frame, const SendHead &head)
{
    return frame.put32(head.ctxt)
        .put32(head.opcode)
        .put32(head.arg1)
        .put32(head.arg6)
        .put32(head.arg7)
        .put64(head.deadline_ns);
}

inline std::vector<uint8_t> send_frame(const SendHead &head, const uint8_t *request, size_t size)
{
    FrameBuilder frame(Frame::send, kSendHeadSize + size);
    return put_send_head(frame, head).append(request, size).take();
}

inline std::vector<uint8_t> ack_frame(uint32_t status)
{
    return FrameBuilder(Frame::ack, kAckSize).put32(status).take();
}

// An administration request of `words`; false when it would be longer
// than kMaxAdminRequest.
inline bool admin_frame(bool json, const std::vector<std::string> &words,
                        std::vector<uint8_t> &frame)
{
    size_t size = kAdminHeadSize;
    for (const std::string &w : words) {
        size += w.size() + 1;
    }
    if (size > kMaxAdminRequest) {
        return false;
    }
    FrameBuilder b(Frame::admin, size);
    const uint8_t flags = json ? kAdminJson : 0;
    b.append(&flags, 1);
    for (const std::string &w : words) {
        b.append(reinterpret_cast<const uint8_t *>(w.c_str()), w.size() + 1);
    }
    frame = b.take();
    return true;
}

inline std::vector<uint8_t> answer_frame(AnswerStatus status, const std::string &text)
{
    return FrameBuilder(Frame::answer, kAnswerHeadSize + text.size())
        .put32(static_cast<uint32_t>(status))
        .append(reinterpret_cast<const uint8_t *>(text.data()), text.size())
        .take();
}

// The frame that delivers a message of `size` bytes, up to the message.
inline std::vector<uint8_t> deliver_head(uint32_t opcode, size_t size)
{
    std::vector<uint8_t> head(kLengthSize + kDeliverHeadSize);
    byte_order::store_be32(head.data(), static_cast<uint32_t>(kDeliverHeadSize + size));
    head[kLengthSize] = static_cast<uint8_t>(Frame::deliver);
    byte_order::store_be32(head.data() + kLengthSize + kTypeSize, opcode);
    return head;
}

// The fields of a frame's body after its type, read in the order
// FrameBuilder puts them; the caller has checked the body holds them.
class FieldReader {
public:
    explicit FieldReader(const uint8_t *body) : at_(body + kTypeSize) {}
    uint32_t u32()
    {
        const uint32_t v = byte_order::load_be32(at_);
        at_ += 4;
        return v;
    }
    uint64_t u64()
    {
        const uint64_t v = byte_order::load_be64(at_);
        at_ += 8;
        return v;
    }

private:
    const uint8_t *at_;
};

// The head of a send frame's body, which has at least kSendHeadSize bytes.
inline SendHead read_send_head(const uint8_t *body)
{
    FieldReader fields(body);
    SendHead head;
    head.ctxt = fields.u32();
    head.opcode = fields.u32();
    head.arg1 = fields.u32();
    head.arg6 = fields.u32();
    head.arg7 = fields.u32();
    head.deadline_ns = fields.u64();
    return head;
}

// Length of the first frame in [data, data + size) (prefix included) once
// it is complete, 0 while it is not, or kBadFrame when its declared body
// is empty or larger than kMaxBody.
inline constexpr uint32_t kBadFrame = UINT32_MAX;

// The declared length of the first frame (prefix included), 0 while its
// length prefix is incomplete, or kBadFrame.
inline uint32_t declared_frame(const uint8_t *data, size_t size)
{
    if (size < kLengthSize) {
        return 0;
    }
    const uint32_t body = byte_order::load_be32(data);
    return body == 0 || body > kMaxBody ? kBadFrame : kLengthSize + body;
}

inline uint32_t complete_frame(const uint8_t *data, size_t size)
{
    const uint32_t frame = declared_frame(data, size);
    return frame == kBadFrame || size >= frame ? frame : 0;
}

// A request comes as its runs of bytes: `pieces(visit)` calls
// visit(const uint8_t *, size_t) for each run, in order (the forwarding and
// the in-process service read them from a qob_send()'s arguments).

// Whether a request is at most kMaxRequest long, and its
// length in `size` when it is.
template <typename Pieces>
bool request_fits(const Pieces &pieces, uint32_t &size)
{
    uint64_t total = 0;
    bool over = false;  // once past, piece lengths are not added: they may wrap
    pieces([&](const uint8_t *, size_t piece) {
        over = over || piece > kMaxRequest - total;
        total += over ? 0 : piece;
    });
    size = static_cast<uint32_t>(total);
    return !over;
}

// The request as one run of bytes. False, with `out`
// untouched, when it is longer than kMaxRequest.
template <typename Pieces>
bool gather_request(const Pieces &pieces, std::vector<uint8_t> &out)
{
    uint32_t size = 0;
    if (!request_fits(pieces, size)) {
        return false;
    }
    out.clear();
    out.reserve(size);
    pieces([&](const uint8_t *piece, size_t n) { out.insert(out.end(), piece, piece + n); });
    return true;
}

// A send frame of `head` and a request request_fits() measured as `size`,
// gathered straight into the frame, behind the frames in `before`.
template <typename Pieces>
std::vector<uint8_t> send_frame(std::vector<uint8_t> before, const SendHead &head,
                                const Pieces &pieces, uint32_t size)
{
    FrameBuilder frame(Frame::send, kSendHeadSize + size, std::move(before));
    put_send_head(frame, head);
    pieces([&](const uint8_t *piece, size_t n) { frame.append(piece, n); });
    return frame.take();
}

}  // namespace res_mgr::sim::link
