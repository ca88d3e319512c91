// Test-side encoder of list-operation messages, written independently of
// the library's own wire code so that tests compare against bytes laid out
// here field by field.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

inline void put_be32(std::vector<uint8_t> &out, uint32_t v)
{
    out.push_back(static_cast<uint8_t>(v >> 24));
    out.push_back(static_cast<uint8_t>(v >> 16));
    out.push_back(static_cast<uint8_t>(v >> 8));
    out.push_back(static_cast<uint8_t>(v));
}

inline void put_be16(std::vector<uint8_t> &out, uint16_t v)
{
    out.push_back(static_cast<uint8_t>(v >> 8));
    out.push_back(static_cast<uint8_t>(v));
}

inline uint32_t get_be32(const uint8_t *p)
{
    return (uint32_t{p[0]} << 24) | (uint32_t{p[1]} << 16) | (uint32_t{p[2]} << 8) | p[3];
}

// n rounded up to a multiple of 8: the size of the flags with their pad.
inline uint32_t pad8(uint32_t n)
{
    return (n + 7u) / 8u * 8u;
}

inline const std::vector<uint8_t> &magic_bytes()
{
    static const std::vector<uint8_t> magic = {0x01, 0x0a, 0x02, 0x0b, 0x03, 0x0d, 0x4e, 0x5f};
    return magic;
}

// A list message: head, then whichever sections are present. Counts are
// written as given, so a test can make them disagree with the sections.
struct ListMessage {
    std::vector<uint8_t> magic = magic_bytes();
    uint8_t version = 1;
    uint32_t resv = 0;
    uint32_t format = 0;
    std::vector<uint8_t> op_magic = magic_bytes();
    uint32_t type = 0;
    uint32_t res_id = 0;
    uint16_t zel_id = 0;
    uint32_t num_res = 0;
    uint32_t key_siz = 0;
    uint32_t val_siz = 0;

    std::vector<uint8_t> keys;  // num_res * key_siz bytes
    bool with_status_block = true;
    std::vector<uint8_t> status_magic = magic_bytes();
    uint32_t status = 0;
    uint32_t num_successful_res = 0;
    std::vector<uint8_t> flags;  // and pad bytes, P bytes in all
    bool with_values = true;
    std::vector<uint8_t> values;  // num_res * val_siz bytes

    std::vector<uint8_t> head() const
    {
        std::vector<uint8_t> out(magic);
        out.push_back(version);
        put_be32(out, resv);
        put_be32(out, format);
        out.insert(out.end(), op_magic.begin(), op_magic.end());
        put_be32(out, type);
        put_be32(out, res_id);
        put_be16(out, zel_id);
        put_be32(out, num_res);
        put_be32(out, key_siz);
        put_be32(out, val_siz);
        return out;
    }

    std::vector<uint8_t> bytes() const
    {
        std::vector<uint8_t> out = head();
        out.insert(out.end(), keys.begin(), keys.end());
        if (with_status_block) {
            out.insert(out.end(), status_magic.begin(), status_magic.end());
            put_be32(out, status);
            put_be32(out, num_successful_res);
            out.insert(out.end(), flags.begin(), flags.end());
            if (with_values) {
                out.insert(out.end(), values.begin(), values.end());
            }
        }
        return out;
    }
};

// "01 0a ..." for failure messages.
inline std::string hex(const std::vector<uint8_t> &bytes)
{
    static const char digits[] = "0123456789abcdef";
    std::string out;
    for (uint8_t b : bytes) {
        if (!out.empty()) {
            out += ' ';
        }
        out += digits[b >> 4];
        out += digits[b & 0xf];
    }
    return out;
}
