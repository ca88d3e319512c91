// Pairs each library benchmark with its baseline: collects the CPU time of
// every repetition, possibly from several processes, and prints the median
// ratio of each pair and the per-key times of the sweep.
#pragma once

#include <benchmark/benchmark.h>

#include <cstdint>
#include <map>
#include <ostream>
#include <string>
#include <vector>

namespace bench {

// Where a pair's median ratio must lie.
struct Limits {
    double floor;    // below it the baseline does more than the least work
    double ceiling;  // the target
};
// A baseline doing the least work the path must do.
inline constexpr Limits kLeastWork{0.95, 1.3};
// The same path in another setting: at most 1.3 times the cost.
inline constexpr Limits kOverhead{0, 1.3};
// Inline code against the C it stands for: at most 1.05 times the cost.
inline constexpr Limits kInlineOverhead{0, 1.05};
// At least 50 times faster than the baseline.
inline constexpr Limits kFiftyTimesFaster{0, 1.0 / 50};
// A reference, shown and not judged.
inline constexpr Limits kReference{0, 1e300};

struct Pair {
    std::string label;
    std::string library;   // benchmark names
    std::string baseline;  // the side divided by
    Limits limits;
};

struct SweepPoint {
    std::string path;
    uint32_t keys;
    std::string library;
    std::string baseline;
};

// What one benchmark measured: CPU seconds per call of each repetition,
// one list per process, and its heap calls per call.
struct Samples {
    std::vector<std::vector<double>> seconds;
    double allocs = 0;
    double alloc_bytes = 0;
    bool failed = false;
};
using SampleSet = std::map<std::string, Samples>;

// A process's samples through a file, for the process that runs several.
bool write_samples(const SampleSet &samples, const std::string &path);
bool read_samples(const std::string &path, SampleSet &into);

// Prints the pair and sweep tables; false when a benchmark failed, a
// library path made other heap calls than its baseline, or a pair's
// median ratio left its limits.
bool print_tables(std::ostream &out, const std::vector<Pair> &pairs,
                  const std::vector<SweepPoint> &sweep, const SampleSet &samples);

// The console reporter, showing only each benchmark's median and spread
// (or nothing), that keeps every repetition's time for the tables.
class SampleReporter : public benchmark::ConsoleReporter {
public:
    explicit SampleReporter(bool show);

    bool ReportContext(const Context &context) override;
    void ReportRuns(const std::vector<Run> &runs) override;

    const SampleSet &samples() const { return samples_; }

private:
    bool show_;
    SampleSet samples_;
};

}  // namespace bench
