/*
 * Simulates the resource manager in memory: it decodes a request, changes key and pool state, and
 * builds the replies and notifications a client would receive. Requests enter through handle,
 * which picks a fault, journals the request, gets reply bytes from malformed_reply, refusal, play
 * or apply, then adds delay or damage before queuing them. The operations behind apply collect
 * events, and notify later turns these into one message per partition. The check functions return
 * an empty string for acceptable settings, and the Service code relies on the limits they enforce.
 * Chance is drawn from the seed and the request's number, so the same requests in the same order
 * meet the same faults.
 */
#include "service.h"

#include <algorithm>
#include <cinttypes>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <random>
#include <set>

#include "chance.h"
#include "head.h"
#include "message_kind.h"
#include "res_mgr_platform.h"
#include "wire.h"

namespace res_mgr::sim {

namespace {

namespace head = wire::head;
namespace block = wire::status_block;

// The one value width the service allocates. A request with another val_siz is refused with
// RES_MGR_SIM_FLAG_BAD_SIZE, which is what lets allocate step through suggested values in strides
// of 4.
constexpr uint32_t kValueSize = 4;
// Two big-endian 32-bit words: the status at offset 0, then the number of keys released at offset
// 4.
constexpr uint32_t kFreeAllReplySize = 8;
// A bit set on the wire begins with its capacity in bits as a 32-bit word, so the bits themselves
// start 4 bytes after kBitSetAt.
constexpr uint32_t kBitsCapacitySize = 4;
constexpr double kMaxSigma = 10;
// Upper limit of a lognormal delay whose rule leaves max_ms at 0. The distribution has a long
// tail, so without a limit a single draw could hold a reply back for an extreme time.
constexpr double kLogNormalCapMs = 60000;
// Draws a delay rule may take for one request: 2^16 (the polar method's
// pairs, at most kMaxPairs of them).
constexpr uint32_t kDrawsPerRuleBits = 16;
// Pair n uses draws 2n and 2n+1, so 64 pairs reach draw 127 at most. Raising this must keep the
// draws below 2^16, or a delay rule would run into the draws of the next one.
constexpr uint32_t kMaxPairs = 64;
// Keys a line of the holdings report lists before it only counts the rest.
constexpr size_t kListedKeys = 16;

// A standard normal number by the polar method, from pairs of draws (one
// pair in 1.27 on average; after kMaxPairs refused pairs, 0). It needs
// square root and logarithm only, which every target computes alike
// enough for a delay in whole milliseconds.
template <typename Draw>
double standard_normal(const Draw &draw)
{
    for (uint32_t pair = 0; pair < kMaxPairs; ++pair) {
        const double u = 2 * chance::unit(draw(2 * pair)) - 1;
        const double v = 2 * chance::unit(draw(2 * pair + 1)) - 1;
        const double s = u * u + v * v;
        // A point outside the unit circle would distort the distribution, and s of 0 would take
        // the logarithm of 0 and divide by it. With u = 0.6 and v = 0, s is 0.36 and the result
        // about 1.43. The second number the method could give, from v, is not used.
        if (s > 0 && s < 1) {
            return u * std::sqrt(-2 * std::log(s) / s);
        }
    }
    return 0;
}

// The entry flag is merged into the status base, so the overall status of a failed list reply
// still tells which kind of entry failure caused it.
quorin_t status_of_flag(uint8_t flag)
{
    return RES_MGR_SIM_STATUS_BASE | flag;
}

// The head of a reply: the request's identity and format, the given
// counts, and the overall status in resv.
void put_reply_head(uint8_t *p, zel_id_t zel_id, quorin_t status, const HeadFields &fields)
{
    write_head(p, fields, zel_id);
    // Written after write_head, so that the status replaces whatever the head writer left in this
    // field. reply_status reads it back from the same place.
    wire::store_be32(p + head::kResvAt, status);
}

// A reply to a list request: head, the request's keys, the status block
// with one flag per key, and, when `values` is given, values of the
// request's val_siz (4-byte values stored, other widths left 0).
std::vector<uint8_t> list_reply(const Request &req, const std::vector<uint8_t> &flags,
                                const std::vector<uint32_t> *values)
{
    const uint32_t num_res = req.num_res;
    const uint32_t val_siz = values != nullptr ? req.val_siz : 0;
    // Bounded by the request: num_res <= kMaxEntries, keys inside its bytes,
    // and the whole reply within RES_MGR_SIM_MAX_MESSAGE (parse_request).
    const size_t key_bytes = size_t{num_res} * req.key_siz;
    // The fixed part of the status block plus the room wire::flag_bytes gives to num_res flags.
    // Values start after this whole size, not right after the last flag.
    const size_t status_block = block::kFixedSize + static_cast<size_t>(wire::flag_bytes(num_res));
    std::vector<uint8_t> out(static_cast<size_t>(list_reply_size(num_res, req.key_siz, val_siz)),
                             0);

    // The overall status comes from the first failing entry in request order, and later failures
    // show only in their own flags. Flags 0, 3, 5 count one success and give the status of flag 3.
    // With no entries at all the status is RES_MGR_OK, which is why some callers override it
    // afterwards.
    uint8_t first_flag = 0;
    uint32_t successful = 0;
    for (uint8_t flag : flags) {
        if (flag == 0) {
            ++successful;
        } else if (first_flag == 0) {
            first_flag = flag;
        }
    }
    const quorin_t status = first_flag == 0 ? RES_MGR_OK : status_of_flag(first_flag);
    put_reply_head(out.data(), req.zel_id, status,
                   {static_cast<Format>(req.format), req.res_id, num_res, req.key_siz, val_siz});
    // A request without keys may have no key pointer, and memcpy must not be given a null pointer
    // even for 0 bytes.
    if (key_bytes != 0) {
        std::memcpy(out.data() + head::kSize, req.keys, key_bytes);
    }
    uint8_t *sb = out.data() + head::kSize + key_bytes;
    wire::store_magic(sb + block::kMagicAt);
    wire::store_be32(sb + block::kStatusAt, status);
    wire::store_be32(sb + block::kNumSuccessfulAt, successful);
    std::copy(flags.begin(), flags.end(), sb + block::kFlagsAt);
    // Only 4-byte values can be stored. For another width the area keeps its size and its zeros,
    // so the reply still has the layout the request announced.
    if (values != nullptr && val_siz == kValueSize) {
        uint8_t *v = sb + status_block;
        for (size_t i = 0; i < values->size(); ++i) {
            wire::store_be32(v + i * kValueSize, (*values)[i]);
        }
    }
    return out;
}

// Tells the two kinds whose replies carry values from a free request, whose reply ends with the
// status block.
bool alloc_request(const Request &req)
{
    return req.kind == Kind::alloc_request || req.kind == Kind::suggested_request;
}

// Key number of a key: its bytes read big-endian; none when it is not below num_keys.
bool key_number(const uint8_t *key, uint32_t key_siz, uint32_t num_keys, uint32_t *number)
{
    uint32_t n = 0;
    for (uint32_t i = 0; i < key_siz; ++i) {
        // Only the last four bytes fit the 32-bit number, so in a longer key the leading bytes
        // must be 0, or different keys would collapse into one number. Key bytes 01 02 give 258. A
        // six-byte key ending in 05 with zeros before it gives 5, and one starting with 01 is
        // rejected.
        if (key_siz - i > 4 && key[i] != 0) {
            return false;
        }
        n = (n << 8) | key[i];
    }
    *number = n;
    // The number is written before this test, so a caller must look at the result before using it.
    return n < num_keys;
}

// One row per key, each wide enough for one bit per node. The product is taken in size_t so that a
// large key count does not wrap in 32 bits.
size_t contention_reply_size(uint32_t num_keys, uint32_t num_nodes)
{
    return wire::node_bmp_reply::kBitmapsAt + size_t{num_keys} * FLAG_TABLE_ENTRY_SIZE(num_nodes);
}

// BITS_STORAGE_SIZE has to cover the capacity word as well as the bits, since state_reply writes
// the capacity at kBitSetAt.
size_t state_reply_size(uint32_t capacity)
{
    return wire::state_reply::kBitSetAt + BITS_STORAGE_SIZE(capacity);
}

// Leaves the table clear, and contention fills it in afterwards. Failures pass 0 keys and 0 nodes,
// which leaves an answer with its status and no rows.
std::vector<uint8_t> contention_reply(resource_id_t res_id, zel_id_t zel_id, uint32_t format,
                                      quorin_t status, uint32_t num_keys, uint32_t num_nodes)
{
    std::vector<uint8_t> out(contention_reply_size(num_keys, num_nodes), 0);
    put_reply_head(out.data(), zel_id, status, {static_cast<Format>(format), res_id, 0, 0, 0});
    wire::store_be32(out.data() + wire::node_bmp_reply::kNumKeysAt, num_keys);
    wire::store_be32(out.data() + wire::node_bmp_reply::kNumNodesAt, num_nodes);
    return out;
}

// A current-state reply with a bit set of `capacity` bits, all clear.
std::vector<uint8_t> state_reply(zel_id_t zel_id, resource_id_t res_id, uint32_t query_type,
                                 uint32_t base, quorin_t status, uint32_t capacity)
{
    namespace state = wire::state_reply;
    std::vector<uint8_t> out(state_reply_size(capacity), 0);
    wire::store_be16(out.data() + state::kZelIdAt, zel_id);
    wire::store_be32(out.data() + state::kResIdAt, res_id);
    wire::store_be32(out.data() + state::kQueryTypeAt, query_type);
    wire::store_be32(out.data() + state::kBaseAt, base);
    wire::store_be32(out.data() + state::kStatusAt, status);
    wire::store_be32(out.data() + state::kBitSetAt, capacity);
    return out;
}

// Status first, at offset 0. reply_status depends on this, since it reads offset 0 for opcodes it
// has no special place for.
std::vector<uint8_t> free_all_reply(quorin_t status, uint32_t released)
{
    std::vector<uint8_t> out(kFreeAllReplySize, 0);
    wire::store_be32(out.data(), status);
    wire::store_be32(out.data() + 4, released);
    return out;
}

// Puts `status` in place of the overall status of a list reply.
void override_status(std::vector<uint8_t> &reply, const Request &req, quorin_t status)
{
    // The status sits in a list reply twice, in the head and in the status block behind the keys.
    // Both are replaced, so that a client reading either one sees the same result. The entry flags
    // and the success count stay as they were.
    const size_t key_bytes = size_t{req.num_res} * req.key_siz;
    wire::store_be32(reply.data() + head::kResvAt, status);
    wire::store_be32(reply.data() + head::kSize + key_bytes + block::kStatusAt, status);
}

// The answer of a service that refuses a request with `status`, changing nothing.
std::vector<uint8_t> refusal(const Request &req, quorin_t status)
{
    // A request that could not be parsed has no kind to shape an answer by. handle sends those to
    // malformed_reply instead, before it considers a refusal.
    if (!req.kind) {
        return {};
    }
    switch (*req.kind) {
        case Kind::alloc_request:
        case Kind::suggested_request:
        case Kind::free_request: {
            // Each entry is flagged as refused, so no key looks granted or freed. list_reply would
            // derive the overall status from that flag, hence the override with the status asked
            // for.
            const std::vector<uint8_t> flags(req.num_res, RES_MGR_SIM_FLAG_REFUSED);
            const std::vector<uint32_t> values(req.num_res, 0);
            // An allocation keeps its value area, filled with zeros, so the refused reply has the
            // same size as a granted one. A free reply has no such area.
            std::vector<uint8_t> reply =
                list_reply(req, flags, alloc_request(req) ? &values : nullptr);
            override_status(reply, req, status);
            return reply;
        }
        case Kind::free_all_request:
            return free_all_reply(status, 0);
        case Kind::state_request:
            return state_reply(req.zel_id, req.res_id, req.query_type, 0, status, 0);
        case Kind::contention_query:
            return contention_reply(req.res_id, req.zel_id, req.format, status, 0, 0);
        default:  // a reply: never parsed from a request
            break;
    }
    return {};
}

// Keeps the order of the remaining partitions, which is the order in which they began to wait and
// in which holdings lists them.
void erase_value(std::vector<zel_id_t> &list, zel_id_t zel_id)
{
    list.erase(std::remove(list.begin(), list.end(), zel_id), list.end());
}

bool contains(const std::vector<zel_id_t> &list, zel_id_t zel_id)
{
    return std::find(list.begin(), list.end(), zel_id) != list.end();
}

}  // namespace

// What the entries of one request share.
struct Service::Traffic {
    // Carried into each notification's journal entry, so that a notification can be traced back to
    // the request that caused it.
    uint64_t request;  // the request's journal number
};

// Answers in the format of the opcode, so a client can read the status where it expects it even
// though its request made no sense. An opcode without a format of its own gets the bare 4-byte
// status.
std::vector<uint8_t> malformed_reply(uint32_t opcode, const uint8_t *bytes, uint32_t len,
                                     zel_id_t zel_id)
{
    const quorin_t status = RES_MGR_SIM_STATUS_MALFORMED_REQUEST;
    // The resource named where a head would name it, if the bytes reach that far.
    const resource_id_t res_id = len >= head::kSize ? wire::load_be32(bytes + head::kResIdAt) : 0;
    switch (opcode) {
        case QOB_OPCODE_RES_MGR_LIST: {
            Request empty;
            empty.res_id = res_id;
            empty.zel_id = zel_id;
            std::vector<uint8_t> reply = list_reply(empty, {}, nullptr);
            // No entry failed, yet the request as a whole did.
            override_status(reply, empty, status);
            return reply;
        }
        case QOB_OPCODE_RES_MGR_CONTENTION:
            return contention_reply(res_id, zel_id, 0, status, 0, 0);
        case RES_MGR_SIM_OPCODE_FREE_ALL:
            return free_all_reply(status, 0);
        case RES_MGR_SIM_OPCODE_CURRENT_STATE:
            return state_reply(zel_id, 0, 0, 0, status, 0);
        default: {
            std::vector<uint8_t> reply(4, 0);
            wire::store_be32(reply.data(), status);
            return reply;
        }
    }
}

// Returns what is wrong with the rule, or an empty string. It looks at the rule alone. How many
// rules there may be is checked in check_config and Service::add_fault.
std::string check_fault(const res_mgr_sim_fault_t &fault)
{
    const uint32_t kind = stored_kind(fault.kind);
    // The first and last kinds serve as the limits of the range, so a kind added outside them is
    // refused until this test is widened.
    if (kind < RES_MGR_SIM_FAULT_TRANSPORT || kind > RES_MGR_SIM_FAULT_STATUS) {
        return "unknown fault kind";
    }
    // handle returns this argument to the sender as the result of the call, and 0 there means the
    // request was delivered.
    if (fault.kind == RES_MGR_SIM_FAULT_TRANSPORT && fault.arg == 0) {
        return "a transport fault needs a non-zero status";
    }
    if (!(fault.probability >= 0 && fault.probability <= 1)) {  // NaN included
        return "probability must be 0 to 1";
    }
    if (fault.kind == RES_MGR_SIM_FAULT_CORRUPT &&
        (fault.arg >= RES_MGR_SIM_MAX_MESSAGE || fault.mask > kMaxMask)) {
        return "corrupt: the offset must be below " + std::to_string(RES_MGR_SIM_MAX_MESSAGE) +
               " and the mask at most 0xff";
    }
    if (fault.kind == RES_MGR_SIM_FAULT_TRUNCATE && fault.arg >= RES_MGR_SIM_MAX_MESSAGE) {
        return "truncate: the length must be below " + std::to_string(RES_MGR_SIM_MAX_MESSAGE);
    }
    return "";
}

// Returns what is wrong with the rule, or an empty string. drawn_delay relies on the uniform test:
// with max_ms below ms its span would wrap around.
std::string check_delay(const res_mgr_sim_delay_t &delay)
{
    const uint32_t kind = stored_kind(delay.kind);
    if (kind < RES_MGR_SIM_DELAY_FIXED || kind > RES_MGR_SIM_DELAY_LOGNORMAL) {
        return "unknown delay kind";
    }
    switch (delay.kind) {
        case RES_MGR_SIM_DELAY_FIXED:
            return "";
        case RES_MGR_SIM_DELAY_UNIFORM:
            return delay.max_ms >= delay.ms ? "" : "uniform: the most must not be below the least";
        case RES_MGR_SIM_DELAY_LOGNORMAL:
            // Written as a negated range so that NaN, for which both comparisons are false, is
            // refused too.
            if (!(delay.sigma >= 0 && delay.sigma <= kMaxSigma)) {
                return "lognormal: sigma must be 0 to " +
                       std::to_string(static_cast<int>(kMaxSigma));
            }
            return "";
    }
    return "unknown delay kind";
}

std::string check_resource(const res_mgr_sim_resource_t &r)
{
    if (r.key_siz == 0 || r.key_siz > kMaxKeySize) {
        return "resource " + std::to_string(r.res_id) + ": key size must be 1 to " +
               std::to_string(kMaxKeySize);
    }
    if (r.num_keys == 0 || r.num_keys > kMaxKeys) {
        return "resource " + std::to_string(r.res_id) + ": keys must be 1 to " +
               std::to_string(kMaxKeys);
    }
    // The last value is computed in 64 bits, where it cannot wrap. A pool of 6 starting at
    // 4294967290 ends exactly at 4294967295 and fits, while a pool of 7 would pass the 32-bit
    // limit. take can therefore add an index to pool_first without overflow.
    if (r.pool_size == 0 || r.pool_size > kMaxPool ||
        uint64_t{r.pool_first} + r.pool_size - 1 > UINT32_MAX) {
        return "resource " + std::to_string(r.res_id) + ": pool must hold 1 to " +
               std::to_string(kMaxPool) + " values within 32 bits";
    }
    return "";
}

// Reports the first problem found, or an empty string. Limits used as divisors or sizes elsewhere
// are settled here: node_of divides by num_nodes, so 0 nodes must not get through.
std::string check_config(const Config &config)
{
    if (config.num_nodes == 0 || config.num_nodes > kMaxNodes) {
        return "nodes must be 1 to " + std::to_string(kMaxNodes);
    }
    std::set<resource_id_t> resources;
    for (const res_mgr_sim_resource_t &r : config.resources) {
        std::string problem = check_resource(r);
        if (!problem.empty()) {
            return problem;
        }
        // Resource ids must be unique because Service::find stops at the first match, so a second
        // definition could never be reached by a request.
        if (!resources.insert(r.res_id).second) {
            return "resource " + std::to_string(r.res_id) + " defined twice";
        }
    }
    std::set<zel_id_t> partitions;
    for (const res_mgr_sim_partition_t &p : config.partitions) {
        if (p.node >= config.num_nodes) {
            return "partition " + std::to_string(p.zel_id) + ": node must be below " +
                   std::to_string(config.num_nodes);
        }
        if (!partitions.insert(p.zel_id).second) {
            return "partition " + std::to_string(p.zel_id) + " placed twice";
        }
    }
    if (config.faults.size() > kMaxFaults || config.delays.size() > kMaxDelays) {
        return "at most " + std::to_string(kMaxFaults) + " faults and " +
               std::to_string(kMaxDelays) + " delays";
    }
    for (const res_mgr_sim_fault_t &f : config.faults) {
        std::string problem = check_fault(f);
        if (!problem.empty()) {
            return problem;
        }
    }
    for (const res_mgr_sim_delay_t &d : config.delays) {
        std::string problem = check_delay(d);
        if (!problem.empty()) {
            return problem;
        }
    }
    if (config.journal_size > kMaxJournal) {
        return "journal must keep at most " + std::to_string(kMaxJournal) + " entries";
    }
    size_t held = 0;
    size_t waiting = 0;
    // The initial holdings are checked last, once the resources and partitions have passed. The
    // two totals are needed for the call and not used here.
    return check_holdings(config, held, waiting);
}

// Reads the overall status back out of a finished reply, so the journal records what was sent
// however the reply was made, recorded ones included. The offset stays 0 for a free-all reply and
// for the bare status of an unknown opcode. A reply too short to hold a status gives 0.
quorin_t reply_status(uint32_t opcode, const std::vector<uint8_t> &reply)
{
    size_t at = 0;
    switch (opcode) {
        case QOB_OPCODE_RES_MGR_LIST:
        case QOB_OPCODE_RES_MGR_CONTENTION:
            at = head::kResvAt;  // where the service puts the overall status
            break;
        case RES_MGR_SIM_OPCODE_CURRENT_STATE:
            at = wire::state_reply::kStatusAt;
            break;
        default:
            break;
    }
    return reply.size() >= at + 4 ? wire::load_be32(reply.data() + at) : 0;
}

// A resource as it is at the start: fresh key states, no pool value in use, and the search for a
// free value beginning at index 0. The constructor's state and reset both depend on the vectors
// having exactly num_keys and pool_size elements.
Service::Resource Service::make_resource(const res_mgr_sim_resource_t &config)
{
    return {config, std::vector<KeyState>(config.num_keys), std::vector<bool>(config.pool_size), 0};
}

Service::Service(const Config &config)
    : state_(state_of(config)),
      journal_(config.journal_size),
      replay_(config.replay),
      replay_status_(config.replay_status)
{
    // A configured seed wins over the environment variable, and a random one is the last resort.
    // The seed must be settled before announce_seed, which prints it.
    if (config.seed) {
        state_.seed = *config.seed;
    } else if (!parse_unsigned(std::getenv(kSeedVariable), UINT64_MAX, state_.seed)) {
        std::random_device device;
        // Two 32-bit draws fill the upper and lower halves of the seed.
        state_.seed = (uint64_t{device()} << 32) | device();
    }
    announce_seed();
}

std::string Service::seed_line() const
{
    char line[96];
    // The seed is padded to 16 hexadecimal digits, so 42 appears as 0x000000000000002a.
    static_cast<void>(std::snprintf(line, sizeof line,
                                    "res-mgr-sim: seed 0x%016" PRIx64 " (%s replays this run)",
                                    state_.seed, kSeedVariable));
    return line;
}

// A probability of 0 or 1 needs no draw, because fault_for applies both without asking chance. A
// fixed delay needs none either. This decides whether the seed is worth announcing.
bool Service::uses_chance() const
{
    const bool chance_fault = std::any_of(
        state_.faults.begin(), state_.faults.end(),
        [](const ActiveFault &f) { return f.fault.probability > 0 && f.fault.probability < 1; });
    const bool drawn_delay =
        std::any_of(state_.delays.begin(), state_.delays.end(),
                    [](const res_mgr_sim_delay_t &d) { return d.kind != RES_MGR_SIM_DELAY_FIXED; });
    return chance_fault || drawn_delay;
}

void Service::announce_seed()
{
    // Printed at most once per service, at the first moment chance matters: on construction, or
    // when a later rule brings it in.
    if (!seed_announced_ && uses_chance()) {
        seed_announced_ = true;
        static_cast<void>(std::fprintf(stderr, "%s\n", seed_line().c_str()));
    }
}

// Restarts the request numbers along with the seed, because draws depend on both. The counters of
// the faults start over too, so their skip and count windows fall on the same requests in a
// repeated run.
void Service::set_seed(uint64_t seed)
{
    state_.seed = seed;
    state_.requests_drawn = 0;
    for (ActiveFault &f : state_.faults) {
        f.seen = 0;
        f.applied = 0;
    }
}

// Tests only the number of rules, and leaves their values to check_fault. Growing the vector may
// move its elements, so a pointer from fault_for must not be kept across this call.
std::string Service::add_fault(const res_mgr_sim_fault_t &fault)
{
    if (state_.faults.size() >= kMaxFaults) {
        return "the service keeps at most " + std::to_string(kMaxFaults) +
               " faults: clear them first";
    }
    state_.faults.push_back({fault, 0, 0});
    announce_seed();
    return "";
}

void Service::clear_faults()
{
    state_.faults.clear();
}

// Appends at the end, which matters twice: drawn_delay uses the first rule that matches, and a
// rule's position selects its draws.
std::string Service::add_delay(const res_mgr_sim_delay_t &delay)
{
    if (state_.delays.size() >= kMaxDelays) {
        return "the service keeps at most " + std::to_string(kMaxDelays) +
               " delays: clear them first";
    }
    state_.delays.push_back(delay);
    announce_seed();
    return "";
}

void Service::clear_delays()
{
    state_.delays.clear();
}

void Service::partition_present(zel_id_t zel_id)
{
    present_[zel_id] = true;
}

// Notifications for the partition are discarded from now on and journalled as having no receiver.
// Its keys and waits are untouched.
void Service::partition_absent(zel_id_t zel_id)
{
    present_[zel_id] = false;
}

// Leaving releases nothing. The returned report names what the partition still holds or waits for,
// and is empty when there is nothing left.
std::string Service::partition_left(zel_id_t zel_id)
{
    partition_absent(zel_id);
    return holdings_report(zel_id);
}

bool Service::present(zel_id_t zel_id) const
{
    return present_[zel_id];
}

// Without a function set, queues count as having room. When one is set, handle asks it before
// touching any state and notify asks it for each partition told.
void Service::set_room_check(std::function<bool(zel_id_t)> has_room)
{
    has_room_ = std::move(has_room);
}

std::vector<res_mgr_sim_resource_t> Service::resources() const
{
    std::vector<res_mgr_sim_resource_t> out;
    for (const Resource &r : state_.resources) {
        out.push_back(r.config);
    }
    return out;
}

// Returns nullptr for an unknown id, which callers turn into an unknown-resource answer. The
// pointer refers into state_.resources.
Service::Resource *Service::find(resource_id_t res_id)
{
    for (Resource &r : state_.resources) {
        if (r.config.res_id == res_id) {
            return &r;
        }
    }
    return nullptr;
}

uint32_t Service::node_of(zel_id_t zel_id) const
{
    for (const res_mgr_sim_partition_t &p : state_.partitions) {
        if (p.zel_id == zel_id) {
            return p.node;
        }
    }
    // A partition with no configured place is spread over the nodes by its id: partition 7 among 4
    // nodes is on node 3.
    return uint32_t{zel_id} % state_.num_nodes;
}

// Returns the first rule in configured order that applies to this request, or nullptr. It also
// advances the counters of the rules, so it must run exactly once per request. The pointer refers
// into state_.faults.
const res_mgr_sim_fault_t *Service::fault_for(const Request &req, uint64_t number)
{
    const res_mgr_sim_fault_t *chosen = nullptr;
    for (size_t i = 0; i < state_.faults.size(); ++i) {
        ActiveFault &f = state_.faults[i];
        const bool opcode_matches = f.fault.opcode == 0 || f.fault.opcode == req.opcode;
        // A request whose ids could not be read matches no rule tied to a resource, since its
        // res_id means nothing.
        const bool resource_matches =
            f.fault.match_resource == 0 || (req.ids_known && req.res_id == f.fault.res_id);
        if (!opcode_matches || !resource_matches) {
            continue;
        }
        ++f.seen;  // taken by an earlier fault or not
        // With skip 2 and count 1, the first two matching requests pass, the third is hit and
        // later ones pass again. A count of 0 sets no limit. A request missed by chance does not
        // use up the count, because applied has not been raised yet.
        if (chosen != nullptr || f.seen <= f.fault.skip ||
            (f.fault.count != 0 && f.applied >= f.fault.count)) {
            continue;
        }
        const double p = f.fault.probability;
        // A probability of 0 behaves like 1: the rule applies without a draw. The draw depends on
        // the seed, the request number and the rule's index, so a rule appended later does not
        // change the draws of earlier ones.
        if (p > 0 && p < 1 &&
            chance::unit(chance::draw(state_.seed, number, chance::Stream::fault,
                                      static_cast<uint32_t>(i))) >= p) {
            continue;
        }
        ++f.applied;
        chosen = &f.fault;
    }
    return chosen;
}

// The first rule matching the opcode decides alone, and delays of further rules are not added.
// Being const and drawing by number, it gives the same delay when asked again for the same
// request.
uint32_t Service::drawn_delay(uint32_t opcode, uint64_t number) const
{
    for (size_t i = 0; i < state_.delays.size(); ++i) {
        const res_mgr_sim_delay_t &d = state_.delays[i];
        if (d.opcode != 0 && d.opcode != opcode) {
            continue;
        }
        // Draw n of rule i: each rule keeps to draws of its own.
        const auto draw = [&](uint32_t n) {
            // The rule's index fills the bits above the lower 16 and the draw number those below,
            // so draw 5 of rule 1 is number 65541.
            return chance::draw(state_.seed, number, chance::Stream::delay,
                                (static_cast<uint32_t>(i) << kDrawsPerRuleBits) | n);
        };
        switch (d.kind) {
            case RES_MGR_SIM_DELAY_UNIFORM:
                // 64 random bits over at most 2^32 values: no bias worth the name.
                return d.ms + static_cast<uint32_t>(draw(0) % (uint64_t{d.max_ms} - d.ms + 1));
            case RES_MGR_SIM_DELAY_LOGNORMAL: {
                const double cap = d.max_ms != 0 ? d.max_ms : kLogNormalCapMs;
                // The configured ms is the median, since half of the normal numbers are below 0
                // and shrink it. With sigma 0 the factor is 1 and the result is ms itself, up to
                // the cap. Limiting before the conversion keeps a huge number from overflowing the
                // 32-bit result.
                const double delay = d.ms * std::exp(d.sigma * standard_normal(draw));
                return static_cast<uint32_t>(std::min(cap, std::round(delay)));
            }
            default:
                return d.ms;
        }
    }
    return 0;
}

// Counted from epoch_ on the steady clock, so journal times do not jump when the system clock is
// set. reset moves the epoch, which restarts them near 0.
uint64_t Service::now_ns() const
{
    return static_cast<uint64_t>(std::chrono::duration_cast<std::chrono::nanoseconds>(
                                     std::chrono::steady_clock::now() - epoch_)
                                     .count());
}

// Stamps the entry, adds it to the journal and returns the sequence number the journal holds for
// it. That number links replies and notifications to their request.
uint64_t Service::log(res_mgr_sim_journal_entry_t entry, const uint8_t *bytes, bool on_wire)
{
    entry.time_ns = now_ns();
    const res_mgr_sim_journal_entry_t &kept = journal_.add(entry);
    // Messages that were never sent stay out of the capture. The capture is given wall-clock time,
    // unlike the journal, whose times are relative to the service's epoch.
    if (on_wire && capture_.recording()) {
        const auto unix_ns =
            static_cast<uint64_t>(std::chrono::duration_cast<std::chrono::nanoseconds>(
                                      std::chrono::system_clock::now().time_since_epoch())
                                      .count());
        capture_.write(kept, bytes, unix_ns);
    }
    return kept.sequence;
}

// An empty path ends the recording and succeeds. Otherwise the result is that of opening the file,
// with the reason for a failure in error.
bool Service::record(const std::string &path, std::string &error)
{
    if (path.empty()) {
        capture_.close();
        return true;
    }
    return capture_.open(path, error);
}

namespace {

// The journal entry of a request `status` kept from the service.
res_mgr_sim_journal_entry_t refused_entry(const Request &req, uint32_t opcode, uint32_t len,
                                          uint32_t ctxt, quorin_t status)
{
    res_mgr_sim_journal_entry_t entry{};
    entry.what = RES_MGR_SIM_JOURNAL_REQUEST;
    entry.outcome = RES_MGR_SIM_OUTCOME_NOT_HANDLED;
    entry.opcode = opcode;
    entry.status = status;
    entry.res_id = req.ids_known ? req.res_id : 0;
    entry.length = len;
    // When the request does not reveal its partition, the sender is taken from the lower 16 bits
    // of ctxt, as handle does.
    entry.zel_id = req.ids_known ? req.zel_id : static_cast<zel_id_t>(ctxt & 0xffffu);
    return entry;
}

}  // namespace

// Journals a request that is not going to be handled. It raises no statistics and takes no request
// number, so the draws of later requests are unaffected. The logged length is whole when that is
// not 0, else len.
void Service::refuse(uint32_t opcode, const uint8_t *bytes, uint32_t len, uint32_t ctxt,
                     quorin_t status, uint32_t whole)
{
    const Request req = parse_request(opcode, bytes, len);
    log(refused_entry(req, opcode, whole != 0 ? whole : len, ctxt, status), bytes);
}

// Runs one request to the end and appends what it causes to out, the reply first and the
// notifications after it. A non-zero result means the request did not reach the service, because
// of a full queue or a transport fault. Refusals and malformed requests return 0, as their status
// travels in the reply.
quorin_t Service::handle(uint32_t opcode, const uint8_t *bytes, uint32_t len, uint32_t ctxt,
                         std::vector<Delivery> &out)
{
    const Request req = parse_request(opcode, bytes, len);
    const auto sender = static_cast<zel_id_t>(ctxt & 0xffffu);
    // The reply goes to the partition named in the request when it can be read, which need not be
    // the sender.
    const zel_id_t to = req.ids_known ? req.zel_id : sender;
    // A partition that reads nothing must not exhaust the heap: the sender
    // is told so, and the request is not handled. (A duplicated reply may
    // take one place more.)
    if (has_room_ && !has_room_(to)) {
        log(refused_entry(req, opcode, len, ctxt, RES_MGR_SIM_ERR_BACKLOG), bytes);
        return RES_MGR_SIM_ERR_BACKLOG;
    }
    ++state_.stats.requests;
    // Taken after the room check, so a request turned away for lack of room uses up no number.
    // Each later draw for this request is keyed by it, and a request lost to a transport fault
    // still counts.
    const uint64_t number = ++state_.requests_drawn;
    partition_present(sender);
    const res_mgr_sim_fault_t *fault = fault_for(req, number);

    res_mgr_sim_journal_entry_t entry{};
    entry.what = RES_MGR_SIM_JOURNAL_REQUEST;
    entry.outcome = RES_MGR_SIM_OUTCOME_HANDLED;
    entry.opcode = opcode;
    entry.res_id = req.ids_known ? req.res_id : 0;
    entry.length = len;
    entry.zel_id = to;
    if (fault != nullptr) {
        ++state_.stats.faults;
        entry.fault = fault->kind;
        if (fault->kind == RES_MGR_SIM_FAULT_TRANSPORT) {
            // Lost on the way: the service never sees it.
            entry.outcome = RES_MGR_SIM_OUTCOME_NOT_HANDLED;
            entry.status = fault->arg;
            log(entry, bytes);
            return fault->arg;
        }
    }
    const uint64_t request = log(entry, bytes);

    std::vector<Event> events;
    std::string replay_note;
    // The second field marks a reply, and notify sets it to false for notifications.
    Delivery reply{to, true, opcode, 0, {}};
    if (!req.kind) {
        ++state_.stats.malformed;
        reply.bytes = malformed_reply(opcode, bytes, len, to);
    } else if (fault != nullptr && fault->kind == RES_MGR_SIM_FAULT_STATUS) {
        // A forced status leaves the service's state alone and raises no events, so no other
        // partition hears of the request. The same holds for a replayed reply below.
        reply.bytes = refusal(req, fault->arg);
    } else if (replay_) {
        reply.bytes = play(req, replay_note);
    } else {
        reply.bytes = apply(req, events);
    }
    // Read before the reply may be cut or altered, so the journal shows the status the service
    // meant to send and not what the damage turned it into.
    const quorin_t status = reply_status(opcode, reply.bytes);

    const int kind = fault != nullptr ? static_cast<int>(fault->kind) : 0;
    // Added in 64 bits and then limited, so two large delays give the longest possible wait and do
    // not wrap to a short one.
    const uint64_t delay =
        uint64_t{drawn_delay(opcode, number)} + (kind == RES_MGR_SIM_FAULT_DELAY ? fault->arg : 0);
    reply.delay_ms = static_cast<uint32_t>(std::min<uint64_t>(delay, UINT32_MAX));
    if (kind == RES_MGR_SIM_FAULT_TRUNCATE) {
        // Truncation can only shorten: an argument beyond the reply's size leaves it whole, where
        // a plain resize would pad it with zeros.
        reply.bytes.resize(std::min<size_t>(reply.bytes.size(), fault->arg));
    } else if (kind == RES_MGR_SIM_FAULT_CORRUPT && fault->arg < reply.bytes.size()) {
        // A mask of 0 flips all eight bits, because XOR with 0 would change nothing. An offset
        // past the end of the reply damages nothing.
        reply.bytes[fault->arg] ^= static_cast<uint8_t>(fault->mask != 0 ? fault->mask : 0xffu);
    }
    // A dropped reply gets no journal entry and is not counted. The request has taken effect all
    // the same, and the notifications below still go out, as when an answer is lost after the work
    // is done.
    if (kind != RES_MGR_SIM_FAULT_DROP) {
        res_mgr_sim_journal_entry_t sent{};
        sent.request = request;
        sent.what = RES_MGR_SIM_JOURNAL_REPLY;
        sent.outcome = RES_MGR_SIM_OUTCOME_SENT;
        sent.opcode = opcode;
        sent.status = status;
        sent.res_id = entry.res_id;
        sent.length = static_cast<uint32_t>(reply.bytes.size());
        sent.delay_ms = reply.delay_ms;
        sent.zel_id = to;
        // Each copy has its own journal entry and counts as a reply. The first is copied into the
        // queue because the second is moved there, and a replay note goes with the second.
        if (kind == RES_MGR_SIM_FAULT_DUPLICATE) {
            log(sent, reply.bytes.data());
            ++state_.stats.replies;
            out.push_back(reply);
        }
        const uint64_t sequence = log(sent, reply.bytes.data());
        if (!replay_note.empty()) {
            note_replayed(sequence, std::move(replay_note));
        }
        ++state_.stats.replies;
        out.push_back(std::move(reply));
    }
    Traffic traffic{request};
    notify(req, events, traffic, out);
    return 0;
}

// Estimates how many reply bytes a request may need before it is handled, without changing state
// or counters. Notifications are not included.
size_t Service::reply_bound(uint32_t opcode, const uint8_t *bytes, uint32_t len) const
{
    // A refusal, a malformed request's or a free-all reply: within this.
    constexpr size_t kSmallReply = 4096;
    const Request req = parse_request(opcode, bytes, len);
    const auto resource =
        std::find_if(state_.resources.begin(), state_.resources.end(),
                     [&req](const Resource &r) { return r.config.res_id == req.res_id; });
    const bool known = req.ids_known && resource != state_.resources.end();
    size_t bound = kSmallReply;
    // A malformed request (no kind) is answered with its status alone.
    switch (req.kind.value_or(Kind::free_all_request)) {
        case Kind::alloc_request:
        case Kind::suggested_request:
        case Kind::free_request:
            // A request parses only when its reply fits a message.
            bound = std::max(bound, static_cast<size_t>(list_reply_size(
                                        req.num_res, req.key_siz,
                                        req.kind == Kind::free_request ? 0 : req.val_siz)));
            break;
        case Kind::state_request:
            bound = known ? std::max(bound, state_reply_size(resource->config.pool_size)) : bound;
            break;
        case Kind::contention_query:
            bound = known ? std::max(bound, contention_reply_size(resource->config.num_keys,
                                                                  state_.num_nodes))
                          : bound;
            break;
        default:  // a free-all request; replies are no requests
            break;
    }
    // Any duplicating fault doubles the bound, whether or not it matches this request. Finding out
    // would need fault_for, which advances the counters.
    const bool duplicated = std::any_of(
        state_.faults.begin(), state_.faults.end(),
        [](const ActiveFault &f) { return f.fault.kind == RES_MGR_SIM_FAULT_DUPLICATE; });
    return duplicated ? 2 * bound : bound;
}

// Carries out a parsed request. Operations that change keys record in events whom to tell, and the
// two queries leave it untouched.
std::vector<uint8_t> Service::apply(const Request &req, std::vector<Event> &events)
{
    if (!req.kind) {
        return {};
    }
    switch (*req.kind) {
        case Kind::alloc_request:
        case Kind::suggested_request:
            return allocate(req, events);
        case Kind::free_request:
            return release(req, events);
        case Kind::free_all_request:
            return release_all(req, events);
        case Kind::state_request:
            return current_state(req);
        case Kind::contention_query:
            return contention(req);
        default:  // a reply: never parsed from a request
            break;
    }
    return {};
}

// Entries are handled in order and stand alone: one that fails does not undo those granted before
// it. A wrong resource or size concerns the whole request, so it flags each entry and takes no
// key. Naming the same free key twice returns the same value twice, as the second entry finds it
// already held by the requester.
std::vector<uint8_t> Service::allocate(const Request &req, std::vector<Event> &events)
{
    std::vector<uint8_t> flags(req.num_res, 0);
    std::vector<uint32_t> values(req.num_res, 0);
    Resource *r = find(req.res_id);
    uint8_t refused = 0;
    if (r == nullptr) {
        refused = RES_MGR_SIM_FLAG_UNKNOWN_RESOURCE;
    } else if (req.key_siz != r->config.key_siz || req.val_siz != kValueSize) {
        refused = RES_MGR_SIM_FLAG_BAD_SIZE;
    }
    for (uint32_t i = 0; i < req.num_res; ++i) {
        if (refused != 0) {
            flags[i] = refused;
            continue;
        }
        uint32_t key = 0;
        if (!key_number(req.keys + size_t{i} * req.key_siz, req.key_siz, r->config.num_keys,
                        &key)) {
            flags[i] = RES_MGR_SIM_FLAG_UNKNOWN_KEY;
            continue;
        }
        // The stride is right because a request whose val_siz differs from kValueSize has been
        // refused above.
        const uint8_t *suggested =
            req.kind == Kind::suggested_request ? req.values + size_t{i} * kValueSize : nullptr;
        flags[i] = take(*r, key, req.zel_id, suggested, &values[i], events);
    }
    std::vector<uint8_t> reply = list_reply(req, flags, &values);
    if (refused != 0) {
        override_status(reply, req, status_of_flag(refused));  // even when no key was named
    }
    return reply;
}

// Tries to give one key to a partition and returns the entry's flag, 0 for success. The value is
// written on success and otherwise stays as the caller set it. A key held by another partition
// puts the requester on its waiting list.
uint8_t Service::take(Resource &r, uint32_t key, zel_id_t zel_id, const uint8_t *suggested,
                      uint32_t *value, std::vector<Event> &events)
{
    KeyState &k = r.keys[key];
    if (k.held && k.holder == zel_id) {
        *value = k.value;  // asked again: the same value
        return 0;
    }
    if (k.held) {
        // A repeated request neither queues the partition twice nor tells the holder again.
        if (!contains(k.waiters, zel_id)) {
            k.waiters.push_back(zel_id);
            events.push_back({k.holder, RES_MGR_SIM_EVENT_WANTED, zel_id, key});
        }
        return RES_MGR_SIM_FLAG_KEY_HELD;
    }
    const uint32_t first = r.config.pool_first;
    // An index equal to the pool's size means that none was found yet. A suggestion that is taken
    // or outside the pool leaves it so, and the search below picks another value.
    uint32_t index = r.config.pool_size;
    if (suggested != nullptr) {
        const uint32_t wanted = wire::load_be32(suggested);
        // The lower limit is tested first because the subtraction is unsigned: a wanted value
        // below the pool would wrap to a huge index. In a pool of 6 from 200, wanting 203 gives
        // index 3.
        if (wanted >= first && wanted - first < r.config.pool_size && !r.in_use[wanted - first]) {
            index = wanted - first;
        }
    }
    if (index == r.config.pool_size) {
        // No index below lowest_free is free. Suggested values may be taken ahead of it, so
        // indices in use are stepped over here. give_back moves it down again.
        while (r.lowest_free < r.config.pool_size && r.in_use[r.lowest_free]) {
            ++r.lowest_free;
        }
        index = r.lowest_free;
    }
    // An exhausted pool does not make the requester wait for the key, and leaves any wait it
    // already had in place.
    if (index == r.config.pool_size) {
        return RES_MGR_SIM_FLAG_POOL_EXHAUSTED;
    }
    r.in_use[index] = true;
    k.held = true;
    k.holder = zel_id;
    k.value = first + index;
    *value = k.value;
    // Having the key ends the partition's own wait. The others keep waiting and are told that it
    // went to someone else, which matters when they had just heard of its release.
    erase_value(k.waiters, zel_id);
    for (zel_id_t waiting : k.waiters) {
        events.push_back({waiting, RES_MGR_SIM_EVENT_TAKEN, zel_id, key});
    }
    return 0;
}

// The key must be held by zel_id, as its two callers check. The key is not passed on: waiters stay
// listed and are told, and whichever asks first gets it.
void Service::give_back(Resource &r, uint32_t key, zel_id_t zel_id, std::vector<Event> &events)
{
    KeyState &k = r.keys[key];
    const uint32_t index = k.value - r.config.pool_first;
    r.in_use[index] = false;
    // Keeps the rule that nothing below lowest_free is free. Returning 203 to a pool from 200
    // moves the mark from 5 down to 3, so the value can be handed out again soon.
    r.lowest_free = std::min(r.lowest_free, index);
    // Holder and value keep their old contents, so code must test held before it reads them.
    k.held = false;
    for (zel_id_t waiting : k.waiters) {
        events.push_back({waiting, RES_MGR_SIM_EVENT_RELEASED, zel_id, key});
    }
}

// Ends a wait if there is one, and does nothing otherwise. The holder is told that the key is no
// longer wanted. Between a release and the next allocation there is no holder to tell.
void Service::stop_waiting(Resource &r, uint32_t key, zel_id_t zel_id, std::vector<Event> &events)
{
    KeyState &k = r.keys[key];
    if (!contains(k.waiters, zel_id)) {
        return;
    }
    erase_value(k.waiters, zel_id);
    if (k.held) {
        events.push_back({k.holder, RES_MGR_SIM_EVENT_WITHDRAWN, zel_id, key});
    }
}

std::vector<uint8_t> Service::release(const Request &req, std::vector<Event> &events)
{
    std::vector<uint8_t> flags(req.num_res, 0);
    Resource *r = find(req.res_id);
    uint8_t refused = 0;
    if (r == nullptr) {
        refused = RES_MGR_SIM_FLAG_UNKNOWN_RESOURCE;
    } else if (req.key_siz != r->config.key_siz) {
        refused = RES_MGR_SIM_FLAG_BAD_SIZE;
    }
    for (uint32_t i = 0; i < req.num_res; ++i) {
        if (refused != 0) {
            flags[i] = refused;
            continue;
        }
        uint32_t key = 0;
        if (!key_number(req.keys + size_t{i} * req.key_siz, req.key_siz, r->config.num_keys,
                        &key)) {
            flags[i] = RES_MGR_SIM_FLAG_UNKNOWN_KEY;
            continue;
        }
        const KeyState &k = r->keys[key];
        if (k.held && k.holder == req.zel_id) {
            give_back(*r, key, req.zel_id, events);
        } else {
            // Freeing a key that the partition does not hold is how it gives up waiting for it.
            // The entry is flagged as not held even when a wait was ended.
            flags[i] = RES_MGR_SIM_FLAG_NOT_HELD;
            stop_waiting(*r, key, req.zel_id, events);
        }
    }
    std::vector<uint8_t> reply = list_reply(req, flags, nullptr);
    if (refused != 0) {
        override_status(reply, req, status_of_flag(refused));
    }
    return reply;
}

// Goes through each key of one resource, releasing those the partition holds and ending its waits
// for the rest. The count covers released keys, not ended waits. Holding nothing is a success with
// a count of 0.
std::vector<uint8_t> Service::release_all(const Request &req, std::vector<Event> &events)
{
    Resource *r = find(req.res_id);
    if (r == nullptr) {
        return free_all_reply(RES_MGR_SIM_STATUS_UNKNOWN_RESOURCE, 0);
    }
    uint32_t released = 0;
    for (uint32_t key = 0; key < r->config.num_keys; ++key) {
        const KeyState &k = r->keys[key];
        if (k.held && k.holder == req.zel_id) {
            give_back(*r, key, req.zel_id, events);
            ++released;
        } else {
            stop_waiting(*r, key, req.zel_id, events);
        }
    }
    return free_all_reply(RES_MGR_OK, released);
}

std::vector<uint8_t> Service::current_state(const Request &req)
{
    Resource *r = find(req.res_id);
    if (r == nullptr) {
        return state_reply(req.zel_id, req.res_id, req.query_type, 0,
                           RES_MGR_SIM_STATUS_UNKNOWN_RESOURCE, 0);
    }
    // Type 1 shows the values held by any partition, type 2 only those held by the one asking.
    if (req.query_type != 1 && req.query_type != 2) {
        return state_reply(req.zel_id, req.res_id, req.query_type, 0,
                           RES_MGR_SIM_STATUS_BAD_QUERY_TYPE, 0);
    }
    const uint32_t first = r->config.pool_first;
    std::vector<uint8_t> reply =
        state_reply(req.zel_id, req.res_id, req.query_type, first, RES_MGR_OK, r->config.pool_size);
    // Bit i stands for the value pool_first + i, and the reply carries pool_first as its base so
    // the client can convert back.
    uint8_t *bits = reply.data() + wire::state_reply::kBitSetAt + kBitsCapacitySize;
    for (const KeyState &k : r->keys) {
        if (k.held && (req.query_type == 1 || k.holder == req.zel_id)) {
            const uint32_t index = k.value - first;
            // The first value is the highest bit of the first byte. In a pool from 200, value 203
            // has index 3 and sets 0x10 in byte 0, and value 209 sets 0x40 in byte 1.
            bits[index / 8] |= static_cast<uint8_t>(0x80u >> (index % 8));
        }
    }
    return reply;
}

// Builds a table with a row per key and a bit per node, set when a partition on that node holds
// the key or waits for it. Holders and waiters look alike, and two partitions on one node share a
// bit.
std::vector<uint8_t> Service::contention(const Request &req)
{
    Resource *r = find(req.res_id);
    if (r == nullptr) {
        return contention_reply(req.res_id, req.zel_id, req.format,
                                RES_MGR_SIM_STATUS_UNKNOWN_RESOURCE, 0, 0);
    }
    std::vector<uint8_t> reply = contention_reply(req.res_id, req.zel_id, req.format, RES_MGR_OK,
                                                  r->config.num_keys, state_.num_nodes);
    const uint32_t entry = FLAG_TABLE_ENTRY_SIZE(state_.num_nodes);
    uint8_t *table = reply.data() + wire::node_bmp_reply::kBitmapsAt;
    const auto flag_node = [&](uint32_t key, zel_id_t zel_id) {
        const uint32_t node = node_of(zel_id);
        // Node 0 is the highest bit of the row's first byte. Node 10 is bit 0x20 of its second
        // byte.
        table[size_t{key} * entry + node / 8] |= static_cast<uint8_t>(0x80u >> (node % 8));
    };
    for (uint32_t key = 0; key < r->config.num_keys; ++key) {
        const KeyState &k = r->keys[key];
        if (k.held) {
            flag_node(key, k.holder);
        }
        for (zel_id_t waiting : k.waiters) {
            flag_node(key, waiting);
        }
    }
    return reply;
}

// Turns the events of one request into messages, after its reply has been queued. Discarded ones
// are journalled with the reason and are not kept for later.
void Service::notify(const Request &req, std::vector<Event> &events, Traffic &traffic,
                     std::vector<Delivery> &out)
{
    // One notification per partition told, in the order of their ids.
    std::map<zel_id_t, std::vector<const Event *>> by_partition;
    for (const Event &e : events) {
        // The requester learns the outcome from its reply, so events addressed to it are left out.
        if (e.to != req.zel_id) {
            by_partition[e.to].push_back(&e);
        }
    }
    for (const auto &[zel_id, told] : by_partition) {
        res_mgr_sim_journal_entry_t entry{};
        entry.request = traffic.request;
        entry.what = RES_MGR_SIM_JOURNAL_NOTIFICATION;
        entry.outcome = RES_MGR_SIM_OUTCOME_SENT;
        entry.opcode = RES_MGR_SIM_OPCODE_NOTIFY;
        entry.res_id = req.res_id;
        entry.length = RES_MGR_NOTIF_SIZE;
        entry.zel_id = zel_id;
        if (!present(zel_id)) {
            entry.outcome = RES_MGR_SIM_OUTCOME_NO_RECEIVER;
        } else if (has_room_ && !has_room_(zel_id)) {
            entry.outcome = RES_MGR_SIM_OUTCOME_BACKLOG;
        }
        if (entry.outcome != RES_MGR_SIM_OUTCOME_SENT) {
            log(entry, nullptr, false);  // discarded: never on the wire
            continue;
        }
        std::vector<uint8_t> n(RES_MGR_NOTIF_SIZE, 0);
        // A message has room for a fixed number of events. When there are more, the first ones are
        // sent with the RES_MGR_SIM_NOTIF_MORE flag, and the rest are not sent in another message.
        const auto shown =
            static_cast<uint32_t>(std::min<size_t>(told.size(), RES_MGR_SIM_NOTIF_MAX_EVENTS));
        wire::store_magic(n.data() + RES_MGR_SIM_NOTIF_MAGIC);
        wire::store_be32(n.data() + RES_MGR_SIM_NOTIF_RES_ID, req.res_id);
        wire::store_be16(n.data() + RES_MGR_SIM_NOTIF_ZEL_ID, zel_id);
        wire::store_be16(n.data() + RES_MGR_SIM_NOTIF_CAUSE, req.zel_id);
        // Raised only for messages actually sent, across all partitions. A single receiver may
        // therefore see gaps that do not mean a loss.
        wire::store_be32(n.data() + RES_MGR_SIM_NOTIF_SEQUENCE, ++state_.notifications_sent);
        wire::store_be32(n.data() + RES_MGR_SIM_NOTIF_NUM_EVENTS, shown);
        wire::store_be32(n.data() + RES_MGR_SIM_NOTIF_FLAGS,
                         told.size() > shown ? RES_MGR_SIM_NOTIF_MORE : 0);
        for (uint32_t i = 0; i < shown; ++i) {
            uint8_t *e =
                n.data() + RES_MGR_SIM_NOTIF_EVENTS + size_t{i} * RES_MGR_SIM_NOTIF_EVENT_SIZE;
            e[RES_MGR_SIM_EVENT_KIND] = told[i]->kind;
            wire::store_be16(e + RES_MGR_SIM_EVENT_OTHER, told[i]->other);
            wire::store_be32(e + RES_MGR_SIM_EVENT_KEY, told[i]->key);
        }
        log(entry, n.data());
        out.push_back({zel_id, false, RES_MGR_SIM_OPCODE_NOTIFY, 0, std::move(n)});
        ++state_.stats.notifications;
    }
}

// Resources come in configured order and keys in ascending order, with the holder ahead of the
// waiters in the order they arrived. An awaited entry has value 0 and its last field set to 1.
std::vector<res_mgr_sim_holding_t> Service::holdings(uint32_t zel_id) const
{
    const auto wanted = [zel_id](zel_id_t z) {
        return zel_id == RES_MGR_SIM_ALL_PARTITIONS || z == zel_id;
    };
    std::vector<res_mgr_sim_holding_t> out;
    for (const Resource &r : state_.resources) {
        for (uint32_t key = 0; key < r.config.num_keys; ++key) {
            const KeyState &k = r.keys[key];
            if (k.held && wanted(k.holder)) {
                out.push_back({r.config.res_id, key, k.value, k.holder, 0});
            }
            for (zel_id_t waiting : k.waiters) {
                if (wanted(waiting)) {
                    out.push_back({r.config.res_id, key, 0, waiting, 1});
                }
            }
        }
    }
    return out;
}

std::string Service::holdings_report(uint32_t zel_id) const
{
    // By partition, then resource in the order configured.
    struct Lists {
        std::vector<std::string> held;
        std::vector<std::string> awaited;
    };
    std::map<std::pair<zel_id_t, size_t>, Lists> by_partition;
    std::map<resource_id_t, size_t> order;
    for (size_t i = 0; i < state_.resources.size(); ++i) {
        // Maps a resource id to its configured position, so that the report sorts by that position
        // and not by the id.
        order[state_.resources[i].config.res_id] = i;
    }
    for (const res_mgr_sim_holding_t &h : holdings(zel_id)) {
        Lists &lists = by_partition[{h.zel_id, order[h.res_id]}];
        if (h.awaited != 0) {
            lists.awaited.push_back(std::to_string(h.key));
        } else {
            lists.held.push_back(std::to_string(h.key) + "=" + std::to_string(h.value));
        }
    }
    const auto listed = [](const char *verb, const std::vector<std::string> &items) {
        std::string text = std::string(verb) + " " + std::to_string(items.size()) +
                           (items.size() == 1 ? " key (" : " keys (");
        // Of 20 keys, 16 are listed and the line ends with 4 more. The number in front of the list
        // is still the full 20.
        for (size_t i = 0; i < items.size() && i < kListedKeys; ++i) {
            text += (i == 0 ? "" : ", ") + items[i];
        }
        if (items.size() > kListedKeys) {
            text += ", " + std::to_string(items.size() - kListedKeys) + " more";
        }
        return text + ")";
    };
    std::string report;
    for (const auto &[where, lists] : by_partition) {
        report += "partition " + std::to_string(where.first) + ", resource " +
                  std::to_string(state_.resources[where.second].config.res_id) + ": ";
        if (!lists.held.empty()) {
            report += listed("holds", lists.held);
        }
        if (!lists.awaited.empty()) {
            report += (lists.held.empty() ? "" : ", ") + listed("awaits", lists.awaited);
        }
        report += "\n";
    }
    return report;
}

// Keys, journal, statistics and counters start afresh, while the seed, the faults and the delays
// stay. Since request numbers restart too, repeating the same requests repeats the same draws.
void Service::reset()
{
    for (Resource &r : state_.resources) {
        // This also drops waits and brings lowest_free back to 0, without telling any partition.
        r = make_resource(r.config);
    }
    for (ActiveFault &f : state_.faults) {
        f.seen = 0;
        f.applied = 0;
    }
    state_.requests_drawn = 0;
    state_.notifications_sent = 0;
    state_.stats = {};
    journal_.clear();
    epoch_ = std::chrono::steady_clock::now();
}

// ---- Replaying a trace ------------------------------------------------------

// The next recorded reply of the request's kind, in the trace's order; a
// request of a kind the trace holds no more replies for is refused with
// the configured status.
std::vector<uint8_t> Service::play(const Request &req, std::string &note)
{
    const bool alloc = req.kind == Kind::alloc_request || req.kind == Kind::suggested_request;
    // Alloc and free replies are kept as separate sequences, each with its own position. Requests
    // are matched by kind alone, not by resource or keys, and a suggested request counts as an
    // alloc.
    if (alloc || req.kind == Kind::free_request) {
        const auto kind = static_cast<size_t>(alloc ? ReplayKind::alloc : ReplayKind::free);
        const std::vector<Recorded> &replies = replay_->replies(static_cast<ReplayKind>(kind));
        if (replay_next_[kind] < replies.size()) {
            const size_t number = replay_next_[kind]++;
            const Recorded &r = replies[number];
            note = std::string("recorded ") + (alloc ? "alloc" : "free") + " reply " +
                   std::to_string(number + 1) + " of " + std::to_string(replies.size()) +
                   ", trace lines " + std::to_string(r.first_line) + "-" +
                   std::to_string(r.last_line) + " (" + r.reader + ")";
            return r.bytes;
        }
    }
    char status[16];
    static_cast<void>(std::snprintf(status, sizeof status, "0x%08x", replay_status_));
    note = std::string("no recorded reply: answered with status ") + status;
    return refusal(req, replay_status_);
}

void Service::note_replayed(uint64_t sequence, std::string note)
{
    replayed_[sequence] = std::move(note);
    // As many as the journal keeps entries, at most.
    while (replayed_.size() > journal_.size()) {
        replayed_.erase(replayed_.begin());
    }
}

// Returns an empty string when the entry has no note, be it an ordinary reply or one whose note
// has been dropped.
std::string Service::replayed(uint64_t sequence) const
{
    const auto it = replayed_.find(sequence);
    return it != replayed_.end() ? it->second : std::string();
}

}  // namespace res_mgr::sim
