/*
 * Feeds the same message to a library function and to its baseline through one function-pointer
 * type, and gathers what each did in a plain struct that compares with ==. cases_of makes the
 * messages, the *_dissected, parsed and built helpers make the structs, and the check_ functions
 * compare them and pass the verdict to a shared Failures. Pointers into a message are compared by
 * address, so both sides must be given the same Case object. Newly allocated blocks differ in
 * address from call to call, so they are reduced to a state and a copy of their bytes.
 * check_traces records the printed text in a temporary file, while the dissect and reader checks
 * hold the trace at a null stream.
 */
#include "self_check.h"

#include <sys/stat.h>

#include <algorithm>
#include <array>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <regex>
#include <string>

#include "baseline.h"
#include "cpp_layer_bench.h"
#include "heap_count.h"
#include "messages.h"
#include "res_mgr_intf.h"
#include "res_mgr_intf.hpp"

namespace bench {

namespace {

// The heap calls one call makes.
struct HeapCalls {
    // Holds at most the first 16 sizes, the capacity of the log in heap_calls_of.
    std::vector<size_t> malloc_sizes;
    uint64_t others = 0;
    uint64_t frees = 0;
    // Two calls are equal when the kept sizes match in value and order, not just in number.
    bool operator==(const HeapCalls &) const = default;
};

// The caller builds the std::function before this is entered, so an allocation made to hold a
// large lambda falls outside the counted span. The log is stopped and the counters are read before
// the result vector is filled, which keeps that allocation out too.
HeapCalls heap_calls_of(const std::function<void()> &call)
{
    // A fixed array, because a log that grew would itself call the heap while counting.
    std::array<size_t, 16> sizes{};
    const heap_count_t before = heap_count_now();
    heap_log_start(sizes.data(), sizes.size());
    call();
    const size_t made = heap_log_stop();
    const heap_count_t after = heap_count_now();
    HeapCalls calls;
    // The number made may exceed the room in the log: 2 calls copy 2 sizes, 20 calls copy 16.
    calls.malloc_sizes.assign(sizes.begin(), sizes.begin() + std::min(made, sizes.size()));
    calls.others = after.others - before.others;
    calls.frees = after.frees - before.frees;
    return calls;
}

// A message as a path is handed it.
struct Case {
    std::string name;
    Bytes msg;
    // The length the path is told, which is not always msg.size(): several cases keep the message
    // whole and only state a shorter length or 0.
    uint32_t len;
};

// Takes the message by value, so the caller's copy stays well-formed for the next case. The offset
// must lie inside the message, as the index is not checked.
Bytes changed(Bytes msg, size_t offset, uint8_t value)
{
    msg[offset] = value;
    return msg;
}

// The well-formed message with both kinds of length, then malformed ones.
std::vector<Case> cases_of(const std::string &name, const Bytes &msg)
{
    const uint32_t len = length_of(msg);
    // The order matters to callers. check_traces skips the first two entries as the well-formed
    // ones, and check_dissects takes the unchanged message from the front. A new malformed case
    // belongs after the second entry.
    return {
        {name + ", length 0", msg, 0},
        {name, msg, len},
        {name + ", magic byte 0 changed", changed(msg, 0, 0x02), len},
        {name + ", version 2", changed(msg, 8, 2), len},
        {name + ", list-op magic last byte changed", changed(msg, 24, 0x5e), len},
        {name + ", type 1", changed(msg, 28, 1), len},
        {name + ", one byte short", msg, len - 1},
        {name + ", shorter than its head", msg, 46},
    };
}

// Out-arguments start at these values, so that "untouched" compares too.
const uint8_t kUntouchedByte = 0;
// An address of our own that lies in no message, so an out-pointer set to null and one left alone
// compare as different.
const uint8_t *const kUntouched = &kUntouchedByte;
// Starting from 0 would hide a difference: a path that writes a count of 0 would look the same as
// one that writes nothing.
constexpr uint32_t kUntouched32 = 0xeeeeeeee;
constexpr uint16_t kUntouched16 = 0xeeee;

// The three pointers compare by address, not by the bytes they point at. For one shared message
// that proves both sides found each section at the same offset.
struct AllocDissected {
    quorin_t result;
    zel_id_t zel_id = kUntouched16;
    resource_id_t res_id = kUntouched32;
    uint32_t num_res = kUntouched32;
    uint32_t key_siz = kUntouched32;
    uint32_t val_siz = kUntouched32;
    const uint8_t *keys = kUntouched;
    const uint8_t *flags = kUntouched;
    const uint8_t *values = kUntouched;
    bool operator==(const AllocDissected &) const = default;
};

using AllocDissectFn = decltype(&res_mgr_alloc_resource_with_value_dissect_reply);

// Without ids, null is passed for zel_id and res_id. Those two members then keep their start
// values on both sides, and what is tested is that leaving them out changes nothing else.
AllocDissected alloc_dissected(AllocDissectFn dissect, const Case &c, bool with_ids)
{
    // The empty braces zero result, which has no initializer of its own; the other members take
    // their untouched values.
    AllocDissected out{};
    out.result = dissect(c.msg.data(), c.len, with_ids ? &out.zel_id : nullptr,
                         with_ids ? &out.res_id : nullptr, &out.num_res, &out.key_siz, &out.val_siz,
                         &out.keys, &out.flags, &out.values);
    return out;
}

// Has a success count where the alloc form has a value size, and no pointer to values.
struct FreeDissected {
    quorin_t result;
    zel_id_t zel_id = kUntouched16;
    resource_id_t res_id = kUntouched32;
    uint32_t num_res = kUntouched32;
    uint32_t key_siz = kUntouched32;
    uint32_t num_successful = kUntouched32;
    const uint8_t *keys = kUntouched;
    const uint8_t *flags = kUntouched;
    bool operator==(const FreeDissected &) const = default;
};

using FreeDissectFn = decltype(&res_mgr_free_resource_with_value_dissect_reply);

// Here three out-arguments can be left out: both ids and the success count. The counts and section
// pointers are passed either way.
FreeDissected free_dissected(FreeDissectFn dissect, const Case &c, bool with_optional)
{
    FreeDissected out{};
    out.result = dissect(c.msg.data(), c.len, with_optional ? &out.zel_id : nullptr,
                         with_optional ? &out.res_id : nullptr, &out.num_res, &out.key_siz,
                         with_optional ? &out.num_successful : nullptr, &out.keys, &out.flags);
    return out;
}

struct ContentionDissected {
    quorin_t result;
    resource_id_t res_id = kUntouched32;
    // Eight bits wide here, unlike the zel_id_t of the other two structs, so it needs its own
    // start value.
    uint8_t zel_id = 0xee;
    uint32_t num_keys = kUntouched32;
    uint32_t num_nodes = kUntouched32;
    const uint8_t *bitmaps = kUntouched;
    bool operator==(const ContentionDissected &) const = default;
};

using ContentionDissectFn = decltype(&res_mgr_get_resource_contention_node_bmp_dissect_reply);

// The bitmap pointer is the one out-argument passed in both forms; the other four become null
// together.
ContentionDissected contention_dissected(ContentionDissectFn dissect, const Case &c,
                                         bool with_optional)
{
    ContentionDissected out{};
    out.result =
        dissect(c.msg.data(), c.len, with_optional ? &out.res_id : nullptr,
                with_optional ? &out.zel_id : nullptr, with_optional ? &out.num_keys : nullptr,
                with_optional ? &out.num_nodes : nullptr, &out.bitmaps);
    return out;
}

// Where a block out-argument was left: as it was, null, or a new block.
enum class Held { untouched, null, block };

// The static gives one fixed address per type, the same on each call, so a pointer set from it
// earlier can be recognized later by held.
template <class T>
T *untouched_pointer()
{
    // Never dereferenced or freed: only compared.
    static T sentinel{};
    return &sentinel;
}

// Reduces a block pointer to something two runs can agree on, since two allocations need not share
// an address.
template <class T>
Held held(T *pointer)
{
    if (pointer == untouched_pointer<T>()) {
        return Held::untouched;
    }
    return pointer == nullptr ? Held::null : Held::block;
}

// Copies the object as raw bytes, so the comparison covers the whole struct without naming its
// fields. The summary must not be null.
Bytes summary_bytes(const res_mgr_reply_summary_t *summary)
{
    const auto *bytes = reinterpret_cast<const uint8_t *>(summary);
    return Bytes(bytes, bytes + sizeof *summary);
}

// What a copying reader hands out; record fields the reader leaves
// unwritten (the value of an invalid key, the fill) are not compared.
struct Parsed {
    quorin_t result = 0;
    Held summary = Held::untouched;
    // Stays untouched for the readers run by parsed, which hand out a summary and no records
    // block.
    Held records = Held::untouched;
    Bytes summary_bytes;  // when the result is 0
    Bytes record_bytes;   // count, then per record: status, key, value if valid
    HeapCalls heap;
    bool operator==(const Parsed &) const = default;
};

using Parse1Fn = decltype(&res_mgr_alloc_resource_with_value_parse_reply1);
using ParseFn = decltype(&res_mgr_alloc_resource_with_value_parse_reply);

// Call it just for a successful parse with both blocks present: the key and value sizes come from
// the summary. With 4-byte keys and values, one valid and one invalid record give 4 + (4 + 4 + 4)
// + (4 + 4) = 24 bytes.
Bytes records_of(res_mgr_interleaved_reply_t *block, const res_mgr_reply_summary_t *summary)
{
    Bytes out(reinterpret_cast<const uint8_t *>(block),
              reinterpret_cast<const uint8_t *>(block) + sizeof(uint32_t));
    for (uint32_t i = 0; i < block->num_res; ++i) {
        uint8_t *record = res_mgr_interleaved_record(block, summary, i);
        const uint32_t status = res_mgr_interleaved_status(record);
        const uint8_t *key = res_mgr_interleaved_key(record);
        out.insert(out.end(), record, record + 4);
        out.insert(out.end(), key, key + summary->key_siz);
        // For a nonzero status the value bytes are whatever the allocation held, so comparing them
        // would report differences by chance.
        if (status == 0) {
            const uint8_t *value = res_mgr_interleaved_value(record, summary->key_siz);
            out.insert(out.end(), value, value + summary->val_siz);
        }
    }
    return out;
}

// Runs the reader once, copies what it handed out, then releases it. Ownership of both blocks
// passes to this function, so the returned Parsed holds no pointer to them.
Parsed parsed1(Parse1Fn parse, const Case &c)
{
    Parsed out;
    res_mgr_reply_summary_t *summary = untouched_pointer<res_mgr_reply_summary_t>();
    res_mgr_interleaved_reply_t *records = untouched_pointer<res_mgr_interleaved_reply_t>();
    // Nothing but the reader runs inside the counted call; the copies and frees below do not show
    // up in heap.
    out.heap = heap_calls_of([&] { out.result = parse(c.msg.data(), c.len, &summary, &records); });
    out.summary = held(summary);
    out.records = held(records);
    // Block contents are read on success alone. After an error the comparison rests on the result,
    // the two states and the heap calls.
    if (out.result == RES_MGR_OK && out.summary == Held::block && out.records == Held::block) {
        out.summary_bytes = summary_bytes(summary);
        out.record_bytes = records_of(records, summary);
    }
    // Freed whatever the result, so a block handed out along with an error does not leak. The
    // state test keeps the static sentinel away from free. The two blocks are released one by one,
    // so they must be separate allocations.
    if (out.summary == Held::block) {
        std::free(summary);
    }
    if (out.records == Held::block) {
        std::free(records);
    }
    return out;
}

// The same steps as parsed1 for a reader with one block; records and record_bytes keep their
// defaults on both sides and compare equal.
Parsed parsed(ParseFn parse, const Case &c)
{
    Parsed out;
    res_mgr_reply_summary_t *summary = untouched_pointer<res_mgr_reply_summary_t>();
    out.heap = heap_calls_of([&] { out.result = parse(c.msg.data(), c.len, &summary); });
    out.summary = held(summary);
    if (out.result == RES_MGR_OK && out.summary == Held::block) {
        out.summary_bytes = summary_bytes(summary);
    }
    if (out.summary == Held::block) {
        std::free(summary);
    }
    return out;
}

struct Built {
    quorin_t result = 0;
    uint32_t len = 0;
    Bytes bytes;  // resv (bytes 9..12) left out: nothing sets it
    HeapCalls heap;
    bool operator==(const Built &) const = default;
};

using BuildFn = decltype(&res_mgr_alloc_resource_with_value_build_qob);

// Both sides get the same ids and keys, because keys_of is called with the same count. The message
// built is owned here and freed after its bytes are copied.
Built built(BuildFn build, uint32_t count)
{
    const Bytes keys = keys_of(count);
    Built out;
    uint8_t *msg = nullptr;
    out.heap = heap_calls_of(
        [&] { out.result = build(kResId, count, keys.data(), kKeySize, &msg, &out.len); });
    if (msg != nullptr) {
        out.bytes.assign(msg, msg + out.len);
        // The block comes from the heap with these bytes unset, so they are cleared before
        // comparing. The end is exclusive, so byte 13 is compared again. The message must be at
        // least 13 bytes long.
        std::fill(out.bytes.begin() + 9, out.bytes.begin() + 13, 0);
        std::free(msg);
    }
    return out;
}

// What a call writes to a fresh trace file, with line numbers masked.
std::string trace_of(const std::function<void()> &call)
{
    FILE *file = std::tmpfile();
    if (file == nullptr) {
        // The call is not run in this case. The marker text still fails the entry-line test in
        // check_traces, so a trace that could not be recorded is reported and does not pass as
        // equal.
        return "(no temporary file)";
    }
    {
        // The inner block ends the life of the trace object before the file is read and closed.
        const res_mgr::TraceTo trace(file);
        call();
    }
    static_cast<void>(std::fflush(file));
    std::string text;
    // A stream open for both must be flushed or repositioned between writing and reading; this
    // also goes back to the first byte.
    std::rewind(file);
    char chunk[4096];
    size_t got = 0;
    while ((got = std::fread(chunk, 1, sizeof chunk, file)) > 0) {
        text.append(chunk, got);
    }
    static_cast<void>(std::fclose(file));
    // Matches only at the start of a line, so numbers within the dumped text stay as they are. The
    // first group keeps the newline and puts it back: "L name:123 enter" becomes "L name:# enter".
    // Static, so the expression is compiled once.
    static const std::regex line_number("(^|\n)L ([^:\n]+):[0-9]+");
    return std::regex_replace(text, line_number, "$1L $2:#");
}

// Shows both texts from the start of the line that differs to 40 bytes past the difference. For
// "x\nabc" and "x\nabd" the mismatch is at byte 4 and the line starts at 2, giving "abc" and
// "abd". It also runs for equal texts, because the message is built before expect tests its
// condition.
std::string first_difference(const std::string &a, const std::string &b)
{
    const auto [at_a, at_b] = std::mismatch(a.begin(), a.end(), b.begin(), b.end());
    const size_t at = static_cast<size_t>(at_a - a.begin());
    // Searches from the byte before the mismatch, so a newline that is itself the difference does
    // not count as the start of the line.
    const size_t from = a.rfind('\n', at == 0 ? 0 : at - 1);
    const size_t start = from == std::string::npos ? 0 : from + 1;
    return "at byte " + std::to_string(at) + ": library \"" + a.substr(start, at - start + 40) +
           "\" vs \"" + b.substr(start, static_cast<size_t>(at_b - b.begin()) - start + 40) + "\"";
}

void check_dissects(Failures &failures, const std::vector<uint32_t> &key_counts)
{
    // Holds the trace at a null stream until the function returns, so the comparisons do not write
    // dumps.
    const res_mgr::TraceTo silent(nullptr);
    for (const uint32_t count : key_counts) {
        const std::string keys = std::to_string(count) + " keys";
        for (const Case &c : cases_of("alloc reply of " + keys, alloc_reply(count))) {
            // Eight cases, each with and without ids, make 16 comparisons per key count.
            for (const bool with_ids : {true, false}) {
                failures.expect(alloc_dissected(&res_mgr_alloc_resource_with_value_dissect_reply, c,
                                                with_ids) ==
                                    alloc_dissected(&baseline_alloc_dissect, c, with_ids),
                                "alloc dissect differs from its baseline: " + c.name);
            }
        }
        for (const Case &c : cases_of("free reply of " + keys, free_reply(count))) {
            for (const bool with_optional : {true, false}) {
                failures.expect(free_dissected(&res_mgr_free_resource_with_value_dissect_reply, c,
                                               with_optional) ==
                                    free_dissected(&baseline_free_dissect, c, with_optional),
                                "free dissect differs from its baseline: " + c.name);
            }
        }
    }
    // Does not depend on the key counts, so it runs once, outside the loop.
    std::vector<Case> contention = cases_of("node-bitmap reply", contention_reply(1024, 64));
    // Uses the unchanged message of the first case with a shorter stated length. It is copied into
    // the new Case before push_back can move the existing elements.
    contention.push_back({"node-bitmap reply without its node count", contention.front().msg, 54});
    for (const Case &c : contention) {
        for (const bool with_optional : {true, false}) {
            failures.expect(
                contention_dissected(&res_mgr_get_resource_contention_node_bmp_dissect_reply, c,
                                     with_optional) ==
                    contention_dissected(&baseline_contention_dissect, c, with_optional),
                "contention dissect differs from its baseline: " + c.name);
        }
    }
}

void check_copying_readers(Failures &failures, const std::vector<uint32_t> &key_counts)
{
    const res_mgr::TraceTo silent(nullptr);
    for (const uint32_t count : key_counts) {
        const std::string keys = std::to_string(count) + " keys";
        for (const Case &c : cases_of("alloc reply of " + keys, alloc_reply(count))) {
            // Kept in a variable because it is tested twice: against the baseline, and then on its
            // own.
            const Parsed lib = parsed1(&res_mgr_alloc_resource_with_value_parse_reply1, c);
            failures.expect(lib == parsed1(&baseline_alloc_parse_reply1, c),
                            "parse_reply1 differs from its baseline (result, blocks or heap "
                            "calls): " +
                                c.name);
            // Equality alone would pass if both sides freed a block. This holds for malformed
            // messages too, so a rejected message must not cost an allocation that is then undone.
            failures.expect(lib.heap.frees == 0 && lib.heap.others == 0,
                            "parse_reply1 frees or uses calloc/realloc: " + c.name);
            failures.expect(parsed(&res_mgr_alloc_resource_with_value_parse_reply, c) ==
                                parsed(&baseline_alloc_parse_reply, c),
                            "alloc parse_reply differs from its baseline: " + c.name);
        }
        for (const Case &c : cases_of("free reply of " + keys, free_reply(count))) {
            failures.expect(parsed(&res_mgr_free_resource_with_value_parse_reply, c) ==
                                parsed(&baseline_free_parse_reply, c),
                            "free parse_reply differs from its baseline: " + c.name);
        }
        // Building takes keys and no message, so there are no malformed cases: one comparison per
        // key count.
        failures.expect(built(&res_mgr_alloc_resource_with_value_build_qob, count) ==
                            built(&baseline_alloc_build_qob, count),
                        "build_qob differs from its baseline: " + keys);
    }
}

void check_traces(Failures &failures)
{
    // The output buffer of the one-write reference, 1,048,576 bytes, allocated once and reused for
    // each case.
    std::vector<char> scratch(size_t{1} << 20);
    std::vector<Case> cases;
    // 8 and 9 lie on either side of a step in the padded flag row: 8 flags fill one uint64, 9 need
    // a second.
    for (const uint32_t count : {0u, 1u, 8u, 9u, 1024u}) {
        const Bytes reply = alloc_reply(count);
        const std::string name = "alloc reply of " + std::to_string(count) + " keys";
        cases.push_back({name, reply, length_of(reply)});
        cases.push_back({name + ", length 0", reply, 0});
    }
    const std::vector<Case> malformed = cases_of("alloc reply of 3 keys", alloc_reply(3));
    // Skips the two well-formed entries, whose kinds the loop above covers, and keeps the six
    // malformed ones.
    cases.insert(cases.end(), malformed.begin() + 2, malformed.end());

    for (const Case &c : cases) {
        AllocDissected lib{};
        AllocDissected fragments{};
        AllocDissected one_write{};
        const std::string lib_trace = trace_of([&] {
            lib = alloc_dissected(&res_mgr_alloc_resource_with_value_dissect_reply, c, true);
        });
        const std::string fragments_trace =
            trace_of([&] { fragments = alloc_dissected(&baseline_alloc_dissect, c, true); });
        const std::string one_write_trace = trace_of([&] {
            // Called directly, as the extra buffer arguments do not fit AllocDissectFn. The
            // members' defaults serve as the untouched values here too.
            one_write.result = baseline_alloc_dissect_one_write(
                c.msg.data(), c.len, &one_write.zel_id, &one_write.res_id, &one_write.num_res,
                &one_write.key_siz, &one_write.val_siz, &one_write.keys, &one_write.flags,
                &one_write.values, scratch.data(), scratch.size());
        });
        failures.expect(lib == fragments && lib == one_write,
                        "traced alloc dissect differs from its baselines: " + c.name);
        failures.expect(lib_trace == fragments_trace,
                        "trace differs from the per-fragment baseline's, " + c.name + ", " +
                            first_difference(lib_trace, fragments_trace));
        failures.expect(lib_trace == one_write_trace,
                        "trace differs from the one-write reference's, " + c.name + ", " +
                            first_difference(lib_trace, one_write_trace));
        // rfind with position 0 is a starts-with test. It catches what the comparisons cannot:
        // three empty traces would be equal. It applies to malformed messages as well, so the
        // entry line must come before any rejection.
        failures.expect(lib_trace.rfind("L res_mgr_alloc_resource_with_value_dissect_reply:# "
                                        "enter\n",
                                        0) == 0,
                        "trace does not start with the entry marker: " + c.name);
    }
    // A last key and value row prove the whole dump was compared.
    const Bytes reply = alloc_reply(1024);
    const std::string trace = trace_of([&] {
        static_cast<void>(alloc_dissected(&res_mgr_alloc_resource_with_value_dissect_reply,
                                          {"", reply, length_of(reply)}, true));
    });
    // Rows count from 0, so the last of 1024 ends in 03 ff, which is 1023. The newline on both
    // sides makes the match a whole row.
    failures.expect(trace.find("\n   [ 4b 00 03 ff ]\n") != std::string::npos &&
                        trace.find("\n   [ 00 01 03 ff ]\n") != std::string::npos,
                    "trace of 1024 keys lacks the last key or value row");
}

// The library's own "/dev/null", set at load when the trace directory is
// missing: the stream of the default-stream benchmark.
void check_default_stream(Failures &failures, FILE *default_stream)
{
    // A FILE does not tell its path, so the device numbers are compared. The null test comes first
    // to keep fileno off a null stream, and S_ISCHR is needed because st_rdev has a meaning only
    // for device files.
    struct stat null_device {};
    struct stat stream_file {};
    const bool is_null_device =
        default_stream != nullptr && ::stat("/dev/null", &null_device) == 0 &&
        ::fstat(::fileno(default_stream), &stream_file) == 0 && S_ISCHR(stream_file.st_mode) &&
        stream_file.st_rdev == null_device.st_rdev;
    failures.expect(is_null_device,
                    "the trace stream at load is not \"/dev/null\": is the trace directory "
                    "present? The default-stream benchmark needs it missing");
}

}  // namespace

// A failed check does not stop the later ones; they add to one count, so 0 means that no
// difference was found.
int self_check(const std::vector<uint32_t> &key_counts, FILE *default_stream)
{
    Failures failures;
    check_default_stream(failures, default_stream);
    check_dissects(failures, key_counts);
    check_copying_readers(failures, key_counts);
    check_traces(failures);
    cpp_layer_self_check(failures);
    return failures.count();
}

}  // namespace bench
