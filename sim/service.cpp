#include "service.h"

#include <algorithm>
#include <cstring>
#include <map>

#include "res_mgr_platform.h"
#include "wire.h"

namespace res_mgr::sim {

namespace {

namespace head = wire::head;
namespace block = wire::status_block;

constexpr uint32_t kValueSize = 4;
constexpr uint32_t kFreeAllReplySize = 8;
constexpr uint32_t kBitsCapacitySize = 4;

quorin_t status_of(uint8_t flag)
{
    return RES_MGR_SIM_STATUS_BASE | flag;
}

// The head of a reply: the request's identity and format, the given
// counts, and the overall status in resv.
void put_head(uint8_t *p, resource_id_t res_id, zel_id_t zel_id, uint32_t format, quorin_t status,
              uint32_t num_res, uint32_t key_siz, uint32_t val_siz)
{
    wire::store_magic(p + head::kMagicAt);
    p[head::kVersionAt] = wire::kVersion;
    wire::store_be32(p + head::kResvAt, status);
    wire::store_be32(p + head::kFormatAt, format);
    wire::store_magic(p + head::kOpMagicAt);
    wire::store_be32(p + head::kTypeAt, wire::kHixType);
    wire::store_be32(p + head::kResIdAt, res_id);
    wire::store_be16(p + head::kZelIdAt, zel_id);
    wire::store_be32(p + head::kNumResAt, num_res);
    wire::store_be32(p + head::kKeySizAt, key_siz);
    wire::store_be32(p + head::kValSizAt, val_siz);
}

// A reply to a list request: head, the request's keys, the status block
// with one flag per key, and, when `values` is given, 4-byte values.
std::vector<uint8_t> list_reply(const Request &req, const std::vector<uint8_t> &flags,
                                const std::vector<uint32_t> *values)
{
    const uint32_t num_res = req.num_res;
    // Bounded by the request: num_res <= kMaxEntries, keys inside its bytes.
    const size_t key_bytes = size_t{num_res} * req.key_siz;
    const size_t status_block = block::kFixedSize + static_cast<size_t>(wire::flag_bytes(num_res));
    const size_t value_bytes = values != nullptr ? size_t{num_res} * kValueSize : 0;
    std::vector<uint8_t> out(head::kSize + key_bytes + status_block + value_bytes, 0);

    uint8_t first_flag = 0;
    uint32_t successful = 0;
    for (uint8_t flag : flags) {
        if (flag == 0) {
            ++successful;
        } else if (first_flag == 0) {
            first_flag = flag;
        }
    }
    const quorin_t status = first_flag == 0 ? RES_MGR_OK : status_of(first_flag);
    put_head(out.data(), req.res_id, req.zel_id, req.format, status, num_res, req.key_siz,
             values != nullptr ? kValueSize : 0);
    if (key_bytes != 0) {
        std::memcpy(out.data() + head::kSize, req.keys, key_bytes);
    }
    uint8_t *sb = out.data() + head::kSize + key_bytes;
    wire::store_magic(sb + block::kMagicAt);
    wire::store_be32(sb + block::kStatusAt, status);
    wire::store_be32(sb + block::kNumSuccessfulAt, successful);
    std::copy(flags.begin(), flags.end(), sb + block::kFlagsAt);
    if (values != nullptr) {
        uint8_t *v = sb + status_block;
        for (size_t i = 0; i < values->size(); ++i) {
            wire::store_be32(v + i * kValueSize, (*values)[i]);
        }
    }
    return out;
}

bool alloc_request(const Request &req)
{
    return req.kind == Kind::alloc || req.kind == Kind::alloc_suggested;
}

// Key number of a key: its bytes read big-endian; none when it is not below num_keys.
bool key_number(const uint8_t *key, uint32_t key_siz, uint32_t num_keys, uint32_t *number)
{
    uint32_t n = 0;
    for (uint32_t i = 0; i < key_siz; ++i) {
        if (key_siz - i > 4 && key[i] != 0) {
            return false;
        }
        n = (n << 8) | key[i];
    }
    *number = n;
    return n < num_keys;
}

std::vector<uint8_t> contention_reply(resource_id_t res_id, zel_id_t zel_id, uint32_t format,
                                      quorin_t status, uint32_t num_keys, uint32_t num_nodes)
{
    const size_t table = size_t{num_keys} * FLAG_TABLE_ENTRY_SIZE(num_nodes);
    std::vector<uint8_t> out(wire::node_bmp_reply::kBitmapsAt + table, 0);
    put_head(out.data(), res_id, zel_id, format, status, 0, 0, 0);
    wire::store_be32(out.data() + wire::node_bmp_reply::kNumKeysAt, num_keys);
    wire::store_be32(out.data() + wire::node_bmp_reply::kNumNodesAt, num_nodes);
    return out;
}

// A current-state reply with a bit set of `capacity` bits, all clear.
std::vector<uint8_t> state_reply(zel_id_t zel_id, resource_id_t res_id, uint32_t query_type,
                                 uint32_t base, quorin_t status, uint32_t capacity)
{
    namespace state = wire::state_reply;
    std::vector<uint8_t> out(state::kBitSetAt + BITS_STORAGE_SIZE(capacity), 0);
    wire::store_be16(out.data() + state::kZelIdAt, zel_id);
    wire::store_be32(out.data() + state::kResIdAt, res_id);
    wire::store_be32(out.data() + wire::state_request::kQueryTypeAt, query_type);
    wire::store_be32(out.data() + state::kBaseAt, base);
    wire::store_be32(out.data() + state::kStatusAt, status);
    wire::store_be32(out.data() + state::kBitSetAt, capacity);
    return out;
}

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
    const size_t key_bytes = size_t{req.num_res} * req.key_siz;
    wire::store_be32(reply.data() + head::kResvAt, status);
    wire::store_be32(reply.data() + head::kSize + key_bytes + block::kStatusAt, status);
}

// The answer of a service that refuses a request with `status`, changing nothing.
std::vector<uint8_t> refusal(const Request &req, quorin_t status)
{
    switch (req.kind) {
        case Kind::alloc:
        case Kind::alloc_suggested:
        case Kind::free: {
            const std::vector<uint8_t> flags(req.num_res, RES_MGR_SIM_FLAG_REFUSED);
            const std::vector<uint32_t> values(req.num_res, 0);
            std::vector<uint8_t> reply =
                list_reply(req, flags, alloc_request(req) ? &values : nullptr);
            override_status(reply, req, status);
            return reply;
        }
        case Kind::free_all:
            return free_all_reply(status, 0);
        case Kind::current_state:
            return state_reply(req.zel_id, req.res_id, req.query_type, 0, status, 0);
        case Kind::contention:
            return contention_reply(req.res_id, req.zel_id, req.format, status, 0, 0);
        case Kind::malformed:
            break;
    }
    return {};
}

void erase_value(std::vector<zel_id_t> &list, zel_id_t zel_id)
{
    list.erase(std::remove(list.begin(), list.end(), zel_id), list.end());
}

bool contains(const std::vector<zel_id_t> &list, zel_id_t zel_id)
{
    return std::find(list.begin(), list.end(), zel_id) != list.end();
}

}  // namespace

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

