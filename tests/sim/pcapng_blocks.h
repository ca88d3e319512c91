// The blocks of a pcapng capture written in this machine's byte order, as
// the simulator writes them: for tests that read what it recorded.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

struct Block {
    uint32_t type;
    std::vector<uint8_t> body;  // between the two lengths
};

inline uint32_t native32(const uint8_t *p)
{
    uint32_t v = 0;
    std::memcpy(&v, p, sizeof v);
    return v;
}

inline std::vector<uint8_t> read_bytes(const std::string &path)
{
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

inline std::vector<Block> blocks_of(const std::vector<uint8_t> &file)
{
    std::vector<Block> out;
    size_t at = 0;
    while (file.size() - at >= 12) {
        const uint32_t length = native32(file.data() + at + 4);
        if (length < 12 || length % 4 != 0 || length > file.size() - at ||
            native32(file.data() + at + length - 4) != length) {
            ADD_FAILURE() << "bad block at " << at;
            break;
        }
        out.push_back(
            {native32(file.data() + at),
             std::vector<uint8_t>(file.begin() + static_cast<std::ptrdiff_t>(at + 8),
                                  file.begin() + static_cast<std::ptrdiff_t>(at + length - 4))});
        at += length;
    }
    EXPECT_EQ(at, file.size());
    return out;
}
