/*
 * Stands in for malloc, through the linker's --wrap option, counting calls and returning null for
 * one chosen call while a FailNthAllocation is alive.
 */
#include "allocation_failure.h"

#include <atomic>
#include <cstdlib>

extern "C" void *__real_malloc(size_t size);  // NOLINT(bugprone-reserved-identifier)

namespace {
std::atomic<bool> g_armed{false};
std::atomic<int> g_countdown{0};
std::atomic<int> g_seen{0};
std::atomic<size_t> g_last_size{0};
}  // namespace

extern "C" void *__wrap_malloc(size_t size)  // NOLINT(bugprone-reserved-identifier)
{
    if (g_armed.load()) {
        g_seen.fetch_add(1);
        g_last_size.store(size);
        // fetch_sub returns the value before the decrement: with nth = 2 the calls see 2, 1, 0,
        // -1, so just the second fails.
        if (g_countdown.fetch_sub(1) == 1) {
            return nullptr;
        }
    }
    return __real_malloc(size);
}

FailNthAllocation::FailNthAllocation(int nth)
{
    g_seen.store(0);
    g_countdown.store(nth);
    g_armed.store(true);
}

FailNthAllocation::~FailNthAllocation()
{
    g_armed.store(false);
}

int FailNthAllocation::allocations() const
{
    return g_seen.load();
}

size_t FailNthAllocation::last_size() const
{
    return g_last_size.load();
}
