// What every fuzz target shares: an exact-size heap copy of the input, the
// three trace streams a call runs under, a record of the heap blocks a
// call leaves behind, a reader of structured inputs and the check that
// stops the run when a promise is broken.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <initializer_list>
#include <memory>
#include <vector>

#include "res_mgr_intf.h"

namespace fuzz {

// ---- Broken promises ---------------------------------------------------

// Prints what failed and aborts, so that libFuzzer keeps the input.
[[noreturn]] void fail(const char *file, int line, const char *what);

#define FUZZ_CHECK(condition) \
    ((condition) ? static_cast<void>(0) : ::fuzz::fail(__FILE__, __LINE__, #condition))

// ---- Wire reads, written apart from the library's own ------------------

inline uint16_t be16(const uint8_t *p)
{
    return static_cast<uint16_t>((unsigned{p[0]} << 8) | p[1]);
}

inline uint32_t be32(const uint8_t *p)
{
    return (uint32_t{p[0]} << 24) | (uint32_t{p[1]} << 16) | (uint32_t{p[2]} << 8) | p[3];
}

inline void put_be16(uint8_t *p, uint32_t v)
{
    p[0] = static_cast<uint8_t>(v >> 8);
    p[1] = static_cast<uint8_t>(v);
}

inline void put_be32(uint8_t *p, uint32_t v)
{
    p[0] = static_cast<uint8_t>(v >> 24);
    p[1] = static_cast<uint8_t>(v >> 16);
    p[2] = static_cast<uint8_t>(v >> 8);
    p[3] = static_cast<uint8_t>(v);
}

// Sums of extents that saturate instead of wrapping: anything that would
// pass 2^64 is as far out of reach as 2^64 itself.
inline uint64_t add_sat(uint64_t a, uint64_t b)
{
    uint64_t sum = 0;
    return __builtin_add_overflow(a, b, &sum) ? UINT64_MAX : sum;
}

inline uint64_t mul64(uint32_t a, uint32_t b)
{
    return uint64_t{a} * b;
}

// n bytes alike; either address may be null when n is 0.
inline bool same_bytes(const void *a, const void *b, uint64_t n)
{
    return n == 0 || std::memcmp(a, b, static_cast<size_t>(n)) == 0;
}

// ---- The message under test --------------------------------------------

// A copy of the input in a heap block of exactly its size, so that the
// address sanitizer reports any read at or past its end.
class Message {
public:
    Message(const uint8_t *data, size_t size);

    const uint8_t *data() const { return bytes_.get(); }
    uint32_t size() const { return static_cast<uint32_t>(size_); }
    // Whether the message holds `extent` bytes from its start.
    bool holds(uint64_t extent) const { return extent <= size_; }
    // Whether [p, p + extent) lies inside the message.
    bool contains(const void *p, uint64_t extent) const;
    // Whether the message still equals `original` (readers only read).
    bool unchanged(const uint8_t *original) const;

private:
    std::unique_ptr<uint8_t[]> bytes_;
    size_t size_;
};

// ---- Trace streams -----------------------------------------------------

enum class TraceStream {
    none,             // libres_mgr_dbg_log_file set to null
    library_default,  // the stream the library opened when it loaded
    capture,          // a memory stream, read back after every call
};

inline constexpr TraceStream kAllStreams[] = {TraceStream::none, TraceStream::library_default,
                                              TraceStream::capture};

// The streams each input runs under: all three, or those named in
// RES_MGR_FUZZ_STREAMS ("none", "default", "capture", comma-separated), so
// that a long campaign can spend its executions on one of them.
const std::vector<TraceStream> &selected_streams();

// One of the selected streams, picked by an input byte.
inline TraceStream stream_from(uint8_t selector)
{
    const std::vector<TraceStream> &streams = selected_streams();
    return streams[selector % streams.size()];
}

// A heap block a call handed to the caller, with its documented size.
struct Block {
    const void *ptr;
    size_t size;
};

// One call of the library under one trace stream. run() points the stream,
// watches the heap during the call, then checks that the trace holds whole
// lines, each a "L <name>:<line> " line of one of `names` or a dump row.
class Call {
public:
    Call(TraceStream stream, std::initializer_list<const char *> names);

    template <class F>
    auto run(F &&call)
    {
        begin();
        auto result = call();
        end();
        return result;
    }

    // The blocks allocated during the call and still live must be exactly
    // `blocks` (null pointers ignored), each of its documented size; the
    // call must have freed nothing it did not allocate itself.
    void expect_new_blocks(std::initializer_list<Block> blocks) const;

private:
    void begin();
    void end();

    TraceStream stream_;
    std::vector<const char *> names_;
};

// An address that no library call produces, for pointer out-arguments.
template <class T>
T *sentinel()
{
    alignas(8) static unsigned char object[64];
    return reinterpret_cast<T *>(object);
}

// ---- Structured inputs -------------------------------------------------

// Reads fields front to back, big-endian; past the end every byte is 0.
class InputReader {
public:
    InputReader(const uint8_t *data, size_t size) : data_(data), size_(size) {}

    uint8_t u8() { return at_ < size_ ? data_[at_++] : 0; }
    uint16_t u16();
    uint32_t u32();
    // The next n bytes, zero-padded where the input ends.
    std::vector<uint8_t> bytes(size_t n);
    const uint8_t *rest() const { return data_ + at_; }
    size_t rest_size() const { return size_ - at_; }

private:
    const uint8_t *data_;
    size_t size_;
    size_t at_ = 0;
};

// Runs `check(message, stream)` once per trace stream over an exact-size
// copy of the input, and checks that no call changed the message. An empty
// input is skipped: a length of 0 means "not known".
template <class F>
void for_each_stream(const uint8_t *data, size_t size, F &&check)
{
    if (size == 0 || size > UINT32_MAX) {
        return;
    }
    const Message message(data, size);
    for (const TraceStream stream : selected_streams()) {
        check(message, stream);
        FUZZ_CHECK(message.unchanged(data));
    }
}

}  // namespace fuzz
