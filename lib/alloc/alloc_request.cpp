// Alloc-with-value request: head and keys, asking for 4-byte values.
#include "head.h"
#include "trace.h"

using namespace res_mgr;

namespace {
constexpr uint32_t kRequestedValueSize = 4;
}  // namespace

extern "C" quorin_t res_mgr_alloc_resource_with_value_build_qob(resource_id_t res_id,
                                                                uint32_t num_res,
                                                                const uint8_t *res_key,
                                                                uint32_t key_siz, uint8_t **msg,
                                                                uint32_t *msg_len)
{
    const HeadFields fields{Format::built, res_id, num_res, key_siz, kRequestedValueSize};
    return trace::run<build_key_request<false>, build_key_request<true>>(
        "res_mgr_alloc_resource_with_value_build_qob", fields, res_key, msg, msg_len);
}
