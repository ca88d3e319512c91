// Blocks of the heap handed out and not yet released, counted over a
// scope: allocations through FailNthAllocation (which can also fail one of
// them), releases through a wrapper of free. The binary is linked with
// --wrap=malloc and --wrap=free, so the library's objects and the inline
// code of the C++ layer both go through them.
#pragma once

#include "allocation_failure.h"

// Large enough never to be reached: counts without failing.
inline constexpr int kNeverFail = 1 << 30;

class HeapBlocks {
public:
    explicit HeapBlocks(int fail_nth = kNeverFail);
    ~HeapBlocks();
    HeapBlocks(const HeapBlocks &) = delete;
    HeapBlocks &operator=(const HeapBlocks &) = delete;

    // Allocations asked for since construction, the failed one included.
    int allocations() const { return allocations_.allocations(); }
    // Blocks allocated since construction and not released since.
    int live() const;

private:
    FailNthAllocation allocations_;
    int fail_nth_;
    int frees_at_start_;
};
