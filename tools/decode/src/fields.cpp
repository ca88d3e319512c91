// The decoder's JSON report. The fields of a message appear as far as they
// lie within it: keys, flags, values and other opaque bytes as hex strings,
// counts and ids as numbers, magic, reserved words and statuses as hex
// strings.
#include <algorithm>

#include "decode.h"
#include "json_writer.h"
#include "res_mgr_intf.h"
#include "res_mgr_platform.h"
#include "text.h"

namespace res_mgr::decode {

namespace {

// `count` entries of `size` bytes from `first`. Entries of no byte, like
// empty rows of a dump, are shown only a few at a time: nothing in the
// message bounds their number.
void put_entries(JsonWriter &json, const std::string &key, const uint8_t *first, uint64_t count,
                 uint32_t size)
{
    // Only entries of size 0 are cut. There is no further limit for entries with bytes, so the
    // caller's view must have shown that they all lie within the message.
    const uint64_t shown = size == 0 ? std::min(count, kEmptyRowsShown) : count;
    json.open(key, '[');
    for (uint64_t i = 0; i < shown; ++i) {
        // The empty key marks an array element, which has no name of its own.
        json.put({}, hex_bytes(first + i * size, size, ""));
    }
    json.close();
    // Written after the array is closed, so the number becomes a member of the enclosing object
    // beside the array, for example "res_key_not_shown".
    if (shown < count) {
        json.put(key + "_not_shown", count - shown);
    }
}

void put_status(JsonWriter &json, quorin_t status)
{
    json.put("status", hex_number(status));
    // The name is added only if the library has a code of this value; otherwise the member is
    // absent, not empty.
    if (const char *name = res_mgr_status_name(status)) {
        json.put("status_name", name);
    }
}

void put_list(JsonWriter &json, Kind kind, const view::ListHead &head)
{
    // The calls nest by order alone: the first close() ends hix_id and the second ends first_op,
    // so a member moved across one of them changes its parent.
    json.put("magic_endian", hex_number(head.magic(), 16))
        .put("version", head.version())
        .put("resv", hex_number(head.resv()))
        .put("format", head.format())
        .open("first_op", '{')
        .put("magic_endian", hex_number(head.op_magic(), 16))
        .open("hix_id", '{')
        .put("type", head.type())
        .put("res_id", head.res_id())
        .put("zel_id", head.zel_id())
        .close()
        .put("num_res", head.num_res())
        .put("key_siz", head.key_siz())
        .put("val_siz", head.val_siz())
        .close();
    // Node bitmaps have counts of their own after the head and no payload object, so this kind
    // returns before the key and status views are tried, even if its own view fails.
    if (kind == Kind::node_bitmap_reply) {
        if (const auto b = view::NodeBitmaps::of(head)) {
            json.put("num_keys", b->num_keys()).put("num_nodes", b->num_nodes());
            put_entries(json, "node_bmp", b->bitmaps(), b->num_keys(),
                        static_cast<uint32_t>(wire::bytes_for_bits(b->num_nodes())));
        }
        return;
    }
    const bool keys_alone = kind == Kind::alloc_request || kind == Kind::free_request;
    const auto keys = view::KeySection::of(head);
    const auto status = view::StatusSections::of(head);
    // Requests with keys alone need just the key section, the others need the status sections. If
    // the needed one does not fit, the report ends with the head and has no payload member at all.
    if (kind == Kind::contention_query || (keys_alone ? !keys : !status)) {
        return;
    }
    json.open("payload", '{');
    // For kinds with a status only that view was tested above, so this access relies on
    // StatusSections::of succeeding only where KeySection::of does.
    put_entries(json, "res_key", keys->keys(), keys->num_res(), keys->key_siz());
    if (!keys_alone) {
        json.open("status_block", '{').put("magic_endian", hex_number(status->status_magic(), 16));
        put_status(json, status->status());
        json.put("num_successful_res", status->num_successful()).open("invalid", '[');
        // The flags hold one byte per resource, and each becomes its own element, so an element's
        // index is that of its resource.
        for (uint32_t i = 0; i < status->num_res(); ++i) {
            json.put({}, hex_bytes(status->flags() + i, 1));
        }
        // What flag_bytes() counts beyond num_res() is padding: 5 resources in 8 flag bytes leave
        // 3 bytes for "pad". The subtraction is unsigned and needs flag_bytes() to be at least
        // num_res().
        json.close()
            .put("pad", hex_bytes(status->flags() + status->num_res(),
                                  status->flag_bytes() - status->num_res(), ""))
            .close();
    }
    // The values are tried separately from the status, so a message cut off within them still
    // reports its keys and status.
    const auto values = view::ValueSections::of(head);
    // A free reply gets this far because it has a status, but no values are reported for it. That
    // leaves the allocation reply and the suggested request, which differ in the member's name.
    if (!keys_alone && values && kind != Kind::free_reply) {
        put_entries(json, kind == Kind::alloc_reply ? "res_idx" : "res_value", values->values(),
                    values->num_res(), values->val_siz());
    }
    json.close();
}

void put_state_reply(JsonWriter &json, const uint8_t *msg, const view::StateReply &reply)
{
    json.put("zel_id", reply.zel_id()).put("res_id", reply.res_id()).put("base", reply.base());
    put_status(json, reply.status());
    // The bit set is asked for only with status 0. The empty result in the other case lets a
    // single test cover both an error status and a set that does not fit.
    const auto bit_set = reply.status() == 0 ? reply.bit_set() : view::Checked<view::BitSet>{};
    if (!bit_set) {
        return;
    }
    const uint32_t count = bits_count(bit_set->bits());
    const std::vector<uint32_t> values = listed_values(bit_set->bits(), reply.base());
    json.open("bit_set", '{')
        .put("capacity", bit_set->capacity())
        .put("bits",
             hex_bytes(msg + bit_set->bits_extent().offset, bit_set->bits_extent().size, ""))
        .put("count", count)
        .put_all("values", values);
    // count covers all set bits while values stops at its limit, so the difference is what the
    // list leaves out.
    if (values.size() < count) {
        json.put("values_not_shown", count - values.size());
    }
    json.close();
}

// Each case writes only after its view has accepted the message, so one that is too short leaves
// "fields" an empty object.
void put_fields(JsonWriter &json, Kind kind, const uint8_t *msg, uint32_t len)
{
    switch (kind) {
        case Kind::free_all_request:
            if (const auto r = view::FreeAllRequest::within(msg, len)) {
                json.put("magic_endian", hex_number(r->magic(), 16))
                    .open("hix_id", '{')
                    .put("type", r->type())
                    .put("res_id", r->res_id())
                    .put("zel_id", r->zel_id())
                    .close();
            }
            break;
        case Kind::state_request:
            if (const auto r = view::StateRequest::within(msg, len)) {
                json.put("zel_id", r->zel_id())
                    .put("res_id", r->res_id())
                    .put("query_type", r->query_type());
            }
            break;
        case Kind::free_all_reply:
            if (const auto reply = view::FreeAllReply::within(msg, len)) {
                put_status(json, reply->status());
            }
            break;
        case Kind::state_reply:
            if (const auto reply = view::StateReply::within(msg, len)) {
                put_state_reply(json, msg, *reply);
            }
            break;
        case Kind::notification:
            if (const auto notification = view::Notification::within(msg, len)) {
                json.put("bytes", hex_bytes(notification->bytes(), RES_MGR_NOTIF_SIZE, ""));
            }
            break;
        // A new kind with a fixed layout needs a case of its own, or it would be read as a list
        // message here.
        default:  // a list message
            if (const auto head = view::ListHead::within(msg, len)) {
                put_list(json, kind, *head);
            }
            break;
    }
}

}  // namespace

// The report's list of positions, cut at kValuesShown so that a dense set cannot swell it. Callers
// compare its size with bits_count to learn whether anything was cut.
std::vector<uint32_t> listed_values(const bits_t *bits, uint32_t base)
{
    std::vector<uint32_t> values;
    for (uint32_t index = bits_first(bits); index != BITS_NONE && values.size() < kValuesShown;
         index = bits_next(bits, index)) {
        values.push_back(base + index);
    }
    return values;
}

// guess may be null, and the report then has neither "guessed_from" nor "also_fits". "errors",
// "refused_by" and "notes" are written in every case.
std::string json_report(Kind kind, const Guess *guess, std::span<const uint8_t> msg,
                        const Findings &findings)
{
    JsonWriter json;
    json.open({}, '{').put("kind", title_of(kind)).put("option", option_of(kind));
    if (guess != nullptr) {
        json.put("guessed_from", guess->reason);
        if (!guess->also.empty()) {
            json.open("also_fits", '[');
            for (const Kind other : guess->also) {
                json.put({}, title_of(other));
            }
            json.close();
        }
    }
    json.put("length", msg.size()).open("fields", '{');
    put_fields(json, kind, msg.data(), static_cast<uint32_t>(msg.size()));
    json.close().open("errors", '[');
    for (const Problem &problem : findings.errors) {
        json.open({}, '{').put("check", problem.check).put("offset", problem.offset);
        // Only a problem with a shortfall gets the part and the two sizes; for others these
        // members are absent.
        if (const std::optional<view::Shortfall> &why = problem.shortfall) {
            json.put("part", view::name_of(why->part))
                .put("needed", why->needed)
                .put("remaining", why->remaining);
        }
        json.put("text", problem.text).close();
    }
    // The first close() ends the errors array and the last one the whole report, so the text is
    // complete only after this chain.
    json.close()
        .put_all("refused_by", findings.refused_by)
        .put_all("notes", findings.notes)
        .close();
    return json.text();
}

}  // namespace res_mgr::decode
