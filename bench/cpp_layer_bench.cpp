#include "cpp_layer_bench.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "messages.h"
#include "res_mgr_intf.h"
#include "res_mgr_intf.hpp"
#include "self_check.h"

namespace bench {

namespace {

constexpr uint32_t kRecords = 1024;

// The pairs' inputs, made before anything is timed.
struct Inputs {
    Bytes one_key = keys_of(1);
    Bytes keys = keys_of(kRecords);
    Bytes reply = alloc_reply(kRecords);
    res_mgr::Rows one_key_rows{one_key.data(), 1, kKeySize};
    res_mgr::Rows key_rows{keys.data(), kRecords, kKeySize};
};

const Inputs &inputs()
{
    static const Inputs in;
    return in;
}

// Every result of a call is kept, so nothing of it can be optimised away:
// the C side's out-arguments one by one, the C++ side's result whole.
template <typename... Values>
void keep(Values &...values)
{
    (benchmark::DoNotOptimize(values), ...);
}

// Kept out of interprocedural optimisation, as the suite's own loops.

[[gnu::noipa]] void build_c(benchmark::State &state, const Bytes *keys, uint32_t count)
{
    const StreamAs trace(nullptr);
    for (auto _ : state) {  // NOLINT(clang-analyzer-deadcode.DeadStores)
        uint8_t *msg = nullptr;
        uint32_t len = 0;
        quorin_t result = res_mgr_alloc_resource_with_value_build_qob(kResId, count, keys->data(),
                                                                      kKeySize, &msg, &len);
        keep(result, msg, len);
        std::free(msg);
    }
}

[[gnu::noipa]] void build_cpp(benchmark::State &state, const res_mgr::Rows *keys)
{
    const StreamAs trace(nullptr);
    for (auto _ : state) {  // NOLINT(clang-analyzer-deadcode.DeadStores)
        res_mgr::Result<res_mgr::Message> request = res_mgr::build_alloc_request(kResId, *keys);
        keep(request);
    }
}

// What the C dissector hands out, kept whole as the C++ side keeps its view.
struct Dissected {
    quorin_t result = 0;
    zel_id_t zel_id = 0;
    resource_id_t res_id = 0;
    uint32_t num_res = 0;
    uint32_t key_siz = 0;
    uint32_t val_siz = 0;
    const uint8_t *keys = nullptr;
    const uint8_t *flags = nullptr;
    const uint8_t *values = nullptr;
};

Dissected dissected_by_c(const Bytes &reply)
{
    Dissected out;
    out.result = res_mgr_alloc_resource_with_value_dissect_reply(
        reply.data(), length_of(reply), &out.zel_id, &out.res_id, &out.num_res, &out.key_siz,
        &out.val_siz, &out.keys, &out.flags, &out.values);
    return out;
}

[[gnu::noipa]] void dissect_c(benchmark::State &state, const Bytes *reply)
{
    const StreamAs trace(nullptr);
    for (auto _ : state) {  // NOLINT(clang-analyzer-deadcode.DeadStores)
        Dissected out = dissected_by_c(*reply);
        keep(out);
    }
}

[[gnu::noipa]] void dissect_cpp(benchmark::State &state, const Bytes *reply)
{
    const StreamAs trace(nullptr);
    for (auto _ : state) {  // NOLINT(clang-analyzer-deadcode.DeadStores)
        res_mgr::Result<res_mgr::AllocReplyView> view = res_mgr::dissect_alloc_reply(*reply);
        keep(view);
    }
}

[[gnu::noipa]] void parse_reply1_c(benchmark::State &state, const Bytes *reply)
{
    const StreamAs trace(nullptr);
    for (auto _ : state) {  // NOLINT(clang-analyzer-deadcode.DeadStores)
        res_mgr_reply_summary_t *summary = nullptr;
        res_mgr_interleaved_reply_t *records = nullptr;
        quorin_t result = res_mgr_alloc_resource_with_value_parse_reply1(
            reply->data(), length_of(*reply), &summary, &records);
        keep(result, summary, records);
        std::free(summary);
        std::free(records);
    }
}

[[gnu::noipa]] void parse_reply1_cpp(benchmark::State &state, const Bytes *reply)
{
    const StreamAs trace(nullptr);
    for (auto _ : state) {  // NOLINT(clang-analyzer-deadcode.DeadStores)
        res_mgr::Result<res_mgr::AllocReply> parsed = res_mgr::parse_alloc_reply(*reply);
        keep(parsed);
    }
}

void add_pair(std::vector<Pair> &pairs, const Registrar &add, const std::string &label,
              const std::string &stem, Loop cpp, Loop c)
{
    const std::string cpp_name = "cpp_layer/" + stem + "/c++";
    const std::string c_name = "cpp_layer/" + stem + "/c";
    add(cpp_name, std::move(cpp));
    add(c_name, std::move(c));
    pairs.push_back({label, cpp_name, c_name, kOverhead});
}

// ---- Self-check -------------------------------------------------------------

class Differences {
public:
    void expect(bool same, const std::string &what)
    {
        if (!same) {
            ++count_;
            static_cast<void>(std::fprintf(stderr, "self-check, C++ layer: %s\n", what.c_str()));
        }
    }
    int count() const { return count_; }

private:
    int count_ = 0;
};

Bytes copy_of(res_mgr::Span<const uint8_t> bytes)
{
    return Bytes(bytes.begin(), bytes.end());
}

void check_build(Differences &differences, const Bytes &keys, const res_mgr::Rows &rows)
{
    uint8_t *msg = nullptr;
    uint32_t len = 0;
    const quorin_t result = res_mgr_alloc_resource_with_value_build_qob(
        kResId, rows.size(), keys.data(), kKeySize, &msg, &len);
    const res_mgr::Result<res_mgr::Message> request = res_mgr::build_alloc_request(kResId, rows);
    differences.expect(
        result == RES_MGR_OK && request && Bytes(msg, msg + len) == copy_of(request->bytes()),
        "build_alloc_request differs from build_qob, " + std::to_string(rows.size()) + " keys");
    std::free(msg);
}

// The pair's reply, and malformed ones.
std::vector<Bytes> replies()
{
    const Bytes good = inputs().reply;
    std::vector<Bytes> out = {good};
    for (const size_t offset : {size_t{0}, size_t{8}, size_t{24}, size_t{28}}) {
        Bytes spoiled = good;
        spoiled[offset] ^= 0x02;
        out.push_back(spoiled);
    }
    out.emplace_back(good.begin(), good.end() - 1);
    return out;
}

void check_dissect(Differences &differences, const Bytes &reply, const std::string &which)
{
    const Dissected c = dissected_by_c(reply);
    const res_mgr::Result<res_mgr::AllocReplyView> view = res_mgr::dissect_alloc_reply(reply);
    const bool same =
        c.result == RES_MGR_ERR_MALFORMED
            ? view.error() == res_mgr::Status::malformed
            : view && res_mgr::code_of(view->status()) == c.result && view->zel_id() == c.zel_id &&
                  view->res_id() == c.res_id && view->size() == c.num_res &&
                  view->flags().size() == c.num_res && view->values().size() == c.num_res &&
                  view->keys().row_size() == c.key_siz && view->values().row_size() == c.val_siz &&
                  view->keys().bytes().data() == c.keys && view->flags().data() == c.flags &&
                  view->values().bytes().data() == c.values;
    differences.expect(same, "dissect_alloc_reply differs from the C dissector, " + which);
}

void check_parse_reply1(Differences &differences, const Bytes &reply, const std::string &which)
{
    res_mgr_reply_summary_t *summary = nullptr;
    res_mgr_interleaved_reply_t *records = nullptr;
    const quorin_t result = res_mgr_alloc_resource_with_value_parse_reply1(
        reply.data(), length_of(reply), &summary, &records);
    const res_mgr::Result<res_mgr::AllocReply> parsed = res_mgr::parse_alloc_reply(reply);
    bool same = false;
    if (result != RES_MGR_OK) {
        same = res_mgr::code_of(parsed.error()) == result;
    } else if (parsed && parsed->records.size() == records->num_res &&
               std::memcmp(parsed->summary.get(), summary, sizeof *summary - 4) == 0) {
        same = true;
        for (uint32_t i = 0; i < records->num_res; ++i) {
            uint8_t *record = res_mgr_interleaved_record(records, summary, i);
            const res_mgr::Record mine = parsed->records[i];
            const uint32_t status = res_mgr_interleaved_status(record);
            same = same && mine.status == status &&
                   copy_of(mine.key) == Bytes(record + 4, record + 4 + summary->key_siz) &&
                   (status != 0 || copy_of(mine.value) ==
                                       Bytes(res_mgr_interleaved_value(record, summary->key_siz),
                                             res_mgr_interleaved_value(record, summary->key_siz) +
                                                 summary->val_siz));
        }
    }
    differences.expect(same, "parse_alloc_reply differs from parse_reply1, " + which);
    std::free(summary);
    std::free(records);
}

}  // namespace

void add_cpp_layer_pairs(std::vector<Pair> &pairs, const Registrar &add)
{
    const Inputs &in = inputs();
    add_pair(
        pairs, add, "C++ build_alloc_request vs C build_qob, 1 key", "build_qob/1",
        [&in](benchmark::State &s) { build_cpp(s, &in.one_key_rows); },
        [&in](benchmark::State &s) { build_c(s, &in.one_key, 1); });
    add_pair(
        pairs, add, "C++ build_alloc_request vs C build_qob, 1024 keys", "build_qob/1024",
        [&in](benchmark::State &s) { build_cpp(s, &in.key_rows); },
        [&in](benchmark::State &s) { build_c(s, &in.keys, kRecords); });
    add_pair(
        pairs, add, "C++ dissect_alloc_reply vs C dissect, 1024 records", "alloc_dissect/1024",
        [&in](benchmark::State &s) { dissect_cpp(s, &in.reply); },
        [&in](benchmark::State &s) { dissect_c(s, &in.reply); });
    add_pair(
        pairs, add, "C++ parse_alloc_reply vs C parse_reply1, 1024 records", "parse_reply1/1024",
        [&in](benchmark::State &s) { parse_reply1_cpp(s, &in.reply); },
        [&in](benchmark::State &s) { parse_reply1_c(s, &in.reply); });
}

int cpp_layer_self_check()
{
    const StreamAs silent(nullptr);
    Differences differences;
    const Inputs &in = inputs();
    check_build(differences, in.one_key, in.one_key_rows);
    check_build(differences, in.keys, in.key_rows);
    int index = 0;
    for (const Bytes &reply : replies()) {
        const std::string which =
            index == 0 ? "the pair's reply" : "malformed reply " + std::to_string(index);
        check_dissect(differences, reply, which);
        check_parse_reply1(differences, reply, which);
        ++index;
    }
    return differences.count();
}

}  // namespace bench
