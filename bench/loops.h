// The benchmark loops that more than one file times: one loop per
// signature, shared by both sides of a pair.
#pragma once

#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstdlib>

#include "heap_count.h"
#include "messages.h"
#include "res_mgr_intf.h"
#include "res_mgr_intf.hpp"

// Kept out of interprocedural optimisation, so that a pair's two loops
// compile alike but for the callee: GCC's noipa; clang has no such
// attribute, and noinline is its nearest.
#if defined(__clang__)
#define BENCH_NOIPA [[gnu::noinline]]
#else
#define BENCH_NOIPA [[gnu::noipa]]
#endif

namespace bench {

// Every result and out-argument of a call is kept, so nothing of it can be
// optimised away.
template <typename... Values>
void keep(Values &...values)
{
    (benchmark::DoNotOptimize(values), ...);
}

// Per-iteration heap calls of a benchmark loop, as counters.
class HeapDelta {
public:
    HeapDelta() : start_(heap_count_now()) {}

    void report(benchmark::State &state) const
    {
        const heap_count_t end = heap_count_now();
        const auto allocs = end.mallocs - start_.mallocs + end.others - start_.others;
        const auto bytes = end.malloc_bytes - start_.malloc_bytes;
        state.counters["allocs"] =
            benchmark::Counter(static_cast<double>(allocs), benchmark::Counter::kAvgIterations);
        state.counters["alloc_bytes"] =
            benchmark::Counter(static_cast<double>(bytes), benchmark::Counter::kAvgIterations);
    }

private:
    heap_count_t start_;
};

// Each loop is kept out of interprocedural optimisation, so that a pair's
// two loops compile to the same code but for the callee.

using Parse1Fn = decltype(&res_mgr_alloc_resource_with_value_parse_reply1);
using BuildFn = decltype(&res_mgr_alloc_resource_with_value_build_qob);

template <Parse1Fn Parse>
BENCH_NOIPA void parse_reply1(benchmark::State &state, const Bytes *reply, uint32_t count)
{
    const res_mgr::TraceTo trace(nullptr);
    const HeapDelta heap;
    for (auto _ : state) {  // NOLINT(clang-analyzer-deadcode.DeadStores)
        res_mgr_reply_summary_t *summary = nullptr;
        res_mgr_interleaved_reply_t *records = nullptr;
        quorin_t result = Parse(reply->data(), length_of(*reply), &summary, &records);
        keep(result, summary, records);
        std::free(summary);
        std::free(records);
    }
    heap.report(state);
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * count);
}

template <BuildFn Build>
BENCH_NOIPA void build_qob(benchmark::State &state, const Bytes *keys, uint32_t count)
{
    const res_mgr::TraceTo trace(nullptr);
    const HeapDelta heap;
    for (auto _ : state) {  // NOLINT(clang-analyzer-deadcode.DeadStores)
        uint8_t *msg = nullptr;
        uint32_t len = 0;
        quorin_t result = Build(kResId, count, keys->data(), kKeySize, &msg, &len);
        keep(result, len, msg);
        std::free(msg);
    }
    heap.report(state);
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * count);
}

}  // namespace bench
