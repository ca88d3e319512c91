/*
 * Renders bytes and integers as lowercase hex text, and works out where the parts of a list
 * message end, with additions that go through saturating_add.
 */
#include "text.h"

#include <cstdio>

#include "wire.h"

namespace res_mgr::decode {

namespace {

constexpr char kHex[] = "0123456789abcdef";

}  // namespace

std::string spaced_hex(const uint8_t *bytes, size_t count)
{
    std::string text;
    text.reserve(count * 3);
    for (size_t i = 0; i < count; ++i) {
        if (i != 0) {
            text += ' ';
        }
        text += kHex[bytes[i] >> 4];
        text += kHex[bytes[i] & 0xf];
    }
    return text;
}

std::string joined_hex(const uint8_t *bytes, size_t count)
{
    std::string text;
    text.reserve(count * 2);
    for (size_t i = 0; i < count; ++i) {
        text += kHex[bytes[i] >> 4];
        text += kHex[bytes[i] & 0xf];
    }
    return text;
}

std::string hex32(uint32_t value)
{
    char text[11];
    static_cast<void>(std::snprintf(text, sizeof text, "0x%08x", value));
    return text;
}

std::string hex64(uint64_t value)
{
    char text[19];
    static_cast<void>(
        std::snprintf(text, sizeof text, "0x%016llx", static_cast<unsigned long long>(value)));
    return text;
}

// Counts are widened before multiplying, so two 32-bit factors cannot overflow 64 bits, though the
// sums still could. Five entries give flags (5 + 7) & ~7 = 8. Each end builds on earlier members,
// so the class must declare them in this order.
ListExtents::ListExtents(uint32_t num_res, uint32_t key_siz, uint32_t val_siz)
    : keys(uint64_t{num_res} * key_siz),
      flags((uint64_t{num_res} + 7) & ~uint64_t{7}),
      values(uint64_t{num_res} * val_siz),
      request_end(saturating_add(wire::head::kSize, keys)),
      status_end(saturating_add(saturating_add(request_end, wire::status_block::kFlagsAt), flags)),
      full_end(saturating_add(status_end, values))
{
}

}  // namespace res_mgr::decode
