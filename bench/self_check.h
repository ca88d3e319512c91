// Before anything is timed: every library path beside its baseline on the
// benchmarks' messages and on malformed ones, with results, out-arguments,
// the blocks handed out, the heap calls made and the trace compared.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

namespace bench {

// Counts the differences found, reporting each on stderr.
class Failures {
public:
    void expect(bool ok, const std::string &what)
    {
        if (!ok) {
            ++count_;
            static_cast<void>(std::fprintf(stderr, "self-check: %s\n", what.c_str()));
        }
    }
    int count() const { return count_; }

private:
    int count_ = 0;
};

// Reports each difference on stderr; returns how many there were.
// `default_stream` is what the trace variable held at load.
int self_check(const std::vector<uint32_t> &key_counts, FILE *default_stream);

}  // namespace bench
