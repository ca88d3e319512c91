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
 *            V = num_res * val_siz), and the reply it asks for must fit
 *           in RES_MGR_SIM_MAX_MESSAGE bytes. Values are 4 bytes: other
 *           val_siz and a key_siz other than the resource's are answered
 *           with status BAD_SIZE, every entry flagged.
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
 * - alloc: the head echoed (val_siz included), the keys, the status block
 *   and one big-endian value of val_siz bytes per key (0 where flagged; a
 *   val_siz other than 4 is refused, so its values are all 0). A key held by the caller keeps its
 * value; a free key gets its suggested value when that is in the pool and free, else the lowest
 * free value. The head's resv carries the overall status too.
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
 * A notification reaches the processes of its partition that are present
 * when it is sent, in both modes alike. With none present it is discarded
 * (the journal says so) and never delivered later. A partition is present
 * from the first request sent in its context, or the first receive asked
 * for it, until its last process goes: in-process until
 * res_mgr_sim_disconnect(), through the daemon until the last connection
 * that spoke for it closes. Replies are not affected: a reply goes to the
 * partition it answers whatever is present.
 *
 * Chaos
 * -----
 * Faults may apply by chance (res_mgr_sim_fault_t.probability) and
 * replies may be delayed by fixed, uniform or log-normal amounts
 * (res_mgr_sim_delay_t). Every draw is a function of the seed, the number
 * of the request (counted from 1 since creation, reset or the seed being
 * set) and the place of the rule drawing among the faults or delays, so
 * that the same seed, rules and requests in the same order give the same
 * replies, and no rule's draws depend on what another drew. The daemon
 * numbers the requests of all its connections in one count, in the order
 * it handles them: several clients sending at once replay only as far as
 * their requests reach it in the same order. The seed is the
 * configuration's `seed`, else the
 * number in the environment variable RES_MGR_SIM_SEED, else a random one;
 * when chance is configured it is printed on standard error, as
 * "res-mgr-sim: seed 0x... (RES_MGR_SIM_SEED replays this run)".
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
 * partitions. res-mgr-simctl(1) asks a running daemon for its state,
 * holdings, journal and counts and changes its faults, delays, seed and
 * state, through the same socket and the same checks.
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

#define RES_MGR_SIM_OPCODE_FREE_ALL QOB_OPCODE_RES_MGR_FREE_ALL
#define RES_MGR_SIM_OPCODE_CURRENT_STATE QOB_OPCODE_RES_MGR_CURRENT_STATE
#define RES_MGR_SIM_OPCODE_NOTIFY QOB_OPCODE_RES_MGR_NOTIFY

/* The transport address the service answers on (the library's). */
#define RES_MGR_SIM_ADDRESS_INIT QOB_ADDRESS_RES_MGR_INIT

/* ---- The service's statuses; an entry's flag is the status's low byte -- */

#define RES_MGR_SIM_FLAG_KEY_HELD 0x01u         /* another partition holds the key */
#define RES_MGR_SIM_FLAG_POOL_EXHAUSTED 0x02u   /* no free value left */
#define RES_MGR_SIM_FLAG_UNKNOWN_KEY 0x03u      /* outside the key space */
#define RES_MGR_SIM_FLAG_NOT_HELD 0x04u         /* freed by a partition not holding it */
#define RES_MGR_SIM_FLAG_UNKNOWN_RESOURCE 0x05u /* no such resource */
#define RES_MGR_SIM_FLAG_BAD_SIZE 0x06u         /* key or value size not the resource's */
#define RES_MGR_SIM_FLAG_REFUSED 0xffu          /* an injected service status */

