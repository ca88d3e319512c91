/*
 * res_mgr_host.h - control of the host stand-ins of the platform services,
 * for tests and examples on machines without the platform.
 */
#ifndef RES_MGR_HOST_H
#define RES_MGR_HOST_H

#include "res_mgr_platform.h"

#ifdef __cplusplus
extern "C" {
#endif

/*
 * The host's TLV list: a byte array of elements, each a big-endian 32-bit
 * type, a big-endian 32-bit length and that many value bytes.
 */
struct tlv_list {
    const uint8_t *data;
    uint32_t size;
};

/* Context value tarvok_get_zel_ctxt() returns until changed. */
#define ZEL_HOST_DEFAULT_CTXT 1u

/* Sets what tarvok_get_zel_ctxt() returns. */
void zel_host_set_ctxt(uint32_t ctxt);

/* Sees every argument of qob_send(), plus the user pointer it was
 * installed with; its result is what qob_send() returns. */
typedef quorin_t (*qob_host_handler_t)(void *user, uint32_t arg1, const void *addr, uint32_t opcode,
                                       const void *payload, uint32_t len, uint32_t arg6,
                                       uint32_t arg7, void *desc);

/* Installs the transport handler; NULL restores the default, which
 * reaches no service and returns QOB_ERR_NO_SERVICE. */
void qob_host_set_handler(qob_host_handler_t handler, void *user);

/*
 * A service in another process: when no handler is installed and the
 * environment variable RES_MGR_SIM_SOCKET names a Unix domain socket,
 * qob_send() forwards each request to it (a gather list as the bytes it
 * describes, at most 16 MiB) and returns the status the service
 * acknowledges it with; QOB_ERR_NO_SERVICE when nothing listens there or
 * the service went away before it answered. Each process has its own
 * connection (a forked child opens a new one).
 *
 * A send that returns a failure did not take effect and never will. The
 * service acts on a request only before its deadline, which is
 * RES_MGR_SIM_SEND_TIMEOUT_MS milliseconds (default 30000) after the call:
 * a request it cannot have whole by then, or reaches only later, fails
 * with QOB_ERR_TIMEOUT. Once the request is handed over whole, qob_send()
 * waits for the service's answer, which a running service gives by the
 * deadline or soon after.
 */

/* QOB_ERR_TIMEOUT and QOB_ERR_TOO_SMALL: see res_mgr_platform.h. */
/* Status of a send too large for the host link (16 MiB). */
#define QOB_ERR_TOO_LARGE ((quorin_t)0x51000004u)

/*
 * qob_receive() of the platform header, under its earlier name. Served by
 * the installed receiver if there is one, else by the socket above;
 * QOB_ERR_NO_SERVICE when neither exists.
 */
quorin_t qob_host_receive(uint8_t *buf, uint32_t size, uint32_t *len, uint32_t *opcode,
                          uint32_t timeout_ms);

/* Serves qob_host_receive() in the calling process (an in-process
 * service); ctxt is what tarvok_get_zel_ctxt() returns at the call. */
typedef quorin_t (*qob_host_receiver_t)(void *user, uint32_t ctxt, uint8_t *buf, uint32_t size,
                                        uint32_t *len, uint32_t *opcode, uint32_t timeout_ms);

/* Installs the receiver; NULL removes it. */
void qob_host_set_receiver(qob_host_receiver_t receiver, void *user);

#ifdef __cplusplus
}
#endif

#endif /* RES_MGR_HOST_H */
