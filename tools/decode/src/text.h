// Numbers and bytes as the decoder's messages and JSON show them.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>

#include "wire.h"

namespace res_mgr::decode {

inline std::string num(uint64_t value)
{
    return std::to_string(value);
}

// "01 0a 02" with `separator` " ", "010a02" with "".
inline std::string hex_bytes(const uint8_t *bytes, size_t count, const char *separator = " ")
{
    static constexpr char kHex[] = "0123456789abcdef";
    std::string text;
    for (size_t i = 0; i < count; ++i) {
        text += i == 0 ? "" : separator;
        text += kHex[bytes[i] >> 4];
        text += kHex[bytes[i] & 0xf];
    }
    return text;
}

// "0x0000002a", or "0x010a020b030d4e5f" with 16 digits.
inline std::string hex_number(uint64_t value, int digits = 8)
{
    char text[19];
    static_cast<void>(std::snprintf(text, sizeof text, "0x%0*llx", digits,
                                    static_cast<unsigned long long>(value)));
    return text;
}

// The magic as a message written in the other byte order carries it.
inline bool reversed_magic_at(const uint8_t *p)
{
    return std::equal(p, p + wire::kMagicSize, wire::kMagicBytes.rbegin());
}

}  // namespace res_mgr::decode
