// Sixteen threads call builders, senders and dumping readers on one trace
// stream while another thread redirects the stream between two files and
// null. Afterwards every line of both files must be whole, and every call
// must have returned what the same call returns when it runs alone.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <latch>
#include <set>
#include <string>
#include <string_view>
#include <thread>
#include <type_traits>
#include <vector>

#include "list_message.h"
#include "res_mgr_host.h"
#include "res_mgr_intf.h"
#include "trace_capture.h"
#include "trace_lines.h"

namespace {

// Rows longer than a page do not fit a page-sized formatting buffer; both
// files must receive such rows while other threads write.
constexpr size_t kLongRow = 4096;

// With the pacing reader these make 4 + 4 + 7 + 1 = 16 workers. The redirecting thread comes on
// top and is not counted here.
constexpr int kBuilderThreads = 4;
constexpr int kSenderThreads = 4;
constexpr int kReaderThreads = 7;  // plus the pacing reader
constexpr int kBuilderCalls = 300;
constexpr int kSenderCalls = 300;
constexpr int kReaderCalls = 200;
// Each state of the stream uses up at least two of these calls, so the pacing reader covers at
// most 150 states, or 25 rounds of the six in redirect_while_running.
constexpr int kPacingCalls = 300;
// Calls of the pacing reader that the redirecting thread waits for in each
// state: the second one runs wholly after the switch, so its dump lies in
// the chosen file.
constexpr uint32_t kPacingCallsPerState = 2;

// What one call returned: its result and its out-arguments, as bytes.
class Outcome {
public:
    // Appends the raw object bytes, so the width of the type is part of the outcome: a uint16_t
    // adds two bytes, a uint32_t four. Pointers must not go in this way, since their values differ
    // between runs; offset() or the bytes they point at are recorded instead.
    template <typename T>
    requires std::is_trivially_copyable_v<T> Outcome &operator<<(const T &value)
    {
        return bytes(&value, sizeof value);
    }
    Outcome &bytes(const void *data, size_t size)
    {
        const auto *first = static_cast<const uint8_t *>(data);
        bytes_.insert(bytes_.end(), first, first + size);
        return *this;
    }
    // A pointer into `msg`, as its offset there (-1 for null).
    Outcome &offset(const uint8_t *p, const uint8_t *msg)
    {
        // The cast gives null and real offsets the same eight-byte width. An offset compares equal
        // wherever the message lies in memory, which a raw address would not.
        return *this << static_cast<int64_t>(p == nullptr ? -1 : p - msg);
    }
    // Compares the byte vectors, length included, so an outcome that stops early never equals a
    // longer one with the same beginning.
    bool operator==(const Outcome &) const = default;
    std::string text() const
    {
        // Only the text for a failure message is cut to 48 bytes; the comparison uses all of them.
        const size_t shown = std::min<size_t>(bytes_.size(), 48);
        return hex({bytes_.begin(), bytes_.begin() + static_cast<std::ptrdiff_t>(shown)}) +
               (shown < bytes_.size() ? " ..." : "");
    }

private:
    std::vector<uint8_t> bytes_;
};

// One Call is run by several threads at once, so `run` must keep its working state in locals. The
// closures refer to data inside Inputs, which therefore has to outlive every Call.
struct Call {
    std::string what;
    std::function<Outcome()> run;
};

// A reply and the counts the test built it with.
struct Reply {
    std::string what;
    std::vector<uint8_t> bytes;
    uint32_t num_res;
    uint32_t key_siz;
    uint32_t val_siz;

