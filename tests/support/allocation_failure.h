// Makes the N-th heap allocation of the library's code fail, for testing
// every allocation-failure path. Only code linked into this test binary
// goes through the wrapper.
#pragma once

#include <cstddef>

// While alive, allocation number `nth` (1-based) from now on fails;
// allocations() counts those made since construction, and last_size() is
// the size the last of them asked for.
class FailNthAllocation {
public:
    explicit FailNthAllocation(int nth);
    ~FailNthAllocation();
    FailNthAllocation(const FailNthAllocation &) = delete;
    FailNthAllocation &operator=(const FailNthAllocation &) = delete;

    int allocations() const;
    size_t last_size() const;
};
