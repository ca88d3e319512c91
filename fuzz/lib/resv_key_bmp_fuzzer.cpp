// res_mgr_easy_get_resv_key_bmp: a node-bitmap reply turned into bit sets
// of keys, one per node asked about, in real bit sets of the platform's
// stand-in.
//
// Input, front to back (big-endian; zeros where the input ends):
//   u32 node_base
//   u8  number of requests, taken modulo 9
//   per request: u32 node_offset; u8 bit set (modulo one more than the
//     sets so far: an earlier set, or a new one); u32 capacity and u8 fill
//     byte of a new set (read in either case)
//   the rest: the reply
// Every input is run three times, under each trace stream (null, the
// library's own, a captured file), on fresh bit sets each time.
#include <cstring>
#include <memory>
#include <vector>

#include "fuzz_support.h"
#include "node_bmp_reply.h"
#include "res_mgr_platform.h"

namespace {

constexpr uint32_t kMaxRequests = 8;
// Bit sets whose storage would pass this are made smaller, to keep every
// input fast; the storage size is the platform's own macro.
constexpr uint32_t kMaxSetBits = 8192;
constexpr uint32_t kMaxSetBytes = BITS_STORAGE_SIZE(kMaxSetBits);

struct SetShape {
    uint32_t capacity;
    uint8_t fill;

    uint32_t storage() const { return BITS_STORAGE_SIZE(capacity); }
};

struct Params {
    uint32_t node_base = 0;
    std::vector<SetShape> sets;
    std::vector<uint32_t> node_offsets;
    std::vector<size_t> set_of;  // request -> set
};

Params read_params(fuzz::InputReader &in)
{
    Params params;
    params.node_base = in.u32();
    const uint32_t requests = in.u8() % (kMaxRequests + 1);
    for (uint32_t j = 0; j < requests; ++j) {
        params.node_offsets.push_back(in.u32());
        const size_t choice = in.u8() % (params.sets.size() + 1);
        SetShape shape{in.u32(), in.u8()};
        if (shape.storage() > kMaxSetBytes) {
            shape.capacity %= kMaxSetBits + 1;
        }
        if (choice == params.sets.size()) {
            params.sets.push_back(shape);
        }
        params.set_of.push_back(choice);
    }
    return params;
}

// A bit set's bytes: its capacity, then every storage byte set to `fill`.
std::vector<uint8_t> initial_bytes(const SetShape &shape)
{
    std::vector<uint8_t> bytes(shape.storage(), shape.fill);
    fuzz::put_be32(bytes.data(), shape.capacity);
    return bytes;
}

// Bits the call must leave set: those set before, and bit i of request j's
// set for each key i flagged for node node_base + node_offset[j] (bits_set
// changes nothing at or past a set's capacity).
std::vector<std::vector<uint8_t>> expected_sets(const Params &params,
                                                const fuzz::NodeBmpReply &reply, bool accepted)
{
    std::vector<std::vector<uint8_t>> expected;
    for (const SetShape &shape : params.sets) {
        expected.push_back(initial_bytes(shape));
    }
    // Without nodes no key is flagged; this keeps the loop within the reply.
    if (!accepted || reply.entry_size() == 0) {
        return expected;
    }
    for (uint32_t key = 0; key < reply.num_keys(); ++key) {
        for (size_t j = 0; j < params.node_offsets.size(); ++j) {
            const size_t set = params.set_of[j];
            const uint32_t node = params.node_base + params.node_offsets[j];
            // A bit the set's storage does not hold is left for the
            // sanitizer to report, should the call write it.
            if (reply.flagged(key, node) && key < params.sets[set].capacity &&
                4 + key / 8 < expected[set].size()) {
                expected[set][4 + key / 8] |= static_cast<uint8_t>(0x80u >> (key % 8));
            }
        }
    }
    return expected;
}

// The stand-in enumerates exactly the bits below the capacity.
void check_enumeration(const bits_t *set, const std::vector<uint8_t> &bytes, uint32_t capacity)
{
    uint32_t count = 0;
    uint32_t next = bits_first(set);
    for (uint64_t i = 0; i < capacity && 4 + i / 8 < bytes.size(); ++i) {
        if ((bytes[4 + i / 8] & (0x80u >> (i % 8))) != 0) {
            FUZZ_CHECK(next == i);
            next = bits_next(set, next);
            ++count;
        }
    }
    FUZZ_CHECK(next == BITS_NONE);
    FUZZ_CHECK(bits_count(set) == count);
}

void check(const Params &params, const fuzz::Message &msg, fuzz::TraceStream stream)
{
    const fuzz::NodeBmpReply reply(msg);
    // Keys over more than 64 nodes do not fit a flag value; a reply with
    // no keys is accepted whatever its node count.
    const bool accepted =
        reply.counts_ok() && (reply.num_keys() == 0 ||
                              (reply.num_nodes() <= FLAG_TABLE_MAX_NODES && reply.bitmaps_ok()));

    std::vector<std::unique_ptr<uint8_t[]>> sets;
    for (const SetShape &shape : params.sets) {
        const std::vector<uint8_t> bytes = initial_bytes(shape);
        sets.emplace_back(new uint8_t[bytes.size()]);  // exactly the storage size
        std::memcpy(sets.back().get(), bytes.data(), bytes.size());
    }
    std::vector<res_mgr_key_bmp_req_t> requests;
    for (size_t j = 0; j < params.node_offsets.size(); ++j) {
        requests.push_back(
            {params.node_offsets[j], reinterpret_cast<bits_t *>(sets[params.set_of[j]].get())});
    }
    const auto expected = expected_sets(params, reply, accepted);

    fuzz::Call call(stream, {"res_mgr_easy_get_resv_key_bmp",
                             "res_mgr_get_resource_contention_node_bmp_dissect_reply"});
    const quorin_t result = call.run([&] {
        return res_mgr_easy_get_resv_key_bmp(msg.data(), msg.size(), params.node_base,
                                             static_cast<uint32_t>(requests.size()),
                                             requests.data());
    });
    call.expect_new_blocks({});
    FUZZ_CHECK(result == (accepted ? RES_MGR_OK : RES_MGR_ERR_MALFORMED));
    for (size_t s = 0; s < sets.size(); ++s) {
        FUZZ_CHECK(std::memcmp(sets[s].get(), expected[s].data(), expected[s].size()) == 0);
        check_enumeration(reinterpret_cast<const bits_t *>(sets[s].get()), expected[s],
                          params.sets[s].capacity);
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    fuzz::InputReader in(data, size);
    const Params params = read_params(in);
    fuzz::for_each_stream(
        in.rest(), in.rest_size(),
        [&](const fuzz::Message &msg, fuzz::TraceStream stream) { check(params, msg, stream); });
    return 0;
}
