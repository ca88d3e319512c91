/*
 * res_mgr_intf.h - client interface of the resource manager service.
 *
 * Requests are built in the service's packed big-endian wire layout, some
 * are sent at once over the platform transport, and replies are validated
 * and read either into records the caller owns or as pointers into the
 * reply. Usable from C99 and C++.
 *
 * Ownership: every buffer or record the library allocates comes from
 * malloc and belongs to the caller as soon as its address is stored in the
 * caller's variable, whatever the result; release it with free(). Each
 * function below says what the caller holds on each path.
 *
 * The length argument of readers: every reader takes, as its second
 * argument, the length of the message in bytes.
 *   - 0 means "length not known": the counts in the message are trusted,
 *     up to the largest extent a 32-bit size can describe.
 *   - Any other value is the length. A message shorter than its head or
 *     than the extent its counts describe is rejected with
 *     RES_MGR_ERR_MALFORMED before anything is allocated or any
 *     out-argument is written, and no byte at or past that length is read,
 *     trace dumps included.
 * Sizes formed from counts use unsigned 32-bit arithmetic. When a length
 * or product would not fit in 32 bits, nothing short is allocated and
 * nothing is read or written out of bounds: builders fail with
 * RES_MGR_ERR_NO_MEMORY and allocate nothing, readers reject the message.
 *
 * Tracing: a per-process trace file is opened when the library loads (see
 * libres_mgr_dbg_log_file). No result depends on it.
 */
#ifndef RES_MGR_INTF_H
#define RES_MGR_INTF_H

/* Version of this interface; the build reads it from here. */
#define RES_MGR_INTF_VERSION_MAJOR 1
#define RES_MGR_INTF_VERSION_MINOR 1
#define RES_MGR_INTF_VERSION_PATCH 0

#include <stdint.h>
#include <stdio.h>
#include <string.h>
#include <sys/uio.h>

