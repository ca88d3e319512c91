/*
 * res_mgr_sim.h - a simulated resource manager service for development
 * machines. It keeps resource state and answers every request of the
 * client library with a reply in the layout the library's readers take,
 * either in-process (behind the host transport stand-in) or as the daemon
 * res-mgr-sim on a Unix domain socket. Usable from C99 and C++.
 *
 * The model
 * ---------
 * - A resource (resource_id_t) has a key size, a key space of num_keys
 *   keys and a pool of 32-bit values pool_first .. pool_first+pool_size-1.
 *   Key number i is the key whose key_siz bytes read big-endian give i;
 *   keys outside 0 .. num_keys-1 are refused (flag UNKNOWN_KEY).
 * - The device has num_nodes nodes (1..64); a partition (zel_id) lives on
 *   the node its configuration names, otherwise on node zel_id % num_nodes.
 * - A key is free or held by one partition with one value. Partitions
 *   that asked for a key while another held it wait for it (a future
 *   reservation) until they get it, free it or free all of the resource.
 *   Reservations belong to partitions, not processes: a process that exits
 *   leaves its partition's keys held.
 *
 * Requests, recognised from the opcode, then the length and the counts
 * ---------------------------------------------------------------------
 *   0x4c05  list message. Its head must pass the message check, num_res is
 *           at most 8192 and the length must be exactly one of
 *             47 + K                   val_siz 0: free-with-value
 *             47 + K                   val_siz not 0: alloc-with-value
 *             47 + K + 16 + P + V      alloc with suggested values
 *           (K = num_res * key_siz, P = num_res padded to 8,
 *            V = num_res * val_siz). Values are 4 bytes: other val_siz
 *           and a key_siz other than the resource's are answered with
 *           status BAD_SIZE, every entry flagged.
 *   0x4c06  free-all: the 18-byte request of the library (magic, type 0).
 *   0x4c07  current state: the 10-byte request of the library.
 *   0x4c09  contention: a 47-byte list head.
 * Anything else is a malformed request, answered (never dropped) with
 * status MALFORMED_REQUEST in the reply layout of its opcode (a 4-byte
 * status for an unknown opcode). A well-formed request's reply goes to the
 * partition its zel_id names; a malformed one's to the sender's context.
 *
 * Replies
 * -------
 * - alloc: the head echoed (val_siz 4 unless the request said otherwise),
 *   the keys, the status block and one 4-byte big-endian value per key (0
 *   where flagged). A key held by the caller keeps its value; a free key
 *   gets its suggested value when that is in the pool and free, else the
 *   lowest free value. The head's resv carries the overall status too.
 * - free: the head, the keys and the status block. Keys the caller holds
 *   are released; others are flagged NOT_HELD. Either way the caller
 *   stops waiting for them.
 * - Flags: 0 for an entry served, else the low byte of the status below
 *   that says why. The overall status is that of the first flagged entry
 *   (0 when none is), num_successful_res the number of zero flags.
 * - free-all: 8 bytes, status then the number of keys released. Every key
 *   the caller's partition holds in the resource is released and every
 *   wait of it withdrawn; other partitions keep theirs.
 * - current state: zel_id, res_id, query_type, base, status, 2 zero bytes
 *   (the library's layout), then a bit set in the platform's layout whose
 *   capacity is the pool size and whose bit i stands for value base + i.
 *   Query type 1: values in use by any partition; 2: held by the caller.
 * - contention: the head (resv carrying the status), num_keys (the key
 *   space), num_nodes, then a flag table of one entry per key (the
 *   platform's layout) flagging the node of the holder and of every
 *   partition waiting for the key.
 *
 * Notifications
 * -------------
 * A request that changes who holds or waits for keys sends each other
 * partition concerned one notification of RES_MGR_NOTIF_SIZE (1032)
 * bytes with opcode RES_MGR_SIM_OPCODE_NOTIFY: the holder of a key hears
 * that a partition started or stopped waiting for it, those waiting hear
 * that it was released or taken. Layout below (big-endian); at most 125
 * events, the flag RES_MGR_SIM_NOTIF_MORE set when more happened.
 *
 * The daemon
 * ----------
 * res-mgr-sim serves the same service to every process that connects to
 * its socket (res-mgr-sim(1) has its options). It serves only processes of
 * its own user, or of users and groups given with --allow-uid and
 * --allow-gid, and creates its socket with mode 0600 (or --mode). Within
 * a user it serves, any process may speak for any partition: the zel_id of
 * a request is taken as it is, and a process receives the notifications
 * of every partition it has used. The simulator isolates users, not
 * partitions.
 */
