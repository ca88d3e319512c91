/*
 * Sets calls through the C++ layer against their C counterparts in two ways: cpp_layer_self_check
 * compares their results, and add_cpp_layer_pairs registers loops to be timed. Both take their
 * input from messages(), so build_messages() must already have been given the counts 1 and 1024.
 * The build, dissect and parse pairs time whole calls, while the records and rows pairs time only
 * the reading of a reply parsed or dissected once beforehand. The registered loops hold pointers
 * to that reply and to the messages, so both must outlive the benchmark run.
 */
#include "cpp_layer_bench.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "loops.h"
#include "messages.h"
#include "res_mgr_intf.h"
#include "res_mgr_intf.hpp"
#include "self_check.h"

namespace bench {

namespace {

// The labels and stems in add_cpp_layer_pairs spell this number out as text, so they do not follow
// a change made here.
constexpr uint32_t kRecords = 1024;

// The pairs' inputs: the suite's messages.
const Bytes &pair_keys(uint32_t count)
{
    return messages(count).keys;
}

const Bytes &pair_reply()
{
    return messages(kRecords).alloc_reply;
}

// Built over the vector's own storage, so `keys` must stay alive and unresized while the rows are
// in use. The row count comes from the length: 4096 bytes of 4-byte keys give 1024 rows.
res_mgr::Rows rows_of(const Bytes &keys)
{
    return {keys.data(), length_of(keys) / kKeySize, kKeySize};
}

// The C side's loops are the suite's (loops.h); each C++ loop beside them
// does the same around the call and keeps the C++ result whole. Kept out
// of interprocedural optimisation, as those are.

BENCH_NOIPA void build_cpp(benchmark::State &state, const res_mgr::Rows *keys)
{
    const res_mgr::TraceTo trace(nullptr);
    // Taken after the trace is set up, so that setup is not charged to the loop.
    const HeapDelta heap;
    for (auto _ : state) {  // NOLINT(clang-analyzer-deadcode.DeadStores)
        // A named local, because keep() takes its arguments by lvalue reference. It is destroyed
        // at the end of each iteration, just as build_qob frees its message inside the loop, so
        // both sides time the release as well.
        res_mgr::Result<res_mgr::Message> request = res_mgr::build_alloc_request(kResId, *keys);
        keep(request);
    }
    heap.report(state);
    // Widened to 64 bits before multiplying: five million iterations of 1024 keys is already more
    // than 32 bits hold.
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) *
                            static_cast<int64_t>(keys->size()));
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

// Gathers the C call's result and its out-arguments into one object, so that the loop keeps, and
// the check compares, everything at once. Nothing here frees keys, flags or values, unlike the two
// blocks that Parsed releases.
Dissected dissected_by_c(const Bytes &reply)
{
    Dissected out;
    out.result = res_mgr_alloc_resource_with_value_dissect_reply(
        reply.data(), length_of(reply), &out.zel_id, &out.res_id, &out.num_res, &out.key_siz,
        &out.val_siz, &out.keys, &out.flags, &out.values);
    return out;
}

// Sets no heap counters of its own; heap_counted wraps it, and dissect_cpp, to add them.
BENCH_NOIPA void dissect_c(benchmark::State &state, const Bytes *reply)
{
    const res_mgr::TraceTo trace(nullptr);
    for (auto _ : state) {  // NOLINT(clang-analyzer-deadcode.DeadStores)
        Dissected out = dissected_by_c(*reply);
        keep(out);
    }
}

BENCH_NOIPA void dissect_cpp(benchmark::State &state, const Bytes *reply)
{
    const res_mgr::TraceTo trace(nullptr);
    for (auto _ : state) {  // NOLINT(clang-analyzer-deadcode.DeadStores)
        res_mgr::Result<res_mgr::AllocReplyView> view = res_mgr::dissect_alloc_reply(*reply);
        keep(view);
    }
}

// `count` only scales the reported item rate and must match the number of records in `reply`; the
// parsing does not use it.
BENCH_NOIPA void parse_reply1_cpp(benchmark::State &state, const Bytes *reply, uint32_t count)
{
    const res_mgr::TraceTo trace(nullptr);
    const HeapDelta heap;
    for (auto _ : state) {  // NOLINT(clang-analyzer-deadcode.DeadStores)
        res_mgr::Result<res_mgr::AllocReply> parsed = res_mgr::parse_alloc_reply(*reply);
        keep(parsed);
    }
    heap.report(state);
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * count);
}

