// Big-endian loads and stores, byte by byte (no alignment assumed): the
// one byte-order layer under the library's wire layout, the simulator's
// framing and the tools. Includes nothing of the project.
#pragma once

#include <cstdint>

namespace res_mgr::byte_order {

constexpr uint16_t load_be16(const uint8_t *p)
{
    return static_cast<uint16_t>((p[0] << 8) | p[1]);
}

constexpr uint32_t load_be32(const uint8_t *p)
{
    return (uint32_t{p[0]} << 24) | (uint32_t{p[1]} << 16) | (uint32_t{p[2]} << 8) | p[3];
}

constexpr uint64_t load_be64(const uint8_t *p)
{
    return (uint64_t{load_be32(p)} << 32) | load_be32(p + 4);
}

// Big-endian number of the first `n` (at most 4) bytes at p.
inline uint32_t load_be_upto32(const uint8_t *p, uint32_t n)
{
    uint32_t value = 0;
    for (uint32_t i = 0; i < n && i < 4; ++i) {
        value = (value << 8) | p[i];
    }
    return value;
}

constexpr void store_be16(uint8_t *p, uint16_t v)
{
    p[0] = static_cast<uint8_t>(v >> 8);
    p[1] = static_cast<uint8_t>(v);
}

constexpr void store_be32(uint8_t *p, uint32_t v)
{
    p[0] = static_cast<uint8_t>(v >> 24);
    p[1] = static_cast<uint8_t>(v >> 16);
    p[2] = static_cast<uint8_t>(v >> 8);
    p[3] = static_cast<uint8_t>(v);
}

constexpr void store_be64(uint8_t *p, uint64_t v)
{
    store_be32(p, static_cast<uint32_t>(v >> 32));
    store_be32(p + 4, static_cast<uint32_t>(v));
}

}  // namespace res_mgr::byte_order