#ifndef RES_MGR_SIM_H
#define RES_MGR_SIM_H

#include <stdint.h>

#include "res_mgr_host.h"
#include "res_mgr_intf.h"

#ifdef __cplusplus
extern "C" {
#endif

#if defined(__GNUC__)
#define RES_MGR_SIM_API __attribute__((visibility("default")))
#else
#define RES_MGR_SIM_API
#endif

/* ---- Opcodes beside the library's 0x4c05 and 0x4c09 -------------------- */

#define RES_MGR_SIM_OPCODE_FREE_ALL 0x4c06u
#define RES_MGR_SIM_OPCODE_CURRENT_STATE 0x4c07u
#define RES_MGR_SIM_OPCODE_NOTIFY 0x4c0au

/* The transport address the service answers on (the library's). */
#define RES_MGR_SIM_ADDRESS_INIT                       \
    {                                                  \
        0xfe, 0x00, 0x00, 0x00, 0x00, 0x00, 0x01, 0x83 \
    }

/* ---- The service's statuses; an entry's flag is the status's low byte -- */

#define RES_MGR_SIM_FLAG_KEY_HELD 0x01u         /* another partition holds the key */
#define RES_MGR_SIM_FLAG_POOL_EXHAUSTED 0x02u   /* no free value left */
#define RES_MGR_SIM_FLAG_UNKNOWN_KEY 0x03u      /* outside the key space */
#define RES_MGR_SIM_FLAG_NOT_HELD 0x04u         /* freed by a partition not holding it */
#define RES_MGR_SIM_FLAG_UNKNOWN_RESOURCE 0x05u /* no such resource */
#define RES_MGR_SIM_FLAG_BAD_SIZE 0x06u         /* key or value size not the resource's */
#define RES_MGR_SIM_FLAG_REFUSED 0xffu          /* an injected service status */

#define RES_MGR_SIM_STATUS_BASE 0x52530000u
#define RES_MGR_SIM_STATUS_KEY_HELD ((quorin_t)0x52530001u)
#define RES_MGR_SIM_STATUS_POOL_EXHAUSTED ((quorin_t)0x52530002u)
#define RES_MGR_SIM_STATUS_UNKNOWN_KEY ((quorin_t)0x52530003u)
#define RES_MGR_SIM_STATUS_NOT_HELD ((quorin_t)0x52530004u)
#define RES_MGR_SIM_STATUS_UNKNOWN_RESOURCE ((quorin_t)0x52530005u)
#define RES_MGR_SIM_STATUS_BAD_SIZE ((quorin_t)0x52530006u)
#define RES_MGR_SIM_STATUS_MALFORMED_REQUEST ((quorin_t)0x52530010u)
#define RES_MGR_SIM_STATUS_BAD_QUERY_TYPE ((quorin_t)0x52530011u)

/* Statuses of this API (not of the service). */
#define RES_MGR_SIM_ERR_CONFIG ((quorin_t)0x52531001u)    /* configuration refused */
#define RES_MGR_SIM_ERR_NO_MEMORY ((quorin_t)0x52531002u) /* allocation failed */
#define RES_MGR_SIM_ERR_ARGUMENT ((quorin_t)0x52531003u)  /* a null or unknown argument */

/* Name of a status above, or NULL. */
RES_MGR_SIM_API const char *res_mgr_sim_status_name(quorin_t status);

/* ---- Future-reservation notification (1032 bytes, big-endian) ---------- */

#define RES_MGR_SIM_NOTIF_MAGIC 0u       /* 8 bytes 01 0a 02 0b 03 0d 4e 5f */
#define RES_MGR_SIM_NOTIF_RES_ID 8u      /* 32 bits */
#define RES_MGR_SIM_NOTIF_ZEL_ID 12u     /* 16 bits: the partition told */
#define RES_MGR_SIM_NOTIF_CAUSE 14u      /* 16 bits: the partition whose request it was */
#define RES_MGR_SIM_NOTIF_SEQUENCE 16u   /* 32 bits: counts the service's notifications from 1 */
#define RES_MGR_SIM_NOTIF_NUM_EVENTS 20u /* 32 bits */
#define RES_MGR_SIM_NOTIF_FLAGS 24u      /* 32 bits */
#define RES_MGR_SIM_NOTIF_EVENTS 32u     /* num_events events of 8 bytes, zero after */
#define RES_MGR_SIM_NOTIF_EVENT_SIZE 8u
#define RES_MGR_SIM_NOTIF_MAX_EVENTS 125u
#define RES_MGR_SIM_NOTIF_MORE 0x1u /* flag: more events than fit */

/* One event: kind (8 bits), 0 (8 bits), other partition (16), key number (32). */
#define RES_MGR_SIM_EVENT_KIND 0u
#define RES_MGR_SIM_EVENT_OTHER 2u
#define RES_MGR_SIM_EVENT_KEY 4u

#define RES_MGR_SIM_EVENT_WANTED 1u    /* to the holder: `other` now waits for the key */
#define RES_MGR_SIM_EVENT_WITHDRAWN 2u /* to the holder: `other` no longer waits */
#define RES_MGR_SIM_EVENT_RELEASED 3u  /* to those waiting: `other` released the key */
#define RES_MGR_SIM_EVENT_TAKEN 4u     /* to those waiting: `other` now holds the key */

/* ---- Configuration ----------------------------------------------------- */

typedef struct res_mgr_sim_resource {
    resource_id_t res_id;
    uint32_t key_siz;    /* 1 .. 64 */
    uint32_t num_keys;   /* 1 .. 65536 */
    uint32_t pool_first; /* first value */
    uint32_t pool_size;  /* 1 .. 1048576 values, within 32 bits */
} res_mgr_sim_resource_t;

typedef struct res_mgr_sim_partition {
    zel_id_t zel_id;
    uint32_t node; /* below num_nodes */
} res_mgr_sim_partition_t;

/*
 * Faults on demand. A fault applies to requests of `opcode` (0: any) for
 * resource `res_id` (when match_resource is non-zero); it lets the first
 * `skip` of them through, then affects `count` of them (0: all). Of the
 * faults that match a request, the first added applies.
 */
typedef enum res_mgr_sim_fault_kind {
    RES_MGR_SIM_FAULT_TRANSPORT = 1, /* qob_send returns `arg`; the service never sees it */
    RES_MGR_SIM_FAULT_DROP,          /* handled, but no reply */
    RES_MGR_SIM_FAULT_DELAY,         /* the reply arrives `arg` ms later */
    RES_MGR_SIM_FAULT_DUPLICATE,     /* the reply arrives twice */
    RES_MGR_SIM_FAULT_TRUNCATE,      /* only the first `arg` bytes of the reply arrive */
    RES_MGR_SIM_FAULT_CORRUPT,       /* byte `arg` of the reply is xor-ed with `mask` */
    RES_MGR_SIM_FAULT_STATUS         /* not handled: answered with service status `arg` */
} res_mgr_sim_fault_kind_t;

typedef struct res_mgr_sim_fault {
    res_mgr_sim_fault_kind_t kind;
    uint32_t opcode;
    uint32_t match_resource;
    resource_id_t res_id;
    uint32_t skip;
    uint32_t count;
    uint32_t arg;
    uint32_t mask; /* corrupt: 0 means 0xff */
} res_mgr_sim_fault_t;

typedef struct res_mgr_sim_config {
    const res_mgr_sim_resource_t *resources;
    uint32_t num_resources;
    uint32_t num_nodes;
    const res_mgr_sim_partition_t *partitions;
    uint32_t num_partitions;
    const res_mgr_sim_fault_t *faults;
    uint32_t num_faults;
} res_mgr_sim_config_t;

/* ---- In-process use ---------------------------------------------------- */

typedef struct res_mgr_sim res_mgr_sim_t;

/* Creates a service. RES_MGR_SIM_ERR_CONFIG for a configuration outside
 * the limits above (duplicate resources included); *sim untouched then. */
RES_MGR_SIM_API quorin_t res_mgr_sim_create(const res_mgr_sim_config_t *config,
                                            res_mgr_sim_t **sim);

/*
 * The same from the text format of the daemon's configuration file (see
 * the README). On RES_MGR_SIM_ERR_CONFIG, error (error_size bytes, may be
 * NULL) receives "line N: what is wrong".
 */
RES_MGR_SIM_API quorin_t res_mgr_sim_create_from_text(const char *text, res_mgr_sim_t **sim,
                                                      char *error, uint32_t error_size);

/* Detaches it if attached and frees it with everything still queued. */
RES_MGR_SIM_API void res_mgr_sim_destroy(res_mgr_sim_t *sim);

/*
 * Becomes the process's service: installs itself as the host transport's
 * handler (qob_host_set_handler) and receiver (qob_host_set_receiver).
 * qob_send() then hands each request to it and returns its transport
 * status: QOB_ERR_NO_SERVICE for another transport address,
 * QOB_ERR_TOO_LARGE beyond 16 MiB, an injected status, else 0.
 */
RES_MGR_SIM_API void res_mgr_sim_attach(res_mgr_sim_t *sim);
/* Removes the handler and receiver if they are this service's. */
RES_MGR_SIM_API void res_mgr_sim_detach(res_mgr_sim_t *sim);

RES_MGR_SIM_API quorin_t res_mgr_sim_add_fault(res_mgr_sim_t *sim,
                                               const res_mgr_sim_fault_t *fault);
RES_MGR_SIM_API void res_mgr_sim_clear_faults(res_mgr_sim_t *sim);

/*
 * Takes the next reply or notification for partition zel_id, waiting up
 * to timeout_ms for one (a delayed reply counts from when it is due).
 * 0: copied to buf, *len and *opcode set. QOB_ERR_TIMEOUT: nothing.
 * QOB_ERR_TOO_SMALL: *len is the size needed; the message stays queued.
 * qob_host_receive() comes here for the caller's own partition.
 */
RES_MGR_SIM_API quorin_t res_mgr_sim_receive(res_mgr_sim_t *sim, zel_id_t zel_id,
                                             uint32_t timeout_ms, uint8_t *buf, uint32_t size,
                                             uint32_t *len, uint32_t *opcode);

/* What the service has seen and done so far. */
typedef struct res_mgr_sim_stats {
    uint32_t requests;      /* handed to the service, malformed ones included */
    uint32_t malformed;     /* answered with MALFORMED_REQUEST */
    uint32_t replies;       /* replies sent (a duplicate counts twice) */
    uint32_t notifications; /* notifications sent */
    uint32_t faults;        /* requests a fault applied to */
} res_mgr_sim_stats_t;

RES_MGR_SIM_API void res_mgr_sim_get_stats(res_mgr_sim_t *sim, res_mgr_sim_stats_t *stats);

#ifdef __cplusplus
}
#endif

#endif /* RES_MGR_SIM_H */
