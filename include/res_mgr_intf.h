/**
 * @file res_mgr_intf.h
 * Client interface of the resource manager service.
 *
 * Requests are built in the service's packed big-endian wire layout, some
 * are sent at once over the platform transport, and replies are validated
 * and read either into records the caller owns or as pointers into the
 * reply. Usable from C99 and C++.
 *
 * @par Ownership
 * Every buffer or record the library allocates comes from malloc and
 * belongs to the caller as soon as its address is stored in the caller's
 * variable, whatever the result; release it with free(). Each function says
 * what the caller holds on each path.
 *
 * @par The length argument of readers
 * Every reader takes, as its second argument, the length of the message in
 * bytes.
 *   - 0 means "length not known": the counts in the message are trusted,
 *     up to the largest extent a 32-bit size can describe.
 *   - Any other value is the length. A message shorter than its head or
 *     than the extent its counts describe is rejected with
 *     RES_MGR_ERR_MALFORMED before anything is allocated or any
 *     out-argument is written, and no byte at or past that length is read,
 *     trace dumps included.
 *
 * Sizes formed from counts use unsigned 32-bit arithmetic. When a length
 * or product would not fit in 32 bits, nothing short is allocated and
 * nothing is read or written out of bounds: builders fail with
 * RES_MGR_ERR_NO_MEMORY and allocate nothing, readers reject the message.
 *
 * @par Tracing and threads
 * A per-process trace file is opened when the library loads. No result
 * depends on it. The trace stream is the only state the library shares
 * between calls; its threading contract is told at libres_mgr_dbg_log_file.
 *
 * @par Layout checks
 * The header checks at compile time the size and the field offsets of
 * every record it defines, so that a client built with other packing or
 * type widths than the library fails to compile instead of misreading
 * records at run time.
 */
#ifndef RES_MGR_INTF_H
#define RES_MGR_INTF_H

/** Major version of this interface: the shared library's SOVERSION. */
#define RES_MGR_INTF_VERSION_MAJOR 1
/** Minor version: raised by compatible additions. The build reads the version from here. */
#define RES_MGR_INTF_VERSION_MINOR 1
/** Patch version: changes that leave the interface as it was. */
#define RES_MGR_INTF_VERSION_PATCH 0

#include <stddef.h>
#include <stdint.h>
#include <stdio.h>
#include <string.h>
#include <sys/uio.h>

/** @cond RES_MGR_INTERNAL */
/* Casts in the header's macros and inline functions: static_cast for C++,
 * so that C++ clients see no old-style cast, the same conversion in C. */
#ifdef __cplusplus
#define RES_MGR_CAST_(type, value) (static_cast<type>(value))
#else
#define RES_MGR_CAST_(type, value) ((type)(value))
#endif
#if defined(__cplusplus) && __cplusplus >= 201103L
#define RES_MGR_NULL_ nullptr
#else
#define RES_MGR_NULL_ NULL
#endif
/** @endcond */

