// The standard pieces of a list-message dump. Each writes its lines in
// order under the reader's name, as one piece of the trace; none changes a
// result. They take checked views, so none reads past the message.
#pragma once

#include <cstdint>

#include "view.h"

namespace res_mgr::dump {

// How (f) says where the message lies: its addresses, as the trace has
// them, or offsets from its start ("msg+N"), the same on every run.
enum class Where : uint8_t { addresses, offsets };

// (a) The 12 lines of header and hix_id.
void header(const char *name, const view::ListHead &head);

// (b) num_res, key_siz and val_siz.
void counts(const char *name, const view::ListHead &head);

// (c) Keys, status block and flag row.
void payload(const char *name, const view::StatusSections &reply);

// (c) in the interleaving reader's form: its opening line carries the
// payload's size and its status line the status's size.
void sized_payload(const char *name, const view::ValueSections &reply);

// (d) One row per value.
void values(const char *name, const view::ValueSections &reply);

// (e) The three closing braces.
void closing(const char *name);

// (f) Where the message and its payload lie.
void addresses(const char *name, const view::ListHead &head, Where where);

// (g) The reply's count and status, written where each becomes known.
void summary_num_res(const char *name, uint32_t num_res);
void summary_status(const char *name, quorin_t status);

// ---- Each list reader's dump, for the reader and for tools that show it

enum class ListReader : uint8_t {
    alloc_summary,       // res_mgr_alloc_resource_with_value_parse_reply
    alloc_dissect,       // res_mgr_alloc_resource_with_value_dissect_reply
    alloc_interleave,    // res_mgr_alloc_resource_with_value_parse_reply1
    free_summary,        // res_mgr_free_resource_with_value_parse_reply
    free_dissect,        // res_mgr_free_resource_with_value_dissect_reply
    contention_dissect,  // res_mgr_get_resource_contention_node_bmp_dissect_reply
};

// What `reader` dumps before it checks anything: nothing, (a), or (a) and
// (b). The head lies within the message.
void opening(ListReader reader, const char *name, const view::ListHead &head);

// What `reader` dumps once the reply passed its checks, before anything it
// goes on with (the interleaving reader's records): (g), (b), (c), (d),
// (e) and (f) for the alloc-with-value readers, (c) for the free-with-value
// ones. The views the reader checked fit the head's message.
void accepted(ListReader reader, const char *name, const view::ListHead &head,
              Where where = Where::addresses);

}  // namespace res_mgr::dump