// ---- The layer's own inline code: reading what a reader made ------------
// Each loop reads every record (or row) once, the same bytes on both sides:
// the C side through the C header's accessors and pointer steps, the C++
// side through the layer's ranges.

// The records of one parsed reply, as both sides see them.
struct Parsed {
    // Both start null, so the destructor's free() calls are harmless if the C parser stores
    // nothing.
    res_mgr_reply_summary_t *summary = nullptr;
    res_mgr_interleaved_reply_t *records = nullptr;
    res_mgr::Result<res_mgr::AllocReply> cpp = res_mgr::Unexpected{res_mgr::Status::malformed};

    explicit Parsed(const Bytes &reply) : cpp(res_mgr::parse_alloc_reply(reply))
    {
        // The result code is dropped here; check_reading tests `records` for null and `cpp` for
        // success before anything is read through them.
        static_cast<void>(res_mgr_alloc_resource_with_value_parse_reply1(
            reply.data(), length_of(reply), &summary, &records));
    }
    ~Parsed()
    {
        std::free(summary);
        std::free(records);
    }
    // The destructor frees the two C blocks, so a copy would free them a second time.
    Parsed(const Parsed &) = delete;
    Parsed &operator=(const Parsed &) = delete;
};

const Parsed &parsed_pair_reply()
{
    // Parsed once, on the first call, and shared from then on by the self-check and both records
    // loops, which therefore read the same object.
    static const Parsed parsed(pair_reply());
    return parsed;
}

// What a client takes of a record: its status, its key's last byte and its
// value as a number.
[[gnu::always_inline]] inline uint32_t record_digest(uint32_t status, const uint8_t *key,
                                                     const uint8_t *value)
{
    // The value is read only when the status is 0, so for other statuses the pointer is never
    // dereferenced. The casts come before the shifts because a byte promotes to int, where a first
    // byte of 0x80 or more shifted by 24 would not fit. Bytes 0, 0, 1, 2 give 258; with status 0
    // and a last key byte of 5 the digest is 263.
    const uint32_t v = status == 0 ? (uint32_t{value[0]} << 24 | uint32_t{value[1]} << 16 |
                                      uint32_t{value[2]} << 8 | value[3])
                                   : 0;
    return status + key[kKeySize - 1] + v;
}

// Needs non-null `records` and `summary`. The sum may wrap, which is well defined for unsigned
// values and happens alike in records_by_cpp, so the two totals stay comparable.
uint32_t records_by_c(const Parsed &p)
{
    uint32_t sum = 0;
    for (uint32_t i = 0; i < p.records->num_res; ++i) {
        uint8_t *record = res_mgr_interleaved_record(p.records, p.summary, i);
        sum += record_digest(res_mgr_interleaved_status(record), res_mgr_interleaved_key(record),
                             res_mgr_interleaved_value(record, p.summary->key_siz));
    }
    return sum;
}

uint32_t records_by_cpp(const res_mgr::InterleavedReply &records)
{
    uint32_t sum = 0;
    for (const res_mgr::Record r : records) {
        sum += record_digest(r.status, r.key.data(), r.value.data());
    }
    return sum;
}

BENCH_NOIPA void records_c(benchmark::State &state, const Parsed *p)
{
    for (auto _ : state) {  // NOLINT(clang-analyzer-deadcode.DeadStores)
        uint32_t sum = records_by_c(*p);
        keep(sum);
    }
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * p->records->num_res);
}

