// The trace stream's opening when the library loads: the per-process file
// in the trace directory, or "/dev/null". Apart from the trace statements,
// so that a tool linking the library's objects opens no trace file.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>

#include "res_mgr_intf.h"
#include "trace.h"

#ifndef RES_MGR_TRACE_DIR
#define RES_MGR_TRACE_DIR "/bootflash/.res_mgr"
#endif

namespace res_mgr::trace {

namespace {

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

}  // namespace res_mgr::trace