    // Points into the vector, so the address holds only as long as `bytes` is neither resized nor
    // replaced.
    const uint8_t *data() const { return bytes.data(); }
    uint32_t len() const { return static_cast<uint32_t>(bytes.size()); }
};

std::vector<uint8_t> pattern(size_t size, uint32_t seed)
{
    std::vector<uint8_t> out(size);
    for (size_t i = 0; i < size; ++i) {
        // The step of 7 alone would repeat every 256 bytes, because 256 * 7 is a multiple of 256.
        // The i >> 8 term shifts each further block by one: with seed 1, byte 0 is 31 and byte 256
        // is 32.
        out[i] = static_cast<uint8_t>(size_t{seed} * 31 + i * 7 + (i >> 8));
    }
    return out;
}

// A list reply with patterned keys and values, every third key flagged,
// and its pad bytes 0.
Reply list_reply(std::string what, uint32_t num_res, uint32_t key_siz, uint32_t val_siz,
                 uint32_t seed)
{
    ListMessage m;
    m.res_id = 0x100 + seed;
    m.zel_id = static_cast<uint16_t>(seed);
    m.num_res = num_res;
    m.key_siz = key_siz;
    m.val_siz = val_siz;
    m.keys = pattern(size_t{num_res} * key_siz, seed);
    m.values = pattern(size_t{num_res} * val_siz, seed + 1);
    // The whole padded length is cleared first, so that the loop below sets flags for real keys
    // only and the padding stays 0.
    m.flags.assign(pad8(num_res), 0);
    uint32_t flagged = 0;
    // Flags keys 1, 4, 7 and so on. Five keys give flags on 1 and 4, hence flagged = 2 and
    // num_successful_res = 3; a single key gets no flag at all.
    for (uint32_t i = 1; i < num_res; i += 3) {
        m.flags[i] = 1;
        ++flagged;
    }
    m.status = seed;
    m.num_successful_res = num_res - flagged;
    // A value size of 0 is how the free replies are asked for: they are built without a values
    // part.
    m.with_values = val_siz != 0;
    return {std::move(what), m.bytes(), num_res, key_siz, val_siz};
}

Reply spoiled(Reply reply, size_t offset, uint8_t value)
{
    // The parameter is a copy, so the caller's reply stays intact. The label is extended so that a
    // failure message tells the spoiled reply from the whole one.
    reply.what += ", byte " + std::to_string(offset) + " spoiled";
    // The offset must lie inside the reply, as the index is not checked. The counts in the Reply
    // still describe the message before the change.
    reply.bytes[offset] = value;
    return reply;
}

// Everything the calls read; built before any thread starts and only read.
struct Inputs {
    // The closures in the call lists keep references into these vectors, so an Inputs object must
    // stay in place and unchanged while any Call may run.
    std::vector<uint8_t> few_keys = pattern(6, 1);  // 3 keys of 2 bytes
    std::vector<uint8_t> long_key = pattern(3000, 2);
    std::vector<uint8_t> many_keys = pattern(2000, 3);
    std::vector<uint8_t> suggested_keys = pattern(1200, 4);  // up to 300 of 4 bytes
    std::vector<uint8_t> suggested_values = pattern(1200, 5);