std::string check_fault(const res_mgr_sim_fault_t &fault)
{
    if (fault.kind < RES_MGR_SIM_FAULT_TRANSPORT || fault.kind > RES_MGR_SIM_FAULT_STATUS) {
        return "unknown fault kind";
    }
    if (fault.kind == RES_MGR_SIM_FAULT_TRANSPORT && fault.arg == 0) {
        return "a transport fault needs a non-zero status";
    }
    return "";
}

std::string check_config(const Config &config)
{
    if (config.num_nodes == 0 || config.num_nodes > kMaxNodes) {
        return "nodes must be 1 to 64";
    }
    for (size_t i = 0; i < config.resources.size(); ++i) {
        const res_mgr_sim_resource_t &r = config.resources[i];
        if (r.key_siz == 0 || r.key_siz > kMaxKeySize) {
            return "resource " + std::to_string(r.res_id) + ": key size must be 1 to 64";
        }
        if (r.num_keys == 0 || r.num_keys > kMaxKeys) {
            return "resource " + std::to_string(r.res_id) + ": keys must be 1 to 65536";
        }
        if (r.pool_size == 0 || r.pool_size > kMaxPool ||
            uint64_t{r.pool_first} + r.pool_size - 1 > UINT32_MAX) {
            return "resource " + std::to_string(r.res_id) +
                   ": pool must hold 1 to 1048576 values within 32 bits";
        }
        for (size_t j = 0; j < i; ++j) {
            if (config.resources[j].res_id == r.res_id) {
                return "resource " + std::to_string(r.res_id) + " defined twice";
            }
        }
    }
    for (size_t i = 0; i < config.partitions.size(); ++i) {
        const res_mgr_sim_partition_t &p = config.partitions[i];
        if (p.node >= config.num_nodes) {
            return "partition " + std::to_string(p.zel_id) + ": node must be below " +
                   std::to_string(config.num_nodes);
        }
        for (size_t j = 0; j < i; ++j) {
            if (config.partitions[j].zel_id == p.zel_id) {
                return "partition " + std::to_string(p.zel_id) + " placed twice";
            }
        }
    }
    for (const res_mgr_sim_fault_t &f : config.faults) {
        std::string problem = check_fault(f);
        if (!problem.empty()) {
            return problem;
        }
    }
    return "";
}

