/*
 * One FailWrites at a time can be in force, since its constructor arms file-wide globals that
 * __wrap_write consults on each call and its destructor disarms them.
 */
#include "write_failure.h"

#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>

// NOLINTNEXTLINE(bugprone-reserved-identifier)
extern "C" ssize_t __real_write(int fd, const void *buf, size_t size);

namespace {
constexpr int kMostErrors = 4;
// A writer that retries a refused descriptor without end would hang the
// test: so many calls end it at once.
constexpr int kMostCalls = 64;
std::atomic<int> g_fd{-1};
std::atomic<int> g_calls{0};
int g_errors[kMostErrors] = {};
int g_error_count = 0;
}  // namespace

// NOLINTNEXTLINE(bugprone-reserved-identifier)
extern "C" ssize_t __wrap_write(int fd, const void *buf, size_t size)
{
    // Disarmed, g_fd is -1, so without the sign test a write() to descriptor -1 would match and be
    // counted.
    if (fd >= 0 && fd == g_fd.load()) {
        // The count before this call indexes g_errors: given two errors, calls 0 and 1 fail and
        // call 2 reaches __real_write.
        const int call = g_calls.fetch_add(1);
        if (call >= kMostCalls) {
            static_cast<void>(std::fprintf(
                stderr, "write() called %d times on descriptor %d: the writer does not stop\n",
                call + 1, fd));
            std::abort();
        }
        if (call < g_error_count) {
            errno = g_errors[call];
            return -1;
        }
    }
    return __real_write(fd, buf, size);
}

FailWrites::FailWrites(int fd, std::initializer_list<int> errors)
{
    g_error_count = 0;
    for (const int error : errors) {
        if (g_error_count < kMostErrors) {
            g_errors[g_error_count++] = error;
        }
    }
    g_calls.store(0);
    // Stored last, so a thread that sees the new descriptor also sees its errors and the zeroed
    // count.
    g_fd.store(fd);
}

FailWrites::~FailWrites()
{
    g_fd.store(-1);
}

int FailWrites::calls() const
{
    return g_calls.load();
}
