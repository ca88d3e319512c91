// Allocation with suggested values: a four-piece gather list over the
// caller's head buffer, keys, the shared status block and values.
#include "head.h"
#include "res_mgr_platform.h"
#include "trace.h"
#include "transport.h"
#include "wire.h"

using namespace res_mgr;

namespace {

constexpr const char *kName = "res_mgr_alloc_resource_with_suggested_value_build_iovec";
// The builder writes iov[0] to iov[3], so an array passed to it needs room for this many elements.
constexpr uint32_t kPieces = 4;

// Either fills the head and all four pieces or refuses before touching hdr_buf and iov. The bytes
// stay where they are: the pieces point into the caller's buffers, which must outlive the use of
// iov.
template <bool kTraced>
quorin_t build_iovec(resource_id_t res_id, uint32_t num_res, uint32_t key_siz,
                     const uint8_t *res_key, uint32_t val_siz, const uint8_t *res_value,
                     uint8_t *hdr_buf, struct iovec *iov)
{
    if constexpr (kTraced) {
        RES_MGR_ENTER(kName);
    }
    // Widened before multiplying so that an oversized request is seen: 4096 keys of 1048576 bytes
    // make 4294967296, which a 32-bit product would hold as 0.
    const uint64_t key_bytes = uint64_t{num_res} * key_siz;
    const uint64_t value_bytes = uint64_t{num_res} * val_siz;
    quorin_t result = RES_MGR_OK;
    // The third piece takes its length from num_res and points into glue, so a larger count would
    // make it run past the end of that array.
    if (num_res > wire::kGlueFlags) {
        // glue holds one flag per entry for at most this many entries.
        result = RES_MGR_ERR_BAD_ARGUMENT;
    } else if (key_bytes > UINT32_MAX || value_bytes > UINT32_MAX) {
        result = RES_MGR_ERR_NO_MEMORY;
    } else {
        // write_head skips the resv bytes 9..12, so they go out as the caller left them in
        // hdr_buf.
        write_head(hdr_buf, {Format::sent, res_id, num_res, key_siz, val_siz});
        // The pieces are only read by the transport.
        iov[0] = {hdr_buf, wire::head::kSize};
        iov[1] = {const_cast<uint8_t *>(res_key), static_cast<size_t>(key_bytes)};
        iov[2] = {const_cast<uint8_t *>(glue),
                  static_cast<size_t>(wire::status_block::kFixedSize + wire::flag_bytes(num_res))};
        iov[3] = {const_cast<uint8_t *>(res_value), static_cast<size_t>(value_bytes)};
    }
    // Refusals also come through here, so the leave marker pairs with the enter marker on each
    // path.
    if constexpr (kTraced) {
        RES_MGR_LEAVE(kName);
    }
    return result;
}

}  // namespace

extern "C" quorin_t res_mgr_alloc_resource_with_suggested_value_build_iovec(
    resource_id_t res_id, uint32_t num_res, uint32_t key_siz, const uint8_t *res_key,
    uint32_t val_siz, const uint8_t *res_value, uint8_t *hdr_buf, struct iovec *iov)
{
    return trace::run<build_iovec<false>, build_iovec<true>>(res_id, num_res, key_siz, res_key,
                                                             val_siz, res_value, hdr_buf, iov);
}

extern "C" quorin_t res_mgr_alloc_res_with_suggested_val(uint32_t transport_arg1,
                                                         uint32_t transport_arg6,
                                                         uint32_t transport_arg7,
                                                         resource_id_t res_id, uint32_t num_res,
                                                         uint32_t key_siz, const uint8_t *res_key,
                                                         uint32_t val_siz, const uint8_t *res_value)
{
    // The pieces and the head they point to live in this frame, so both have to last until
    // transport::send returns.
    struct iovec pieces[kPieces] = {};
    qob_msg_desc_t desc = transport::descriptor(pieces, kPieces);
    // Zeroed so that the unassigned resv bytes carry nothing of the stack.
    uint8_t head[wire::head::kSize] = {};
    const quorin_t built = res_mgr_alloc_resource_with_suggested_value_build_iovec(
        res_id, num_res, key_siz, res_key, val_siz, res_value, head, pieces);
    // After a refusal the pieces are still empty, so this returns before anything is sent.
    if (built != RES_MGR_OK) {
        return built;
    }
    return transport::send(transport_arg1, QOB_OPCODE_RES_MGR_LIST, nullptr, 0, transport_arg6,
                           transport_arg7, &desc);
}
