// Small pieces shared by the decoder's checks and dumps: numbers and bytes
// as text, and the extents a list message's counts give.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace res_mgr::decode {

inline std::string num(uint64_t value)
{
    return std::to_string(value);
}

// "01 0a 02"
std::string spaced_hex(const uint8_t *bytes, size_t count);
// "010a02"
std::string joined_hex(const uint8_t *bytes, size_t count);
// "0x0000002a"
std::string hex32(uint32_t value);
// "0x010a020b030d4e5f"
std::string hex64(uint64_t value);

// a + b, or UINT64_MAX where it would wrap.
inline uint64_t saturating_add(uint64_t a, uint64_t b)
{
    return a > UINT64_MAX - b ? UINT64_MAX : a + b;
}

// Where the sections of a list message end, from its counts, in 64 bits:
// no count wraps a sum into a length that would fit.
struct ListExtents {
    uint64_t keys;         // K = num_res × key_siz
    uint64_t flags;        // P = num_res raised to a multiple of 8
    uint64_t values;       // V = num_res × val_siz
    uint64_t request_end;  // 47 + K
    uint64_t status_end;   // 47 + K + 16 + P
    uint64_t full_end;     // 47 + K + 16 + P + V

    ListExtents(uint32_t num_res, uint32_t key_siz, uint32_t val_siz);
};

}  // namespace res_mgr::decode
