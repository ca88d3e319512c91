// Free-all: the hix_id of one resource standing alone, and its reply.
#include <cstdlib>
#include <cstring>

#include "head.h"
#include "trace.h"
#include "view.h"
#include "wire.h"

using namespace res_mgr;

namespace {

// The 18-byte message comes from malloc and passes to the caller, who must free it. When the
// allocation fails, *msg is null while *msg_len still reads 18, so the return value decides
// whether there is a message.
template <bool kTraced>
quorin_t build_free_all(resource_id_t res_id, uint8_t **msg, uint32_t *msg_len)
{
    static constexpr const char *kName = "res_mgr_free_all_resources_build_qob";
    if constexpr (kTraced) {
        RES_MGR_ENTER(kName);
    }
    auto *buf = static_cast<uint8_t *>(std::malloc(wire::hix_msg::kSize));
    *msg_len = wire::hix_msg::kSize;
    *msg = buf;
    if (buf != nullptr) {
        // These four stores cover all 18 bytes: magic in 0 to 7, type in 8 to 11, resource id in
        // 12 to 15, zel id in 16 and 17. malloc leaves the buffer uninitialised, so a field added
        // to the layout must be stored here too.
        wire::store_magic(buf + wire::hix_msg::kMagicAt);
        wire::store_be16(buf + wire::hix_msg::kZelIdAt, own_zel_id());
        wire::store_be32(buf + wire::hix_msg::kResIdAt, res_id);
        wire::store_be32(buf + wire::hix_msg::kTypeAt, wire::kHixType);
    }
    if constexpr (kTraced) {
        RES_MGR_LEAVE(kName);
    }
    return buf != nullptr ? RES_MGR_OK : RES_MGR_ERR_NO_MEMORY;
}

template <bool kTraced>
quorin_t parse_free_all(const uint8_t *qob_payload_cursor, uint32_t len)
{
    if constexpr (kTraced) {
        RES_MGR_ENTER("res_mgr_free_all_resources_parse_reply");
    }
    // An empty view means the reply did not pass within len, and its status is then never read.
    const auto reply = view::FreeAllReply::within(qob_payload_cursor, len);
    return reply ? reply->status() : RES_MGR_ERR_MALFORMED;
}

}  // namespace

extern "C" quorin_t res_mgr_free_all_resources_build_qob(resource_id_t res_id, uint8_t **msg,
                                                         uint32_t *msg_len)
{
    return trace::run<build_free_all<false>, build_free_all<true>>(res_id, msg, msg_len);
}

extern "C" quorin_t res_mgr_free_all_resources_parse_reply(const uint8_t *qob_payload_cursor,
                                                           uint32_t len)
{
    return trace::run<parse_free_all<false>, parse_free_all<true>>(qob_payload_cursor, len);
}
