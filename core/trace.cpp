#include "trace.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cstdarg>
#include <cstring>

#include "res_mgr_intf.h"

#ifndef RES_MGR_TRACE_DIR
#define RES_MGR_TRACE_DIR "/bootflash/.res_mgr"
#endif

extern "C" {
FILE *libres_mgr_dbg_log_file = nullptr;
}

namespace res_mgr::trace {

std::atomic<FILE *> g_discard{nullptr};

namespace {

void flush_current()
{
    if (FILE *stream = live_stream()) {
        static_cast<void>(std::fflush(stream));  // write errors never change a result
    }
}

// Opens the trace file for "w+" use (create or empty, read and write)
// without following a link planted at its predictable name and without
// handing the descriptor to programs the client executes.
FILE *open_trace_file(const char *dir)
{
    struct stat dir_status {};
    if (::stat(dir, &dir_status) != 0) {
        return nullptr;
    }
    char name[256];
    const int link_count = static_cast<int>(dir_status.st_nlink) - 2;
    const int written = std::snprintf(name, sizeof name, "%s/%06d_%s_%05d_%05d", dir, link_count,
                                      "XEQ", 0, static_cast<int>(::getpid()));
    if (written < 0 || static_cast<size_t>(written) >= sizeof name) {
        return nullptr;  // a cut-off name would be some other file
    }
    // O_NONBLOCK keeps a planted FIFO from stalling the load.
    const int fd = ::open(name, O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK, 0666);
    if (fd < 0) {
        return nullptr;
    }
    struct stat file_status {};
    // Only a plain file with no other name is emptied and written.
    if (::fstat(fd, &file_status) != 0 || !S_ISREG(file_status.st_mode) ||
        file_status.st_nlink != 1 || ::ftruncate(fd, 0) != 0 ||
        ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK) != 0) {
        ::close(fd);
        return nullptr;
    }
    FILE *stream = ::fdopen(fd, "w+");
    if (stream == nullptr) {
        ::close(fd);
    }
    return stream;
}

__attribute__((constructor)) void open_at_load()
{
    open_in(RES_MGR_TRACE_DIR);
}

constexpr char kHex[] = "0123456789abcdef";

// Collects a row in a local buffer; a row longer than the buffer goes out
// in several writes, but the bytes are the same and are flushed once.
class RowWriter {
public:
    explicit RowWriter(FILE *stream) : stream_(stream) {}

    void text(const char *s, size_t n)
    {
        if (n > sizeof buffer_ - used_) {
            drain();
        }
        std::memcpy(buffer_ + used_, s, n);
        used_ += n;
    }

    void byte(uint8_t b)
    {
        const char cell[3] = {kHex[b >> 4], kHex[b & 0xf], ' '};
        text(cell, sizeof cell);
    }

    void finish()
    {
        drain();
        flush_current();
    }

private:
    void drain()
    {
        static_cast<void>(std::fwrite(buffer_, 1, used_, stream_));
        used_ = 0;
    }

    FILE *stream_;
    size_t used_ = 0;
    char buffer_[4096];
};

}  // namespace

void open_in(const char *dir)
{
    FILE *stream = open_trace_file(dir);
    FILE *discard = nullptr;
    if (stream == nullptr) {
        discard = std::fopen("/dev/null", "w+e");
        stream = discard;
    }
    g_discard.store(discard, std::memory_order_release);
    std::atomic_ref<FILE *>(libres_mgr_dbg_log_file).store(stream, std::memory_order_release);
}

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

void row(const uint8_t *bytes, uint64_t count, uint64_t separator_at)
{
    FILE *stream = live_stream();
    if (stream == nullptr) {
        return;
    }
    RowWriter writer(stream);
    writer.text("   [ ", 5);
    for (uint64_t i = 0; i < count; ++i) {
        if (i == separator_at) {
            writer.text("- ", 2);
        }
        writer.byte(bytes[i]);
    }
    writer.text("]\n", 2);
    writer.finish();
}

}  // namespace res_mgr::trace