Service::Service(const Config &config)
    : num_nodes_(config.num_nodes), partitions_(config.partitions)
{
    for (const res_mgr_sim_resource_t &r : config.resources) {
        resources_.push_back(
            {r, std::vector<KeyState>(r.num_keys), std::vector<bool>(r.pool_size, false), 0});
    }
    for (const res_mgr_sim_fault_t &f : config.faults) {
        add_fault(f);
    }
}

void Service::add_fault(const res_mgr_sim_fault_t &fault)
{
    faults_.push_back({fault, 0, 0});
}

void Service::clear_faults()
{
    faults_.clear();
}

Service::Resource *Service::find(resource_id_t res_id)
{
    for (Resource &r : resources_) {
        if (r.config.res_id == res_id) {
            return &r;
        }
    }
    return nullptr;
}

uint32_t Service::node_of(zel_id_t zel_id) const
{
    for (const res_mgr_sim_partition_t &p : partitions_) {
        if (p.zel_id == zel_id) {
            return p.node;
        }
    }
    return uint32_t{zel_id} % num_nodes_;
}

const res_mgr_sim_fault_t *Service::fault_for(const Request &req)
{
    for (ActiveFault &f : faults_) {
        const bool opcode_matches = f.fault.opcode == 0 || f.fault.opcode == req.opcode;
        const bool resource_matches =
            f.fault.match_resource == 0 || (req.ids_known && req.res_id == f.fault.res_id);
        if (!opcode_matches || !resource_matches) {
            continue;
        }
        ++f.seen;
        if (f.seen > f.fault.skip && (f.fault.count == 0 || f.applied < f.fault.count)) {
            ++f.applied;
            return &f.fault;
        }
    }
    return nullptr;
}

