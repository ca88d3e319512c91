// Frames between the host transport stand-in and a service process on a
// Unix domain socket (the simulator daemon). A stream of frames in each
// direction, each a big-endian 32-bit length of its body, then the body:
//
//   hello    1, ctxt                            the process's partition context
//   send     2, ctxt, opcode, arg1, arg6, arg7, request bytes
//   ack      3, status                          what qob_send() returns
//   deliver  4, opcode, message bytes           a reply or a notification
//
// Every field is a big-endian 32-bit number after the 1-byte type. The
// service answers each send with exactly one ack, after the deliveries the
// request caused at once.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace res_mgr_host::link {

enum class Frame : uint8_t { hello = 1, send = 2, ack = 3, deliver = 4 };

inline constexpr uint32_t kLengthSize = 4;
inline constexpr uint32_t kHelloSize = 1 + 4;
inline constexpr uint32_t kSendHeadSize = 1 + 5 * 4;
inline constexpr uint32_t kAckSize = 1 + 4;
inline constexpr uint32_t kDeliverHeadSize = 1 + 4;
// Largest body either side accepts; a longer frame ends the connection.
inline constexpr uint32_t kMaxBody = 16u << 20;

// Environment variable naming the service's socket.
inline constexpr const char *kSocketVariable = "RES_MGR_SIM_SOCKET";

inline uint32_t get32(const uint8_t *p)
{
    return (uint32_t{p[0]} << 24) | (uint32_t{p[1]} << 16) | (uint32_t{p[2]} << 8) | p[3];
}

inline void put32(std::vector<uint8_t> &out, uint32_t v)
{
    out.push_back(static_cast<uint8_t>(v >> 24));
    out.push_back(static_cast<uint8_t>(v >> 16));
    out.push_back(static_cast<uint8_t>(v >> 8));
    out.push_back(static_cast<uint8_t>(v));
}

// Starts a frame of `body_size` bytes of the given type in `out`; the
// caller appends the rest of the body.
inline void begin_frame(std::vector<uint8_t> &out, Frame type, uint32_t body_size)
{
    put32(out, body_size);
    out.push_back(static_cast<uint8_t>(type));
}

// Length of the first complete frame in [data, data + size) (prefix
// included), 0 while it is incomplete, or UINT32_MAX when its declared
// body is empty or larger than kMaxBody.
inline uint32_t complete_frame(const uint8_t *data, size_t size)
{
    if (size < kLengthSize) {
        return 0;
    }
    const uint32_t body = get32(data);
    if (body == 0 || body > kMaxBody) {
        return UINT32_MAX;
    }
    return size - kLengthSize >= body ? kLengthSize + body : 0;
}

}  // namespace res_mgr_host::link
