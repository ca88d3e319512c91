// The standard pieces of a list-message dump. Each writes its lines in
// order under the reader's name, as one piece of the trace; none changes a
// result. They take checked views, so none reads past the message.
#pragma once

#include <cstdint>

#include "view.h"

namespace res_mgr::dump {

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
void addresses(const char *name, const view::ListHead &head);

// (g) The reply's count and status, written where each becomes known.
void summary_num_res(const char *name, uint32_t num_res);
void summary_status(const char *name, quorin_t status);

}  // namespace res_mgr::dump
