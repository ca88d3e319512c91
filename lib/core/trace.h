// The trace log: the exported stream, its load-time opening, trace
// statements, dump pieces and the one decision per call between the
// traced and the untraced path of an operation.
#pragma once

#include <atomic>
#include <cstdarg>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <type_traits>

#include "res_mgr_intf.h"

namespace res_mgr::trace {

// Opens the per-process trace file in `dir` (or the "/dev/null" fallback)
// and stores the stream in libres_mgr_dbg_log_file. The load-time
// constructor calls it with the configured trace directory.
void open_in(const char *dir);

// The "/dev/null" stream this library opened itself, if any: writing to it
// is skipped outright since every byte would be discarded.
extern std::atomic<FILE *> g_discard;

inline std::atomic_ref<FILE *> stream_variable()
{
    return std::atomic_ref<FILE *>(libres_mgr_dbg_log_file);
}

// Whether an operation starting now traces: the stream is set and is not
// the library's own "/dev/null". Only compared, never followed, so a
// relaxed load is enough.
inline bool on()
{
    FILE *stream = stream_variable().load(std::memory_order_relaxed);
    return stream != nullptr && stream != g_discard.load(std::memory_order_relaxed);
}

// The stream to write the next line to, or null when output would be
// discarded. Acquire, since the stream is then used.
inline FILE *live_stream()
{
    FILE *stream = stream_variable().load(std::memory_order_acquire);
    if (stream == nullptr || stream == g_discard.load(std::memory_order_relaxed)) {
        return nullptr;
    }
    return stream;
}

// Runs an operation whose body comes in two instances, untraced and
// traced: the untraced one inline, with no trace call in it, the traced one
// out of line. The stream is read once, here, so a call that starts
// untraced stays untraced. The arguments are passed on by value, so that
// the inline path keeps them in registers.
template <auto kTraced, typename... Args>
[[gnu::noinline, gnu::cold]] auto run_traced(Args... args)
{
    return kTraced(args...);
}

template <auto kUntraced, auto kTraced, typename... Args>
[[gnu::always_inline]] inline auto run(Args... args)
{
    if (on()) [[unlikely]] {
        return run_traced<kTraced>(args...);
    }
    return kUntraced(args...);
}

// One trace statement: formats the line into the current stream, then
// flushes the stream the variable holds afterwards.
void line(const char *format, ...) __attribute__((format(printf, 1, 2)));

// Unsigned wire integers printed with %d show as signed numbers.
inline int as_signed(uint32_t value)
{
    return static_cast<int>(static_cast<int32_t>(value));
}

// Entry and exit markers.
void enter(const char *name, int source_line);
void leave(const char *name, int source_line);

inline constexpr uint32_t kNoSeparator = UINT32_MAX;

// The lines and rows of one dump piece, formatted into a bounded buffer
// and written when the piece ends, or when the next line does not fit.
// Every write() the stream makes of them ends with a whole line, whatever
// the stream held before (see write_lines in trace.cpp): what the buffer
// collected goes out in one write(). A line or row longer than the buffer
// is written while the stream is locked, in one write() of its own (in
// chunks of the buffer's size only past 1 MiB or without the memory).
// Every line reads the stream afresh: after it is set to null the rest of
// the piece is dropped, and after it changes the next line goes to the new
// stream (what was collected before still goes to the old one).
class Piece {
public:
    explicit Piece(const char *name) : name_(name) {}
    ~Piece() { flush(); }
    Piece(const Piece &) = delete;
    Piece &operator=(const Piece &) = delete;

    const char *name() const { return name_; }
    // The stream the piece writes to, or null.
    FILE *stream() const { return stream_; }

    // A line whose format begins "L %s:%d", with the name and line number
    // as its first two arguments.
    void line(const char *format, ...) __attribute__((format(printf, 2, 3)));
    void vline(const char *format, va_list args) __attribute__((format(printf, 2, 0)));

    // "   [ " then "%.2x " per byte then "]\n"; with `separator_at` below
    // `count`, the fragment "- " goes before that byte.
    void row(const uint8_t *bytes, uint32_t count, uint32_t separator_at = kNoSeparator);

    // Whether the stream is live now: long loops of rows stop once it is not.
    bool live();

    // Writes and flushes what has been collected.
    void flush();

private:
    static constexpr size_t kBufferSize = 4096;

    bool follow_stream();
    void line_whole(const char *format, va_list args, size_t length)
        __attribute__((format(printf, 2, 0)));
    void row_whole(const uint8_t *bytes, uint32_t count, uint32_t separator_at, uint64_t length);

    const char *name_;
    FILE *stream_ = nullptr;
    size_t used_ = 0;
    char buffer_[kBufferSize + 1];  // and the NUL that vsnprintf ends with
};

}  // namespace res_mgr::trace

// Every trace line starts "L name:line"; the line is that of the statement.
#define RES_MGR_TRACE(format, name, ...) ::res_mgr::trace::line(format, name, __LINE__, __VA_ARGS__)
#define RES_MGR_TRACE0(format, name) ::res_mgr::trace::line(format, name, __LINE__)
#define RES_MGR_ENTER(name) ::res_mgr::trace::enter(name, __LINE__)
#define RES_MGR_LEAVE(name) ::res_mgr::trace::leave(name, __LINE__)
#define RES_MGR_PIECE(piece, format, ...) \
    (piece).line(format, (piece).name(), __LINE__, __VA_ARGS__)
#define RES_MGR_PIECE0(piece, format) (piece).line(format, (piece).name(), __LINE__)
