#include "trace.h"

#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdarg>
#include <cstdlib>
#include <cstring>
#if __has_include(<stdio_ext.h>)
#include <stdio_ext.h>
#endif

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

constexpr char kHex[] = "0123456789abcdef";
constexpr char kRowOpen[] = "   [ ";
constexpr char kRowClose[] = "]\n";
constexpr char kSeparator[] = "- ";
constexpr size_t kRowOpenSize = sizeof kRowOpen - 1;
constexpr size_t kRowCloseSize = sizeof kRowClose - 1;
constexpr size_t kSeparatorSize = sizeof kSeparator - 1;
constexpr size_t kCellSize = 3;  // "%.2x "
// The longest line formatted whole on the heap, to go out in one write();
// a longer one (a flag row of some 350,000 keys) goes out a buffer at a
// time.
constexpr uint64_t kWholeLineLimit = uint64_t{1} << 20;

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

// The size of the stream's buffer as stdio tells it: 1 for an unbuffered
// stream, 0 before its first write makes one (or where stdio does not tell).
size_t stdio_buffer(FILE *stream)
{
#if __has_include(<stdio_ext.h>)
    return ::__fbufsize(stream);
#else
    static_cast<void>(stream);
    return 0;
#endif
}

// The most that one write() of the stream takes whole: the size of its
// buffer. An unbuffered stream writes all it is given at once; a stream
// with no buffer yet makes one at its first write.
size_t buffer_size(FILE *stream)
{
    const size_t size = stdio_buffer(stream);
    if (size == 1) {
        return SIZE_MAX;
    }
    return size != 0 ? size : BUFSIZ;
}

// One write() of `size` bytes the stream holds nothing before: into its
// emptied buffer, then flushed.
void write_chunk(FILE *stream, const char *text, size_t size)
{
    static_cast<void>(std::fwrite(text, 1, size, stream));  // write errors change no result
    static_cast<void>(std::fflush(stream));
}

// Whether stdio writes `size` bytes with one write(): when the stream is
// unbuffered, or its buffer (made at its first write) holds them.
bool one_write_through_stdio(FILE *stream, size_t size)
{
    return stdio_buffer(stream) != 0 && size <= buffer_size(stream);
}

// One write() of `size` bytes the stream holds nothing before, whatever
// its buffer: stdio would cut a text longer than its buffer, so such a
// text goes straight to the stream's descriptor. A stream without one (a
// memory stream) has no other writer whose lines could land inside.
void write_once(FILE *stream, const char *text, size_t size)
{
    const int fd = ::fileno(stream);
    if (fd < 0 || one_write_through_stdio(stream, size)) {
        write_chunk(stream, text, size);
        return;
    }
    while (size != 0) {
        const ssize_t done = ::write(fd, text, size);
        if (done < 0 && errno == EINTR) {
            continue;
        }
        if (done <= 0) {
            return;  // write errors change no result
        }
        text += done;
        size -= static_cast<size_t>(done);
    }
}

// A text that goes out in one write() of its own, after what the stream
// held, while the stream is locked.
void write_alone(FILE *stream, const char *text, size_t size)
{
    ::flockfile(stream);
    static_cast<void>(std::fflush(stream));
    write_once(stream, text, size);
    ::funlockfile(stream);
}

// Writes whole lines so that every write() the stream makes of them ends
// with a line end. The stream may already hold part of a line written
// through it by other code (a client, or a parent process before fork()),
// which a write of ours would otherwise complete and cut: that goes out
// first, as a write of its own. Then runs of whole lines, each no longer
// than the stream's buffer, each flushed: stdio writes a run that fits its
// buffer in one write(). A line longer than the buffer goes alone. All of
// it while the stream is locked, so that no other thread's output comes
// between.
void write_lines(FILE *stream, const char *text, size_t size)
{
    ::flockfile(stream);
    static_cast<void>(std::fflush(stream));
    const size_t most = buffer_size(stream);
    while (size != 0) {
        size_t run = size;
        if (run > most) {
            // The last line end within `most` bytes, or the end of a
            // line longer than that.
            const void *end = ::memrchr(text, '\n', most);
            if (end == nullptr) {
                end = std::memchr(text + most, '\n', size - most);
            }
            run = end != nullptr ? static_cast<size_t>(static_cast<const char *>(end) - text) + 1
                                 : size;
        }
        write_once(stream, text, run);
        text += run;
        size -= run;
    }
    ::funlockfile(stream);
}

}  // namespace

