// A message copied into a heap block of exactly the size a test hands the
// reader, so that the address sanitizer reports any read past its end.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

class ExactCopy {
public:
    explicit ExactCopy(const std::vector<uint8_t> &bytes) : ExactCopy(bytes, bytes.size()) {}
    // The first `size` bytes of `bytes`; a block larger than the message is
    // zero past its end.
    ExactCopy(const std::vector<uint8_t> &bytes, size_t size)
        : size_(size), data_(static_cast<uint8_t *>(std::calloc(size == 0 ? 1 : size, 1)))
    {
        const size_t copied = std::min(size, bytes.size());
        if (copied != 0) {
            std::memcpy(data_, bytes.data(), copied);
        }
    }
    ~ExactCopy() { std::free(data_); }
    ExactCopy(const ExactCopy &) = delete;
    ExactCopy &operator=(const ExactCopy &) = delete;

    const uint8_t *data() const { return data_; }
    uint32_t len() const { return static_cast<uint32_t>(size_); }

private:
    size_t size_;
    uint8_t *data_;
};
