// The least work each benchmarked path of the library must do, written by
// hand: the same checks, out-arguments, allocations and copies, and
// nothing more. Each function takes the arguments of the library function
// it stands beside. They live in a shared library of their own so that
// the benchmark can neither inline nor fold them.
//
// Only the alloc dissection also writes its trace; the others reproduce
// the untraced path and abort if a trace stream is set.
#pragma once

#include <cstddef>

#include "res_mgr_intf.h"

#define BASELINE_API __attribute__((visibility("default")))

extern "C" {

BASELINE_API quorin_t baseline_alloc_dissect(const uint8_t *msg, uint32_t len, zel_id_t *zel_id,
                                             resource_id_t *res_id, uint32_t *num_res,
                                             uint32_t *key_siz, uint32_t *val_siz,
                                             const uint8_t **res_key, const uint8_t **invalid,
                                             const uint8_t **res_idx);

// The alloc dissection with its whole trace formatted into `scratch` and
// handed to the stream in one write and one flush: a reference for what
// the trace costs at the least, not a behaviour the library may have.
BASELINE_API quorin_t baseline_alloc_dissect_one_write(
    const uint8_t *msg, uint32_t len, zel_id_t *zel_id, resource_id_t *res_id, uint32_t *num_res,
    uint32_t *key_siz, uint32_t *val_siz, const uint8_t **res_key, const uint8_t **invalid,
    const uint8_t **res_idx, char *scratch, size_t scratch_size);

BASELINE_API quorin_t baseline_free_dissect(const uint8_t *msg, uint32_t len, zel_id_t *zel_id,
                                            resource_id_t *res_id, uint32_t *num_res,
                                            uint32_t *key_siz, uint32_t *num_successful_res,
                                            const uint8_t **res_key, const uint8_t **invalid);

BASELINE_API quorin_t baseline_contention_dissect(const uint8_t *msg, uint32_t len,
                                                  resource_id_t *res_id, uint8_t *zel_id,
                                                  uint32_t *num_keys, uint32_t *num_nodes,
                                                  const uint8_t **node_bmp);

BASELINE_API quorin_t baseline_alloc_parse_reply1(const uint8_t *msg, uint32_t len,
                                                  res_mgr_reply_summary_t **reply,
                                                  res_mgr_interleaved_reply_t **interleaved);

BASELINE_API quorin_t baseline_alloc_parse_reply(const uint8_t *msg, uint32_t len,
                                                 res_mgr_reply_summary_t **reply);

BASELINE_API quorin_t baseline_free_parse_reply(const uint8_t *msg, uint32_t len,
                                                res_mgr_reply_summary_t **reply);

BASELINE_API quorin_t baseline_alloc_build_qob(resource_id_t res_id, uint32_t num_res,
                                               const uint8_t *res_key, uint32_t key_siz,
                                               uint8_t **msg, uint32_t *msg_len);
}
