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

#ifdef __cplusplus
}
#endif

#endif /* RES_MGR_HOST_H */