/* Statuses are cast as the library's are: static_cast for C++ clients. */
#define RES_MGR_SIM_STATUS_BASE 0x52530000u
#define RES_MGR_SIM_STATUS_KEY_HELD RES_MGR_CAST_(quorin_t, 0x52530001u)
#define RES_MGR_SIM_STATUS_POOL_EXHAUSTED RES_MGR_CAST_(quorin_t, 0x52530002u)
#define RES_MGR_SIM_STATUS_UNKNOWN_KEY RES_MGR_CAST_(quorin_t, 0x52530003u)
#define RES_MGR_SIM_STATUS_NOT_HELD RES_MGR_CAST_(quorin_t, 0x52530004u)
#define RES_MGR_SIM_STATUS_UNKNOWN_RESOURCE RES_MGR_CAST_(quorin_t, 0x52530005u)
#define RES_MGR_SIM_STATUS_BAD_SIZE RES_MGR_CAST_(quorin_t, 0x52530006u)
#define RES_MGR_SIM_STATUS_MALFORMED_REQUEST RES_MGR_CAST_(quorin_t, 0x52530010u)
#define RES_MGR_SIM_STATUS_BAD_QUERY_TYPE RES_MGR_CAST_(quorin_t, 0x52530011u)

/* Statuses of this API (not of the service): the configuration refused,
 * an allocation failed, a null or unknown argument, a file that could not
 * be used (errno set), a file that is not a snapshot to trust. */
#define RES_MGR_SIM_ERR_CONFIG RES_MGR_CAST_(quorin_t, 0x52531001u)
#define RES_MGR_SIM_ERR_NO_MEMORY RES_MGR_CAST_(quorin_t, 0x52531002u)
#define RES_MGR_SIM_ERR_ARGUMENT RES_MGR_CAST_(quorin_t, 0x52531003u)
#define RES_MGR_SIM_ERR_IO RES_MGR_CAST_(quorin_t, 0x52531004u)
#define RES_MGR_SIM_ERR_SNAPSHOT RES_MGR_CAST_(quorin_t, 0x52531005u)
/* qob_send() in-process: the queue of the partition the reply goes to
 * holds RES_MGR_SIM_MAX_QUEUED messages; the request was not handled. */
#define RES_MGR_SIM_ERR_BACKLOG RES_MGR_CAST_(quorin_t, 0x52531006u)

/* Largest request and largest reply, in bytes. */
#define RES_MGR_SIM_MAX_MESSAGE (16u << 20)
/* Most messages queued in-process for one partition. */
#define RES_MGR_SIM_MAX_QUEUED 65536u
/* Every partition, where a function takes a zel_id to look at. */
#define RES_MGR_SIM_ALL_PARTITIONS 0xffffffffu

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
 * `skip` of them through, then affects `count` of them (0: all). Every
 * fault counts every request it matches, also one that an earlier fault
 * took. Of the faults that may affect a request, the first added does.
 * With a probability between 0 and 1, a fault that may affect a request
 * does so by that chance (drawn as the Chaos section says); 0 and 1 mean
 * every time, so that a zeroed fault is a plain one.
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
    uint32_t mask;      /* corrupt: 0 means 0xff */
    double probability; /* 0 to 1; 0 and 1: every time */
} res_mgr_sim_fault_t;

/* Delays of the replies to requests of `opcode` (0: any), drawn as the
 * Chaos section says; a delay fault adds its own. Of the delays that
 * match a request, the first added applies. */
typedef enum res_mgr_sim_delay_kind {
    RES_MGR_SIM_DELAY_FIXED = 1, /* ms */
    RES_MGR_SIM_DELAY_UNIFORM,   /* ms to max_ms, each whole ms as likely */
    RES_MGR_SIM_DELAY_LOGNORMAL  /* median ms, shape sigma, at most max_ms (0: 60000) */
} res_mgr_sim_delay_kind_t;

typedef struct res_mgr_sim_delay {
    res_mgr_sim_delay_kind_t kind;
    uint32_t opcode;
    uint32_t ms;
    uint32_t max_ms;
    double sigma; /* log-normal: 0 to 10 */
} res_mgr_sim_delay_t;

typedef struct res_mgr_sim_config {
    const res_mgr_sim_resource_t *resources;
    uint32_t num_resources;
    uint32_t num_nodes;
    const res_mgr_sim_partition_t *partitions;
    uint32_t num_partitions;
    const res_mgr_sim_fault_t *faults;
    uint32_t num_faults;
    const res_mgr_sim_delay_t *delays;
    uint32_t num_delays;
    uint32_t seed_given; /* non-zero: `seed` is the seed (see Chaos) */
    uint64_t seed;
    uint32_t journal_size; /* entries the journal keeps; 0: 65536 */
} res_mgr_sim_config_t;