quorin_t Service::handle(uint32_t opcode, const uint8_t *bytes, uint32_t len, uint32_t ctxt,
                         std::vector<Delivery> &out)
{
    ++stats_.requests;
    const Request req = parse_request(opcode, bytes, len);
    const auto to = req.ids_known ? req.zel_id : static_cast<zel_id_t>(ctxt & 0xffffu);
    const res_mgr_sim_fault_t *fault = fault_for(req);
    if (fault != nullptr) {
        ++stats_.faults;
        if (fault->kind == RES_MGR_SIM_FAULT_TRANSPORT) {
            return fault->arg;  // lost on the way: the service never sees it
        }
    }

    std::vector<Event> events;
    Delivery reply{to, true, opcode, 0, {}};
    if (req.kind == Kind::malformed) {
        ++stats_.malformed;
        reply.bytes = malformed_reply(opcode, bytes, len, to);
    } else if (fault != nullptr && fault->kind == RES_MGR_SIM_FAULT_STATUS) {
        reply.bytes = refusal(req, fault->arg);
    } else {
        reply.bytes = apply(req, events);
    }

    const int kind = fault != nullptr ? static_cast<int>(fault->kind) : 0;
    if (kind == RES_MGR_SIM_FAULT_DELAY) {
        reply.delay_ms = fault->arg;
    } else if (kind == RES_MGR_SIM_FAULT_TRUNCATE) {
        reply.bytes.resize(std::min<size_t>(reply.bytes.size(), fault->arg));
    } else if (kind == RES_MGR_SIM_FAULT_CORRUPT && fault->arg < reply.bytes.size()) {
        reply.bytes[fault->arg] ^= static_cast<uint8_t>(fault->mask != 0 ? fault->mask : 0xffu);
    }
    if (kind != RES_MGR_SIM_FAULT_DROP) {
        if (kind == RES_MGR_SIM_FAULT_DUPLICATE) {
            out.push_back(reply);
            ++stats_.replies;
        }
        out.push_back(std::move(reply));
        ++stats_.replies;
    }
    notify(req, events, out);
    return 0;
}

std::vector<uint8_t> Service::apply(const Request &req, std::vector<Event> &events)
{
    switch (req.kind) {
        case Kind::alloc:
        case Kind::alloc_suggested:
            return allocate(req, events);
        case Kind::free:
            return release(req, events);
        case Kind::free_all:
            return release_all(req, events);
        case Kind::current_state:
            return current_state(req);
        case Kind::contention:
            return contention(req);
        case Kind::malformed:
            break;
    }
    return {};
}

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
        const uint8_t *suggested =
            req.kind == Kind::alloc_suggested ? req.values + size_t{i} * kValueSize : nullptr;
        flags[i] = take(*r, key, req.zel_id, suggested, &values[i], events);
    }
    std::vector<uint8_t> reply = list_reply(req, flags, &values);
    if (refused != 0) {
        override_status(reply, req, status_of(refused));  // even when no key was named
    }
    return reply;
}

uint8_t Service::take(Resource &r, uint32_t key, zel_id_t zel_id, const uint8_t *suggested,
                      uint32_t *value, std::vector<Event> &events)
{
    KeyState &k = r.keys[key];
    if (k.held && k.holder == zel_id) {
        *value = k.value;  // asked again: the same value
        return 0;
    }
    if (k.held) {
        if (!contains(k.waiters, zel_id)) {
            k.waiters.push_back(zel_id);
            events.push_back({k.holder, RES_MGR_SIM_EVENT_WANTED, zel_id, key});
        }
        return RES_MGR_SIM_FLAG_KEY_HELD;
    }
    const uint32_t first = r.config.pool_first;
    uint32_t index = r.config.pool_size;
    if (suggested != nullptr) {
        const uint32_t wanted = wire::load_be32(suggested);
        if (wanted >= first && wanted - first < r.config.pool_size && !r.in_use[wanted - first]) {
            index = wanted - first;
        }
    }
    if (index == r.config.pool_size) {
        while (r.lowest_free < r.config.pool_size && r.in_use[r.lowest_free]) {
            ++r.lowest_free;
        }
        index = r.lowest_free;
    }
    if (index == r.config.pool_size) {
        return RES_MGR_SIM_FLAG_POOL_EXHAUSTED;
    }
    r.in_use[index] = true;
    k.held = true;
    k.holder = zel_id;
    k.value = first + index;
    *value = k.value;
    erase_value(k.waiters, zel_id);
    for (zel_id_t waiting : k.waiters) {
        events.push_back({waiting, RES_MGR_SIM_EVENT_TAKEN, zel_id, key});
    }
    return 0;
}

