// Free-all: the hix_id of one resource standing alone, and its reply.
#include <cstdlib>
#include <cstring>

#include "head.h"
#include "trace.h"
#include "wire.h"

using namespace res_mgr;

namespace {
constexpr uint32_t kReplyStatusSize = 4;
}  // namespace

// The block comes from malloc and passes to the caller, who releases it with free. Both outputs
// are written before the allocation is checked, so on RES_MGR_ERR_NO_MEMORY *msg is null while
// *msg_len still holds the full size: go by the return code, not the length.
extern "C" quorin_t res_mgr_free_all_resources_build_qob(resource_id_t res_id, uint8_t **msg,
                                                         uint32_t *msg_len)
{
    static constexpr const char *kName = "res_mgr_free_all_resources_build_qob";
    RES_MGR_ENTER(kName);
    auto *buf = static_cast<uint8_t *>(std::malloc(wire::hix_msg::kSize));
    *msg_len = wire::hix_msg::kSize;
    *msg = buf;
    if (buf == nullptr) {
        RES_MGR_LEAVE(kName);
        return RES_MGR_ERR_NO_MEMORY;
    }
    std::memcpy(buf + wire::hix_msg::kMagic, wire::kMagic, wire::kMagicSize);
    wire::store_be16(buf + wire::hix_msg::kZelId, own_zel_id());
    wire::store_be32(buf + wire::hix_msg::kResId, res_id);
    wire::store_be32(buf + wire::hix_msg::kType, wire::kHixType);
    RES_MGR_LEAVE(kName);
    return RES_MGR_OK;
}

extern "C" quorin_t res_mgr_free_all_resources_parse_reply(const uint8_t *qob_payload_cursor,
                                                           uint32_t len)
{
    RES_MGR_ENTER("res_mgr_free_all_resources_parse_reply");
    const wire::Received reply(qob_payload_cursor, len);
    // Four bytes must be there before be32(0) reads them. They are the result itself, big-endian:
    // 00 00 00 05 returns 5. A shorter reply yields the library's own malformed code through the
    // same return value.
    if (!reply.holds(kReplyStatusSize)) {
        return RES_MGR_ERR_MALFORMED;
    }
    return reply.be32(0);
}
