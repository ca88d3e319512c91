// Alloc-with-value replies for the allocation tests.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "list_message.h"

// A field of a packed record, copied out: gtest binds its arguments to
// references, which a packed field cannot carry.
template <typename T>
T field(T value)
{
    return value;
}

// Extent of a complete reply: head, keys, status block, flags and values.
inline uint32_t reply_extent(const ListMessage &m)
{
    return 63u + m.num_res * m.key_siz + pad8(m.num_res) + m.num_res * m.val_siz;
}

// A reply of num_res entries whose keys and values are distinct byte
// patterns: key i byte j is 0xa0 + 0x10 * i + j (wrapping), value i byte j is
// 0x10 * (i + 1) + j. Flags are as given (missing ones 0), pad bytes 0.
inline ListMessage reply_of(uint32_t num_res, uint32_t key_siz, uint32_t val_siz,
                            const std::vector<uint8_t> &flags = {})
{
    ListMessage m;
    m.res_id = 0x01020304;
    m.zel_id = 0x0506;
    m.num_res = num_res;
    m.key_siz = key_siz;
    m.val_siz = val_siz;
    for (uint32_t i = 0; i < num_res; ++i) {
        for (uint32_t j = 0; j < key_siz; ++j) {
            m.keys.push_back(static_cast<uint8_t>(0xa0u + 0x10u * i + j));
        }
        for (uint32_t j = 0; j < val_siz; ++j) {
            m.values.push_back(static_cast<uint8_t>(0x10u * (i + 1u) + j));
        }
    }
    m.flags.assign(pad8(num_res), 0);
    for (size_t i = 0; i < flags.size() && i < num_res; ++i) {
        m.flags[i] = flags[i];
    }
    m.status = 0;
    m.num_successful_res = num_res;
    return m;
}

// The reply of the worked example: keys a1 a2, b1 b2, c1 c2; flags 00 01 00
// and five pad bytes; values 11, 22 and 33; status 5, two successful.
inline ListMessage worked_example()
{
    ListMessage m;
    m.res_id = 7;
    m.zel_id = 2;
    m.num_res = 3;
    m.key_siz = 2;
    m.val_siz = 4;
    m.keys = {0xa1, 0xa2, 0xb1, 0xb2, 0xc1, 0xc2};
    m.status = 5;
    m.num_successful_res = 2;
    m.flags = {0x00, 0x01, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00};
    m.values = {0x00, 0x00, 0x00, 0x11, 0x00, 0x00, 0x00, 0x22, 0x00, 0x00, 0x00, 0x33};
    return m;
}

// The lines of `text` that contain `needle`, each with its line end.
inline std::vector<std::string> lines_with(const std::string &text, const std::string &needle)
{
    std::vector<std::string> out;
    size_t start = 0;
    while (start < text.size()) {
        size_t end = text.find('\n', start);
        end = end == std::string::npos ? text.size() : end + 1;
        const std::string line = text.substr(start, end - start);
        if (line.find(needle) != std::string::npos) {
            out.push_back(line);
        }
        start = end;
    }
    return out;
}
