/*
 * Admits a list reply in steps, each making the next one's reads possible: the head must fit, then
 * the header must pass, then the extent the caller names must fit. The section bounds come from
 * the message's own counts, so they are handed out only after that last check. Identity fields are
 * delivered from a message admitted this way.
 */
#include "reader.h"

#include "dump.h"

namespace res_mgr::reader {

namespace {

uint64_t end_of(const wire::Sections &sections, Extent extent)
{
    switch (extent) {
        case Extent::head:
            return wire::head::kSize;
        case Extent::status_block:
            return sections.end_of_status_block();
        case Extent::values:
            return sections.end_of_values();
        case Extent::node_counts:
            return wire::node_bmp_reply::kBitmaps;
    }
    // Reached only by a value outside the enumerators: one more than a 32-bit length can express,
    // so it does not pass for a short extent.
    return wire::kMax32 + 1;
}

}  // namespace

std::optional<wire::Sections> open(const char *name, const wire::Received &msg, EarlyDump early,
                                   Extent extent)
{
    // Nothing, not even the dump, reads past a message too short for its head.
    if (!msg.holds(wire::head::kSize)) {
        return std::nullopt;
    }
    const uint8_t *bytes = msg.data();
    // Dumping before the header check lets a message with a bad header still show in the trace.
    if (early != EarlyDump::none) {
        dump::header(name, bytes);
    }
    if (early == EarlyDump::header_and_counts) {
        dump::counts(name, bytes);
    }
    if (!wire::header_ok(bytes)) {
        return std::nullopt;
    }
    const wire::Sections sections = wire::Sections::of(bytes);
    if (!msg.holds(end_of(sections, extent))) {
        return std::nullopt;
    }
    return sections;
}

void deliver_identity(const wire::Received &msg, const wire::Sections &sections, zel_id_t *zel_id,
                      resource_id_t *res_id, uint32_t *num_res, uint32_t *key_siz)
{
    // The two ids are optional, but num_res and key_siz are stored unconditionally, so their
    // pointers must not be null.
    if (zel_id != nullptr) {
        *zel_id = msg.be16(wire::head::kZelId);
    }
    if (res_id != nullptr) {
        *res_id = msg.be32(wire::head::kResId);
    }
    *num_res = sections.num_res;
    *key_siz = sections.key_siz;
}

}  // namespace res_mgr::reader
