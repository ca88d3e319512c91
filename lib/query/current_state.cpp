// Current state of a resource: a 10-byte request, and a reply whose bit
// set becomes a count and, if wanted, the numbers the set bits stand for.
#include <cstdlib>
#include <cstring>

#include "head.h"
#include "res_mgr_platform.h"
#include "trace.h"
#include "view.h"
#include "wire.h"

using namespace res_mgr;

namespace {

static_assert(sizeof(res_mgr_current_state_t) == 18);

constexpr uint32_t kValueSize = sizeof(uint32_t);

bool query_type_known(uint32_t query_type)
{
    return query_type - 1u <= 1u;  // 1 or 2
}

// Fills `count` values from the bit set's enumeration: never more, and
// zeros for any the enumeration fails to yield.
void fill_values(uint8_t *values, uint32_t count, const bits_t *bits, uint32_t base)
{
    uint32_t filled = 0;
    for (uint32_t index = bits_first(bits); index != BITS_NONE && filled < count;
         index = bits_next(bits, index)) {
        wire::store_host32(values + size_t{filled} * kValueSize, base + index);
        ++filled;
    }
    std::memset(values + size_t{filled} * kValueSize, 0, size_t{count - filled} * kValueSize);
}

template <bool kTraced>
quorin_t build_state_request(resource_id_t res_id, uint32_t query_type, uint8_t **msg,
                             uint32_t *msg_len)
{
    using namespace wire::state_request;
    static constexpr const char *kName = "res_mgr_get_current_state_build_qob";
    if constexpr (kTraced) {
        RES_MGR_ENTER(kName);
    }
    // An unknown type is reported, but the request is built all the same.
    quorin_t result = query_type_known(query_type) ? RES_MGR_OK : RES_MGR_ERR_BAD_ARGUMENT;
    auto *buf = static_cast<uint8_t *>(std::malloc(kSize));
    if (buf == nullptr) {
        result = RES_MGR_ERR_NO_MEMORY;
    } else {
        // Every byte is stored below, so the buffer needs no clearing first.
        *msg = buf;
        *msg_len = kSize;
        wire::store_be16(buf + kZelIdAt, own_zel_id());
        wire::store_be32(buf + kQueryTypeAt, query_type);
        wire::store_be32(buf + kResIdAt, res_id);
    }
    if constexpr (kTraced) {
        RES_MGR_LEAVE(kName);
    }
    return result;
}

// The reply's record, once its status is 0 and its bit set lies within it.
quorin_t read_state(const view::StateReply &reply, uint32_t want_values,
                    res_mgr_current_state_t **state)
{
    const auto bit_set = reply.bit_set();
    if (!bit_set) {
        return RES_MGR_ERR_MALFORMED;
    }
    const bits_t *bits = bit_set->bits();
    const uint32_t count = bits_count(bits);
    const uint64_t size =
        sizeof(res_mgr_current_state_t) + (want_values != 0 ? uint64_t{count} * kValueSize : 0);
    auto *record = size <= UINT32_MAX
                       ? static_cast<uint8_t *>(std::malloc(static_cast<size_t>(size)))
                       : nullptr;
    *state = reinterpret_cast<res_mgr_current_state_t *>(record);
    if (record == nullptr) {
        return RES_MGR_ERR_NO_MEMORY;
    }
    res_mgr_current_state_t fields{};
    fields.res_id = reply.res_id();
    fields.zel_id = reply.zel_id();
    fields.count = count;
    std::memcpy(record, &fields, sizeof fields);
    if (want_values != 0) {
        fill_values(record + sizeof fields, count, bits, reply.base());
    }
    return RES_MGR_OK;
}

template <bool kTraced>
quorin_t parse_state_reply(const uint8_t *qob_payload_cursor, uint32_t len, uint32_t want_values,
                           res_mgr_current_state_t **state)
{
    static constexpr const char *kName = "res_mgr_get_current_state_parse_reply";
    if constexpr (kTraced) {
        RES_MGR_ENTER(kName);
    }
    quorin_t result = RES_MGR_ERR_MALFORMED;
    if (const auto reply = view::StateReply::within(qob_payload_cursor, len)) {
        result = reply->status();
        if (result == RES_MGR_OK) {
            result = read_state(*reply, want_values, state);
        }
    }
    if constexpr (kTraced) {
        RES_MGR_LEAVE(kName);
    }
    return result;
}

}  // namespace

extern "C" quorin_t res_mgr_get_current_state_build_qob(resource_id_t res_id, uint32_t query_type,
                                                        uint8_t **msg, uint32_t *msg_len)
{
    return trace::run<build_state_request<false>, build_state_request<true>>(res_id, query_type,
                                                                             msg, msg_len);
}

extern "C" quorin_t res_mgr_get_current_state_parse_reply(const uint8_t *qob_payload_cursor,
                                                          uint32_t len, uint32_t want_values,
                                                          res_mgr_current_state_t **state)
{
    return trace::run<parse_state_reply<false>, parse_state_reply<true>>(qob_payload_cursor, len,
                                                                         want_values, state);
}