#ifdef __cplusplus
extern "C" {
#endif

#if defined(__GNUC__)
#define RES_MGR_API __attribute__((visibility("default")))
#else
#define RES_MGR_API
#endif

/* Status of every operation: 0 is success, anything else a status code. */
#ifndef RES_MGR_QUORIN_T_DECLARED
#define RES_MGR_QUORIN_T_DECLARED
typedef uint32_t quorin_t;
#endif
typedef uint32_t resource_id_t;
/* Partition id of the calling process. */
typedef uint16_t zel_id_t;

/* The library's own status codes; service statuses pass through as is. */
#define RES_MGR_OK ((quorin_t)0)
#define RES_MGR_ERR_NO_MEMORY ((quorin_t)0x41740002u)
#define RES_MGR_ERR_BAD_ARGUMENT ((quorin_t)0x41740003u)
#define RES_MGR_ERR_MALFORMED ((quorin_t)0x41740016u)

/*
 * The name of one of the library's own status codes ("RES_MGR_OK",
 * "RES_MGR_ERR_NO_MEMORY", ...), or NULL for any other value: a status of
 * the service or of the transport, which the library passes on unchanged.
 */
static inline const char *res_mgr_status_name(quorin_t status)
{
    switch (status) {
        case RES_MGR_OK:
            return "RES_MGR_OK";
        case RES_MGR_ERR_NO_MEMORY:
            return "RES_MGR_ERR_NO_MEMORY";
        case RES_MGR_ERR_BAD_ARGUMENT:
            return "RES_MGR_ERR_BAD_ARGUMENT";
        case RES_MGR_ERR_MALFORMED:
            return "RES_MGR_ERR_MALFORMED";
        default:
            return NULL; /* NOLINT(modernize-use-nullptr): C too */
    }
}

/* n raised to the next multiple of 8, in unsigned 32-bit arithmetic. */
#define RES_MGR_PAD_TO_UINT64(n) ((((uint32_t)(n)) + 7u) & ~(uint32_t)7u)

/* Size of the head (header and list op) of a list-operation message. */
#define RES_MGR_HEAD_SIZE 47u
/* Most entries one suggested-value request can carry (flags in glue). */
#define RES_MGR_MAX_SUGGESTED 8192u
/* Size of a future-reservation change notification. */
#define RES_MGR_NOTIF_SIZE 1032u

/* Status-block template: magic, status 0, 0 successful, 8192 flags of 1. */
RES_MGR_API extern const uint8_t glue[8208];

/*
 * The trace stream. Set at load time to the per-process trace file, or to
 * a "/dev/null" stream when the trace directory is missing. The library
 * never closes it.
 *
 * An operation reads the variable once when it starts: if it is NULL or
 * still the library's own "/dev/null" stream, the operation writes nothing
 * at all, even if a stream is assigned while it runs. A traced operation
 * reads the variable afresh for every line: assigning NULL stops its
 * output from the next line on, and assigning another stream redirects it
 * from the next line on. Each line, and each dump row however long, is
 * written whole; lines of operations running at the same time in several
 * threads may interleave, but never inside a line.
 *
 * Redirecting safely: while operations may run in other threads, assign
 * the variable atomically, e.g.
 *     __atomic_store_n(&libres_mgr_dbg_log_file, stream, __ATOMIC_RELEASE);
 * (a plain assignment is a data race then); otherwise assign it only while
 * no operation runs. Keep a stream that was ever assigned open until no
 * operation can still be writing to it.
 */
RES_MGR_API extern FILE *libres_mgr_dbg_log_file;

/* Opaque platform types (see the platform header for their layouts). */
#ifndef RES_MGR_PLATFORM_TYPES_DECLARED
#define RES_MGR_PLATFORM_TYPES_DECLARED
typedef struct bits bits_t;
typedef struct tlv_list tlv_list_t;
#endif

#pragma pack(push, 1)
/*
 * Reply summary, 34 bytes, packed, integers in host byte order. Filled by
 * the copying readers of list replies.
 */
typedef struct res_mgr_reply_summary {
    resource_id_t res_id;
    zel_id_t zel_id;
    uint32_t num_res;
    quorin_t status;
    uint32_t reserved; /* always 0 */
    uint32_t key_siz;
    uint32_t val_siz;
    uint32_t num_successful_res;
    uint32_t spare; /* set to 0 by the library */
} res_mgr_reply_summary_t;

/*
 * Current-state record: 18 bytes, followed by `count` 32-bit values in host
 * byte order when the caller asked for them (read them with
 * res_mgr_current_state_value()).
 */
typedef struct res_mgr_current_state {
    resource_id_t res_id;
    zel_id_t zel_id;
    uint8_t reserved[8]; /* set to 0 by the library */
    uint32_t count;
} res_mgr_current_state_t;
#pragma pack(pop)

/*
 * Interleaved reply: a 32-bit count, then `num_res` records of stride
 * res_mgr_interleaved_stride(key_siz, val_siz). A record is a 32-bit
 * status (the key's invalid flag; 0 means the value is present), the key,
 * the value, then 0 to 3 fill bytes. Use the accessors below rather than
 * doing the stride arithmetic by hand.
 */
typedef struct res_mgr_interleaved_reply {
    uint32_t num_res;
} res_mgr_interleaved_reply_t;

/* One request of res_mgr_easy_get_resv_key_bmp(). */
typedef struct res_mgr_key_bmp_req {
    uint32_t node_offset; /* node number relative to node_base */
    bits_t *key_bmp;      /* receives bit i for every flagged key i */
} res_mgr_key_bmp_req_t;

static inline uint32_t res_mgr_interleaved_stride(uint32_t key_siz, uint32_t val_siz)
{
    return (key_siz + val_siz + 7u) & ~(uint32_t)3u;
}

/* Address of record i of an interleaved reply described by its summary. */
static inline uint8_t *res_mgr_interleaved_record(res_mgr_interleaved_reply_t *block,
                                                  const res_mgr_reply_summary_t *summary,
                                                  uint32_t i)
{
    uint32_t stride = res_mgr_interleaved_stride(summary->key_siz, summary->val_siz);
    return (uint8_t *)block + 4 + (size_t)i * stride;
}

static inline uint32_t res_mgr_interleaved_status(const uint8_t *record)
{
    uint32_t status;
    memcpy(&status, record, sizeof status);
    return status;
}

static inline uint8_t *res_mgr_interleaved_key(uint8_t *record)
{
    return record + 4;
}

static inline uint8_t *res_mgr_interleaved_value(uint8_t *record, uint32_t key_siz)
{
    return record + 4 + key_siz;
}

static inline uint32_t res_mgr_current_state_value(const res_mgr_current_state_t *state, uint32_t i)
{
    uint32_t value;
    memcpy(&value, (const uint8_t *)state + sizeof *state + (size_t)i * 4, sizeof value);
    return value;
}

/* ---- Free-all ---------------------------------------------------------- */

/*
 * Builds the 18-byte free-all request for res_id and the caller's partition.
 * Success: *msg is the request (caller frees), *msg_len 18.
 * RES_MGR_ERR_NO_MEMORY: *msg NULL, *msg_len 18.
 */
RES_MGR_API quorin_t res_mgr_free_all_resources_build_qob(resource_id_t res_id, uint8_t **msg,
                                                          uint32_t *msg_len);

/*
 * Returns the status carried in the first 4 bytes of a free-all reply, or
 * RES_MGR_ERR_MALFORMED when len is non-zero and below 4.
 */
RES_MGR_API quorin_t res_mgr_free_all_resources_parse_reply(const uint8_t *qob_payload_cursor,
                                                            uint32_t len);

/* ---- Allocation -------------------------------------------------------- */

/*
 * Builds an alloc-with-value request (val_siz 4) for num_res keys of
 * key_siz bytes. *msg_len is set on every path.
 * Success: *msg is the request (caller frees).
 * RES_MGR_ERR_NO_MEMORY: *msg NULL; *msg_len the length asked for, or 0
 * when that length does not fit in 32 bits.
 */
RES_MGR_API quorin_t res_mgr_alloc_resource_with_value_build_qob(resource_id_t res_id,
                                                                 uint32_t num_res,
                                                                 const uint8_t *res_key,
                                                                 uint32_t key_siz, uint8_t **msg,
                                                                 uint32_t *msg_len);

/*
 * Summarises an alloc-with-value reply from its head (status 0,
 * num_successful_res = num_res).
 * Success: *reply is the filled summary (caller frees).
 * Malformed header, or too short: *reply untouched.
 * RES_MGR_ERR_NO_MEMORY: *reply NULL.
 * Malformed list op: *reply is an allocated, unfilled summary (caller frees).
 */
RES_MGR_API quorin_t res_mgr_alloc_resource_with_value_parse_reply(
    const uint8_t *qob_payload_cursor, uint32_t len, res_mgr_reply_summary_t **reply);

/*
 * Reads an alloc-with-value reply into a summary (with the reply's status
 * and num_successful_res) and an interleaved reply of one record per key.
 * Both out-pointers are set to NULL on entry, so the caller may free every
 * non-NULL pointer it finds afterwards.
 * Success: both filled, both the caller's.
 * Malformed header, or too short: both NULL.
 * Summary allocation fails: both NULL.
 * Malformed list op: *reply an allocated, unfilled summary; *interleaved NULL.
 * Interleaved allocation fails: the summary is released, both NULL.
 */
RES_MGR_API quorin_t res_mgr_alloc_resource_with_value_parse_reply1(
    const uint8_t *qob_payload_cursor, uint32_t len, res_mgr_reply_summary_t **reply,
    res_mgr_interleaved_reply_t **interleaved);

/*
 * Validates an alloc-with-value reply and returns its status-block status.
 * Out-pointers point into the reply (nothing is allocated); zel_id and
 * res_id may be NULL. On RES_MGR_ERR_MALFORMED nothing is written.
 */
RES_MGR_API quorin_t res_mgr_alloc_resource_with_value_dissect_reply(
    const uint8_t *qob_payload_cursor, uint32_t len, zel_id_t *zel_id, resource_id_t *res_id,
    uint32_t *num_res, uint32_t *key_siz, uint32_t *val_siz, const uint8_t **res_key,
    const uint8_t **invalid, const uint8_t **res_idx);

/*
 * Writes the 47-byte head of a suggested-value request into hdr_buf (its
 * resv bytes and anything past byte 46 are left alone) and fills the four
 * gather-list entries: head, keys, status block from glue, values. Nothing
 * is copied or allocated. RES_MGR_ERR_BAD_ARGUMENT when num_res exceeds
 * RES_MGR_MAX_SUGGESTED (glue holds no more flags), RES_MGR_ERR_NO_MEMORY
 * when the key or value array's size does not fit in 32 bits; on both,
 * neither hdr_buf nor iov is written.
 */
RES_MGR_API quorin_t res_mgr_alloc_resource_with_suggested_value_build_iovec(
    resource_id_t res_id, uint32_t num_res, uint32_t key_siz, const uint8_t *res_key,
    uint32_t val_siz, const uint8_t *res_value, uint8_t *hdr_buf, struct iovec *iov);

/*
 * Builds the suggested-value request in its own storage and sends it with
 * opcode 0x4c05. Returns the transport's status unchanged, or the
 * builder's failure without calling the transport.
 */
RES_MGR_API quorin_t res_mgr_alloc_res_with_suggested_val(
    uint32_t transport_arg1, uint32_t transport_arg6, uint32_t transport_arg7, resource_id_t res_id,
    uint32_t num_res, uint32_t key_siz, const uint8_t *res_key, uint32_t val_siz,
    const uint8_t *res_value);

/* Asks the TLV list service once for the element after cursor. Always 0. */
RES_MGR_API quorin_t res_mgr_resource_alloc_iterator(tlv_list_t *tlv_list, uint32_t cursor);

/* ---- Release ----------------------------------------------------------- */

/*
 * Builds a free-with-value request (format 0, val_siz 0). Paths as for
 * res_mgr_alloc_resource_with_value_build_qob().
 */
RES_MGR_API quorin_t res_mgr_free_resource_with_value_build_qob(resource_id_t res_id,
                                                                uint32_t num_res,
                                                                const uint8_t *res_key,
                                                                uint32_t key_siz, uint8_t **msg,
                                                                uint32_t *msg_len);

/*
 * Sends a free-with-value request (format 1) at once with opcode 0x4c05 as
 * a two-piece gather list over the caller's keys. Returns the transport's
 * status unchanged (0: delivered), or RES_MGR_ERR_NO_MEMORY without sending
 * when the key array's size does not fit in 32 bits.
 */
RES_MGR_API quorin_t res_mgr_free_resource_with_value(uint32_t transport_arg1,
                                                      uint32_t transport_arg6,
                                                      uint32_t transport_arg7, resource_id_t res_id,
                                                      uint32_t num_res, uint32_t key_siz,
                                                      const uint8_t *res_key);

/*
 * Summarises a free-with-value reply (status from the status block,
 * num_successful_res = num_res). Paths as for
 * res_mgr_alloc_resource_with_value_parse_reply().
 */
RES_MGR_API quorin_t res_mgr_free_resource_with_value_parse_reply(const uint8_t *qob_payload_cursor,
                                                                  uint32_t len,
                                                                  res_mgr_reply_summary_t **reply);

/*
 * Validates a free-with-value reply and returns its status-block status.
 * Out-pointers point into the reply; zel_id, res_id and num_successful_res
 * may be NULL. On RES_MGR_ERR_MALFORMED nothing is written.
 */
RES_MGR_API quorin_t res_mgr_free_resource_with_value_dissect_reply(
    const uint8_t *qob_payload_cursor, uint32_t len, zel_id_t *zel_id, resource_id_t *res_id,
    uint32_t *num_res, uint32_t *key_siz, uint32_t *num_successful_res, const uint8_t **res_key,
    const uint8_t **invalid);

/* ---- Queries and notifications ----------------------------------------- */

/*
 * Builds the 10-byte current-state request. *msg (caller frees) and
 * *msg_len 10 are set on success and on RES_MGR_ERR_BAD_ARGUMENT
 * (query_type neither 1 nor 2, request built all the same).
 * RES_MGR_ERR_NO_MEMORY: *msg and *msg_len untouched.
 */
RES_MGR_API quorin_t res_mgr_get_current_state_build_qob(resource_id_t res_id, uint32_t query_type,
                                                         uint8_t **msg, uint32_t *msg_len);

/*
 * Reads a current-state reply into a record of 18 bytes, plus 4 per set bit
 * when want_values is non-zero (caller frees *state).
 * A non-zero reply status is returned as is, with *state untouched.
 * RES_MGR_ERR_NO_MEMORY: *state NULL.
 */
RES_MGR_API quorin_t res_mgr_get_current_state_parse_reply(const uint8_t *qob_payload_cursor,
                                                           uint32_t len, uint32_t want_values,
                                                           res_mgr_current_state_t **state);

/* Sends the contention query for res_id with opcode 0x4c09; returns the
 * transport's status unchanged. */
RES_MGR_API quorin_t res_mgr_get_resource_contention(uint32_t transport_arg1,
                                                     uint32_t transport_arg6,
                                                     uint32_t transport_arg7, resource_id_t res_id);

/*
 * Validates a node-bitmap reply: the head, the two counts and num_keys
 * bitmaps of (num_nodes + 7) / 8 bytes each must lie within the message.
 * res_id, zel_id (low byte only), num_keys and num_nodes may be NULL;
 * node_bmp receives the address of byte 55 of the reply. On
 * RES_MGR_ERR_MALFORMED nothing is written.
 */
RES_MGR_API quorin_t res_mgr_get_resource_contention_node_bmp_dissect_reply(
    const uint8_t *qob_payload_cursor, uint32_t len, resource_id_t *res_id, uint8_t *zel_id,
    uint32_t *num_keys, uint32_t *num_nodes, const uint8_t **node_bmp);

/*
 * Sets bit i of each request's bit set for every key i flagged for the
 * request's node (node_base + node_offset). Bits are only ever set.
 * RES_MGR_ERR_MALFORMED for a malformed reply, or one that lists keys
 * over more than 64 nodes; then no bit is set. A reply with no keys, or
 * with no node, is accepted whatever its other count, and sets no bit
 * (neither the flag table nor the bit sets are called).
 */
RES_MGR_API quorin_t res_mgr_easy_get_resv_key_bmp(const uint8_t *qob_payload_cursor, uint32_t len,
                                                   uint32_t node_base, uint32_t num_bmp,
                                                   const res_mgr_key_bmp_req_t *bmp_list);

/*
 * Copies a 1032-byte notification into dst. RES_MGR_ERR_MALFORMED, with
 * nothing copied, when len is non-zero and below 1032.
 */
RES_MGR_API quorin_t res_mgr_future_rsvd_change_notif_dissect_reply(
    const uint8_t *qob_payload_cursor, uint32_t len, uint8_t *dst);

#ifdef __cplusplus
}
#endif

#endif /* RES_MGR_INTF_H */
