#include "request.h"

#include "res_mgr_platform.h"
#include "res_mgr_sim.h"
#include "wire.h"

namespace res_mgr::sim {

namespace {

namespace head = wire::head;

// 0x4c05: which list request the length and counts describe.
Request parse_list(const uint8_t *bytes, uint32_t len)
{
    Request req;
    if (len < head::kSize || !wire::header_ok(bytes) || !wire::list_op_ok(bytes)) {
        return req;
    }
    const uint32_t num_res = wire::load_be32(bytes + head::kNumResAt);
    const uint32_t key_siz = wire::load_be32(bytes + head::kKeySizAt);
    const uint32_t val_siz = wire::load_be32(bytes + head::kValSizAt);
    if (num_res > kMaxEntries) {
        return req;
    }
    // Every size is compared with what remains, in 64 bits: nothing wraps.
    const uint64_t remaining = len - head::kSize;
    const uint64_t key_bytes = uint64_t{num_res} * key_siz;
    if (key_bytes > remaining) {
        return req;
    }
    const uint64_t after_keys = remaining - key_bytes;
    const uint64_t status_block = wire::status_block::kFixedSize + wire::flag_bytes(num_res);
    const uint64_t value_bytes = uint64_t{num_res} * val_siz;
    if (after_keys == 0) {
        req.kind = val_siz == 0 ? Kind::free : Kind::alloc;
    } else {
        if (after_keys != status_block + value_bytes) {
            return req;
        }
        req.kind = Kind::alloc_suggested;
        // Inside the request: the length check above covers it.
        req.values = bytes + head::kSize + static_cast<size_t>(key_bytes + status_block);
    }
    // The reply repeats the keys and adds the status block and, for an
    // allocation, the values: it must fit a message too.
    if (head::kSize + key_bytes + status_block + (req.kind == Kind::free ? 0 : value_bytes) >
        RES_MGR_SIM_MAX_MESSAGE) {
        req.kind = Kind::malformed;
        req.values = nullptr;
        return req;
    }
    req.ids_known = true;
    req.res_id = wire::load_be32(bytes + head::kResIdAt);
    req.zel_id = wire::load_be16(bytes + head::kZelIdAt);
    req.format = wire::load_be32(bytes + head::kFormatAt);
    req.num_res = num_res;
    req.key_siz = key_siz;
    req.val_siz = val_siz;
    req.keys = bytes + head::kSize;
    return req;
}

Request parse_free_all(const uint8_t *bytes, uint32_t len)
{
    namespace hix = wire::hix_msg;
    Request req;
    if (len != hix::kSize || !wire::magic_at(bytes + hix::kMagicAt) ||
        wire::load_be32(bytes + hix::kTypeAt) != wire::kHixType) {
        return req;
    }
    req.kind = Kind::free_all;
    req.ids_known = true;
    req.res_id = wire::load_be32(bytes + hix::kResIdAt);
    req.zel_id = wire::load_be16(bytes + hix::kZelIdAt);
    return req;
}

Request parse_current_state(const uint8_t *bytes, uint32_t len)
{
    namespace state = wire::state_request;
    Request req;
    if (len != state::kSize) {
        return req;
    }
    req.kind = Kind::current_state;
    req.ids_known = true;
    req.zel_id = wire::load_be16(bytes + state::kZelIdAt);
    req.res_id = wire::load_be32(bytes + state::kResIdAt);
    req.query_type = wire::load_be32(bytes + state::kQueryTypeAt);
    return req;
}

// The query is a head alone; its counts say nothing and are not looked at.
Request parse_contention(const uint8_t *bytes, uint32_t len)
{
    Request req;
    if (len != head::kSize || !wire::header_ok(bytes) || !wire::list_op_ok(bytes)) {
        return req;
    }
    req.kind = Kind::contention;
    req.ids_known = true;
    req.res_id = wire::load_be32(bytes + head::kResIdAt);
    req.zel_id = wire::load_be16(bytes + head::kZelIdAt);
    req.format = wire::load_be32(bytes + head::kFormatAt);
    return req;
}

}  // namespace

Request parse_request(uint32_t opcode, const uint8_t *bytes, uint32_t len)
{
    Request req;
    switch (opcode) {
        case QOB_OPCODE_RES_MGR_LIST:
            req = parse_list(bytes, len);
            break;
        case RES_MGR_SIM_OPCODE_FREE_ALL:
            req = parse_free_all(bytes, len);
            break;
        case RES_MGR_SIM_OPCODE_CURRENT_STATE:
            req = parse_current_state(bytes, len);
            break;
        case QOB_OPCODE_RES_MGR_CONTENTION:
            req = parse_contention(bytes, len);
            break;
        default:
            break;
    }
    req.opcode = opcode;
    return req;
}

}  // namespace res_mgr::sim
