// The opening steps that every reader of a list reply shares: after the
// head is found to lie within the message, the dump written before any
// check, and the header check. What follows (the extent its counts describe, the list-op
// comparisons, any allocation between them) is the reader's own.
#pragma once

#include "dump.h"
#include "view.h"

namespace res_mgr::reader {

// What a reader dumps before it checks anything.
enum class EarlyDump { none, header, header_and_counts };

// Whether a message whose head lies within it passes comparisons 1 to 3
// of the message check, after the dump a reader writes before any check.
// A head that does not fit is refused before this (ListHead::within) and
// never dumped, so nothing reads past the message.
template <bool kTraced>
bool opened(const char *name, const view::ListHead &head, EarlyDump early)
{
    if constexpr (kTraced) {
        if (early != EarlyDump::none) {
            dump::header(name, head);
        }
        if (early == EarlyDump::header_and_counts) {
            dump::counts(name, head);
        }
    }
    return head.header_ok();
}

// What both list dissectors hand back first: the partition and resource
// ids where their out-arguments are not null, then the two counts that
// locate keys and flags.
inline void deliver_identity(const view::StatusSections &reply, zel_id_t *zel_id,
                             resource_id_t *res_id, uint32_t *num_res, uint32_t *key_siz)
{
    if (zel_id != nullptr) {
        *zel_id = reply.head().zel_id();
    }
    if (res_id != nullptr) {
        *res_id = reply.head().res_id();
    }
    *num_res = reply.num_res();
    *key_siz = reply.key_siz();
}

}  // namespace res_mgr::reader
