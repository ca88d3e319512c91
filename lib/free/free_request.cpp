// Free-with-value request: built into a heap buffer, or sent at once as a
// gather list over the caller's keys.
#include "head.h"
#include "res_mgr_platform.h"
#include "trace.h"
#include "transport.h"
#include "wire.h"

using namespace res_mgr;

namespace {

// A free names keys only, so the head's value size is 0.
constexpr uint32_t kNoValues = 0;
// Sizes the array in send_free and must match the number of entries build_iovec fills.
constexpr uint32_t kPieces = 2;

// Head into `head_buf`, then the two pieces: head and the caller's keys.
template <bool kTraced>
quorin_t build_iovec(resource_id_t res_id, uint32_t num_res, uint32_t key_siz,
                     const uint8_t *res_key, uint8_t *head_buf, struct iovec *pieces)
{
    static constexpr const char *kName = "res_mgr_free_resource_with_value_build_iovec";
    if constexpr (kTraced) {
        RES_MGR_ENTER(kName);
    }
    // Multiplied in 64 bits so that the limit below sees the true size: 65536 keys of 65536 bytes
    // make 2^32, which would wrap to 0 in 32 bits and describe an empty key piece.
    const uint64_t key_bytes = uint64_t{num_res} * key_siz;
    quorin_t result = RES_MGR_OK;
    if (key_bytes > UINT32_MAX) {
        result = RES_MGR_ERR_NO_MEMORY;
    } else {
        // Reached only for an accepted size; on refusal neither head_buf nor pieces is touched.
        write_head(head_buf, {Format::sent, res_id, num_res, key_siz, kNoValues});
        pieces[0] = {head_buf, wire::head::kSize};
        // The keys are not copied. The cast is needed because an iovec holds a non-const pointer,
        // and both pieces merely borrow their memory, so head_buf and res_key must outlive the use
        // of the array.
        pieces[1] = {const_cast<uint8_t *>(res_key), static_cast<size_t>(key_bytes)};
    }
    if constexpr (kTraced) {
        RES_MGR_LEAVE(kName);
    }
    return result;
}

// Sends without a heap buffer: the head lives on this stack frame and the keys stay where the
// caller has them.
template <bool kTraced>
quorin_t send_free(uint32_t transport_arg1, uint32_t transport_arg6, uint32_t transport_arg7,
                   resource_id_t res_id, uint32_t num_res, uint32_t key_siz, const uint8_t *res_key)
{
    static constexpr const char *kName = "res_mgr_free_resource_with_value";
    if constexpr (kTraced) {
        RES_MGR_ENTER(kName);
    }
    struct iovec pieces[kPieces] = {};
    // Made over the array while its entries are still zero; build_iovec must fill the same array
    // before the send.
    qob_msg_desc_t desc = transport::descriptor(pieces, kPieces);
    // Zeroed so that the unassigned resv bytes carry nothing of the stack.
    uint8_t head[wire::head::kSize] = {};
    quorin_t result = build_iovec<kTraced>(res_id, num_res, key_siz, res_key, head, pieces);
    // Nothing is sent when the key size was refused. The null pointer and 0 length leave the whole
    // message to the descriptor's pieces, where the contention query passes its head directly
    // instead.
    if (result == RES_MGR_OK) {
        // A failed delivery is the caller's to know: the status goes back as is.
        result = transport::send(transport_arg1, QOB_OPCODE_RES_MGR_LIST, nullptr, 0,
                                 transport_arg6, transport_arg7, &desc);
    }
    if constexpr (kTraced) {
        RES_MGR_LEAVE(kName);
    }
    return result;
}

}  // namespace

extern "C" quorin_t res_mgr_free_resource_with_value_build_qob(resource_id_t res_id,
                                                               uint32_t num_res,
                                                               const uint8_t *res_key,
                                                               uint32_t key_siz, uint8_t **msg,
                                                               uint32_t *msg_len)
{
    // Format::built marks the head of a message handed back to the caller, whereas build_iovec
    // writes Format::sent. This entry point takes res_key before key_siz; the sending one below
    // takes them the other way round.
    const HeadFields fields{Format::built, res_id, num_res, key_siz, kNoValues};
    return trace::run<build_key_request<false>, build_key_request<true>>(
        "res_mgr_free_resource_with_value_build_qob", fields, res_key, msg, msg_len);
}

extern "C" quorin_t res_mgr_free_resource_with_value(uint32_t transport_arg1,
                                                     uint32_t transport_arg6,
                                                     uint32_t transport_arg7, resource_id_t res_id,
                                                     uint32_t num_res, uint32_t key_siz,
                                                     const uint8_t *res_key)
{
    return trace::run<send_free<false>, send_free<true>>(
        transport_arg1, transport_arg6, transport_arg7, res_id, num_res, key_siz, res_key);
}
