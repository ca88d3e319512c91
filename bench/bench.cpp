// The hot paths beside the memory work they cannot avoid: each library
// benchmark has a baseline doing the same allocations and copies by hand,
// so the ratio of the two shows the library's own overhead.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <cstring>
#include <vector>

#include "res_mgr_intf.h"

namespace {

constexpr uint32_t kKeySize = 8;
constexpr uint32_t kValueSize = 4;

std::vector<uint8_t> keys_of(uint32_t count)
{
    std::vector<uint8_t> keys(size_t{count} * kKeySize);
    for (size_t i = 0; i < keys.size(); ++i) {
        keys[i] = static_cast<uint8_t>(i);
    }
    return keys;
}

void put32(std::vector<uint8_t> &out, uint32_t v)
{
    for (int shift = 24; shift >= 0; shift -= 8) {
        out.push_back(static_cast<uint8_t>(v >> shift));
    }
}

// An alloc-with-value reply for `count` keys, every third without a value.
std::vector<uint8_t> reply_of(uint32_t count)
{
    const uint8_t magic[8] = {0x01, 0x0a, 0x02, 0x0b, 0x03, 0x0d, 0x4e, 0x5f};
    std::vector<uint8_t> out(magic, magic + 8);
    out.push_back(1);
    put32(out, 0);
    put32(out, 0);
    out.insert(out.end(), magic, magic + 8);
    put32(out, 0);
    put32(out, 7);
    out.push_back(0);
    out.push_back(2);
    put32(out, count);
    put32(out, kKeySize);
    put32(out, kValueSize);
    const std::vector<uint8_t> keys = keys_of(count);
    out.insert(out.end(), keys.begin(), keys.end());
    out.insert(out.end(), magic, magic + 8);
    put32(out, 0);
    put32(out, count);
    for (uint32_t i = 0; i < RES_MGR_PAD_TO_UINT64(count); ++i) {
        out.push_back(i < count && i % 3 == 2 ? 1 : 0);
    }
    for (uint32_t i = 0; i < count; ++i) {
        put32(out, i);
    }
    return out;
}

void BM_BuildAllocRequest(benchmark::State &state)
{
    const auto count = static_cast<uint32_t>(state.range(0));
    const std::vector<uint8_t> keys = keys_of(count);
    for (auto _ : state) {
        uint8_t *msg = nullptr;
        uint32_t len = 0;
        res_mgr_alloc_resource_with_value_build_qob(7, count, keys.data(), kKeySize, &msg, &len);
        benchmark::DoNotOptimize(msg);
        std::free(msg);
    }
}

void BM_BuildAllocRequestBaseline(benchmark::State &state)
{
    const auto count = static_cast<uint32_t>(state.range(0));
    const std::vector<uint8_t> keys = keys_of(count);
    for (auto _ : state) {
        auto *msg = static_cast<uint8_t *>(std::malloc(47 + keys.size()));
        std::memset(msg, 0, 47);
        std::memcpy(msg + 47, keys.data(), keys.size());
        benchmark::DoNotOptimize(msg);
        std::free(msg);
    }
}

void BM_InterleavedReply(benchmark::State &state)
{
    const auto count = static_cast<uint32_t>(state.range(0));
    const std::vector<uint8_t> reply = reply_of(count);
    for (auto _ : state) {
        res_mgr_reply_summary_t *summary = nullptr;
        res_mgr_interleaved_reply_t *records = nullptr;
        res_mgr_alloc_resource_with_value_parse_reply1(
            reply.data(), static_cast<uint32_t>(reply.size()), &summary, &records);
        benchmark::DoNotOptimize(records);
        std::free(summary);
        std::free(records);
    }
}

// The same two blocks, with every key and value copied into its row.
void BM_InterleavedReplyBaseline(benchmark::State &state)
{
    const auto count = static_cast<uint32_t>(state.range(0));
    const std::vector<uint8_t> reply = reply_of(count);
    // Sizes come from the reply, as the library's must.
    uint32_t key_siz = 0, val_siz = 0;
    std::memcpy(&key_siz, reply.data() + 39, 4);
    std::memcpy(&val_siz, reply.data() + 43, 4);
    key_siz = __builtin_bswap32(key_siz);
    val_siz = __builtin_bswap32(val_siz);
    benchmark::DoNotOptimize(key_siz);
    benchmark::DoNotOptimize(val_siz);
    const uint32_t stride = res_mgr_interleaved_stride(key_siz, val_siz);
    const uint8_t *keys = reply.data() + 47;
    const uint8_t *flags = keys + size_t{count} * kKeySize + 16;
    const uint8_t *values = flags + RES_MGR_PAD_TO_UINT64(count);
    for (auto _ : state) {
        auto *summary = static_cast<uint8_t *>(std::malloc(34));
        std::memset(summary, 0, 34);
        auto *block = static_cast<uint8_t *>(std::malloc(4 + size_t{count} * stride));
        std::memcpy(block, &count, 4);
        for (uint32_t i = 0; i < count; ++i) {
            uint8_t *record = block + 4 + size_t{i} * stride;
            const uint32_t flag = flags[i];
            std::memcpy(record, &flag, 4);
            std::memcpy(record + 4, keys + size_t{i} * key_siz, key_siz);
            if (flag == 0) {
                std::memcpy(record + 4 + key_siz, values + size_t{i} * val_siz, val_siz);
            }
        }
        benchmark::DoNotOptimize(block);
        std::free(summary);
        std::free(block);
    }
}

void BM_DissectReply(benchmark::State &state)
{
    const auto count = static_cast<uint32_t>(state.range(0));
    const std::vector<uint8_t> reply = reply_of(count);
    for (auto _ : state) {
        uint32_t num_res = 0, key_siz = 0, val_siz = 0;
        const uint8_t *keys = nullptr, *flags = nullptr, *values = nullptr;
        benchmark::DoNotOptimize(res_mgr_alloc_resource_with_value_dissect_reply(
            reply.data(), static_cast<uint32_t>(reply.size()), nullptr, nullptr, &num_res, &key_siz,
            &val_siz, &keys, &flags, &values));
        benchmark::DoNotOptimize(values);
    }
}

// Reading the same counts and locating the same sections by hand.
void BM_DissectReplyBaseline(benchmark::State &state)
{
    const auto count = static_cast<uint32_t>(state.range(0));
    const std::vector<uint8_t> reply = reply_of(count);
    for (auto _ : state) {
        const uint8_t *msg = reply.data();
        benchmark::DoNotOptimize(msg);
        uint32_t num_res = 0;
        std::memcpy(&num_res, msg + 35, 4);
        const uint8_t *values = msg + 63 + size_t{count} * kKeySize + RES_MGR_PAD_TO_UINT64(count);
        benchmark::DoNotOptimize(num_res);
        benchmark::DoNotOptimize(values);
    }
}

}  // namespace

BENCHMARK(BM_BuildAllocRequest)->Arg(4)->Arg(256)->Arg(4096);
BENCHMARK(BM_BuildAllocRequestBaseline)->Arg(4)->Arg(256)->Arg(4096);
BENCHMARK(BM_InterleavedReply)->Arg(4)->Arg(256)->Arg(4096);
BENCHMARK(BM_InterleavedReplyBaseline)->Arg(4)->Arg(256)->Arg(4096);
BENCHMARK(BM_DissectReply)->Arg(4)->Arg(4096);
BENCHMARK(BM_DissectReplyBaseline)->Arg(4)->Arg(4096);

BENCHMARK_MAIN();
