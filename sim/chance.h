// The seeded generator behind chance faults and drawn delays. A draw is a
// function of the seed, the request's number, the stream, the rule's place
// and the draw's index, and of nothing else: the same seed, rules and
// requests give the same draws, and no rule's draws depend on another's.
#pragma once

#include <cstdint>

namespace res_mgr::sim::chance {

// What draws are for: each rule keeps to its own stream.
enum class Stream : uint32_t { fault = 1, delay = 2 };

// The finaliser of splitmix64: every input bit reaches every output bit.
constexpr uint64_t mix(uint64_t z)
{
    z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9u;
    z = (z ^ (z >> 27)) * 0x94d049bb133111ebu;
    return z ^ (z >> 31);
}

constexpr uint64_t draw(uint64_t seed, uint64_t request, Stream stream, uint32_t index)
{
    uint64_t h = mix(seed + 0x9e3779b97f4a7c15u);
    h = mix(h ^ request);
    return mix(h ^ ((uint64_t{static_cast<uint32_t>(stream)} << 32) | index));
}

// A draw as a number in [0, 1), from its top 53 bits: exact, so that the
// same draw compares alike with a probability on every machine.
constexpr double unit(uint64_t bits)
{
    return static_cast<double>(bits >> 11) * 0x1.0p-53;
}

}  // namespace res_mgr::sim::chance
