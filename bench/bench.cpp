// The library's hot paths, each timed beside a baseline that does the
// least work the path must do (bench/baseline/, a shared library of its
// own). Library and baseline run in randomly interleaved repetitions, in
// several processes one after the other; the median ratio of each pair
// over all repetitions is printed at the end.
#include <benchmark/benchmark.h>

#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <map>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "baseline.h"
#include "cpp_layer_bench.h"
#include "loops.h"
#include "messages.h"
#include "ratio_reporter.h"
#include "res_mgr_intf.h"
#include "res_mgr_intf.hpp"
#include "self_check.h"

namespace {

using bench::build_qob;
using bench::Bytes;
using bench::HeapDelta;
using bench::keep;
using bench::messages;
using bench::Messages;
using bench::parse_reply1;

// Times library calls against baselines and prints their ratios. main() either measures in this
// process or starts the same executable several times, each child writing its samples to a
// temporary file that the parent reads back. A measuring process builds the messages, runs the
// self-check, registers the loops and runs them; the parent registers them too, but only for the
// names that tie samples to table rows. Messages must be built before registration, because the
// registered loops hold pointers into them.
constexpr uint32_t kKeys = 1024;
// Each step is 16 times the one before. kKeys is not among them, so the places that need every
// message size append it.
const std::vector<uint32_t> kSweepKeys = {1, 16, 256, 4096, 65536};

// Filled by build_messages(). The contention loops hold its address, so it must not be replaced
// while benchmarks run.
Bytes g_contention_reply;

// ---- One loop per signature, shared by library and baseline ------------
//
// Those the C++ layer's pairs time too are in loops.h. Kept out of interprocedural optimisation, so
// that a pair's two loops compile to the same code but for the callee.

using AllocDissectFn = decltype(&res_mgr_alloc_resource_with_value_dissect_reply);
using FreeDissectFn = decltype(&res_mgr_free_resource_with_value_dissect_reply);
using ContentionDissectFn = decltype(&res_mgr_get_resource_contention_node_bmp_dissect_reply);
using ParseFn = decltype(&res_mgr_alloc_resource_with_value_parse_reply);

// With `rewind_first` each call's trace overwrites the previous one, so
// the file does not grow over the run.
template <AllocDissectFn Dissect, bool rewind_first = false>
BENCH_NOIPA void alloc_dissect(benchmark::State &state, const Bytes *reply, uint32_t len,
                               FILE *stream)
{
    const res_mgr::TraceTo trace(stream);
    // Starts after the trace stream is set and is reported right after the loop, so only the
    // loop's own work lies in between.
    const HeapDelta heap;
    for (auto _ : state) {  // NOLINT(clang-analyzer-deadcode.DeadStores)
        // Instances with rewind_first need an open stream, since std::rewind() does not accept
        // null; the others may be given null to run untraced.
        if constexpr (rewind_first) {
            std::rewind(stream);
        }
        // The out-arguments are declared inside the loop, so each call starts from the same zeroed
        // state on both sides of a pair.
        zel_id_t zel_id = 0;
        resource_id_t res_id = 0;
        uint32_t num_res = 0;
        uint32_t key_siz = 0;
        uint32_t val_siz = 0;
        const uint8_t *keys = nullptr;
        const uint8_t *flags = nullptr;
        const uint8_t *values = nullptr;
        quorin_t result = Dissect(reply->data(), len, &zel_id, &res_id, &num_res, &key_siz,
                                  &val_siz, &keys, &flags, &values);
        // Every out-argument is handed on as used, so that neither the call nor its stores count
        // as dead work.
        keep(result, zel_id, res_id, num_res, key_siz, val_siz, keys, flags, values);
    }
    heap.report(state);
}

// The one-write reference: the same loop with the scratch buffer added.
BENCH_NOIPA void alloc_dissect_one_write(benchmark::State &state, const Bytes *reply, FILE *stream)
{
    const res_mgr::TraceTo trace(stream);
    // One MiB, allocated ahead of HeapDelta so that the buffer is not counted as the loop's.
    std::vector<char> scratch(size_t{1} << 20);
    const HeapDelta heap;
    for (auto _ : state) {  // NOLINT(clang-analyzer-deadcode.DeadStores)
        std::rewind(stream);
        zel_id_t zel_id = 0;
        resource_id_t res_id = 0;
        uint32_t num_res = 0;
        uint32_t key_siz = 0;
        uint32_t val_siz = 0;
        const uint8_t *keys = nullptr;
        const uint8_t *flags = nullptr;
        const uint8_t *values = nullptr;
        quorin_t result = baseline_alloc_dissect_one_write(
            reply->data(), bench::length_of(*reply), &zel_id, &res_id, &num_res, &key_siz, &val_siz,
            &keys, &flags, &values, scratch.data(), scratch.size());
        keep(result, zel_id, res_id, num_res, key_siz, val_siz, keys, flags, values);
    }
    heap.report(state);
}

// Same shape as alloc_dissect, but the reply yields a success count in place of a value size, and
// two pointers instead of three.
template <FreeDissectFn Dissect>
BENCH_NOIPA void free_dissect(benchmark::State &state, const Bytes *reply)
{
    // Tracing is off for both sides; the baselines other than the alloc dissection abort if a
    // stream is set.
    const res_mgr::TraceTo trace(nullptr);
    const HeapDelta heap;
    for (auto _ : state) {  // NOLINT(clang-analyzer-deadcode.DeadStores)
        zel_id_t zel_id = 0;
        resource_id_t res_id = 0;
        uint32_t num_res = 0;
        uint32_t key_siz = 0;
        uint32_t num_successful = 0;
        const uint8_t *keys = nullptr;
        const uint8_t *flags = nullptr;
        quorin_t result = Dissect(reply->data(), bench::length_of(*reply), &zel_id, &res_id,
                                  &num_res, &key_siz, &num_successful, &keys, &flags);
        keep(result, zel_id, res_id, num_res, key_siz, num_successful, keys, flags);
    }
    heap.report(state);
}

// Here zel_id is a single byte and follows res_id in the argument list, unlike in the list
// replies, so this signature needs a loop of its own.
template <ContentionDissectFn Dissect>
BENCH_NOIPA void contention_dissect(benchmark::State &state, const Bytes *reply)
{
    const res_mgr::TraceTo trace(nullptr);
    const HeapDelta heap;
    for (auto _ : state) {  // NOLINT(clang-analyzer-deadcode.DeadStores)
        resource_id_t res_id = 0;
        uint8_t zel_id = 0;
        uint32_t num_keys = 0;
        uint32_t num_nodes = 0;
        const uint8_t *bitmaps = nullptr;
        quorin_t result = Dissect(reply->data(), bench::length_of(*reply), &res_id, &zel_id,
                                  &num_keys, &num_nodes, &bitmaps);
        keep(result, res_id, zel_id, num_keys, num_nodes, bitmaps);
    }
    heap.report(state);
}

// Serves both summary readers, alloc and free, whose signatures are the same.
template <ParseFn Parse>
BENCH_NOIPA void parse_reply(benchmark::State &state, const Bytes *reply)
{
    const res_mgr::TraceTo trace(nullptr);
    const HeapDelta heap;
    for (auto _ : state) {  // NOLINT(clang-analyzer-deadcode.DeadStores)
        res_mgr_reply_summary_t *summary = nullptr;
        quorin_t result = Parse(reply->data(), bench::length_of(*reply), &summary);
        benchmark::DoNotOptimize(result);
        benchmark::DoNotOptimize(summary);
        // Each call allocates a summary, so the release belongs inside the timed loop, where both
        // sides pay for it. If a call left the pointer null, free() does nothing.
        std::free(summary);
    }
    heap.report(state);
}

// ---- Registration -------------------------------------------------------

// Where the loop's locals (the out-arguments) fall relative to the heap
// decides whether their stores alias the reader's loads in the low 12
// address bits. The stack's place changes from process to process, so a
// fixed place would make one run's ratios differ from the next; each
// repetition runs at a random depth instead, and the medians average it.
template <class Body>
[[gnu::noinline]] void run_below(benchmark::State &state, const Body &body)
{
    // Must stay a real call: were it inlined, the body's locals could land in the caller's frame,
    // out of reach of the padding that is meant to shift them.
    body(state);
}

// Moves the stack pointer down by a random amount, then runs the body below it.
template <class Body>
void run_at_random_depth(benchmark::State &state, const Body &body)
{
    // One generator per process, seeded once, so successive runs draw different depths.
    static std::minstd_rand random(std::random_device{}());
    constexpr uint32_t kSlots = 256;  // 16-byte steps over 4 KiB
    // Gives 0 to 4080 bytes, always a multiple of 16 so that the stack stays aligned. A draw of
    // 1000 leaves 232 after the modulo, hence 3712 bytes.
    const size_t depth = 16 * (random() % kSlots);
    // The space lasts until this function returns, so it has to be taken here, in the frame that
    // calls run_below(), and not in a helper.
    auto *pad = static_cast<char *>(__builtin_alloca(depth));
    // Without a use the padding could be optimised away, and every run would start at the same
    // depth.
    benchmark::DoNotOptimize(pad);
    run_below(state, body);
}

// The lambda keeps its own copy of `body`, as it runs long after this function has returned. A new
// depth is drawn each time the benchmark library calls it.
template <class Body>
void register_benchmark(const std::string &name, Body body)
{
    // The registry keeps what it is handed; the analyzer cannot see that
    // and calls it a leak.
#ifndef __clang_analyzer__
    benchmark::RegisterBenchmark(
        name.c_str(), [body](benchmark::State &state) { run_at_random_depth(state, body); });
#endif
}

// Holds the names under which benchmarks were registered, not their timings. Samples are matched
// to them by name, so parent and children must build the same names.
struct Suite {
    std::vector<bench::Pair> pairs;
    std::vector<bench::SweepPoint> sweep;
};

// Registers both sides under names made from `stem`: "free_dissect/1024" becomes
// "free_dissect/1024/library" and "free_dissect/1024/baseline". The two callables are stored by
// copy and may be of different types.
template <class Library, class Baseline>
void add_pair(Suite &suite, const std::string &label, const std::string &stem, Library library,
              Baseline baseline, bench::Limits limits = bench::kLeastWork)
{
    const std::string library_name = stem + "/library";
    const std::string baseline_name = stem + "/baseline";
    register_benchmark(library_name, library);
    register_benchmark(baseline_name, baseline);
    suite.pairs.push_back({label, library_name, baseline_name, limits});
}

// Builds names such as "sweep/alloc dissect/256/library"; path and key count are also kept apart
// so that points of one path can be put together.
template <class Library, class Baseline>
void add_sweep_point(Suite &suite, const std::string &path, uint32_t keys, Library library,
                     Baseline baseline)
{
    const std::string stem = "sweep/" + path + "/" + std::to_string(keys);
    const std::string library_name = stem + "/library";
    const std::string baseline_name = stem + "/baseline";
    register_benchmark(library_name, library);
    register_benchmark(baseline_name, baseline);
    suite.sweep.push_back({path, keys, library_name, baseline_name});
}

// Files the file-trace benchmarks write to, one per side.
struct TraceFiles {
    // One file per benchmark, since each rewinds and overwrites its own while repetitions of the
    // others run in between.
    FILE *library = nullptr;
    FILE *baseline = nullptr;
    FILE *reference = nullptr;
};

// Expects build_messages() to have run. The streams are only captured here, so null files are fine
// as long as the benchmarks are registered but never run.
Suite register_benchmarks(FILE *default_stream, const TraceFiles &files)
{
    Suite suite;
    // The lambdas below copy pointers to these messages, not the bytes, so the messages must
    // outlive the run.
    const Messages &m = messages(kKeys);
    const Bytes *alloc = &m.alloc_reply;
    const Bytes *free = &m.free_reply;
    const uint32_t alloc_len = bench::length_of(*alloc);

    // This pair and the next read the same reply and differ only in the length passed: 0 here, the
    // buffer's size below.
    add_pair(
        suite, "alloc dissect, 1024 keys, length 0", "alloc_dissect/1024/len0",
        [=](auto &s) {
            alloc_dissect<&res_mgr_alloc_resource_with_value_dissect_reply>(s, alloc, 0, nullptr);
        },
        [=](auto &s) { alloc_dissect<&baseline_alloc_dissect>(s, alloc, 0, nullptr); });
    add_pair(
        suite, "alloc dissect, 1024 keys, true length", "alloc_dissect/1024/len",
        [=](auto &s) {
            alloc_dissect<&res_mgr_alloc_resource_with_value_dissect_reply>(s, alloc, alloc_len,
                                                                            nullptr);
        },
        [=](auto &s) { alloc_dissect<&baseline_alloc_dissect>(s, alloc, alloc_len, nullptr); });
    add_pair(
        suite, "free dissect, 1024 keys", "free_dissect/1024",
        [=](auto &s) { free_dissect<&res_mgr_free_resource_with_value_dissect_reply>(s, free); },
        [=](auto &s) { free_dissect<&baseline_free_dissect>(s, free); });
    add_pair(
        suite, "contention dissect, 1024 keys x 64 nodes", "contention_dissect",
        [](auto &s) {
            contention_dissect<&res_mgr_get_resource_contention_node_bmp_dissect_reply>(
                s, &g_contention_reply);
        },
        [](auto &s) { contention_dissect<&baseline_contention_dissect>(s, &g_contention_reply); });
    add_pair(
        suite, "alloc parse_reply1 (interleaved), 1024 records", "parse_reply1/1024",
        [=](auto &s) {
            parse_reply1<&res_mgr_alloc_resource_with_value_parse_reply1>(s, alloc, kKeys);
        },
        [=](auto &s) { parse_reply1<&baseline_alloc_parse_reply1>(s, alloc, kKeys); });
    add_pair(
        suite, "alloc parse_reply (summary), 1024 keys", "alloc_parse_reply/1024",
        [=](auto &s) { parse_reply<&res_mgr_alloc_resource_with_value_parse_reply>(s, alloc); },
        [=](auto &s) { parse_reply<&baseline_alloc_parse_reply>(s, alloc); });
    add_pair(
        suite, "free parse_reply (summary), 1024 keys", "free_parse_reply/1024",
        [=](auto &s) { parse_reply<&res_mgr_free_resource_with_value_parse_reply>(s, free); },
        [=](auto &s) { parse_reply<&baseline_free_parse_reply>(s, free); });
    // `count` and `keys` end with each pass, so the lambdas capture them by value. The smaller
    // case shows the fixed cost of a call, the larger one the cost per key.
    for (const uint32_t count : {1u, kKeys}) {
        const Bytes *keys = &messages(count).keys;
        add_pair(
            suite, "alloc build_qob, " + std::to_string(count) + (count == 1 ? " key" : " keys"),
            "build_qob/" + std::to_string(count),
            [=](auto &s) {
                build_qob<&res_mgr_alloc_resource_with_value_build_qob>(s, keys, count);
            },
            [=](auto &s) { build_qob<&baseline_alloc_build_qob>(s, keys, count); });
    }
    // Both sides are the library here. The second runs with a null stream, so the ratio shows what
    // the default stream adds, and it is judged by other limits than least work.
    add_pair(
        suite, "alloc dissect 1024, own /dev/null stream vs null", "default_stream/1024",
        [=](auto &s) {
            alloc_dissect<&res_mgr_alloc_resource_with_value_dissect_reply>(s, alloc, alloc_len,
                                                                            default_stream);
        },
        [=](auto &s) {
            alloc_dissect<&res_mgr_alloc_resource_with_value_dissect_reply>(s, alloc, alloc_len,
                                                                            nullptr);
        },
        bench::kOverhead);
    // Both sides trace to their own file and rewind before each call.
    add_pair(
        suite, "alloc dissect 1024 to a file vs fputs+fflush per fragment", "file_trace/1024",
        [=](auto &s) {
            alloc_dissect<&res_mgr_alloc_resource_with_value_dissect_reply, true>(
                s, alloc, alloc_len, files.library);
        },
        [=](auto &s) {
            alloc_dissect<&baseline_alloc_dissect, true>(s, alloc, alloc_len, files.baseline);
        },
        bench::kFiftyTimesFaster);
    register_benchmark("file_trace/1024/reference",
                       [=](auto &s) { alloc_dissect_one_write(s, alloc, files.reference); });
    // Reuses the samples of the library side registered just above instead of timing it again, so
    // the name must stay equal to that pair's stem plus "/library".
    suite.pairs.push_back({"alloc dissect 1024 to a file vs one formatted write",
                           "file_trace/1024/library", "file_trace/1024/reference",
                           bench::kReference});

    for (const uint32_t count : kSweepKeys) {
        const Messages &at = messages(count);
        const Bytes *reply = &at.alloc_reply;
        const uint32_t len = bench::length_of(*reply);
        add_sweep_point(
            suite, "alloc dissect", count,
            [=](auto &s) {
                alloc_dissect<&res_mgr_alloc_resource_with_value_dissect_reply>(s, reply, len,
                                                                                nullptr);
                // Iterations times keys, so the report can give a rate per key and the points of a
                // sweep compare directly. The two sweeps below pass the count into their loops
                // instead.
                s.SetItemsProcessed(static_cast<int64_t>(s.iterations()) * count);
            },
            [=](auto &s) {
                alloc_dissect<&baseline_alloc_dissect>(s, reply, len, nullptr);
                s.SetItemsProcessed(static_cast<int64_t>(s.iterations()) * count);
            });
    }
    for (const uint32_t count : kSweepKeys) {
        const Bytes *keys = &messages(count).keys;
        add_sweep_point(
            suite, "alloc build_qob", count,
            [=](auto &s) {
                build_qob<&res_mgr_alloc_resource_with_value_build_qob>(s, keys, count);
            },
            [=](auto &s) { build_qob<&baseline_alloc_build_qob>(s, keys, count); });
    }
    for (const uint32_t count : kSweepKeys) {
        const Bytes *reply = &messages(count).alloc_reply;
        add_sweep_point(
            suite, "alloc parse_reply1", count,
            [=](auto &s) {
                parse_reply1<&res_mgr_alloc_resource_with_value_parse_reply1>(s, reply, count);
            },
            [=](auto &s) { parse_reply1<&baseline_alloc_parse_reply1>(s, reply, count); });
    }
    // The C++ layer's calls, each beside the same C call.
    bench::add_cpp_layer_pairs(suite.pairs, [](const std::string &name, bench::Loop loop) {
        // Goes through the same wrapper as the other loops, so these too run at a random stack
        // depth.
        register_benchmark(name, std::move(loop));
    });
    return suite;
}

// A file for a trace benchmark, its stdio buffer already allocated so
// that no loop counts it.
FILE *trace_file()
{
    // The file has no name to clean up and vanishes when it is closed or the process ends. A
    // failure yields null, which run_here() checks for.
    FILE *file = std::tmpfile();
    if (file != nullptr) {
        static_cast<void>(std::fputc('\n', file));
        // Back to the start, so the first trace overwrites the newline that was written only to
        // make stdio allocate.
        std::rewind(file);
    }
    return file;
}

void build_messages()
{
    std::vector<uint32_t> counts = kSweepKeys;
    counts.push_back(kKeys);
    bench::build_messages(counts);
    // 64 nodes, as the label of the contention pair says; change the two together.
    g_contention_reply = bench::contention_reply(kKeys, 64);
}

// One process's run: the self-check, then every benchmark. Its samples go
// to `samples_to` when given, else the tables are printed here.
int run_here(FILE *default_stream, const std::string &samples_to)
{
    // Must list the same sizes as build_messages(), since the self-check works on messages built
    // there.
    std::vector<uint32_t> counts = kSweepKeys;
    counts.push_back(kKeys);
    const int differences = bench::self_check(counts, default_stream);
    // Any difference stops the run: a ratio between two functions that give different results
    // would say nothing about speed.
    if (differences != 0) {
        static_cast<void>(std::fprintf(stderr, "self-check FAILED: %d differences; nothing timed\n",
                                       differences));
        return 1;
    }
    // The registered lambdas keep these streams, so they have to stay open until the benchmarks
    // have run.
    const TraceFiles files{trace_file(), trace_file(), trace_file()};
    if (files.library == nullptr || files.baseline == nullptr || files.reference == nullptr) {
        static_cast<void>(
            std::fprintf(stderr, "cannot open temporary files for the trace benchmarks\n"));
        return 1;
    }
    const Suite suite = register_benchmarks(default_stream, files);
    bench::SampleReporter reporter(samples_to.empty());
    benchmark::RunSpecifiedBenchmarks(&reporter);
    if (!samples_to.empty()) {
        // The exit status tells the parent whether the sample file is complete; on anything but 0
        // it does not read the file.
        return bench::write_samples(reporter.samples(), samples_to) ? 0 : 1;
    }
    return bench::print_tables(std::cout, suite.pairs, suite.sweep, reporter.samples()) ? 0 : 1;
}

// Code and stack land at other addresses in every process, and a layout
// can favour one side of a pair by several percent. Running the
// repetitions in several processes, one after the other, and pairing
// within each averages that out.
int run_in_processes(int processes, const std::vector<std::string> &args)
{
    static_cast<void>(std::printf("%d processes, one after the other, each run with:", processes));
    for (const std::string &arg : args) {
        static_cast<void>(std::printf(" %s", arg.c_str()));
    }
    static_cast<void>(std::printf("\n"));
    // Empties the buffer before the first child starts, so this line comes ahead of whatever the
    // children print to the same output.
    static_cast<void>(std::fflush(stdout));
    bench::SampleSet samples;
    for (int p = 1; p <= processes; ++p) {
        // mkstemp() writes the final name over the X's, so this is a writable array, set up afresh
        // on each pass.
        char path[] = "/tmp/res_mgr_bench_XXXXXX";
        const int fd = ::mkstemp(path);
        if (fd < 0) {
            std::perror("mkstemp");
            return 1;
        }
        ::close(fd);
        // The added flag is also what keeps a child from starting children of its own: "processes"
        // has been removed from args, so the child falls back to 5, but with a sample path it
        // measures in its own process.
        std::vector<std::string> child_args = args;
        child_args.push_back(std::string("--samples-to=") + path);
        std::vector<char *> argv;
        argv.reserve(child_args.size() + 1);
        // The pointers refer to the strings in child_args, which must not change until the child
        // is started.
        for (std::string &arg : child_args) {
            argv.push_back(arg.data());
        }
        // posix_spawn() finds the end of the arguments by this null.
        argv.push_back(nullptr);
        pid_t child = 0;
        int status = 0;
        // Evaluated left to right, so `status` is examined only after a child was started and
        // waited for. The blocking wait is what runs the processes one after the other.
        const bool ran =
            ::posix_spawn(&child, "/proc/self/exe", nullptr, nullptr, argv.data(), environ) == 0 &&
            ::waitpid(child, &status, 0) == child && WIFEXITED(status) && WEXITSTATUS(status) == 0;
        // Samples of all processes gather in one set. The file is removed before the result is
        // checked, so a failed child leaves none behind, and the first failure ends the whole run.
        const bool read = ran && bench::read_samples(path, samples);
        ::unlink(path);
        if (!read) {
            static_cast<void>(std::fprintf(stderr, "process %d of %d failed\n", p, processes));
            return 1;
        }
        static_cast<void>(std::fprintf(stderr, "process %d of %d done\n", p, processes));
    }
    // Nothing is timed in the parent, but registration takes its pointers from the messages, so
    // they are built here too.
    build_messages();
    const Suite suite = register_benchmarks(nullptr, TraceFiles{});
    return bench::print_tables(std::cout, suite.pairs, suite.sweep, samples) ? 0 : 1;
}

// "--name=value" taken out of args, or `fallback`.
std::string take_flag(std::vector<std::string> &args, const std::string &name,
                      const std::string &fallback)
{
    std::string value = fallback;
    const std::string prefix = "--" + name + "=";
    // Removes every occurrence, and the last one wins. For "processes", the argument
    // "--processes=3" matches the 12-character prefix and yields "3".
    for (auto it = args.begin(); it != args.end();) {
        if (it->rfind(prefix, 0) == 0) {
            value = it->substr(prefix.size());
            // erase() returns the element after the removed one, so the iterator advances only in
            // the other branch.
            it = args.erase(it);
        } else {
            ++it;
        }
    }
    return value;
}

}  // namespace

