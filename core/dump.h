// The standard pieces of a list-message dump. Each writes its lines in
// order under the reader's name; none changes a result, and with the trace
// stream null or discarding each writes nothing. Callers have checked that
// the message holds every byte a piece reads.
#pragma once

#include <cstdint>

#include "wire.h"

namespace res_mgr::dump {

// (a) The 12 lines of header and hix_id.
void header(const char *name, const uint8_t *msg);

// (b) num_res, key_siz and val_siz.
void counts(const char *name, const uint8_t *msg);

// (c) Keys, status block and flag row. The sized form is the interleaving
// reader's: its opening line carries the payload size and its status line
// the status's size.
enum class PayloadStyle { plain, sized };
void payload(const char *name, const uint8_t *msg, const wire::Sections &sections,
             PayloadStyle style = PayloadStyle::plain);

// (d) One row per value.
void values(const char *name, const uint8_t *msg, const wire::Sections &sections);

// (e) The three closing braces.
void closing(const char *name);

// (f) Where the message and its payload lie.
void addresses(const char *name, const uint8_t *msg);

// (g) The reply's count and status, written where each becomes known.
void summary_num_res(const char *name, uint32_t num_res);
void summary_status(const char *name, quorin_t status);

}  // namespace res_mgr::dump
