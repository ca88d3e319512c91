// Current state of a resource: a 10-byte request, and a reply whose bit
// set becomes a count and, if wanted, the numbers the set bits stand for.
#include <cstdlib>
#include <cstring>

#include "head.h"
#include "res_mgr_platform.h"
#include "trace.h"
#include "wire.h"

using namespace res_mgr;

namespace {

static_assert(sizeof(res_mgr_current_state_t) == 18);

constexpr uint32_t kValueSize = sizeof(uint32_t);
constexpr uint32_t kBitsCapacitySize = 4;

bool query_type_known(uint32_t query_type)
{
    return query_type - 1u <= 1u;  // 1 or 2
}

// Whether the reply holds the whole bit set, in the layout of the bit-set
// service (its capacity, then one bit per position).
bool holds_bit_set(const wire::Received &msg)
{
    using wire::state_reply::kBits;
    if (!msg.holds(kBits + kBitsCapacitySize)) {
        return false;
    }
    const uint64_t capacity = msg.be32(kBits);
    return msg.holds(kBits + kBitsCapacitySize + (capacity + 7) / 8);
}

// Fills `count` values from the bit set's enumeration: never more, and
// zeros for any the enumeration fails to yield.
void fill_values(uint8_t *values, uint32_t count, const bits_t *bits, uint32_t base)
{
    uint32_t filled = 0;
    for (uint32_t index = bits_first(bits); index != BITS_NONE && filled < count;
         index = bits_next(bits, index)) {
        wire::store_host32(values + wire::to_size(wire::product(filled, kValueSize)), base + index);
        ++filled;
    }
    std::memset(values + wire::to_size(wire::product(filled, kValueSize)), 0,
                wire::to_size(wire::product(count - filled, kValueSize)));
}

}  // namespace

extern "C" quorin_t res_mgr_get_current_state_build_qob(resource_id_t res_id, uint32_t query_type,
                                                        uint8_t **msg, uint32_t *msg_len)
{
    using namespace wire::state_request;
    static constexpr const char *kName = "res_mgr_get_current_state_build_qob";
    RES_MGR_ENTER(kName);
    // An unknown type is reported, but the request is built all the same.
    const quorin_t result = query_type_known(query_type) ? RES_MGR_OK : RES_MGR_ERR_BAD_ARGUMENT;
    auto *buf = static_cast<uint8_t *>(std::malloc(kSize));
    if (buf == nullptr) {
        RES_MGR_LEAVE(kName);
        return RES_MGR_ERR_NO_MEMORY;
    }
    // Every byte is stored below, so the buffer needs no clearing first.
    *msg = buf;
    *msg_len = kSize;
    wire::store_be16(buf + kZelId, own_zel_id());
    wire::store_be32(buf + kQueryType, query_type);
    wire::store_be32(buf + kResId, res_id);
    RES_MGR_LEAVE(kName);
    return result;
}

extern "C" quorin_t res_mgr_get_current_state_parse_reply(const uint8_t *qob_payload_cursor,
                                                          uint32_t len, uint32_t want_values,
                                                          res_mgr_current_state_t **state)
{
    using namespace wire::state_reply;
    static constexpr const char *kName = "res_mgr_get_current_state_parse_reply";
    RES_MGR_ENTER(kName);
    const wire::Received msg(qob_payload_cursor, len);
    if (!msg.holds(kStatusEnd)) {
        RES_MGR_LEAVE(kName);
        return RES_MGR_ERR_MALFORMED;
    }
    const quorin_t status = msg.be32(kStatus);
    if (status != RES_MGR_OK) {
        RES_MGR_LEAVE(kName);
        return status;
    }
    if (len != 0 && !holds_bit_set(msg)) {
        RES_MGR_LEAVE(kName);
        return RES_MGR_ERR_MALFORMED;
    }
    const auto *bits = reinterpret_cast<const bits_t *>(msg.at(kBits));
    const uint32_t count = bits_count(bits);
    const uint64_t size =
        sizeof(res_mgr_current_state_t) + (want_values != 0 ? wire::product(count, kValueSize) : 0);
    auto *record =
        size <= wire::kMax32 ? static_cast<uint8_t *>(std::malloc(wire::to_size(size))) : nullptr;
    *state = reinterpret_cast<res_mgr_current_state_t *>(record);
    if (record == nullptr) {
        RES_MGR_LEAVE(kName);
        return RES_MGR_ERR_NO_MEMORY;
    }
    res_mgr_current_state_t fields{};
    fields.res_id = msg.be32(kResId);
    fields.zel_id = msg.be16(kZelId);
    fields.count = count;
    std::memcpy(record, &fields, sizeof fields);
    if (want_values != 0) {
        fill_values(record + sizeof fields, count, bits, msg.be32(kBase));
    }
    RES_MGR_LEAVE(kName);
    return RES_MGR_OK;
}
