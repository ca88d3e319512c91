/*
 * Counts non-null frees in one process-wide total, from which each HeapBlocks subtracts the value
 * it saw at construction.
 */
#include "heap_blocks.h"

#include <atomic>
#include <cstdlib>

extern "C" void __real_free(void *block);  // NOLINT(bugprone-reserved-identifier)

namespace {
std::atomic<int> g_frees{0};
}  // namespace

extern "C" void __wrap_free(void *block)  // NOLINT(bugprone-reserved-identifier)
{
    if (block != nullptr) {
        g_frees.fetch_add(1);
    }
    __real_free(block);
}

HeapBlocks::HeapBlocks(int fail_nth)
    : allocations_(fail_nth), fail_nth_(fail_nth), frees_at_start_(g_frees.load())
{
}

HeapBlocks::~HeapBlocks() = default;

int HeapBlocks::live() const
{
    const int asked = allocations();
    // With fail_nth_ 2 and two allocations asked for, one failed; with no frees, 2 - 1 - 0 leaves
    // 1 live.
    const int failed = fail_nth_ <= asked ? 1 : 0;
    return asked - failed - (g_frees.load() - frees_at_start_);
}
