// The opening steps that every reader of a list reply shares: the head
// must lie within the message, the pre-check dump, the header check, and
// the extent the counts describe.
#pragma once

#include <optional>

#include "wire.h"

namespace res_mgr::reader {

// What a reader dumps before it checks anything.
enum class EarlyDump { none, header, header_and_counts };

// How far into the message a reader reads, from its counts.
enum class Extent {
    head,          // header and list op only
    status_block,  // keys and status block
    values,        // keys, status block and values
    node_counts,   // a node-bitmap reply's two counts
};

// The message's sections when its head lies within the message, passes
// comparisons 1 to 3 of the message check, and the message holds `extent`;
// nullopt (the message is malformed) otherwise. The list-op comparisons
// are left to the reader, since some readers allocate before them.
std::optional<wire::Sections> open(const char *name, const wire::Received &msg, EarlyDump early,
                                   Extent extent);

// What both list dissectors hand back first: the partition and resource
// ids where their out-arguments are not null, then the two counts that
// locate keys and flags.
void deliver_identity(const wire::Received &msg, const wire::Sections &sections, zel_id_t *zel_id,
                      resource_id_t *res_id, uint32_t *num_res, uint32_t *key_siz);

}  // namespace res_mgr::reader
