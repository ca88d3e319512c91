// The trace log: the exported stream, its load-time opening, trace
// statements and byte rows.
#pragma once

#include <atomic>
#include <cstdint>
#include <cstdio>

#include "res_mgr_intf.h"

namespace res_mgr::trace {

// Opens the per-process trace file in `dir` (or the "/dev/null" fallback)
// and stores the stream in libres_mgr_dbg_log_file. The load-time
// constructor calls it with the configured trace directory.
void open_in(const char *dir);

// The "/dev/null" stream this library opened itself, if any: writing to it
// is skipped outright since every byte would be discarded.
extern std::atomic<FILE *> g_discard;

// The stream to write to now, or null when output would be discarded: the
// variable is null or still holds the library's own "/dev/null" stream.
inline FILE *live_stream()
{
    FILE *stream = std::atomic_ref<FILE *>(libres_mgr_dbg_log_file).load(std::memory_order_acquire);
    if (stream == nullptr || stream == g_discard.load(std::memory_order_relaxed)) {
        return nullptr;
    }
    return stream;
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

// A dump row, "   [ " then "%.2x " per byte then "]\n", formatted locally
// and written with one call and one flush. With `separator_at` below
// `count`, the fragment "- " goes before that byte.
inline constexpr uint64_t kNoSeparator = UINT64_MAX;
void row(const uint8_t *bytes, uint64_t count, uint64_t separator_at = kNoSeparator);

}  // namespace res_mgr::trace

// Every trace line starts "L name:line"; the line is that of the statement.
#define RES_MGR_TRACE(format, name, ...) ::res_mgr::trace::line(format, name, __LINE__, __VA_ARGS__)
#define RES_MGR_TRACE0(format, name) ::res_mgr::trace::line(format, name, __LINE__)
#define RES_MGR_ENTER(name) ::res_mgr::trace::enter(name, __LINE__)
#define RES_MGR_LEAVE(name) ::res_mgr::trace::leave(name, __LINE__)