void Service::give_back(Resource &r, uint32_t key, zel_id_t zel_id, std::vector<Event> &events)
{
    KeyState &k = r.keys[key];
    const uint32_t index = k.value - r.config.pool_first;
    r.in_use[index] = false;
    r.lowest_free = std::min(r.lowest_free, index);
    k.held = false;
    for (zel_id_t waiting : k.waiters) {
        events.push_back({waiting, RES_MGR_SIM_EVENT_RELEASED, zel_id, key});
    }
}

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
            flags[i] = RES_MGR_SIM_FLAG_NOT_HELD;
            stop_waiting(*r, key, req.zel_id, events);
        }
    }
    std::vector<uint8_t> reply = list_reply(req, flags, nullptr);
    if (refused != 0) {
        override_status(reply, req, status_of(refused));
    }
    return reply;
}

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
    if (req.query_type != 1 && req.query_type != 2) {
        return state_reply(req.zel_id, req.res_id, req.query_type, 0,
                           RES_MGR_SIM_STATUS_BAD_QUERY_TYPE, 0);
    }
    const uint32_t first = r->config.pool_first;
    std::vector<uint8_t> reply =
        state_reply(req.zel_id, req.res_id, req.query_type, first, RES_MGR_OK, r->config.pool_size);
    uint8_t *bits = reply.data() + wire::state_reply::kBitSetAt + kBitsCapacitySize;
    for (const KeyState &k : r->keys) {
        if (k.held && (req.query_type == 1 || k.holder == req.zel_id)) {
            const uint32_t index = k.value - first;
            bits[index / 8] |= static_cast<uint8_t>(0x80u >> (index % 8));
        }
    }
    return reply;
}

std::vector<uint8_t> Service::contention(const Request &req)
{
    Resource *r = find(req.res_id);
    if (r == nullptr) {
        return contention_reply(req.res_id, req.zel_id, req.format,
                                RES_MGR_SIM_STATUS_UNKNOWN_RESOURCE, 0, 0);
    }
    std::vector<uint8_t> reply = contention_reply(req.res_id, req.zel_id, req.format, RES_MGR_OK,
                                                  r->config.num_keys, num_nodes_);
    const uint32_t entry = FLAG_TABLE_ENTRY_SIZE(num_nodes_);
    uint8_t *table = reply.data() + wire::node_bmp_reply::kBitmapsAt;
    const auto flag_node = [&](uint32_t key, zel_id_t zel_id) {
        const uint32_t node = node_of(zel_id);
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

void Service::notify(const Request &req, std::vector<Event> &events, std::vector<Delivery> &out)
{
    // One notification per partition told, in the order of their ids.
    std::map<zel_id_t, std::vector<const Event *>> by_partition;
    for (const Event &e : events) {
        if (e.to != req.zel_id) {
            by_partition[e.to].push_back(&e);
        }
    }
    for (const auto &[zel_id, told] : by_partition) {
        std::vector<uint8_t> n(RES_MGR_NOTIF_SIZE, 0);
        const auto shown =
            static_cast<uint32_t>(std::min<size_t>(told.size(), RES_MGR_SIM_NOTIF_MAX_EVENTS));
        wire::store_magic(n.data() + RES_MGR_SIM_NOTIF_MAGIC);
        wire::store_be32(n.data() + RES_MGR_SIM_NOTIF_RES_ID, req.res_id);
        wire::store_be16(n.data() + RES_MGR_SIM_NOTIF_ZEL_ID, zel_id);
        wire::store_be16(n.data() + RES_MGR_SIM_NOTIF_CAUSE, req.zel_id);
        wire::store_be32(n.data() + RES_MGR_SIM_NOTIF_SEQUENCE, ++notifications_sent_);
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
        out.push_back({zel_id, false, RES_MGR_SIM_OPCODE_NOTIFY, 0, std::move(n)});
        ++stats_.notifications;
    }
}

}  // namespace res_mgr::sim
