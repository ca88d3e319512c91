#include "trace.h"

#include <algorithm>
#include <atomic>
#include <cstdarg>
#include <cstring>

#include "res_mgr_intf.h"

extern "C" {
FILE *libres_mgr_dbg_log_file = nullptr;
}

namespace res_mgr::trace {

std::atomic<FILE *> g_discard{nullptr};

#ifdef RES_MGR_TRACE_OPENS_AT_LOAD_WITH_STREAM
// In a static archive: every call that can trace needs this object, and
// this reference brings in the load-time constructor's object with it.
[[gnu::used]] void (*const g_open_at_load)(const char *) = &open_in;
#endif

namespace {

void flush_current()
{
    if (FILE *stream = live_stream()) {
        static_cast<void>(std::fflush(stream));  // write errors never change a result
    }
}

constexpr char kHex[] = "0123456789abcdef";
constexpr char kRowOpen[] = "   [ ";
constexpr char kRowClose[] = "]\n";
constexpr char kSeparator[] = "- ";
constexpr size_t kRowOpenSize = sizeof kRowOpen - 1;
constexpr size_t kRowCloseSize = sizeof kRowClose - 1;
constexpr size_t kSeparatorSize = sizeof kSeparator - 1;
constexpr size_t kCellSize = 3;  // "%.2x "

char *put(char *out, const char *text, size_t size)
{
    std::memcpy(out, text, size);
    return out + size;
}

// "%.2x " for each of `count` bytes.
char *put_cells(char *out, const uint8_t *bytes, size_t count)
{
    for (size_t i = 0; i < count; ++i) {
        out[0] = kHex[bytes[i] >> 4];
        out[1] = kHex[bytes[i] & 0xf];
        out[2] = ' ';
        out += kCellSize;
    }
    return out;
}

// The cells of a row, with "- " before the byte at `separator_at`.
char *put_row_cells(char *out, const uint8_t *bytes, uint32_t count, uint32_t separator_at)
{
    if (separator_at >= count) {
        return put_cells(out, bytes, count);
    }
    out = put_cells(out, bytes, separator_at);
    out = put(out, kSeparator, kSeparatorSize);
    return put_cells(out, bytes + separator_at, count - separator_at);
}

}  // namespace

void line(const char *format, ...)
{
    FILE *stream = live_stream();
    if (stream == nullptr) {
        return;
    }
    va_list args;
    va_start(args, format);
    // The analyzer loses track of va_start across the variadic callers.
    static_cast<void>(
        std::vfprintf(stream, format, args));  // NOLINT(clang-analyzer-valist.Uninitialized)
    va_end(args);
    flush_current();
}

void enter(const char *name, int source_line)
{
    line("L %s:%d enter\n", name, source_line);
}

void leave(const char *name, int source_line)
{
    line("L %s:%d leave\n", name, source_line);
}

bool Piece::follow_stream()
{
    FILE *now = live_stream();
    if (now != stream_) {
        flush();
        stream_ = now;
    }
    return now != nullptr;
}

bool Piece::live()
{
    return follow_stream();
}

void Piece::flush()
{
    if (used_ != 0 && stream_ != nullptr) {
        // Write errors never change a result.
        static_cast<void>(std::fwrite(buffer_, 1, used_, stream_));
        static_cast<void>(std::fflush(stream_));
    }
    used_ = 0;
}

void Piece::line(const char *format, ...)
{
    if (!follow_stream()) {
        return;
    }
    va_list args;
    va_start(args, format);
    va_list again;
    va_copy(again, args);
    const size_t room = kBufferSize - used_;
    // NOLINTNEXTLINE(clang-analyzer-valist.Uninitialized)
    const int length = std::vsnprintf(buffer_ + used_, room, format, args);
    va_end(args);
    if (length >= 0 && static_cast<size_t>(length) < room) {
        used_ += static_cast<size_t>(length);
    } else if (length >= 0) {
        // Not enough room: what was collected goes out first.
        flush();
        // NOLINTNEXTLINE(clang-analyzer-valist.Uninitialized)
        const int again_length = std::vsnprintf(buffer_, kBufferSize, format, again);
        if (again_length >= 0 && static_cast<size_t>(again_length) < kBufferSize) {
            used_ = static_cast<size_t>(again_length);
        }
    }
    va_end(again);
}

void Piece::row(const uint8_t *bytes, uint32_t count, uint32_t separator_at)
{
    if (!follow_stream()) {
        return;
    }
    const uint64_t length = kRowOpenSize + uint64_t{count} * kCellSize +
                            (separator_at < count ? kSeparatorSize : 0) + kRowCloseSize;
    if (length > kBufferSize - used_) {
        flush();
        if (length > kBufferSize) {
            row_whole(stream_, bytes, count, separator_at);
            return;
        }
    }
    char *out = put(buffer_ + used_, kRowOpen, kRowOpenSize);
    out = put_row_cells(out, bytes, count, separator_at);
    out = put(out, kRowClose, kRowCloseSize);
    used_ = static_cast<size_t>(out - buffer_);
}

// A row longer than the buffer, written in chunks while the stream is
// locked, so that no other thread's line lands inside it.
void Piece::row_whole(FILE *stream, const uint8_t *bytes, uint32_t count, uint32_t separator_at)
{
    constexpr size_t kCellsPerChunk = (kBufferSize - kSeparatorSize) / kCellSize;
    ::flockfile(stream);
    static_cast<void>(std::fwrite(kRowOpen, 1, kRowOpenSize, stream));
    for (uint32_t done = 0; done < count;) {
        const uint32_t cells =
            static_cast<uint32_t>(std::min<uint64_t>(count - done, kCellsPerChunk));
        const uint32_t separator = separator_at >= done && separator_at - done < cells
                                       ? separator_at - done
                                       : kNoSeparator;
        const char *end = put_row_cells(buffer_, bytes + done, cells, separator);
        static_cast<void>(std::fwrite(buffer_, 1, static_cast<size_t>(end - buffer_), stream));
        done += cells;
    }
    static_cast<void>(std::fwrite(kRowClose, 1, kRowCloseSize, stream));
    static_cast<void>(std::fflush(stream));
    ::funlockfile(stream);
}

}  // namespace res_mgr::trace
