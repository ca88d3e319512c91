// Before anything is timed: every library path beside its baseline on the
// benchmarks' messages and on malformed ones, with results, out-arguments,
// the blocks handed out, the heap calls made and the trace compared.
#pragma once

#include <cstdint>
#include <cstdio>
#include <vector>

namespace bench {

// Reports each difference on stderr; returns how many there were.
// `default_stream` is what the trace variable held at load.
int self_check(const std::vector<uint32_t> &key_counts, FILE *default_stream);

// The trace stream set for a scope.
class StreamAs {
public:
    explicit StreamAs(FILE *stream);
    ~StreamAs();
    StreamAs(const StreamAs &) = delete;
    StreamAs &operator=(const StreamAs &) = delete;

private:
    FILE *saved_;
};

}  // namespace bench