    // Rows of several KiB: a 2000-flag row, 3000-byte key rows, a
    // 3000-byte value row.
    std::vector<Reply> alloc_replies = {
        list_reply("3-key alloc reply", 3, 2, 4, 5),
        list_reply("2000-key alloc reply", 2000, 1, 1, 6),
        list_reply("alloc reply with 3000-byte keys", 2, 3000, 4, 7),
        list_reply("alloc reply with a 3000-byte value", 1, 4, 3000, 8),
        spoiled(list_reply("3-key alloc reply", 3, 2, 4, 9), 0, 0x00),
    };
    // pacing_calls picks entry 2 here and entries 2 and 3 of alloc_replies by position. Add new
    // replies at the end, or adjust those indexes.
    std::vector<Reply> free_replies = {
        list_reply("5-key free reply", 5, 4, 0, 10),
        list_reply("2000-key free reply", 2000, 2, 0, 11),
        list_reply("free reply with a 3000-byte key", 1, 3000, 0, 12),
        spoiled(list_reply("5-key free reply", 5, 4, 0, 13), 8, 2),
    };
};

// ---- The calls -----------------------------------------------------------

Outcome built(quorin_t rc, uint8_t *msg, uint32_t msg_len)
{
    Outcome out;
    // Whether a message came back is recorded apart from its bytes, so a null message and an empty
    // one give different outcomes.
    out << rc << msg_len << (msg != nullptr);
    if (msg != nullptr) {
        out.bytes(msg, msg_len);
    }
    // Takes over the message from the builder and frees it once its bytes are copied; free accepts
    // null, so a refused build needs no case of its own.
    std::free(msg);
    return out;
}

std::vector<Call> builder_calls(const Inputs &in)
{
    // The closures below copy this struct, but `bytes` is a reference, so the copy still reads the
    // vector in Inputs. The key bytes themselves are not duplicated.
    struct Keys {
        const char *what;
        const std::vector<uint8_t> &bytes;
        uint32_t num_res;
        uint32_t key_siz;
    };
    const Keys key_sets[] = {
        {"3 keys", in.few_keys, 3, 2},
        {"a 3000-byte key", in.long_key, 1, 3000},
        {"2000 keys", in.many_keys, 2000, 1},
    };
    // Ends up with 11 calls: an alloc and a free request for each of the three key sets, two
    // free-all requests and three current-state requests.
    std::vector<Call> calls;
    for (const Keys &k : key_sets) {
        calls.push_back({std::string("alloc request for ") + k.what, [k] {
                             uint8_t *msg = nullptr;
                             uint32_t len = 0;
                             const quorin_t rc = res_mgr_alloc_resource_with_value_build_qob(
                                 0x21, k.num_res, k.bytes.data(), k.key_siz, &msg, &len);
                             return built(rc, msg, len);
                         }});
        calls.push_back({std::string("free request for ") + k.what, [k] {
                             uint8_t *msg = nullptr;
                             uint32_t len = 0;
                             const quorin_t rc = res_mgr_free_resource_with_value_build_qob(
                                 0x22, k.num_res, k.bytes.data(), k.key_siz, &msg, &len);
                             return built(rc, msg, len);
                         }});
    }
    // One ordinary id and the largest 32-bit one. The label prints them in decimal, so 0x23 shows
    // up as 35.
    for (const resource_id_t res_id : {0x23u, 0xffffffffu}) {
        calls.push_back({"free-all request for " + std::to_string(res_id), [res_id] {
                             uint8_t *msg = nullptr;
                             uint32_t len = 0;
                             const quorin_t rc =
                                 res_mgr_free_all_resources_build_qob(res_id, &msg, &len);
                             return built(rc, msg, len);
                         }});
    }
    // Query type 7 is refused but built all the same.
    for (const uint32_t query_type : {1u, 2u, 7u}) {
        calls.push_back({"current-state request, type " + std::to_string(query_type), [query_type] {
                             uint8_t *msg = nullptr;
                             uint32_t len = 0;
                             const quorin_t rc =
                                 res_mgr_get_current_state_build_qob(0x24, query_type, &msg, &len);
                             return built(rc, msg, len);
                         }});
    }
    return calls;
}

// The transport's answer is a digest of every byte it was handed, so that
// a sender's result shows whether its request arrived intact.
class Digest {
public:
    void bytes(const void *data, size_t size)
    {
        const auto *p = static_cast<const uint8_t *>(data);
        for (size_t i = 0; i < size; ++i) {
            // This is the 32-bit FNV-1a step: xor first, then multiply, with unsigned wraparound.
            // The result depends on the order of the bytes, so swapped bytes change it as well as
            // altered ones.
            value_ = (value_ ^ p[i]) * 16777619u;
        }
    }
    template <typename T>
    void add(const T &v)
    {
        bytes(&v, sizeof v);
    }
    uint32_t value() const { return value_; }

private:
    uint32_t value_ = 2166136261u;
};

quorin_t digest_request(void * /*user*/, uint32_t arg1, const void *addr, uint32_t opcode,
                        const void *payload, uint32_t len, uint32_t arg6, uint32_t arg7, void *desc)
{
    // All state is in this local, so calls from several threads share nothing here. Contents and
    // lengths go into the digest but no addresses, since buffers lie elsewhere on each call and
    // the digest would then differ from the lone run.
    Digest digest;
    digest.add(arg1);
    digest.add(opcode);
    digest.add(arg6);
    digest.add(arg7);
    // Reads eight bytes without a test, so `addr` must point at that many.
    digest.bytes(addr, 8);
    digest.add(len);
    // A null payload still counts through its length, which was added just before.
    if (payload != nullptr) {
        digest.bytes(payload, len);
    }
    const auto *typed = static_cast<const qob_msg_desc_t *>(desc);
    digest.add(typed->kind);
    digest.add(typed->iov_count);
    for (uint32_t i = 0; typed->iov != nullptr && i < typed->iov_count; ++i) {
        // Adding each length ahead of its bytes keeps the boundaries in the digest: pieces of 2
        // and 4 bytes differ from pieces of 3 and 3 even if the joined bytes are the same.
        digest.add(typed->iov[i].iov_len);
        digest.bytes(typed->iov[i].iov_base, typed->iov[i].iov_len);
    }
    return digest.value();
}

std::vector<Call> sender_calls(const Inputs &in)
{
    std::vector<Call> calls;
    calls.push_back({"free sender, 3 keys", [&in] {
                         return Outcome() << res_mgr_free_resource_with_value(1, 6, 7, 0x31, 3, 2,
                                                                              in.few_keys.data());
                     }});
    calls.push_back({"free sender, a 3000-byte key", [&in] {
                         return Outcome() << res_mgr_free_resource_with_value(
                                    1, 6, 7, 0x32, 1, 3000, in.long_key.data());
                     }});
    calls.push_back({"free sender, 2000 keys", [&in] {
                         return Outcome() << res_mgr_free_resource_with_value(
                                    1, 6, 7, 0x33, 2000, 1, in.many_keys.data());
                     }});
    // 300 keys of 4 bytes use all 1200 bytes of suggested_keys and suggested_values; a larger
    // count here needs larger vectors in Inputs.
    for (const uint32_t num_res : {3u, 300u}) {
        calls.push_back({"suggested values, " + std::to_string(num_res) + " keys", [&in, num_res] {
                             return Outcome() << res_mgr_alloc_res_with_suggested_val(
                                        2, 8, 9, 0x34, num_res, 4, in.suggested_keys.data(), 4,
                                        in.suggested_values.data());
                         }});
    }
    // More entries than glue has flags for: refused before sending.
    calls.push_back({"suggested values, 8193 keys", [] {
                         // Sizes of 0 and null arrays will do, because the count alone gets the
                         // call refused and no key or value is needed.
                         return Outcome() << res_mgr_alloc_res_with_suggested_val(
                                    2, 8, 9, 0x35, RES_MGR_MAX_SUGGESTED + 1, 0, nullptr, 0,
                                    nullptr);
                     }});
    for (const resource_id_t res_id : {0x36u, 0x80000000u}) {
        calls.push_back({"contention query for " + std::to_string(res_id), [res_id] {
                             return Outcome() << res_mgr_get_resource_contention(3, 10, 11, res_id);
                         }});
    }
    return calls;
}

Outcome summary_outcome(quorin_t rc, res_mgr_reply_summary_t *reply)
{
    Outcome out;
    // The result code and the presence of a summary are kept even on failure, so a refused reply
    // is compared too.
    out << rc << (reply != nullptr);
    if (reply != nullptr) {
        out.bytes(reply, sizeof *reply);
    }
    // Owns the summary from here on: its bytes are already copied, and a null pointer is fine for
    // free.
    std::free(reply);
    return out;
}

Call interleaving_call(const Reply &r)
{
    // The closure holds a reference to the reply inside Inputs, not a copy, so the vector it lives
    // in must not grow or go away.
    return {"parse_reply1 of " + r.what, [&r] {
                res_mgr_reply_summary_t *reply = nullptr;
                res_mgr_interleaved_reply_t *interleaved = nullptr;
                const quorin_t rc = res_mgr_alloc_resource_with_value_parse_reply1(
                    r.data(), r.len(), &reply, &interleaved);
                Outcome out = summary_outcome(rc, reply);
                out << (interleaved != nullptr);
                // The length comes from the counts the test built the reply with, and those match
                // the array only if the parse succeeded. The size is 4 bytes plus num_res strides;
                // with 3 keys, that is 4 + 3 * stride.
                if (rc == RES_MGR_OK && interleaved != nullptr) {
                    out.bytes(interleaved, 4 + size_t{r.num_res} * res_mgr_interleaved_stride(
                                                                       r.key_siz, r.val_siz));
                }
                std::free(interleaved);
                return out;
            }};
}

Call alloc_dissect_call(const Reply &r)
{
    return {"alloc dissect_reply of " + r.what, [&r] {
                // The out-arguments start at fixed values, so whatever a refusing call leaves
                // untouched compares equal between runs instead of holding stray stack bytes.
                zel_id_t zel_id = 0;
                resource_id_t res_id = 0;
                uint32_t num_res = 0;
                uint32_t key_siz = 0;
                uint32_t val_siz = 0;
                const uint8_t *res_key = nullptr;
                const uint8_t *invalid = nullptr;
                const uint8_t *res_idx = nullptr;
                const quorin_t rc = res_mgr_alloc_resource_with_value_dissect_reply(
                    r.data(), r.len(), &zel_id, &res_id, &num_res, &key_siz, &val_siz, &res_key,
                    &invalid, &res_idx);
                Outcome out;
                out << rc << zel_id << res_id << num_res << key_siz << val_siz;
                // These pointers lead into the reply's own bytes, so they are compared as offsets
                // and nothing is freed.
                out.offset(res_key, r.data()).offset(invalid, r.data()).offset(res_idx, r.data());
                return out;
            }};
}

// Reads the head only and dumps nothing.
Call alloc_summary_call(const Reply &r)
{
    return {"alloc parse_reply of " + r.what, [&r] {
                res_mgr_reply_summary_t *reply = nullptr;
                const quorin_t rc =
                    res_mgr_alloc_resource_with_value_parse_reply(r.data(), r.len(), &reply);
                return summary_outcome(rc, reply);
            }};
}

Call free_summary_call(const Reply &r)
{
    return {"free parse_reply of " + r.what, [&r] {
                res_mgr_reply_summary_t *reply = nullptr;
                const quorin_t rc =
                    res_mgr_free_resource_with_value_parse_reply(r.data(), r.len(), &reply);
                return summary_outcome(rc, reply);
            }};
}

Call free_dissect_call(const Reply &r)
{
    return {"free dissect_reply of " + r.what, [&r] {
                zel_id_t zel_id = 0;
                resource_id_t res_id = 0;
                uint32_t num_res = 0;
                uint32_t key_siz = 0;
                uint32_t num_successful_res = 0;
                const uint8_t *res_key = nullptr;
                const uint8_t *invalid = nullptr;
                const quorin_t rc = res_mgr_free_resource_with_value_dissect_reply(
                    r.data(), r.len(), &zel_id, &res_id, &num_res, &key_siz, &num_successful_res,
                    &res_key, &invalid);
                Outcome out;
                out << rc << zel_id << res_id << num_res << key_siz << num_successful_res;
                out.offset(res_key, r.data()).offset(invalid, r.data());
                return out;
            }};
}

std::vector<Call> reader_calls(const Inputs &in)
{
    // Yields 23 calls: three for each of the five alloc replies, then two for each of the four
    // free replies. A reader making 200 calls thus goes through the whole list more than eight
    // times.
    std::vector<Call> calls;
    for (const Reply &r : in.alloc_replies) {
        calls.push_back(interleaving_call(r));
        calls.push_back(alloc_dissect_call(r));
        calls.push_back(alloc_summary_call(r));
    }
    for (const Reply &r : in.free_replies) {
        calls.push_back(free_summary_call(r));
        calls.push_back(free_dissect_call(r));
    }
    return calls;
}

// Cheap calls that each dump rows longer than kLongRow: the readers that
// dump, of the replies with long keys or a long value.
std::vector<Call> pacing_calls(const Inputs &in)
{
    // The entries are chosen by position and must stay the replies with 3000-byte keys or a
    // 3000-byte value, or the final check for long rows loses its ground.
    const Reply &long_keys = in.alloc_replies[2];
    const Reply &long_value = in.alloc_replies[3];
    const Reply &long_free_key = in.free_replies[2];
    return {interleaving_call(long_keys),     alloc_dissect_call(long_keys),
            interleaving_call(long_value),    alloc_dissect_call(long_value),
            free_summary_call(long_free_key), free_dissect_call(long_free_key)};
}

// ---- The run ---------------------------------------------------------------

void set_stream(FILE *stream)
{
    // The stream is a plain global pointer that other threads use while it changes, so the store
    // goes through the atomic builtin. Release order makes earlier writes visible to a thread that
    // loads the new pointer with acquire order.
    __atomic_store_n(&libres_mgr_dbg_log_file, stream, __ATOMIC_RELEASE);
}

// Holds copies of both outcomes, because the failures are reported by the main thread after all
// workers are joined.
struct Mismatch {
    int thread;
    int call;
    std::string what;
    Outcome got;
    Outcome expected;
};

// One thread's share: `count` calls of `calls`, from `first` on, in turn.
struct Worker {
    // `calls` and `expected` are borrowed and run in parallel: entry n of one belongs to entry n
    // of the other. Both must outlive the thread.
    const std::vector<Call> *calls = nullptr;
    const std::vector<Outcome> *expected = nullptr;
    int count = 0;
    size_t first = 0;
    // This list and its counter are plain fields: only the worker's own thread writes them, and
    // the main thread reads them after the join. The two atomics below are what the redirecting
    // thread may watch during the run.
    std::vector<Mismatch> mismatches;  // the first few
    int mismatch_count = 0;
    std::atomic<uint32_t> done{0};
    std::atomic<bool> finished{false};

