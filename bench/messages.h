// Keys and replies for the benchmarks, laid out here byte by byte rather
// than by the library's own wire code.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace bench {

inline constexpr uint32_t kKeySize = 4;
inline constexpr uint32_t kValueSize = 4;
inline constexpr uint32_t kResId = 7;
inline constexpr uint16_t kZelId = 2;

using Bytes = std::vector<uint8_t>;

// `count` distinct keys of kKeySize bytes, back to back.
Bytes keys_of(uint32_t count);

// An alloc-with-value reply: keys, status block (status 0, every third
// key flagged invalid) and one value per key.
Bytes alloc_reply(uint32_t count);

// A free-with-value reply: keys and status block, val_siz 0.
Bytes free_reply(uint32_t count);

// A node-bitmap reply for `keys` keys over `nodes` nodes.
Bytes contention_reply(uint32_t keys, uint32_t nodes);

// The keys and replies of one key count.
struct Messages {
    Bytes keys;
    Bytes alloc_reply;
    Bytes free_reply;
};

// Builds the messages of each of `counts`, before anything is timed.
void build_messages(const std::vector<uint32_t> &counts);

// The messages of a count build_messages() was given.
const Messages &messages(uint32_t count);

// The number of keys alloc_reply() flags invalid.
inline uint32_t flagged_of(uint32_t count)
{
    return count / 3;
}

inline uint32_t length_of(const Bytes &message)
{
    return static_cast<uint32_t>(message.size());
}

}  // namespace bench
