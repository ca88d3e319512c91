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

}  // namespace res_mgr::reader