/* ---- In-process use ---------------------------------------------------- */

typedef struct res_mgr_sim res_mgr_sim_t;

/* Creates a service. RES_MGR_SIM_ERR_CONFIG for a configuration outside
 * the limits above (duplicate resources included); *sim untouched then. */
RES_MGR_SIM_API quorin_t res_mgr_sim_create(const res_mgr_sim_config_t *config,
                                            res_mgr_sim_t **sim);

/*
 * The same from the text format of the daemon's configuration file (see
 * docs/simulator.md). On RES_MGR_SIM_ERR_CONFIG, error (error_size bytes, may be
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
 * QOB_ERR_TOO_LARGE beyond RES_MGR_SIM_MAX_MESSAGE, RES_MGR_SIM_ERR_BACKLOG
 * when the reply's partition has RES_MGR_SIM_MAX_QUEUED messages waiting,
 * an injected status, else 0. A send that fails was not handled.
 */
RES_MGR_SIM_API void res_mgr_sim_attach(res_mgr_sim_t *sim);
/* Removes the handler and receiver if they are this service's. */
RES_MGR_SIM_API void res_mgr_sim_detach(res_mgr_sim_t *sim);

/* Adds a fault or a delay after those in place; RES_MGR_SIM_ERR_ARGUMENT for
 * one out of range (a corrupt fault's offset and a truncate fault's length
 * below RES_MGR_SIM_MAX_MESSAGE, a mask at most 0xff) or when 1024 are in
 * place already. */
RES_MGR_SIM_API quorin_t res_mgr_sim_add_fault(res_mgr_sim_t *sim,
                                               const res_mgr_sim_fault_t *fault);
RES_MGR_SIM_API void res_mgr_sim_clear_faults(res_mgr_sim_t *sim);
RES_MGR_SIM_API quorin_t res_mgr_sim_add_delay(res_mgr_sim_t *sim,
                                               const res_mgr_sim_delay_t *delay);
RES_MGR_SIM_API void res_mgr_sim_clear_delays(res_mgr_sim_t *sim);
/* The seed of every draw. Setting it restarts the draws: the requests that
 * follow are numbered from 1 again and the faults count from 0 again, so
 * that the same requests in the same order meet the same faults and delays
 * (what is held, the journal and the statistics stay: see res_mgr_sim_reset). */
RES_MGR_SIM_API uint64_t res_mgr_sim_seed(res_mgr_sim_t *sim);
RES_MGR_SIM_API void res_mgr_sim_set_seed(res_mgr_sim_t *sim, uint64_t seed);

/* A process of the partition arrives or leaves (see Notifications). Leaving
 * discards what is queued for the partition; what it holds it keeps. */
RES_MGR_SIM_API void res_mgr_sim_connect(res_mgr_sim_t *sim, zel_id_t zel_id);
RES_MGR_SIM_API void res_mgr_sim_disconnect(res_mgr_sim_t *sim, zel_id_t zel_id);

/*
 * Takes the next reply or notification for partition zel_id, waiting up
 * to timeout_ms for one (a delayed reply counts from when it is due).
 * 0: copied to buf, *len and *opcode set. QOB_ERR_TIMEOUT: nothing.
 * QOB_ERR_TOO_SMALL: *len is the size needed; the message stays queued.
 * qob_host_receive() comes here for the caller's own partition. Either
 * makes the partition present (see Notifications).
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

/* ---- Journal: every request, reply and notification -------------------- */

#define RES_MGR_SIM_JOURNAL_REQUEST 1u
#define RES_MGR_SIM_JOURNAL_REPLY 2u
#define RES_MGR_SIM_JOURNAL_NOTIFICATION 3u

#define RES_MGR_SIM_OUTCOME_HANDLED 1u     /* request: the service handled it */
#define RES_MGR_SIM_OUTCOME_NOT_HANDLED 2u /* request: its send failed (status says why) */
#define RES_MGR_SIM_OUTCOME_SENT 3u        /* reply, notification: on its way */
#define RES_MGR_SIM_OUTCOME_NO_RECEIVER 4u /* notification: its partition was not present */
#define RES_MGR_SIM_OUTCOME_BACKLOG 5u     /* notification: its partition's queue was full */

