/*
 * res_mgr_platform.h - the platform services the library calls.
 *
 * libsystem_zel: partition context, message transport, TLV lists.
 * libflag_table: packed flag tables and bit sets.
 *
 * The library binds these through the dynamic linker, so a process may
 * supply definitions of its own in place of the platform's.
 */
#ifndef RES_MGR_PLATFORM_H
#define RES_MGR_PLATFORM_H

#include <stdint.h>
#include <sys/uio.h>

/* Casts in the macros below: static_cast for C++, so that C++ clients
 * (res_mgr_intf.hpp) see no old-style cast; the same conversion in C. */
#ifdef __cplusplus
#define RES_MGR_PLATFORM_CAST_(type, value) (static_cast<type>(value))
#else
#define RES_MGR_PLATFORM_CAST_(type, value) ((type)(value))
#endif

#ifdef __cplusplus
extern "C" {
#endif

#ifndef RES_MGR_QUORIN_T_DECLARED
#define RES_MGR_QUORIN_T_DECLARED
typedef uint32_t quorin_t;
#endif

#ifndef RES_MGR_PLATFORM_TYPES_DECLARED
#define RES_MGR_PLATFORM_TYPES_DECLARED
typedef struct bits bits_t;
typedef struct tlv_list tlv_list_t;
#endif

/* ---- Partition context ------------------------------------------------- */

/* The calling process's context; its low 16 bits are the partition id. */
uint32_t tarvok_get_zel_ctxt(void);

/* ---- Message transport ------------------------------------------------- */

/* Opcodes of the resource manager's requests (a reply carries its
 * request's), and of its notifications. */
#define QOB_OPCODE_RES_MGR_LIST 0x4c05u
#define QOB_OPCODE_RES_MGR_FREE_ALL 0x4c06u
#define QOB_OPCODE_RES_MGR_CURRENT_STATE 0x4c07u
#define QOB_OPCODE_RES_MGR_CONTENTION 0x4c09u
#define QOB_OPCODE_RES_MGR_NOTIFY 0x4c0au

/* The resource manager's 8-byte transport address: the big-endian words
 * 0xfe000000 and 0x00000183. */
#define QOB_ADDRESS_RES_MGR_INIT                       \
    {                                                  \
        0xfe, 0x00, 0x00, 0x00, 0x00, 0x00, 0x01, 0x83 \
    }

/* Status of a send for which no service could be reached. */
#define QOB_ERR_NO_SERVICE RES_MGR_PLATFORM_CAST_(quorin_t, 0x51000001u)
/* Status of a receive for which nothing arrived in time, and of a send
 * the service did not take in time. */
#define QOB_ERR_TIMEOUT RES_MGR_PLATFORM_CAST_(quorin_t, 0x51000002u)
/* Status of a receive whose buffer is too small: *len is the size needed,
 * and the message stays first in line. */
#define QOB_ERR_TOO_SMALL RES_MGR_PLATFORM_CAST_(quorin_t, 0x51000003u)

/* The descriptor's kind of every request. */
#define QOB_MSG_KIND_REQUEST 1u

/*
 * Transport message descriptor, 80 bytes. `kind` is 1 for every request of
 * the library; a request sent in pieces names its gather list here, one
 * sent as one piece leaves both gather-list fields zero.
 */
typedef struct qob_msg_desc {
    uint32_t kind;
    uint8_t reserved[20];
    struct iovec *iov;
    uint32_t iov_count;
    uint8_t tail[80 - 24 - sizeof(struct iovec *) - sizeof(uint32_t)];
} qob_msg_desc_t;

/*
 * Sends a request to the service named by the 8-byte transport address
 * `addr`: either the whole request in payload/len, or payload NULL, len 0
 * and the pieces in desc's gather list. Every argument is read before it
 * returns. 0 means delivered.
 */
quorin_t qob_send(uint32_t arg1, const void *addr, uint32_t opcode, const void *payload,
                  uint32_t len, uint32_t arg6, uint32_t arg7, void *desc);

/*
 * Takes the next reply or notification for this process, waiting up to
 * timeout_ms: copies it into buf (size bytes), its length to *len and its
 * opcode (the request's, or QOB_OPCODE_RES_MGR_NOTIFY) to *opcode.
 * QOB_ERR_TIMEOUT when nothing came in time; QOB_ERR_TOO_SMALL, with the
 * size needed in *len, when it does not fit. The library itself never
 * receives; this is for clients (the C++ interface's res_mgr::receive).
 */
quorin_t qob_receive(uint8_t *buf, uint32_t size, uint32_t *len, uint32_t *opcode,
                     uint32_t timeout_ms);

/* ---- TLV lists --------------------------------------------------------- */

/*
 * A TLV list is the platform's own: the library only passes it on, so its
 * layout is not given here (the host stand-in's is in res_mgr_host.h). A
 * cursor is the byte offset of the next element; 0 is the first.
 */

#define TLV_ERR_END RES_MGR_PLATFORM_CAST_(quorin_t, 0x54000001u) /* cursor at the end */
#define TLV_ERR_MALFORMED \
    RES_MGR_PLATFORM_CAST_(quorin_t, 0x54000002u) /* element runs past the end */

/*
 * Reads the element at *cursor: its type, its length and the byte offset
 * of its value, then advances *cursor past it. `flags` is reserved (0). On
 * an error nothing is written.
 */
quorin_t tlv_list_get_next(tlv_list_t *list, uint32_t *type, uint32_t *length,
                           uint32_t *value_offset, uint32_t flags, uint32_t *cursor);

/* ---- Bit sets ---------------------------------------------------------- */

/*
 * A bit set is a big-endian 32-bit capacity N followed by (N + 7) / 8
 * bytes; bit i lives in byte 4 + i / 8 under mask 0x80 >> (i % 8). Bits
 * past N in the last byte are ignored.
 */
#define BITS_NONE 0xffffffffu
/* The sum is formed in 64 bits: (capacity + 7) would wrap in 32 for the
 * largest capacities. */
#define BITS_STORAGE_SIZE(capacity)                                                            \
    (4u +                                                                                      \
     RES_MGR_PLATFORM_CAST_(                                                                   \
         uint32_t,                                                                             \
         (RES_MGR_PLATFORM_CAST_(uint64_t, RES_MGR_PLATFORM_CAST_(uint32_t, capacity)) + 7u) / \
             8u))
#define BITS_ERR_RANGE RES_MGR_PLATFORM_CAST_(quorin_t, 0x42000001u)

/* Sets bit `index`; an index at or past the capacity changes nothing and
 * returns BITS_ERR_RANGE. */
quorin_t bits_set(bits_t *set, uint32_t index);
/* Number of set bits. */
uint32_t bits_count(const bits_t *set);
/* Lowest set bit, or BITS_NONE. */
uint32_t bits_first(const bits_t *set);
/* Lowest set bit above `prev`, or BITS_NONE. */
uint32_t bits_next(const bits_t *set, uint32_t prev);

/* ---- Flag tables ------------------------------------------------------- */

/*
 * A flag table holds num_keys entries of FLAG_TABLE_ENTRY_SIZE(num_nodes)
 * bytes each. Node k of key i is the bit under mask 0x80 >> (k % 8) of
 * byte i * FLAG_TABLE_ENTRY_SIZE(num_nodes) + k / 8.
 */
#define FLAG_TABLE_MAX_NODES 64u
#define FLAG_TABLE_ENTRY_SIZE(num_nodes) \
    RES_MGR_PLATFORM_CAST_(              \
        uint32_t,                        \
        (RES_MGR_PLATFORM_CAST_(uint64_t, RES_MGR_PLATFORM_CAST_(uint32_t, num_nodes)) + 7u) / 8u)

/*
 * Flags of key `index`: node k at bit num_nodes - 1 - k (node 0 highest).
 * 0 when index >= num_keys or num_nodes > FLAG_TABLE_MAX_NODES.
 */
uint64_t flag_table_get_flags(uint32_t num_keys, uint32_t num_nodes, const void *table,
                              uint32_t index);

#ifdef __cplusplus
}
#endif

#endif /* RES_MGR_PLATFORM_H */