#ifdef __cplusplus
extern "C" {
#endif

#if defined(__GNUC__)
/** Marks the library's exported functions and data. */
#define RES_MGR_API __attribute__((visibility("default")))
#else
#define RES_MGR_API
#endif

/** Defined once quorin_t is declared: the platform header declares it too. */
#ifndef RES_MGR_QUORIN_T_DECLARED
#define RES_MGR_QUORIN_T_DECLARED
/** Status of every operation: 0 is success, anything else a status code. */
typedef uint32_t quorin_t;
#endif
/** Number of a resource whose keys the service hands out. */
typedef uint32_t resource_id_t;
/** Partition id of the calling process. */
typedef uint16_t zel_id_t;

/**
 * @name Status codes
 * The library's own status codes; service statuses pass through as is.
 * @{
 */
/** Success. */
#define RES_MGR_OK RES_MGR_CAST_(quorin_t, 0)
/** A heap allocation failed, or a size formed from counts does not fit in 32 bits. */
#define RES_MGR_ERR_NO_MEMORY RES_MGR_CAST_(quorin_t, 0x41740002u)
/** An argument is out of range (the request may be built all the same). */
#define RES_MGR_ERR_BAD_ARGUMENT RES_MGR_CAST_(quorin_t, 0x41740003u)
/** The message failed its checks or is shorter than its length argument allows. */
#define RES_MGR_ERR_MALFORMED RES_MGR_CAST_(quorin_t, 0x41740016u)
/** @} */

/**
 * The name of one of the library's own status codes ("RES_MGR_OK",
 * "RES_MGR_ERR_NO_MEMORY", ...), or NULL for any other value: a status of
 * the service or of the transport, which the library passes on unchanged.
 *
 * @param status any status returned by a function of this library.
 * @return a static string, or NULL for a status that is not the library's own.
 * @par Threading
 * A pure function: callable from any thread.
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
            return RES_MGR_NULL_;
    }
}

/** @cond RES_MGR_INTERNAL */
/* n raised to the next multiple of m in the arithmetic of n's own type, so
 * that the library applies the same rule to 64-bit sizes. */
#define RES_MGR_ROUND_UP_(n, m) (((n) + ((m)-1u)) / (m) * (m))
/** @endcond */

/** n raised to the next multiple of 8, in unsigned 32-bit arithmetic. */
#define RES_MGR_PAD_TO_UINT64(n) RES_MGR_ROUND_UP_(RES_MGR_CAST_(uint32_t, n), 8u)

/** Bytes of an interleaved reply's count, before its first record. */
#define RES_MGR_INTERLEAVED_COUNT_SIZE 4u
/** Bytes of a record's status, before its key. */
#define RES_MGR_INTERLEAVED_STATUS_SIZE 4u
/** Records of an interleaved reply start at multiples of this. */
#define RES_MGR_INTERLEAVED_ALIGN 4u
/** @cond RES_MGR_INTERNAL */
/* The stride of records whose key and value take `key_and_value` bytes, in
 * the arithmetic of that argument's type. */
#define RES_MGR_INTERLEAVED_STRIDE_(key_and_value) \
    RES_MGR_ROUND_UP_((key_and_value) + RES_MGR_INTERLEAVED_STATUS_SIZE, RES_MGR_INTERLEAVED_ALIGN)
/** @endcond */

/** Size of the head (header and list op) of a list-operation message. */
#define RES_MGR_HEAD_SIZE 47u
/** Most entries one suggested-value request can carry (flags in glue). */
#define RES_MGR_MAX_SUGGESTED 8192u
/** Size of a future-reservation change notification. */
#define RES_MGR_NOTIF_SIZE 1032u

/**
 * Status-block template: magic, status 0, 0 successful, 8192 flags of 1.
 *
 * The bytes 01 0a 02 0b 03 0d 4e 5f, a zero status, a zero count of
 * successful entries, then 8192 flag bytes of 1. Read only; the gather list
 * of res_mgr_alloc_resource_with_suggested_value_build_iovec() points at
 * its first 16 + RES_MGR_PAD_TO_UINT64(num_res) bytes.
 *
 * @par Threading
 * Constant: any number of requests in flight may share it.
 */
RES_MGR_API extern const uint8_t glue[8208];

/**
 * The trace stream. Set at load time to the per-process trace file, or to
 * a "/dev/null" stream when the trace directory is missing. The library
 * never closes it.
 *
 * What follows is the threading contract of every function of the library.
 * The functions keep no state between calls and take no lock: any number of
 * threads may call them at once, on different messages or on the same
 * read-only one. The trace stream is the only object they share.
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
 * @code
 * __atomic_store_n(&libres_mgr_dbg_log_file, stream, __ATOMIC_RELEASE);
 * @endcode
 * (a plain assignment is a data race then); otherwise assign it only while
 * no operation runs. Keep a stream that was ever assigned open until no
 * operation can still be writing to it.
 */
RES_MGR_API extern FILE *libres_mgr_dbg_log_file;

/** Defined once the opaque platform types are declared (the platform header does too). */
#ifndef RES_MGR_PLATFORM_TYPES_DECLARED
#define RES_MGR_PLATFORM_TYPES_DECLARED
/** Bit set of the platform's bit-set service (opaque; see the platform header). */
typedef struct bits bits_t;
/** List of the platform's TLV list service (opaque; see the platform header). */
typedef struct tlv_list tlv_list_t;
#endif

#pragma pack(push, 1)
/**
 * Reply summary, 34 bytes, packed, integers in host byte order. Filled by
 * the copying readers of list replies.
 *
 * Produced by res_mgr_alloc_resource_with_value_parse_reply(),
 * res_mgr_alloc_resource_with_value_parse_reply1() and
 * res_mgr_free_resource_with_value_parse_reply(), each of which allocates it
 * with malloc and hands it over; the caller releases it with free(). The
 * fields follow one another with no gaps, at the offsets given with each.
 */
typedef struct res_mgr_reply_summary {
    resource_id_t res_id;        /**< Offset 0: the reply's resource. */
    zel_id_t zel_id;             /**< Offset 4: the reply's partition id. */
    uint32_t num_res;            /**< Offset 6: number of entries of the reply. */
    quorin_t status;             /**< Offset 10: the service's status for the list, or 0. */
    uint32_t reserved;           /**< Offset 14: always 0. */
    uint32_t key_siz;            /**< Offset 18: bytes per key. */
    uint32_t val_siz;            /**< Offset 22: bytes per value. */
    uint32_t num_successful_res; /**< Offset 26: entries that succeeded, or num_res. */
    uint32_t spare;              /**< Offset 30: set to 0 by the library. */
} res_mgr_reply_summary_t;

/**
 * Current-state record: 18 bytes, followed by `count` 32-bit values in host
 * byte order when the caller asked for them (read them with
 * res_mgr_current_state_value()).
 *
 * Produced by res_mgr_get_current_state_parse_reply(), which allocates it
 * with malloc and hands it over; the caller releases it with free(). Packed,
 * integers in host byte order. The values are the reply's base plus the
 * index of each set bit, in the order the bit-set service enumerates them.
 */
typedef struct res_mgr_current_state {
    resource_id_t res_id; /**< Offset 0: the reply's resource. */
    zel_id_t zel_id;      /**< Offset 4: the reply's partition id. */
    uint8_t reserved[8];  /**< Offset 6: set to 0 by the library. */
    uint32_t count;       /**< Offset 14: number of set bits in the reply's bit set. */
} res_mgr_current_state_t;
#pragma pack(pop)

/**
 * Interleaved reply: a 32-bit count, then `num_res` records of stride
 * res_mgr_interleaved_stride(key_siz, val_siz). A record is a 32-bit
 * status (the key's invalid flag; 0 means the value is present), the key,
 * the value (zeros where the status is not 0), then 0 to 3 fill bytes of
 * zero. Use the accessors below rather than doing the stride arithmetic by
 * hand.
 *
 * Produced by res_mgr_alloc_resource_with_value_parse_reply1() in one
 * malloc block beside its summary, whose key_siz and val_siz give the
 * stride; the caller releases it with free(). Every record, and its status,
 * starts 4-byte aligned within the block; keys and values are byte arrays.
 * Accessors: res_mgr_interleaved_record(), res_mgr_interleaved_status(),
 * res_mgr_interleaved_key(), res_mgr_interleaved_value().
 */
typedef struct res_mgr_interleaved_reply {
    uint32_t num_res; /**< Offset 0: number of records, in host byte order. */
} res_mgr_interleaved_reply_t;

/**
 * One request of res_mgr_easy_get_resv_key_bmp().
 *
 * Names a node, relative to the call's node_base, and the caller's bit set
 * that receives one bit per key flagged for that node. 8 bytes where
 * pointers are 32-bit wide, 16 where they are 64-bit wide.
 */
typedef struct res_mgr_key_bmp_req {
    uint32_t node_offset; /**< node number relative to node_base */
    bits_t *key_bmp;      /**< receives bit i for every flagged key i */
} res_mgr_key_bmp_req_t;

/** @cond RES_MGR_INTERNAL */
/* The layouts above, checked where the header is compiled. */
#if defined(__cplusplus) && __cplusplus >= 201103L
#define RES_MGR_LAYOUT_CHECK_(name, cond) static_assert(cond, "layout of " #name)
#define RES_MGR_FIELD_SIZE_(type, field) sizeof(type::field)
#elif defined(__cplusplus)
#define RES_MGR_LAYOUT_CHECK_(name, cond) typedef char res_mgr_layout_##name[(cond) ? 1 : -1]
#define RES_MGR_FIELD_SIZE_(type, field) sizeof(static_cast<type *>(0)->field)
#elif defined(__STDC_VERSION__) && __STDC_VERSION__ >= 201112L
#define RES_MGR_LAYOUT_CHECK_(name, cond) _Static_assert(cond, "layout of " #name)
#define RES_MGR_FIELD_SIZE_(type, field) sizeof(((type *)0)->field)
#else /* C99: no static assertion, but an array of negative size fails as well */
#define RES_MGR_LAYOUT_CHECK_(name, cond) typedef char res_mgr_layout_##name[(cond) ? 1 : -1]
#define RES_MGR_FIELD_SIZE_(type, field) sizeof(((type *)0)->field)
#endif
#define RES_MGR_LAYOUT_FIELD_(name, type, field, offset, size)               \
    RES_MGR_LAYOUT_CHECK_(name##_offset, offsetof(type, field) == (offset)); \
    RES_MGR_LAYOUT_CHECK_(name##_size, RES_MGR_FIELD_SIZE_(type, field) == (size))

RES_MGR_LAYOUT_FIELD_(summary_res_id, res_mgr_reply_summary_t, res_id, 0, 4);
RES_MGR_LAYOUT_FIELD_(summary_zel_id, res_mgr_reply_summary_t, zel_id, 4, 2);
RES_MGR_LAYOUT_FIELD_(summary_num_res, res_mgr_reply_summary_t, num_res, 6, 4);
RES_MGR_LAYOUT_FIELD_(summary_status, res_mgr_reply_summary_t, status, 10, 4);
RES_MGR_LAYOUT_FIELD_(summary_reserved, res_mgr_reply_summary_t, reserved, 14, 4);
RES_MGR_LAYOUT_FIELD_(summary_key_siz, res_mgr_reply_summary_t, key_siz, 18, 4);
RES_MGR_LAYOUT_FIELD_(summary_val_siz, res_mgr_reply_summary_t, val_siz, 22, 4);
RES_MGR_LAYOUT_FIELD_(summary_num_successful, res_mgr_reply_summary_t, num_successful_res, 26, 4);
RES_MGR_LAYOUT_FIELD_(summary_spare, res_mgr_reply_summary_t, spare, 30, 4);
RES_MGR_LAYOUT_CHECK_(summary_size, sizeof(res_mgr_reply_summary_t) == 34);

RES_MGR_LAYOUT_FIELD_(current_state_res_id, res_mgr_current_state_t, res_id, 0, 4);
RES_MGR_LAYOUT_FIELD_(current_state_zel_id, res_mgr_current_state_t, zel_id, 4, 2);
RES_MGR_LAYOUT_FIELD_(current_state_reserved, res_mgr_current_state_t, reserved, 6, 8);
RES_MGR_LAYOUT_FIELD_(current_state_count, res_mgr_current_state_t, count, 14, 4);
RES_MGR_LAYOUT_CHECK_(current_state_size, sizeof(res_mgr_current_state_t) == 18);

RES_MGR_LAYOUT_FIELD_(interleaved_num_res, res_mgr_interleaved_reply_t, num_res, 0, 4);
RES_MGR_LAYOUT_CHECK_(interleaved_size, sizeof(res_mgr_interleaved_reply_t) == 4);

/* A 32-bit count, then a pointer at its natural alignment, which takes the
 * rest of the record: 4 of 8 bytes, or 8 of 16. */
RES_MGR_LAYOUT_FIELD_(key_bmp_req_node_offset, res_mgr_key_bmp_req_t, node_offset, 0, 4);
RES_MGR_LAYOUT_CHECK_(key_bmp_req_key_bmp_offset,
                      offsetof(res_mgr_key_bmp_req_t, key_bmp) == (sizeof(void *) == 4 ? 4 : 8));
RES_MGR_LAYOUT_CHECK_(key_bmp_req_size,
                      sizeof(res_mgr_key_bmp_req_t) == (sizeof(void *) == 4 ? 8 : 16));

#undef RES_MGR_LAYOUT_FIELD_
#undef RES_MGR_FIELD_SIZE_
#undef RES_MGR_LAYOUT_CHECK_
/** @endcond */

/**
 * @name Interleaved-reply and current-state accessors
 * Header-only helpers; no function of the library is behind them.
 * @{
 */

/**
 * Distance in bytes between two records of an interleaved reply: 4 for the
 * status, then key_siz + val_siz rounded up to a multiple of 4.
 *
 * @param key_siz bytes per key.
 * @param val_siz bytes per value.
 * @return the record stride.
 * @par Threading
 * A pure function: callable from any thread.
 */
static inline uint32_t res_mgr_interleaved_stride(uint32_t key_siz, uint32_t val_siz)
{
    return RES_MGR_INTERLEAVED_STRIDE_(key_siz + val_siz);
}

/**
 * Address of record i of an interleaved reply described by its summary.
 *
 * @param block the interleaved reply.
 * @param summary the summary produced with it, for key_siz and val_siz.
 * @param i record index, below block->num_res.
 * @return the address of the record's status.
 * @par Threading
 * Reads only its arguments: callable from any thread.
 */
static inline uint8_t *res_mgr_interleaved_record(res_mgr_interleaved_reply_t *block,
                                                  const res_mgr_reply_summary_t *summary,
                                                  uint32_t i)
{
    uint32_t stride = res_mgr_interleaved_stride(summary->key_siz, summary->val_siz);
    return RES_MGR_CAST_(uint8_t *, RES_MGR_CAST_(void *, block)) + RES_MGR_INTERLEAVED_COUNT_SIZE +
           RES_MGR_CAST_(size_t, i) * stride;
}

/**
 * Status of one record: the key's invalid flag, 0 when the value is present.
 *
 * @param record a record address from res_mgr_interleaved_record().
 * @return the record's 32-bit status, in host byte order.
 * @par Threading
 * Reads only its arguments: callable from any thread.
 */
static inline uint32_t res_mgr_interleaved_status(const uint8_t *record)
{
    uint32_t status;
    memcpy(&status, record, sizeof status);
    return status;
}

/**
 * The key of one record: key_siz bytes.
 *
 * @param record a record address from res_mgr_interleaved_record().
 * @return the address of the record's key.
 * @par Threading
 * Callable from any thread.
 */
static inline uint8_t *res_mgr_interleaved_key(uint8_t *record)
{
    return record + RES_MGR_INTERLEAVED_STATUS_SIZE;
}

/**
 * The value of one record: val_siz bytes, the reply's value when its status
 * is 0; a record whose status is not 0 holds zeros there.
 *
 * @param record a record address from res_mgr_interleaved_record().
 * @param key_siz bytes per key, from the summary.
 * @return the address of the record's value, right after the key.
 * @par Threading
 * Callable from any thread.
 */
static inline uint8_t *res_mgr_interleaved_value(uint8_t *record, uint32_t key_siz)
{
    return record + RES_MGR_INTERLEAVED_STATUS_SIZE + key_siz;
}

/**
 * Value i of a current-state record that carries its values.
 *
 * @param state a record from res_mgr_get_current_state_parse_reply() called
 *        with want_values non-zero.
 * @param i value index, below state->count.
 * @return the reply's base plus the index of the i-th set bit.
 * @par Threading
 * Reads only its arguments: callable from any thread.
 */
static inline uint32_t res_mgr_current_state_value(const res_mgr_current_state_t *state, uint32_t i)
{
    uint32_t value;
    memcpy(&value,
           RES_MGR_CAST_(const uint8_t *, RES_MGR_CAST_(const void *, state)) + sizeof *state +
               RES_MGR_CAST_(size_t, i) * 4,
           sizeof value);
    return value;
}
/** @} */

/* ---- Free-all ---------------------------------------------------------- */

/**
 * Builds the 18-byte free-all request for res_id and the caller's partition.
 *
 * The request is the list op's magic and resource identity alone: magic,
 * type 0, res_id, and the partition id of the calling process. The library
 * does not send it.
 *
 * @param res_id the resource whose keys are all to be freed.
 * @param[out] msg receives the new request buffer, or NULL; must not be NULL.
 * @param[out] msg_len receives 18 on every path; must not be NULL.
 * @retval RES_MGR_OK *msg is the request; the caller frees it.
 * @retval RES_MGR_ERR_NO_MEMORY *msg is NULL: nothing to free.
 * @threading
 */
RES_MGR_API quorin_t res_mgr_free_all_resources_build_qob(resource_id_t res_id, uint8_t **msg,
                                                          uint32_t *msg_len);

/**
 * Returns the status carried in the first 4 bytes of a free-all reply, or
 * RES_MGR_ERR_MALFORMED when len is non-zero and below 4.
 *
 * Nothing else of the reply is read.
 *
 * @param qob_payload_cursor the reply; only read.
 * @param len the reply's length in bytes, or 0 when not known.
 * @return the service's status, big-endian in the reply, unchanged: 0 when
 *         everything of the resource was freed. A service status equal to
 *         one of the library's codes cannot be told apart from it.
 * @retval RES_MGR_ERR_MALFORMED len is 1 to 3.
 * @par Ownership
 * Allocates nothing.
 * @threading
 */
RES_MGR_API quorin_t res_mgr_free_all_resources_parse_reply(const uint8_t *qob_payload_cursor,
                                                            uint32_t len);

/* ---- Allocation -------------------------------------------------------- */

/**
 * Builds an alloc-with-value request (val_siz 4) for num_res keys of
 * key_siz bytes. *msg_len is set on every path.
 *
 * The request is the 47-byte head (format 0, the caller's partition id)
 * followed by the keys, 47 + num_res * key_siz bytes. The library does not
 * send it; the service's reply is read by
 * res_mgr_alloc_resource_with_value_parse_reply(),
 * res_mgr_alloc_resource_with_value_parse_reply1() or
 * res_mgr_alloc_resource_with_value_dissect_reply().
 *
 * @param res_id the resource whose keys are to receive values.
 * @param num_res number of keys.
 * @param res_key num_res keys of key_siz bytes each, back to back; only read.
 * @param key_siz bytes per key.
 * @param[out] msg receives the new request buffer, or NULL; must not be NULL.
 * @param[out] msg_len receives the request's length, or 0 when it does not
 *        fit in 32 bits; must not be NULL.
 * @retval RES_MGR_OK *msg is the request; the caller frees it.
 * @retval RES_MGR_ERR_NO_MEMORY *msg is NULL: nothing to free. *msg_len is
 *         the length asked for, or 0 when that length does not fit in 32 bits.
 * @threading
 */
RES_MGR_API quorin_t res_mgr_alloc_resource_with_value_build_qob(resource_id_t res_id,
                                                                 uint32_t num_res,
                                                                 const uint8_t *res_key,
                                                                 uint32_t key_siz, uint8_t **msg,
                                                                 uint32_t *msg_len);

/**
 * Summarises an alloc-with-value reply from its head (status 0,
 * num_successful_res = num_res).
 *
 * Only the head is read. *reply is not set to NULL on entry: a caller that
 * sets it to NULL before the call may free whatever non-NULL address it
 * finds afterwards.
 *
 * @param qob_payload_cursor the reply; only read.
 * @param len the reply's length in bytes, or 0 when not known.
 * @param[out] reply receives the new summary; must not be NULL.
 * @retval RES_MGR_OK *reply is the filled summary; the caller frees it.
 * @retval RES_MGR_ERR_MALFORMED the header is malformed or the reply too
 *         short: *reply is untouched. Or the list op is malformed: *reply is
 *         an allocated, unfilled summary that the caller frees.
 * @retval RES_MGR_ERR_NO_MEMORY *reply is NULL: nothing to free.
 * @threading
 */
RES_MGR_API quorin_t res_mgr_alloc_resource_with_value_parse_reply(
    const uint8_t *qob_payload_cursor, uint32_t len, res_mgr_reply_summary_t **reply);

/**
 * Reads an alloc-with-value reply into a summary (with the reply's status
 * and num_successful_res) and an interleaved reply of one record per key.
 * Both out-pointers are set to NULL on entry, so the caller may free every
 * non-NULL pointer it finds afterwards.
 *
 * The result does not carry the service's verdict: the reply's status goes
 * into the summary's status, each key's outcome into its record's status.
 * Both blocks are independent of the reply, which may be released at once.
 *
 * @param qob_payload_cursor the reply; only read.
 * @param len the reply's length in bytes, or 0 when not known.
 * @param[out] reply receives the new summary; must not be NULL.
 * @param[out] interleaved receives the new interleaved reply; must not be NULL.
 * @retval RES_MGR_OK both are filled; the caller frees both.
 * @retval RES_MGR_ERR_MALFORMED the header is malformed or the reply too
 *         short: both NULL. Or the list op is malformed: *reply is an
 *         allocated, unfilled summary that the caller frees, *interleaved NULL.
 * @retval RES_MGR_ERR_NO_MEMORY both NULL: nothing to free (a summary
 *         allocated before the interleaved reply failed is released).
 * @threading
 */
RES_MGR_API quorin_t res_mgr_alloc_resource_with_value_parse_reply1(
    const uint8_t *qob_payload_cursor, uint32_t len, res_mgr_reply_summary_t **reply,
    res_mgr_interleaved_reply_t **interleaved);

/**
 * Validates an alloc-with-value reply and returns its status-block status.
 * Out-pointers point into the reply (nothing is allocated); zel_id and
 * res_id may be NULL. On RES_MGR_ERR_MALFORMED nothing is written.
 *
 * Key i lies at *res_key + i * key_siz, its flag at (*invalid)[i] (0: the
 * value is valid) and its value at *res_idx + i * val_siz. The pointers
 * live as long as the caller's reply buffer.
 *
 * @param qob_payload_cursor the reply; only read; must not be NULL.
 * @param len the reply's length in bytes, or 0 when not known.
 * @param[out] zel_id receives the reply's partition id; may be NULL.
 * @param[out] res_id receives the reply's resource; may be NULL.
 * @param[out] num_res receives the number of entries; must not be NULL.
 * @param[out] key_siz receives the bytes per key; must not be NULL.
 * @param[out] val_siz receives the bytes per value; must not be NULL.
 * @param[out] res_key receives the address of the first key; must not be NULL.
 * @param[out] invalid receives the address of the first flag; must not be NULL.
 * @param[out] res_idx receives the address of the first value; must not be NULL.
 * @return the status block's status, unchanged: 0 when the service
 *         succeeded, otherwise the service's own code.
 * @retval RES_MGR_ERR_MALFORMED the reply failed its checks or is too short;
 *         no out-argument is written. A service status of the same value
 *         cannot be told apart from it.
 * @par Ownership
 * Allocates nothing: the caller owns nothing new on any path.
 * @threading
 */
RES_MGR_API quorin_t res_mgr_alloc_resource_with_value_dissect_reply(
    const uint8_t *qob_payload_cursor, uint32_t len, zel_id_t *zel_id, resource_id_t *res_id,
    uint32_t *num_res, uint32_t *key_siz, uint32_t *val_siz, const uint8_t **res_key,
    const uint8_t **invalid, const uint8_t **res_idx);

/**
 * Writes the 47-byte head of a suggested-value request into hdr_buf (its
 * resv bytes and anything past byte 46 are left alone) and fills the four
 * gather-list entries: head, keys, status block from glue, values. Nothing
 * is copied or allocated. RES_MGR_ERR_BAD_ARGUMENT when num_res exceeds
 * RES_MGR_MAX_SUGGESTED (glue holds no more flags), RES_MGR_ERR_NO_MEMORY
 * when the key or value array's size does not fit in 32 bits; on both,
 * neither hdr_buf nor iov is written.
 *
 * The entries point at hdr_buf, at the caller's arrays and at glue: all of
 * them must stay valid and unchanged until the request has been sent.
 *
 * @param res_id the resource whose keys are wanted.
 * @param num_res number of keys, and of values; at most RES_MGR_MAX_SUGGESTED.
 * @param key_siz bytes per key.
 * @param res_key num_res keys of key_siz bytes each, back to back; only read.
 * @param val_siz bytes per value.
 * @param res_value num_res suggested values of val_siz bytes each, in key
 *        order; only read.
 * @param[out] hdr_buf at least 47 writable bytes; receives the head.
 * @param[out] iov four writable gather-list entries.
 * @retval RES_MGR_OK the head and the four entries are written.
 * @retval RES_MGR_ERR_BAD_ARGUMENT num_res exceeds RES_MGR_MAX_SUGGESTED.
 * @retval RES_MGR_ERR_NO_MEMORY a key or value array's size does not fit in
 *         32 bits.
 * @par Ownership
 * Allocates nothing: every buffer stays the caller's.
 * @threading
 */
RES_MGR_API quorin_t res_mgr_alloc_resource_with_suggested_value_build_iovec(
    resource_id_t res_id, uint32_t num_res, uint32_t key_siz, const uint8_t *res_key,
    uint32_t val_siz, const uint8_t *res_value, uint8_t *hdr_buf, struct iovec *iov);

/**
 * Builds the suggested-value request in its own storage and sends it with
 * opcode 0x4c05. Returns the transport's status unchanged, or the
 * builder's failure without calling the transport.
 *
 * The request is built by
 * res_mgr_alloc_resource_with_suggested_value_build_iovec(); the head, the
 * gather list and the transport's descriptor live in the function's own
 * storage for the duration of the call.
 *
 * @param transport_arg1 passed unchanged to the transport as its first argument.
 * @param transport_arg6 passed unchanged to the transport as its sixth argument.
 * @param transport_arg7 passed unchanged to the transport as its seventh argument.
 * @param res_id the resource whose keys are wanted.
 * @param num_res number of keys, and of values; at most RES_MGR_MAX_SUGGESTED.
 * @param key_siz bytes per key.
 * @param res_key num_res keys of key_siz bytes each, back to back; only read.
 * @param val_siz bytes per value.
 * @param res_value num_res suggested values of val_siz bytes each; only read.
 * @return the transport's status, unchanged: 0 when it was sent.
 * @retval RES_MGR_ERR_BAD_ARGUMENT num_res exceeds RES_MGR_MAX_SUGGESTED;
 *         nothing is sent.
 * @retval RES_MGR_ERR_NO_MEMORY a key or value array's size does not fit in
 *         32 bits; nothing is sent.
 * @par Ownership
 * Allocates nothing.
 * @threading
 */
RES_MGR_API quorin_t res_mgr_alloc_res_with_suggested_val(
    uint32_t transport_arg1, uint32_t transport_arg6, uint32_t transport_arg7, resource_id_t res_id,
    uint32_t num_res, uint32_t key_siz, const uint8_t *res_key, uint32_t val_siz,
    const uint8_t *res_value);

/**
 * Asks the TLV list service once for the element after cursor. Always 0.
 *
 * Nothing the service hands back reaches the caller, and the caller's
 * cursor is not changed.
 *
 * @param tlv_list the list, passed unchanged to the TLV list service.
 * @param cursor position in the list; the service gets a copy.
 * @retval RES_MGR_OK on every path, whatever the service reports.
 * @par Ownership
 * Allocates nothing.
 * @par Threading
 * Keeps no state between calls; calls may run in parallel as far as the
 * TLV list service allows concurrent reads of one list. The trace stream
 * is shared as told at libres_mgr_dbg_log_file.
 */
RES_MGR_API quorin_t res_mgr_resource_alloc_iterator(tlv_list_t *tlv_list, uint32_t cursor);

/* ---- Release ----------------------------------------------------------- */

/**
 * Builds a free-with-value request (format 0, val_siz 0). Paths as for
 * res_mgr_alloc_resource_with_value_build_qob().
 *
 * The request is the 47-byte head followed by the keys, 47 + num_res *
 * key_siz bytes; *msg_len is set on every path. The library does not send
 * it; res_mgr_free_resource_with_value() builds and sends the same request.
 *
 * @param res_id the resource whose keys are freed.
 * @param num_res number of keys.
 * @param res_key num_res keys of key_siz bytes each, back to back; only read.
 * @param key_siz bytes per key.
 * @param[out] msg receives the new request buffer, or NULL; must not be NULL.
 * @param[out] msg_len receives the request's length, or 0 when it does not
 *        fit in 32 bits; must not be NULL.
 * @retval RES_MGR_OK *msg is the request; the caller frees it.
 * @retval RES_MGR_ERR_NO_MEMORY *msg is NULL: nothing to free.
 * @threading
 */
RES_MGR_API quorin_t res_mgr_free_resource_with_value_build_qob(resource_id_t res_id,
                                                                uint32_t num_res,
                                                                const uint8_t *res_key,
                                                                uint32_t key_siz, uint8_t **msg,
                                                                uint32_t *msg_len);

/**
 * Sends a free-with-value request (format 1) at once with opcode 0x4c05 as
 * a two-piece gather list over the caller's keys. Returns the transport's
 * status unchanged (0: delivered), or RES_MGR_ERR_NO_MEMORY without sending
 * when the key array's size does not fit in 32 bits.
 *
 * The keys are not copied; the head, the gather list and the transport's
 * descriptor live in the function's own storage for the duration of the
 * call. Note that key_siz comes before res_key here, the reverse of
 * res_mgr_free_resource_with_value_build_qob().
 *
 * @param transport_arg1 passed unchanged to the transport as its first argument.
 * @param transport_arg6 passed unchanged to the transport as its sixth argument.
 * @param transport_arg7 passed unchanged to the transport as its seventh argument.
 * @param res_id the resource whose keys are freed.
 * @param num_res number of keys.
 * @param key_siz bytes per key.
 * @param res_key num_res keys of key_siz bytes each, back to back; only read.
 * @return the transport's status, unchanged: 0 when it was delivered.
 * @retval RES_MGR_ERR_NO_MEMORY the key array's size does not fit in 32 bits;
 *         nothing is sent.
 * @par Ownership
 * Allocates nothing.
 * @threading
 */
RES_MGR_API quorin_t res_mgr_free_resource_with_value(uint32_t transport_arg1,
                                                      uint32_t transport_arg6,
                                                      uint32_t transport_arg7, resource_id_t res_id,
                                                      uint32_t num_res, uint32_t key_siz,
                                                      const uint8_t *res_key);

/**
 * Summarises a free-with-value reply (status from the status block,
 * num_successful_res = num_res). Paths as for
 * res_mgr_alloc_resource_with_value_parse_reply().
 *
 * The result is 0 for every well-formed reply: the service's verdict is the
 * summary's status. *reply is not set to NULL on entry: a caller that sets
 * it to NULL before the call may free whatever non-NULL address it finds
 * afterwards.
 *
 * @param qob_payload_cursor the reply; only read.
 * @param len the reply's length in bytes, or 0 when not known.
 * @param[out] reply receives the new summary; must not be NULL.
 * @retval RES_MGR_OK *reply is the filled summary; the caller frees it.
 * @retval RES_MGR_ERR_MALFORMED the header is malformed or the reply too
 *         short: *reply is untouched. Or the list op is malformed: *reply is
 *         an allocated, unfilled summary that the caller frees.
 * @retval RES_MGR_ERR_NO_MEMORY *reply is NULL: nothing to free.
 * @threading
 */
RES_MGR_API quorin_t res_mgr_free_resource_with_value_parse_reply(const uint8_t *qob_payload_cursor,
                                                                  uint32_t len,
                                                                  res_mgr_reply_summary_t **reply);

/**
 * Validates a free-with-value reply and returns its status-block status.
 * Out-pointers point into the reply; zel_id, res_id and num_successful_res
 * may be NULL. On RES_MGR_ERR_MALFORMED nothing is written.
 *
 * Key i lies at *res_key + i * key_siz and its flag at (*invalid)[i]. The
 * pointers live as long as the caller's reply buffer.
 *
 * @param qob_payload_cursor the reply; only read; must not be NULL.
 * @param len the reply's length in bytes, or 0 when not known.
 * @param[out] zel_id receives the reply's partition id; may be NULL.
 * @param[out] res_id receives the reply's resource; may be NULL.
 * @param[out] num_res receives the number of entries; must not be NULL.
 * @param[out] key_siz receives the bytes per key; must not be NULL.
 * @param[out] num_successful_res receives the status block's count of
 *        successful entries; may be NULL.
 * @param[out] res_key receives the address of the first key; must not be NULL.
 * @param[out] invalid receives the address of the first flag; must not be NULL.
 * @return the status block's status, unchanged: 0 when the service
 *         succeeded, otherwise the service's own code.
 * @retval RES_MGR_ERR_MALFORMED the reply failed its checks or is too short;
 *         no out-argument is written. A service status of the same value
 *         cannot be told apart from it.
 * @par Ownership
 * Allocates nothing: the caller owns nothing new on any path.
 * @threading
 */
RES_MGR_API quorin_t res_mgr_free_resource_with_value_dissect_reply(
    const uint8_t *qob_payload_cursor, uint32_t len, zel_id_t *zel_id, resource_id_t *res_id,
    uint32_t *num_res, uint32_t *key_siz, uint32_t *num_successful_res, const uint8_t **res_key,
    const uint8_t **invalid);

/* ---- Queries and notifications ----------------------------------------- */

/**
 * Builds the 10-byte current-state request. *msg (caller frees) and
 * *msg_len 10 are set on success and on RES_MGR_ERR_BAD_ARGUMENT
 * (query_type neither 1 nor 2, request built all the same).
 *
 * The request is the caller's partition id, res_id and query_type. The
 * library does not send it; res_mgr_get_current_state_parse_reply() reads
 * the reply.
 *
 * @param res_id the resource asked about.
 * @param query_type which state is asked for: 1 or 2.
 * @param[out] msg receives the new request buffer; must not be NULL.
 * @param[out] msg_len receives 10; must not be NULL.
 * @retval RES_MGR_OK *msg is the request; the caller frees it.
 * @retval RES_MGR_ERR_BAD_ARGUMENT query_type is neither 1 nor 2; the request
 *         is built all the same and *msg is the caller's to free.
 * @retval RES_MGR_ERR_NO_MEMORY *msg and *msg_len are untouched: nothing to free.
 * @threading
 */
RES_MGR_API quorin_t res_mgr_get_current_state_build_qob(resource_id_t res_id, uint32_t query_type,
                                                         uint8_t **msg, uint32_t *msg_len);

/**
 * Reads a current-state reply into a record of 18 bytes, plus 4 per set bit
 * when want_values is non-zero (caller frees *state).
 *
 * @param qob_payload_cursor the reply; only read.
 * @param len the reply's length in bytes, or 0 when not known.
 * @param want_values non-zero: the record carries the numbers the set bits
 *        stand for (read them with res_mgr_current_state_value()); 0: only
 *        their count.
 * @param[out] state receives the new record; must not be NULL.
 * @return the reply's status when it is not 0, unchanged; *state is untouched.
 * @retval RES_MGR_OK *state is the record; the caller frees it.
 * @retval RES_MGR_ERR_MALFORMED the reply is too short for its head or its
 *         bit set: *state is untouched.
 * @retval RES_MGR_ERR_NO_MEMORY *state is NULL: nothing to free.
 * @threading
 */
RES_MGR_API quorin_t res_mgr_get_current_state_parse_reply(const uint8_t *qob_payload_cursor,
                                                           uint32_t len, uint32_t want_values,
                                                           res_mgr_current_state_t **state);

/**
 * Sends the contention query for res_id with opcode 0x4c09; returns the
 * transport's status unchanged.
 *
 * The 47-byte query names the resource and the caller's partition and
 * carries no entries; it lives in the function's own storage for the
 * duration of the call. res_mgr_get_resource_contention_node_bmp_dissect_reply()
 * reads the reply.
 *
 * @param transport_arg1 passed unchanged to the transport as its first argument.
 * @param transport_arg6 passed unchanged to the transport as its sixth argument.
 * @param transport_arg7 passed unchanged to the transport as its seventh argument.
 * @param res_id the resource asked about.
 * @return the transport's status, unchanged: 0 when it was sent.
 * @par Ownership
 * Allocates nothing.
 * @threading
 */
RES_MGR_API quorin_t res_mgr_get_resource_contention(uint32_t transport_arg1,
                                                     uint32_t transport_arg6,
                                                     uint32_t transport_arg7, resource_id_t res_id);

/**
 * Validates a node-bitmap reply: the head, the two counts and num_keys
 * bitmaps of (num_nodes + 7) / 8 bytes each must lie within the message.
 * res_id, zel_id (low byte only), num_keys and num_nodes may be NULL;
 * node_bmp receives the address of byte 55 of the reply. On
 * RES_MGR_ERR_MALFORMED nothing is written.
 *
 * The bitmaps hold one entry of num_nodes node flags per key, in the layout
 * of the platform's flag-table service; res_mgr_easy_get_resv_key_bmp()
 * reads them. Note that res_id comes before zel_id here, and that zel_id is
 * one byte wide.
 *
 * @param qob_payload_cursor the reply; only read.
 * @param len the reply's length in bytes, or 0 when not known.
 * @param[out] res_id receives the reply's resource; may be NULL.
 * @param[out] zel_id receives the low byte of the reply's partition id; may be NULL.
 * @param[out] num_keys receives the number of keys; may be NULL.
 * @param[out] num_nodes receives the number of nodes; may be NULL.
 * @param[out] node_bmp receives the address of the bitmaps, which lives as
 *        long as the caller's reply buffer; must not be NULL.
 * @retval RES_MGR_OK the reply is accepted.
 * @retval RES_MGR_ERR_MALFORMED the reply failed its checks or is too short
 *         for its bitmaps; no out-argument is written.
 * @par Ownership
 * Allocates nothing: the caller owns nothing new on any path.
 * @threading
 */
RES_MGR_API quorin_t res_mgr_get_resource_contention_node_bmp_dissect_reply(
    const uint8_t *qob_payload_cursor, uint32_t len, resource_id_t *res_id, uint8_t *zel_id,
    uint32_t *num_keys, uint32_t *num_nodes, const uint8_t **node_bmp);

/**
 * Whether a key's flag value, as the platform's flag table gives it for a
 * node-bitmap reply of num_nodes nodes, flags node `node`: node k is bit
 * num_nodes - 1 - k, node 0 the highest. False for a node at or past
 * num_nodes, and for every node when num_nodes exceeds the 64 bits of the
 * value.
 *
 * @param flags the key's flag value.
 * @param num_nodes the reply's number of nodes.
 * @param node the node asked about.
 * @return non-zero when the node is flagged.
 * @par Threading
 * A pure function: callable from any thread.
 */
static inline int res_mgr_node_flagged(uint64_t flags, uint32_t num_nodes, uint32_t node)
{
    return (node < num_nodes && num_nodes <= sizeof flags * 8u &&
            ((flags >> (num_nodes - 1u - node)) & 1u) != 0)
               ? 1
               : 0;
}

/**
 * Sets bit i of each request's bit set for every key i flagged for the
 * request's node (node_base + node_offset). Bits are only ever set.
 * RES_MGR_ERR_MALFORMED for a malformed reply, or one that lists keys
 * over more than 64 nodes; then no bit is set. A reply with no keys, or
 * with no node, is accepted whatever its other count, and sets no bit
 * (neither the flag table nor the bit sets are called).
 *
 * The reply is read with
 * res_mgr_get_resource_contention_node_bmp_dissect_reply(). Every bit set
 * must exist and hold at least num_keys bits; bits set before the call stay
 * set.
 *
 * @param qob_payload_cursor a node-bitmap reply; only read.
 * @param len the reply's length in bytes, or 0 when not known.
 * @param node_base added to the node_offset of every request.
 * @param num_bmp number of requests.
 * @param bmp_list num_bmp requests; only read (the bit sets they name are
 *        written).
 * @retval RES_MGR_OK the bits are set, or the reply has no key or no node
 *         and no bit is set.
 * @retval RES_MGR_ERR_MALFORMED the reply is malformed, too short, or lists
 *         keys over more than 64 nodes; no bit is set.
 * @par Ownership
 * Allocates nothing.
 * @par Threading
 * Keeps no state between calls; calls may run in parallel as long as they
 * do not share a bit set, which the function does not lock. The trace
 * stream is shared as told at libres_mgr_dbg_log_file.
 */
RES_MGR_API quorin_t res_mgr_easy_get_resv_key_bmp(const uint8_t *qob_payload_cursor, uint32_t len,
                                                   uint32_t node_base, uint32_t num_bmp,
                                                   const res_mgr_key_bmp_req_t *bmp_list);

/**
 * Copies a 1032-byte notification into dst. RES_MGR_ERR_MALFORMED, with
 * nothing copied, when len is non-zero and below 1032.
 *
 * The bytes are not interpreted. The two areas must not overlap.
 *
 * @param qob_payload_cursor the notification; RES_MGR_NOTIF_SIZE bytes are read.
 * @param len the notification's length in bytes, or 0 when not known.
 * @param[out] dst at least RES_MGR_NOTIF_SIZE writable bytes; receives the copy.
 * @retval RES_MGR_OK the notification is copied.
 * @retval RES_MGR_ERR_MALFORMED len is non-zero and below RES_MGR_NOTIF_SIZE;
 *         dst is untouched.
 * @par Ownership
 * Allocates nothing.
 * @par Threading
 * Keeps no state and writes no trace line: callable from any number of
 * threads at once.
 */
RES_MGR_API quorin_t res_mgr_future_rsvd_change_notif_dissect_reply(
    const uint8_t *qob_payload_cursor, uint32_t len, uint8_t *dst);

#ifdef __cplusplus
}
#endif

#endif /* RES_MGR_INTF_H */