BENCH_NOIPA void records_cpp(benchmark::State &state, const Parsed *p)
{
    // Reached through the Result once, outside the loop, so that its access is not timed with the
    // records.
    const res_mgr::InterleavedReply &records = p->cpp->records;
    for (auto _ : state) {  // NOLINT(clang-analyzer-deadcode.DeadStores)
        uint32_t sum = records_by_cpp(records);
        keep(sum);
    }
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * records.size());
}

// The keys and values of one dissected reply: the C dissector's pointers
// stepped by the sizes, or the view's rows read with read_be.
uint32_t rows_by_c(const Dissected &d)
{
    uint32_t sum = 0;
    const uint8_t *key = d.keys;
    const uint8_t *value = d.values;
    for (uint32_t i = 0; i < d.num_res; ++i) {
        // Status 0 is passed for every row, so the values of keys flagged invalid are added too,
        // unlike in records_by_c. rows_by_cpp likewise ignores the flags, which keeps the two sums
        // equal.
        sum += record_digest(0, key, value);
        key += d.key_siz;
        value += d.val_siz;
    }
    return sum;
}

uint32_t rows_by_cpp(const res_mgr::AllocReplyView &view)
{
    uint32_t sum = 0;
    const res_mgr::Rows keys = view.keys();
    const res_mgr::Rows values = view.values();
    for (uint32_t i = 0; i < view.size(); ++i) {
        // The same arithmetic as record_digest with status 0: the key's last byte plus the
        // big-endian value.
        sum += keys[i][kKeySize - 1] + res_mgr::read_be<uint32_t>(values[i]);
    }
    return sum;
}

BENCH_NOIPA void rows_c(benchmark::State &state, const Dissected *d)
{
    for (auto _ : state) {  // NOLINT(clang-analyzer-deadcode.DeadStores)
        uint32_t sum = rows_by_c(*d);
        keep(sum);
    }
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * d->num_res);
}

BENCH_NOIPA void rows_cpp(benchmark::State &state, const res_mgr::AllocReplyView *view)
{
    for (auto _ : state) {  // NOLINT(clang-analyzer-deadcode.DeadStores)
        uint32_t sum = rows_by_cpp(*view);
        keep(sum);
    }
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * view->size());
}

// The dissect loops' heap calls, counted around them rather than in them:
// in the frame of a loop of a few nanoseconds the counter moved the pair's
// ratio by about 8 %.
Loop heap_counted(void (*loop)(benchmark::State &, const Bytes *), const Bytes *reply)
{
    return [loop, reply](benchmark::State &state) {
        const HeapDelta heap;
        loop(state, reply);
        heap.report(state);
    };
}

// Registers both loops and records the pair under the very names they were registered with. The
// stem "rows/1024" gives "cpp_layer/rows/1024/c++" and "cpp_layer/rows/1024/c"; each stem must be
// unique, or two benchmarks would share a name.
void add_pair(std::vector<Pair> &pairs, const Registrar &add, const std::string &label,
              const std::string &stem, Loop cpp, Loop c, Limits limits = kOverhead)
{
    const std::string cpp_name = "cpp_layer/" + stem + "/c++";
    const std::string c_name = "cpp_layer/" + stem + "/c";
    add(cpp_name, std::move(cpp));
    add(c_name, std::move(c));
    pairs.push_back({label, cpp_name, c_name, limits});
}

// ---- Self-check -------------------------------------------------------------

Bytes copy_of(res_mgr::Span<const uint8_t> bytes)
{
    return Bytes(bytes.begin(), bytes.end());
}

void check_build(Failures &failures, const Bytes &keys, const res_mgr::Rows &rows)
{
    uint8_t *msg = nullptr;
    uint32_t len = 0;
    const quorin_t result = res_mgr_alloc_resource_with_value_build_qob(
        kResId, rows.size(), keys.data(), kKeySize, &msg, &len);
    const res_mgr::Result<res_mgr::Message> request = res_mgr::build_alloc_request(kResId, rows);
    // The order of the conditions matters: the C message is read only after its call returned OK,
    // and the C++ one only if the request holds a value.
    failures.expect(
        result == RES_MGR_OK && request && Bytes(msg, msg + len) == copy_of(request->bytes()),
        "build_alloc_request differs from build_qob, " + std::to_string(rows.size()) + " keys");
    std::free(msg);
}