typedef struct res_mgr_sim_journal_entry {
    uint64_t sequence;    /* counts entries from 1 since creation or reset */
    uint64_t time_ns;     /* since creation or reset, on the monotonic clock */
    uint64_t request;     /* the sequence of the request it answers or follows (its own for one) */
    uint32_t what;        /* RES_MGR_SIM_JOURNAL_... */
    uint32_t outcome;     /* RES_MGR_SIM_OUTCOME_... */
    uint32_t opcode;      /* the request's; RES_MGR_SIM_OPCODE_NOTIFY for a notification */
    quorin_t status;      /* request: what qob_send returned; reply: the status it carries */
    resource_id_t res_id; /* the resource the request names, 0 when it cannot be read */
    uint32_t length;      /* of the message, in bytes */
    uint32_t delay_ms;    /* reply: how much later than sent it is due */
    uint32_t fault;       /* request: the kind of fault that applied to it, 0 when none */
    zel_id_t zel_id;      /* request: the partition it speaks for (else the sender's);
                             reply, notification: the partition it goes to */
    uint16_t reserved;
} res_mgr_sim_journal_entry_t;

/*
 * Copies the entries from number `first` on (from the oldest kept when
 * those are gone: the journal keeps the last journal_size) to entries, at
 * most capacity of them; *count receives how many were copied.
 */
RES_MGR_SIM_API quorin_t res_mgr_sim_journal(res_mgr_sim_t *sim, uint64_t first,
                                             res_mgr_sim_journal_entry_t *entries,
                                             uint32_t capacity, uint32_t *count);

/* Counts of the journal, kept whole however few entries it keeps. */
typedef struct res_mgr_sim_counts {
    uint32_t requests;      /* those whose send failed included */
    uint32_t failed_sends;  /* requests not handled: injected transport status, full queue */
    uint32_t faults;        /* requests a fault applied to */
    uint32_t replies;       /* a duplicate counts twice */
    uint32_t notifications; /* sent */
    uint32_t discarded;     /* notifications discarded: partition not present, queue full */
} res_mgr_sim_counts_t;

/* The counts of opcode (0: any; RES_MGR_SIM_OPCODE_NOTIFY: notifications)
 * and partition zel_id (RES_MGR_SIM_ALL_PARTITIONS: any), by the opcode
 * and partition of each entry. Opcodes the service does not read share one
 * count: any of them gives the counts of all. */
RES_MGR_SIM_API quorin_t res_mgr_sim_get_counts(res_mgr_sim_t *sim, uint32_t opcode,
                                                uint32_t zel_id, res_mgr_sim_counts_t *counts);

/* ---- Holdings: what partitions hold and wait for ----------------------- */

typedef struct res_mgr_sim_holding {
    resource_id_t res_id;
    uint32_t key;     /* key number */
    uint32_t value;   /* held: its value; awaited: 0 */
    zel_id_t zel_id;  /* the partition holding or waiting */
    uint16_t awaited; /* 0: held; 1: waited for (a future reservation) */
} res_mgr_sim_holding_t;

/*
 * What partition zel_id (RES_MGR_SIM_ALL_PARTITIONS: every one) holds and
 * waits for, by resource in the order configured, then by key, holder
 * before those waiting in the order they began to: *count receives how
 * many there are, and the first `capacity` are copied to holdings (which
 * may be NULL when capacity is 0). A client's test asserts that it
 * released everything with a count of 0.
 */
RES_MGR_SIM_API quorin_t res_mgr_sim_holdings(res_mgr_sim_t *sim, uint32_t zel_id,
                                              res_mgr_sim_holding_t *holdings, uint32_t capacity,
                                              uint32_t *count);

/*
 * The same as text, one line per partition and resource, e.g.
 *   "partition 1, resource 7: holds 2 keys (1=100, 2=101), awaits 1 key (5)\n"
 * ("" when nothing is held), cut to size - 1 bytes and terminated when
 * size is not 0. Returns the length of the whole text.
 */
