// Makes the library's write() calls on one descriptor fail, for testing
// what the trace does when its file refuses bytes. Only code linked into
// this test binary goes through the wrapper; stdio's own writes do not.
#pragma once

#include <initializer_list>

// While alive, the first calls of write() on `fd` fail with the errors
// given, one each, in order; later calls are passed on. calls() counts
// the calls made on `fd` since construction.
class FailWrites {
public:
    FailWrites(int fd, std::initializer_list<int> errors);
    ~FailWrites();
    FailWrites(const FailWrites &) = delete;
    FailWrites &operator=(const FailWrites &) = delete;

    int calls() const;
};