void line(const char *format, ...)
{
    va_list args;
    va_start(args, format);
    FILE *written = nullptr;
    {
        Piece piece(nullptr);
        piece.vline(format, args);  // NOLINT(clang-analyzer-valist.Uninitialized)
        written = piece.stream();
    }
    va_end(args);
    // The statement flushes the stream the variable holds afterwards,
    // which is another one only when a client changed it meanwhile.
    FILE *now = live_stream();
    if (now != nullptr && now != written) {
        static_cast<void>(std::fflush(now));  // write errors never change a result
    }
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
        write_lines(stream_, buffer_, used_);
    }
    used_ = 0;
}

void Piece::line(const char *format, ...)
{
    va_list args;
    va_start(args, format);
    vline(format, args);  // NOLINT(clang-analyzer-valist.Uninitialized)
    va_end(args);
}

void Piece::vline(const char *format, va_list args)
{
    if (!follow_stream()) {
        return;
    }
    va_list again;
    va_copy(again, args);
    const size_t room = kBufferSize - used_;
    // NOLINTNEXTLINE(clang-analyzer-valist.Uninitialized)
    const int length = std::vsnprintf(buffer_ + used_, room + 1, format, args);
    if (length >= 0 && static_cast<size_t>(length) <= room) {
        used_ += static_cast<size_t>(length);
    } else if (length >= 0) {
        // Not enough room: what was collected goes out first.
        flush();
        if (static_cast<size_t>(length) <= kBufferSize) {
            // NOLINTNEXTLINE(clang-analyzer-valist.Uninitialized)
            used_ = static_cast<size_t>(std::vsnprintf(buffer_, kBufferSize + 1, format, again));
        } else {
            line_whole(format, again, static_cast<size_t>(length));
        }
    }
    va_end(again);
}

// A line longer than the buffer: formatted on the heap and written with
// one write(); only without the memory, formatted straight into the
// stream, where only its end is sure to end a write(). Either way while
// the stream is locked.
void Piece::line_whole(const char *format, va_list args, size_t length)
{
    if (length < kWholeLineLimit) {
        if (auto *text = static_cast<char *>(std::malloc(length + 1))) {
            // NOLINTNEXTLINE(clang-analyzer-valist.Uninitialized)
            static_cast<void>(std::vsnprintf(text, length + 1, format, args));
            write_alone(stream_, text, length);
            std::free(text);
            return;
        }
    }
    ::flockfile(stream_);
    static_cast<void>(std::fflush(stream_));
    // NOLINTNEXTLINE(clang-analyzer-valist.Uninitialized)
    static_cast<void>(std::vfprintf(stream_, format, args));
    static_cast<void>(std::fflush(stream_));
    ::funlockfile(stream_);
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
            row_whole(bytes, count, separator_at, length);
            return;
        }
    }
    char *out = put(buffer_ + used_, kRowOpen, kRowOpenSize);
    out = put_row_cells(out, bytes, count, separator_at);
    out = put(out, kRowClose, kRowCloseSize);
    used_ = static_cast<size_t>(out - buffer_);
}

// A row longer than the buffer, formatted on the heap and written with one
// write(), or, without the memory, a buffer at a time, of which only the
// last chunk ends a line. Either way while the stream is locked, so that
// no other thread's line lands inside it.
void Piece::row_whole(const uint8_t *bytes, uint32_t count, uint32_t separator_at, uint64_t length)
{
    if (length <= kWholeLineLimit) {
        if (auto *text = static_cast<char *>(std::malloc(static_cast<size_t>(length)))) {
            char *out = put(text, kRowOpen, kRowOpenSize);
            out = put_row_cells(out, bytes, count, separator_at);
            out = put(out, kRowClose, kRowCloseSize);
            write_alone(stream_, text, static_cast<size_t>(out - text));
            std::free(text);
            return;
        }
    }
    constexpr size_t kCellsPerChunk = (kBufferSize - kRowOpenSize - kSeparatorSize) / kCellSize;
    ::flockfile(stream_);
    char *out = put(buffer_, kRowOpen, kRowOpenSize);
    for (uint32_t done = 0; done < count;) {
        const uint32_t cells =
            static_cast<uint32_t>(std::min<uint64_t>(count - done, kCellsPerChunk));
        const uint32_t separator = separator_at >= done && separator_at - done < cells
                                       ? separator_at - done
                                       : kNoSeparator;
        out = put_row_cells(out, bytes + done, cells, separator);
        done += cells;
        if (done == count && static_cast<size_t>(out - buffer_) + kRowCloseSize <= kBufferSize) {
            break;  // the line end goes with the last cells
        }
        write_chunk(stream_, buffer_, static_cast<size_t>(out - buffer_));
        out = buffer_;
    }
    out = put(out, kRowClose, kRowCloseSize);
    write_chunk(stream_, buffer_, static_cast<size_t>(out - buffer_));
    ::funlockfile(stream_);
}

}  // namespace res_mgr::trace