RES_MGR_SIM_API uint32_t res_mgr_sim_describe_holdings(res_mgr_sim_t *sim, uint32_t zel_id,
                                                       char *text, uint32_t size);

/* ---- Reset, snapshot and restore --------------------------------------- */

/*
 * Back to the state of a new service: every key free, no wait, nothing
 * queued, journal and counts empty, statistics 0, notification sequence
 * and request numbers from 1 again. Faults (their counts from 0 again),
 * delays, the seed, what is present and the recording stay.
 */
RES_MGR_SIM_API void res_mgr_sim_reset(res_mgr_sim_t *sim);

/*
 * Writes the service's state to the file at path (replaced as a whole, mode
 * 0600) as the configuration text that gives it again: its resources,
 * partitions and nodes, who holds and waits for which key with which
 * value, faults with their counts, delays, seed and request number,
 * notification sequence and statistics (res-mgr-sim(1), CONFIGURATION).
 * Messages queued and the journal are not part of it. RES_MGR_SIM_ERR_IO
 * when the file cannot be written, or something other than a regular file
 * is at path (errno set).
 */
RES_MGR_SIM_API quorin_t res_mgr_sim_snapshot(res_mgr_sim_t *sim, const char *path);

/*
 * Replaces the service's state with a snapshot's, or a configuration's,
 * and empties the queues; the journal stays, and the seed when the file
 * gives none. A text that does not read as a configuration, breaks an
 * invariant of the state or gives no resource is refused with
 * RES_MGR_SIM_ERR_SNAPSHOT and changes nothing; error (error_size bytes,
 * may be NULL) then says why ("PATH: line N: ..."). RES_MGR_SIM_ERR_IO
 * when it cannot be read or is not a regular file (a FIFO, a symbolic link).
 * When the file's configuration is another than the service's, standard
 * error says which statements went and came ("- nodes 4", "+ nodes 2").
 */
RES_MGR_SIM_API quorin_t res_mgr_sim_restore(res_mgr_sim_t *sim, const char *path, char *error,
                                             uint32_t error_size);

/* ---- Capture of the traffic (pcapng) ----------------------------------- */

/*
 * Records every message from now on to the file at path (a new file of
 * mode 0600 renamed over a regular file there, RES_MGR_SIM_ERR_IO for
 * anything else; NULL stops recording): pcapng, one interface of link type
 * RES_MGR_SIM_LINKTYPE, one packet per request, reply or notification,
 * stamped in nanoseconds and flagged inbound (request) or outbound. A
 * packet is the capture head below, then the message, cut to
 * RES_MGR_SIM_CAPTURE_SNAPLEN bytes in all (its original length kept).
 * sim/wireshark/res_mgr.lua dissects it. RES_MGR_SIM_ERR_IO when the file
 * cannot be written (errno set).
 */
RES_MGR_SIM_API quorin_t res_mgr_sim_record(res_mgr_sim_t *sim, const char *path);

#define RES_MGR_SIM_LINKTYPE 147u /* LINKTYPE_USER0 */
#define RES_MGR_SIM_CAPTURE_SNAPLEN 262144u

/* Capture head, 16 bytes, big-endian. */
#define RES_MGR_SIM_CAPTURE_VERSION 0u   /* 8 bits: 1 */
#define RES_MGR_SIM_CAPTURE_WHAT 1u      /* 8 bits: RES_MGR_SIM_JOURNAL_... */
#define RES_MGR_SIM_CAPTURE_ZEL_ID 2u    /* 16 bits: as in the journal */
#define RES_MGR_SIM_CAPTURE_OPCODE 4u    /* 32 bits: as in the journal */
#define RES_MGR_SIM_CAPTURE_STATUS 8u    /* 32 bits: request: what qob_send returned */
#define RES_MGR_SIM_CAPTURE_DELAY_MS 12u /* 32 bits: reply: how much later it is due */
#define RES_MGR_SIM_CAPTURE_HEAD_SIZE 16u

#ifdef __cplusplus
}
#endif

#endif /* RES_MGR_SIM_H */