// The pair's reply, and malformed ones.
std::vector<Bytes> replies()
{
    const Bytes &good = pair_reply();
    std::vector<Bytes> out = {good};
    // Each pass starts from a fresh copy and flips one bit of one byte, so the changes never add
    // up. With the good reply first and the shortened one last, six messages come out.
    for (const size_t offset : {size_t{0}, size_t{8}, size_t{24}, size_t{28}}) {
        Bytes spoiled = good;
        spoiled[offset] ^= 0x02;
        out.push_back(spoiled);
    }
    out.emplace_back(good.begin(), good.end() - 1);
    return out;
}

void check_dissect(Failures &failures, const Bytes &reply, const std::string &which)
{
    const Dissected c = dissected_by_c(reply);
    const res_mgr::Result<res_mgr::AllocReplyView> view = res_mgr::dissect_alloc_reply(reply);
    // Only a malformed reply is expected as an error of the Result; any other status must arrive
    // inside a successful view. The keys, flags and values are compared by address, not content,
    // so both sides must point at the same places in `reply`.
    const bool same =
        c.result == RES_MGR_ERR_MALFORMED
            ? view.error() == res_mgr::Status::malformed
            : view && res_mgr::code_of(view->status()) == c.result && view->zel_id() == c.zel_id &&
                  view->res_id() == c.res_id && view->size() == c.num_res &&
                  view->flags().size() == c.num_res && view->values().size() == c.num_res &&
                  view->keys().row_size() == c.key_siz && view->values().row_size() == c.val_siz &&
                  view->keys().bytes().data() == c.keys && view->flags().data() == c.flags &&
                  view->values().bytes().data() == c.values;
    failures.expect(same, "dissect_alloc_reply differs from the C dissector, " + which);
}

void check_parse_reply1(Failures &failures, const Bytes &reply, const std::string &which)
{
    res_mgr_reply_summary_t *summary = nullptr;
    res_mgr_interleaved_reply_t *records = nullptr;
    const quorin_t result = res_mgr_alloc_resource_with_value_parse_reply1(
        reply.data(), length_of(reply), &summary, &records);
    const res_mgr::Result<res_mgr::AllocReply> parsed = res_mgr::parse_alloc_reply(reply);
    bool same = false;
    // Stricter than check_dissect: here every result other than OK must come back as the Result's
    // error, with the same code.
    if (result != RES_MGR_OK) {
        same = res_mgr::code_of(parsed.error()) == result;
    } else if (parsed && parsed->records.size() == records->num_res &&
               std::memcmp(parsed->summary.get(), summary, sizeof *summary - 4) == 0) {
        same = true;
        for (uint32_t i = 0; i < records->num_res; ++i) {
            uint8_t *record = res_mgr_interleaved_record(records, summary, i);
            const res_mgr::Record mine = parsed->records[i];
            const uint32_t status = res_mgr_interleaved_status(record);
            // A value is compared only for status 0, as record_digest also reads it only then.
            // Once `same` is false, the remaining records are not compared.
            same = same && mine.status == status &&
                   copy_of(mine.key) == Bytes(record + 4, record + 4 + summary->key_siz) &&
                   (status != 0 || copy_of(mine.value) ==
                                       Bytes(res_mgr_interleaved_value(record, summary->key_siz),
                                             res_mgr_interleaved_value(record, summary->key_siz) +
                                                 summary->val_siz));
        }
    }
    failures.expect(same, "parse_alloc_reply differs from parse_reply1, " + which);
    std::free(summary);
    std::free(records);
}