int main(int argc, char **argv)
{
    // What the library opened at load, before anything reassigns it.
    FILE *const default_stream = libres_mgr_dbg_log_file;

    // Defaults that make the ratios meaningful; flags given later win.
    std::vector<std::string> args(argv, argv + argc);
    // Placed right after the program name. A child receives these in args and inserts them once
    // more in front, which changes nothing, as the inherited flags still come later.
    args.insert(args.begin() + 1, {"--benchmark_enable_random_interleaving=true",
                                   "--benchmark_repetitions=20", "--benchmark_min_time=0.01"});
    // Both flags are taken out before the benchmark library parses the rest, which would report
    // them as unrecognised. Text that is not a number becomes 0 and is turned down below.
    const int processes = std::atoi(take_flag(args, "processes", "5").c_str());
    const std::string samples_to = take_flag(args, "samples-to", "");

    // The benchmark library drops the flags it understands from the array it is given. It gets
    // this array of pointers, so `args` stays whole for the children.
    std::vector<char *> gb_args;
    gb_args.reserve(args.size());
    for (std::string &arg : args) {
        gb_args.push_back(arg.data());
    }
    int gb_count = static_cast<int>(gb_args.size());
    benchmark::Initialize(&gb_count, gb_args.data());
    // A mistyped flag ends the run here, before any child is started.
    if (benchmark::ReportUnrecognizedArguments(gb_count, gb_args.data())) {
        return 1;
    }
    if (processes < 1) {
        static_cast<void>(std::fprintf(stderr, "--processes wants a count of at least 1\n"));
        return 1;
    }

    int result = 0;
    // A sample path always means measuring here, whatever the process count.
    if (processes > 1 && samples_to.empty()) {
        result = run_in_processes(processes, args);
    } else {
        build_messages();
        result = run_here(default_stream, samples_to);
    }
    benchmark::Shutdown();
    return result;
}
