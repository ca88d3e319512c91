/*
 * Collects benchmark timings, carries them between processes in text files and judges library
 * against baseline. SampleReporter stores the CPU time per call of each repetition under the
 * benchmark's name, write_samples() saves that set, and read_samples() adds a saved file to a set
 * as one more process. print_tables() then pairs repetitions within each process and prints the
 * ratios. Its result is false when a benchmark failed, a pair's heap calls differ or a pair's
 * median ratio is outside its limits.
 */
#include "ratio_reporter.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <iomanip>
#include <sstream>

namespace bench {

namespace {

// Interpolates linearly between the two nearest sorted values: for 1, 2, 4, 8 and q = 0.25 the
// position is 0.75, which gives 1.75. The values must not be empty, since size() - 1 would wrap
// around; callers check the ratios first. Taken by value because sorting the caller's copy would
// destroy the repetition order that pairing depends on.
double quantile(std::vector<double> values, double q)
{
    std::sort(values.begin(), values.end());
    const double at = q * static_cast<double>(values.size() - 1);
    const auto low = static_cast<size_t>(std::floor(at));
    // At q = 1 the position is the last element, and the clamp keeps the upper neighbour inside
    // the vector.
    const size_t high = std::min(low + 1, values.size() - 1);
    return values[low] + (values[high] - values[low]) * (at - static_cast<double>(low));
}

// Pools the repetitions of all processes for the time columns. The ratio column is a median of
// paired ratios instead, so it need not equal the quotient of the two printed times.
std::vector<double> all_of(const Samples &samples)
{
    std::vector<double> all;
    for (const auto &process : samples.seconds) {
        all.insert(all.end(), process.begin(), process.end());
    }
    return all;
}

// Repetition i of one side beside repetition i of the other, within each
// process: with random interleaving both ran at random moments of the same
// run, under the same code and data layout.
std::vector<double> paired_ratios(const Samples &top, const Samples &bottom)
{
    std::vector<double> ratios;
    const size_t processes = std::min(top.seconds.size(), bottom.seconds.size());
    for (size_t p = 0; p < processes; ++p) {
        // Repetitions without a partner are dropped: 2, 3 against 1, 2, 5 gives the ratios 2 and
        // 1.5.
        const size_t count = std::min(top.seconds[p].size(), bottom.seconds[p].size());
        for (size_t i = 0; i < count; ++i) {
            ratios.push_back(top.seconds[p][i] / bottom.seconds[p][i]);
        }
    }
    return ratios;
}

// Picks the unit by size, so 2.5e-7 prints as 250.0 ns and 1.5e-6 as 1.50 us. Below a nanosecond
// it keeps two significant digits, where one fixed decimal would round small times to 0.0.
std::string time_text(double seconds)
{
    char text[32];
    if (seconds < 1e-9) {
        static_cast<void>(std::snprintf(text, sizeof text, "%.2g ns", seconds * 1e9));
    } else if (seconds < 1e-6) {
        static_cast<void>(std::snprintf(text, sizeof text, "%.1f ns", seconds * 1e9));
    } else if (seconds < 1e-3) {
        static_cast<void>(std::snprintf(text, sizeof text, "%.2f us", seconds * 1e6));
    } else {
        static_cast<void>(std::snprintf(text, sizeof text, "%.2f ms", seconds * 1e3));
    }
    return text;
}

std::string fixed2(double value)
{
    char text[32];
    static_cast<void>(std::snprintf(text, sizeof text, "%.2f", value));
    return text;
}

std::string general(double value)
{
    char text[32];
    static_cast<void>(std::snprintf(text, sizeof text, "%g", value));
    return text;
}

// Columns: text left-aligned or right-aligned in a field.
struct Left {
    std::string text;
    int width;
};
struct Right {
    std::string text;
    int width;
};

std::ostream &operator<<(std::ostream &out, const Left &cell)
{
    // std::left stays set on the stream while the width applies to one insertion only, so each
    // cell sets both. Text longer than the width is printed whole and pushes the rest of the row
    // to the right.
    return out << std::left << std::setw(cell.width) << cell.text;
}

std::ostream &operator<<(std::ostream &out, const Right &cell)
{
    return out << std::right << std::setw(cell.width) << cell.text;
}

// Both sides of a pair, when both ran and neither failed.
struct Sides {
    const Samples *library = nullptr;
    const Samples *baseline = nullptr;
    bool failed = false;
};

// The pointers refer into samples and are valid only as long as it is. A missing side gives null
// pointers with failed unset, even if the other side failed, so callers skip the row without
// failing the run.
Sides sides_of(const SampleSet &samples, const std::string &library, const std::string &baseline)
{
    const auto top = samples.find(library);
    const auto bottom = samples.find(baseline);
    if (top == samples.end() || bottom == samples.end()) {
        return {};  // filtered out
    }
    return {&top->second, &bottom->second, top->second.failed || bottom->second.failed};
}

bool print_pairs(std::ostream &out, const std::vector<Pair> &pairs, const SampleSet &samples)
{
    bool passed = true;
    out << "\nRatio library / baseline of CPU time per call: median over paired repetitions\n"
        << "(interquartile range of the paired ratios in brackets); heap calls per call.\n\n";
    out << Left{"pair", 60} << Right{"library", 11} << Right{"baseline", 11} << Right{"ratio", 7}
        << "  " << Left{"[IQR]", 14} << Right{"pairs", 6} << "  allocs lib/base\n";
    for (const Pair &pair : pairs) {
        const Sides sides = sides_of(samples, pair.library, pair.baseline);
        // Tested before the null check, and a failed pair gets no ratio even if some of its
        // repetitions were timed.
        if (sides.failed) {
            out << Left{pair.label, 60} << "  failed\n";
            passed = false;
            continue;
        }
        if (sides.library == nullptr) {
            continue;
        }
        const Samples &lib = *sides.library;
        const Samples &base = *sides.baseline;
        const std::vector<double> ratios = paired_ratios(lib, base);
        if (ratios.empty()) {
            continue;
        }
        // The counters are averages over iterations, so they are compared rounded: calls to a
        // thousandth, bytes to a whole byte. One stray call in 10,000 iterations (2.0001 against
        // 2) is ignored, while one call more in every iteration is not.
        const bool heap_differs =
            std::lround(lib.allocs * 1000) != std::lround(base.allocs * 1000) ||
            std::lround(lib.alloc_bytes) != std::lround(base.alloc_bytes);
        const double median = quantile(ratios, 0.5);
        // Both limits are inclusive: a median exactly on the floor or the ceiling passes.
        const bool below = median < pair.limits.floor;
        const bool above = median > pair.limits.ceiling;
        passed = passed && !heap_differs && !below && !above;
        char spread[40];
        static_cast<void>(std::snprintf(spread, sizeof spread, "[%.2f, %.2f]",
                                        quantile(ratios, 0.25), quantile(ratios, 0.75)));
        // A row is printed in full even when it breaks a limit; the markers appended after it say
        // which check failed.
        out << Left{pair.label, 60} << Right{time_text(quantile(all_of(lib), 0.5)), 11}
            << Right{time_text(quantile(all_of(base), 0.5)), 11} << Right{fixed2(median), 7} << "  "
            << Left{spread, 14} << Right{std::to_string(ratios.size()), 6} << "  "
            << general(lib.allocs) << "/" << general(base.allocs) << " ("
            << general(lib.alloc_bytes) << "/" << general(base.alloc_bytes) << " B)"
            << (heap_differs ? "  HEAP CALLS DIFFER" : "");
        if (below) {
            out << "  BELOW " << fixed2(pair.limits.floor) << ": THE BASELINE IS NOT LEAST WORK";
        }
        if (above) {
            out << "  ABOVE THE TARGET " << fixed2(pair.limits.ceiling);
        }
        out << "\n";
    }
    return passed;
}

// Only a failed benchmark makes this return false; ratios and heap calls are not held to limits
// here.
bool print_sweep(std::ostream &out, const std::vector<SweepPoint> &sweep, const SampleSet &samples)
{
    bool passed = true;
    out << "\nScaling: CPU time per call and per key (medians), ratio as above.\n\n";
    out << Left{"path", 24} << Right{"keys", 7} << Right{"library", 11} << Right{"baseline", 11}
        << Right{"lib/key", 11} << Right{"base/key", 11} << Right{"ratio", 7} << "\n";
    for (const SweepPoint &point : sweep) {
        const Sides sides = sides_of(samples, point.library, point.baseline);
        if (sides.failed) {
            out << Left{point.path, 24} << Right{std::to_string(point.keys), 7} << "  failed\n";
            passed = false;
            continue;
        }
        if (sides.library == nullptr) {
            continue;
        }
        const std::vector<double> ratios = paired_ratios(*sides.library, *sides.baseline);
        if (ratios.empty()) {
            continue;
        }
        const double lib = quantile(all_of(*sides.library), 0.5);
        const double base = quantile(all_of(*sides.baseline), 0.5);
        // Converted to double for the per-key columns: 10.24 us over 1024 keys prints as 10.0 ns.
        const double keys = point.keys;
        out << Left{point.path, 24} << Right{std::to_string(point.keys), 7}
            << Right{time_text(lib), 11} << Right{time_text(base), 11}
            << Right{time_text(lib / keys), 11} << Right{time_text(base / keys), 11}
            << Right{fixed2(quantile(ratios, 0.5)), 7} << "\n";
    }
    return passed;
}

}  // namespace

// One line per fact, fields split by tabs (names hold spaces):
// "t name seconds" per repetition in order, "h name allocs bytes", "f name".
bool write_samples(const SampleSet &samples, const std::string &path)
{
    std::ofstream out(path);
    // 17 significant digits bring a double back exactly when it is read, so ratios computed from
    // the files match those of the process that wrote them.
    out << std::setprecision(17);
    for (const auto &[name, one] : samples) {
        for (const auto &process : one.seconds) {
            for (const double seconds : process) {
                out << "t\t" << name << '\t' << seconds << '\n';
            }
        }
        // Written for a benchmark without timings too, so its name still reaches the reader.
        out << "h\t" << name << '\t' << one.allocs << '\t' << one.alloc_bytes << '\n';
        if (one.failed) {
            out << "f\t" << name << '\n';
        }
    }
    return static_cast<bool>(out);
}

// Each file becomes one process: its times are gathered apart and appended as a single vector per
// name, in file order, which keeps repetition i of both sides together. Heap figures from a later
// file replace earlier ones, and a failure mark from any file sticks. A malformed line returns
// false at once, leaving in the set what the lines before it changed.
bool read_samples(const std::string &path, SampleSet &into)
{
    std::ifstream in(path);
    std::string line;
    std::map<std::string, std::vector<double>> times;
    while (std::getline(in, line)) {
        std::istringstream fields(line);
        std::string kind;
        std::string name;
        if (!std::getline(fields, kind, '\t') || !std::getline(fields, name, '\t')) {
            return false;
        }
        // Creates the entry on first sight, so a benchmark that only failed is still found by
        // sides_of().
        Samples &one = into[name];
        if (kind == "t") {
            double seconds = 0;
            fields >> seconds;
            times[name].push_back(seconds);
        } else if (kind == "h") {
            fields >> one.allocs >> one.alloc_bytes;
        } else if (kind == "f") {
            one.failed = true;
        } else {
            return false;
        }
    }
    for (auto &[name, process] : times) {
        into[name].seconds.push_back(std::move(process));
    }
    // False if the file could not be opened, because then reading stops without reaching the end
    // of the file.
    return in.eof();
}

bool print_tables(std::ostream &out, const std::vector<Pair> &pairs,
                  const std::vector<SweepPoint> &sweep, const SampleSet &samples)
{
    const bool pairs_passed = print_pairs(out, pairs, samples);
    // Run before the results are combined; calling it to the right of the && would skip the sweep
    // table whenever a pair failed.
    const bool sweep_passed = print_sweep(out, sweep, samples);
    const bool passed = pairs_passed && sweep_passed;
    if (!passed) {
        out << "\nFAILED: a benchmark reported an error, a path's heap calls differ from its "
               "baseline's, or a ratio left its limits (marked above).\n";
    }
    out.flush();
    return passed;
}

SampleReporter::SampleReporter(bool show) : ConsoleReporter(OO_Tabular), show_(show) {}

bool SampleReporter::ReportContext(const Context &context)
{
    // True lets the benchmarks go ahead, so a silent reporter must return it as well.
    return show_ ? ConsoleReporter::ReportContext(context) : true;
}

void SampleReporter::ReportRuns(const std::vector<Run> &runs)
{
    std::vector<Run> shown;
    // With aggregates in the batch, the console gets only the median and cv rows in place of each
    // repetition; the samples still record every one.
    const bool repeated = std::any_of(
        runs.begin(), runs.end(), [](const Run &run) { return run.run_type == Run::RT_Aggregate; });
    for (const Run &run : runs) {
        // Keyed by the registered name, the same string the pairs hold for each side.
        Samples &samples = samples_[run.run_name.function_name];
        // A running process fills a single inner vector, the first; further ones come from
        // read_samples().
        if (samples.seconds.empty()) {
            samples.seconds.emplace_back();
        }
        if (run.error_occurred) {
            samples.failed = true;
            shown.push_back(run);
        } else if (run.run_type == Run::RT_Iteration) {
            // The accumulated time covers all iterations, so dividing gives seconds per call: 0.5
            // s over 1,000,000 iterations is 500 ns.
            samples.seconds.front().push_back(run.cpu_accumulated_time /
                                              static_cast<double>(run.iterations));
            const auto allocs = run.counters.find("allocs");
            const auto bytes = run.counters.find("alloc_bytes");
            if (allocs != run.counters.end() && bytes != run.counters.end()) {
                // Keeps the largest figure of all repetitions, so one that allocates more than the
                // others is not averaged away.
                samples.allocs = std::max(samples.allocs, allocs->second.value);
                samples.alloc_bytes = std::max(samples.alloc_bytes, bytes->second.value);
            }
            if (!repeated) {
                shown.push_back(run);
            }
        } else if (run.aggregate_name == "median" || run.aggregate_name == "cv") {
            shown.push_back(run);
        }
    }
    if (show_ && !shown.empty()) {
        ConsoleReporter::ReportRuns(shown);
    } else if (!show_) {
        // Errors still reach stderr when the console output is off; other rows are dropped, though
        // their samples have been stored above.
        for (const Run &run : shown) {
            if (run.error_occurred) {
                static_cast<void>(std::fprintf(stderr, "%s: %s\n", run.benchmark_name().c_str(),
                                               run.error_message.c_str()));
            }
        }
    }
}

}  // namespace bench