// Both sides of the reading pairs see the same records and rows.
void check_reading(Failures &failures)
{
    const Parsed &p = parsed_pair_reply();
    // The null and success tests come first because both sums dereference what they test.
    failures.expect(
        p.cpp && p.records != nullptr && records_by_c(p) == records_by_cpp(p.cpp->records),
        "the parsed records read differently through the C++ ranges");
    const Dissected d = dissected_by_c(pair_reply());
    const res_mgr::Result<res_mgr::AllocReplyView> view =
        res_mgr::dissect_alloc_reply(pair_reply());
    failures.expect(view && rows_by_c(d) == rows_by_cpp(*view),
                    "the dissected keys and values read differently through the C++ rows");
}

}  // namespace

void add_cpp_layer_pairs(std::vector<Pair> &pairs, const Registrar &add)
{
    const Bytes *one = &pair_keys(1);
    const Bytes *many = &pair_keys(kRecords);
    const Bytes *alloc = &pair_reply();
    // The build loops capture these by value, so each closure owns its rows and the address passed
    // to build_cpp stays valid after this function returns. Capturing by reference would leave it
    // dangling.
    const res_mgr::Rows one_rows = rows_of(*one);
    const res_mgr::Rows many_rows = rows_of(*many);
    add_pair(
        pairs, add, "C++ build_alloc_request vs C build_qob, 1 key", "build_qob/1",
        [one_rows](benchmark::State &s) { build_cpp(s, &one_rows); },
        [one](benchmark::State &s) {
            build_qob<&res_mgr_alloc_resource_with_value_build_qob>(s, one, 1);
        });
    add_pair(
        pairs, add, "C++ build_alloc_request vs C build_qob, 1024 keys", "build_qob/1024",
        [many_rows](benchmark::State &s) { build_cpp(s, &many_rows); },
        [many](benchmark::State &s) {
            build_qob<&res_mgr_alloc_resource_with_value_build_qob>(s, many, kRecords);
        });
    add_pair(pairs, add, "C++ dissect_alloc_reply vs C dissect, 1024 records", "alloc_dissect/1024",
             heap_counted(&dissect_cpp, alloc), heap_counted(&dissect_c, alloc));
    add_pair(
        pairs, add, "C++ parse_alloc_reply vs C parse_reply1, 1024 records", "parse_reply1/1024",
        [alloc](benchmark::State &s) { parse_reply1_cpp(s, alloc, kRecords); },
        [alloc](benchmark::State &s) {
            parse_reply1<&res_mgr_alloc_resource_with_value_parse_reply1>(s, alloc, kRecords);
        });
    // The layer's own inline code, against the C accessors it stands for.
    const Parsed *parsed = &parsed_pair_reply();
    add_pair(
        pairs, add, "C++ records of a parsed reply vs C accessors, 1024 records", "records/1024",
        [parsed](benchmark::State &s) { records_cpp(s, parsed); },
        [parsed](benchmark::State &s) { records_c(s, parsed); }, kInlineOverhead);
    // Static, so the captureless loops below can use both objects long after this function has
    // returned.
    static const Dissected dissected = dissected_by_c(*alloc);
    static const res_mgr::AllocReplyView view = res_mgr::dissect_alloc_reply(*alloc).value();
    add_pair(
        pairs, add, "C++ keys and values of a dissected reply vs C pointers, 1024 records",
        "rows/1024", [](benchmark::State &s) { rows_cpp(s, &view); },
        [](benchmark::State &s) { rows_c(s, &dissected); }, kInlineOverhead);
}

void cpp_layer_self_check(Failures &failures)
{
    // Stays in force until the function returns, so it also covers the calls on malformed replies.
    const res_mgr::TraceTo silent(nullptr);
    check_reading(failures);
    for (const uint32_t count : {1u, kRecords}) {
        check_build(failures, pair_keys(count), rows_of(pair_keys(count)));
    }
    int index = 0;
    for (const Bytes &message : replies()) {
        // Relies on replies() putting the unspoiled reply first; the later ones are numbered from
        // 1 in its order.
        const std::string which =
            index == 0 ? "the pair's reply" : "malformed reply " + std::to_string(index);
        check_dissect(failures, message, which);
        check_parse_reply1(failures, message, which);
        ++index;
    }
}

}  // namespace bench
