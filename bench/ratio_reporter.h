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

struct Pair {
    std::string label;
    std::string library;    // benchmark names
    std::string baseline;   // the side divided by
    bool same_heap = true;  // both sides must make the same heap calls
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

// Prints the pair and sweep tables; false when a benchmark failed or a
// library path made other heap calls than its baseline.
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
