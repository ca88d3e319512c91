// The C++ layer (res_mgr_intf.hpp) beside the C interface it wraps: each
// pair times a call through the C++ layer and the same C call, in the same
// run, with the same results kept.
#pragma once

#include <benchmark/benchmark.h>

#include <functional>
#include <string>
#include <vector>

#include "ratio_reporter.h"
#include "self_check.h"

namespace bench {

using Loop = std::function<void(benchmark::State &)>;
// Registers one benchmark under `name`, as the suite registers its own.
using Registrar = std::function<void(const std::string &name, Loop loop)>;

// Registers both sides of every pair and adds the pairs.
void add_cpp_layer_pairs(std::vector<Pair> &pairs, const Registrar &add);

// Before anything is timed: each C++ call's results against the C call's
// on the pairs' messages and on malformed ones, into `failures`.
void cpp_layer_self_check(Failures &failures);

}  // namespace bench