    void run(int thread)
    {
        for (int i = 0; i < count; ++i) {
            // Wraps around the list, which must not be empty. With first = 5 and 11 calls, i = 5
            // picks call 10 and i = 6 starts again at call 0.
            const size_t index = (first + static_cast<size_t>(i)) % calls->size();
            Outcome got = (*calls)[index].run();
            // The order of the two conditions matters: the counter goes up for each wrong result
            // and for no right one, while only the first three are stored.
            if (!(got == (*expected)[index]) && ++mismatch_count <= 3) {
                mismatches.push_back({thread, i, (*calls)[index].what, got, (*expected)[index]});
            }
            // Counted after the call has returned, so a reader of `done` knows that this many
            // calls are complete, their trace output included.
            done.fetch_add(1, std::memory_order_release);
        }
        finished.store(true, std::memory_order_release);
    }
};

std::vector<Outcome> run_alone(const std::vector<Call> &calls)
{
    std::vector<Outcome> outcomes;
    outcomes.reserve(calls.size());
    for (const Call &call : calls) {
        // Keeps the order of `calls`, on which Worker::run relies when it looks up the expected
        // outcome by the same index.
        outcomes.push_back(call.run());
    }
    return outcomes;
}

bool all_finished(const std::vector<Worker> &workers)
{
    // `finished` is never reset, so once this returns true it stays true.
    return std::all_of(workers.begin(), workers.end(),
                       [](const Worker &w) { return w.finished.load(std::memory_order_acquire); });
}

uint32_t calls_done(const std::vector<Worker> &workers)
{
    uint32_t sum = 0;
    for (const Worker &w : workers) {
        // The counters are read one after another, not at one instant. As each only grows, a later
        // sum is never below an earlier one, which is all the waiting loop needs.
        sum += w.done.load(std::memory_order_acquire);
    }
    return sum;
}

// Switches the stream first, second, null, ... until every worker has
// finished. While the pacing reader runs, each state lasts for
// kPacingCallsPerState of its calls; afterwards, for one call of anyone.
void redirect_while_running(const std::vector<Worker> &workers, const Worker &pacing, FILE *first,
                            FILE *second)
{
    // In a cycle these six entries make each possible change between two different states once:
    // first to second, second to null, null to second, second to first, first to null, null to
    // first.
    FILE *const states[] = {first, second, nullptr, second, first, nullptr};
    for (size_t i = 0; !all_finished(workers); ++i) {
        set_stream(states[i % std::size(states)]);
        // Read after the switch. If 10 calls are done by then, the wait ends at 12: call 11 may
        // have begun on the old stream, but call 12 starts after the switch. Reading the count
        // before the switch would lose that guarantee.
        const uint32_t paced = pacing.done.load(std::memory_order_acquire) + kPacingCallsPerState;
        const uint32_t any = calls_done(workers) + 1;
        // The test for all workers being finished is repeated here, since near the end there may
        // be too few calls left to reach either target and the loop would never end. Which target
        // counts is decided anew on each pass, as the pacing reader may finish during the wait.
        while (!all_finished(workers) &&
               (pacing.finished.load(std::memory_order_acquire)
                    ? calls_done(workers) < any
                    : pacing.done.load(std::memory_order_acquire) < paced)) {
            std::this_thread::yield();
        }
    }
}

// ---- The check of the files --------------------------------------------------

// The names under which the calls above trace.
const TraceNames &traced_names()
{
    // check_lines gets this set for both files, so a call added to the lists above needs its trace
    // names here as well.
    static const TraceNames names = {
        "res_mgr_alloc_resource_with_value_build_qob",
        "res_mgr_free_resource_with_value_build_qob",
        "res_mgr_free_all_resources_build_qob",
        "res_mgr_get_current_state_build_qob",
        "res_mgr_free_resource_with_value",
        "res_mgr_free_resource_with_value_build_iovec",
        "res_mgr_alloc_res_with_suggested_val",
        "res_mgr_alloc_resource_with_suggested_value_build_iovec",
        "res_mgr_get_resource_contention",
        "res_mgr_alloc_resource_with_value_parse_reply1",
        "res_mgr_alloc_resource_with_value_dissect_reply",
        "res_mgr_alloc_resource_with_value_parse_reply",
        "res_mgr_free_resource_with_value_parse_reply",
        "res_mgr_free_resource_with_value_dissect_reply",
    };
    return names;
}

TEST(SharedTraceStream, CallsInManyThreadsWriteWholeLinesAndKeepTheirResults)
{
    // Declared first and so destroyed last: the call lists below hold references into it.
    const Inputs inputs;
    const std::vector<Call> builders = builder_calls(inputs);
    const std::vector<Call> senders = sender_calls(inputs);
    const std::vector<Call> readers = reader_calls(inputs);
    const std::vector<Call> pacers = pacing_calls(inputs);
    // Installed before the lone runs, so that the expected results of the senders are digests from
    // the same handler as those of the threads.
    qob_host_set_handler(&digest_request, nullptr);

    TraceCapture first;
    TraceCapture second;
    std::vector<Outcome> builders_alone;
    std::vector<Outcome> senders_alone;
    std::vector<Outcome> readers_alone;
    std::vector<Outcome> pacers_alone;
    {
        const TraceCapture reference;  // keeps the lone run out of both files
        // These runs finish before any thread exists and supply the expected outcomes; no result
        // is written down by hand.
        builders_alone = run_alone(builders);
        senders_alone = run_alone(senders);
        readers_alone = run_alone(readers);
        pacers_alone = run_alone(pacers);
    }

    // Created at full size at once: the atomics in Worker can be neither copied nor moved, so the
    // vector cannot grow, and the threads hold references to its elements.
    std::vector<Worker> workers(kBuilderThreads + kSenderThreads + kReaderThreads + 1);
    // Runs on across the calls of `assign`, so the groups lie side by side: builders 0 to 3,
    // senders 4 to 7, readers 8 to 14 and the pacing reader 15.
    size_t next = 0;
    auto assign = [&](int threads, const std::vector<Call> &calls,
                      const std::vector<Outcome> &expected, int count) {
        for (int t = 0; t < threads; ++t, ++next) {
            Worker &w = workers[next];
            w.calls = &calls;
            w.expected = &expected;
            w.count = count;
            w.first = static_cast<size_t>(t) * 5;  // threads meet different calls
        }
    };
    assign(kBuilderThreads, builders, builders_alone, kBuilderCalls);
    assign(kSenderThreads, senders, senders_alone, kSenderCalls);
    assign(kReaderThreads, readers, readers_alone, kReaderCalls);
    assign(1, pacers, pacers_alone, kPacingCalls);
    // Correct only because the pacing reader is assigned last.
    const Worker &pacing = workers.back();

    // Set before any thread starts, so the first calls already trace into a file under check.
    set_stream(first.stream());
    // Counts the 16 workers and the redirecting thread, 17 in all, and lets them go together. The
    // main thread does not take part; a thread added here without raising the count would break
    // the common start.
    std::latch start(static_cast<std::ptrdiff_t>(workers.size()) + 1);
    std::vector<std::thread> threads;
    for (size_t t = 0; t < workers.size(); ++t) {
        // `t` is captured by value because the loop variable moves on while the thread starts; the
        // rest is shared by reference and outlives the joins below.
        threads.emplace_back([&, t] {
            start.arrive_and_wait();
            workers[t].run(static_cast<int>(t));
        });
    }
    threads.emplace_back([&] {
        start.arrive_and_wait();
        redirect_while_running(workers, pacing, first.stream(), second.stream());
    });
    for (std::thread &t : threads) {
        // After the joins no one writes to the workers or the files, so the plain fields and both
        // captures can be read without locks.
        t.join();
    }
    // Removed only now, as a sender still running would otherwise lose its handler in the middle
    // of the test.
    qob_host_set_handler(nullptr, nullptr);

    for (const Worker &w : workers) {
        for (const Mismatch &m : w.mismatches) {
            // Each worker lists at most three mismatches; the count in brackets is its full number
            // of wrong results.
            ADD_FAILURE() << "thread " << m.thread << " (" << w.mismatch_count
                          << " wrong results), call " << m.call << " (" << m.what << "): got "
                          << m.got.text() << ", alone it gave " << m.expected.text();
        }
    }
    const FileCheck in_first = check_lines(first.raw(), traced_names(), kLongRow);
    const FileCheck in_second = check_lines(second.raw(), traced_names(), kLongRow);
    // EXPECT rather than ASSERT lets the test go on after a failure, so the findings for both
    // files appear in one run.
    EXPECT_EQ(in_first.broken, 0u) << describe("first file", in_first);
    EXPECT_EQ(in_second.broken, 0u) << describe("second file", in_second);
    // The pacing reader ran whole calls while the stream pointed at either
    // file, so each file holds long rows.
    EXPECT_GT(in_first.long_rows, 0u) << describe("first file", in_first);
    EXPECT_GT(in_second.long_rows, 0u) << describe("second file", in_second);
}

}  // namespace
