// The fields of a message as JSON, as far as they lie within it: keys,
// flags, values and other opaque bytes as hex strings, counts and ids as
// numbers, magic, reserved words and statuses as hex strings.
#include <algorithm>

#include "decode.h"
#include "res_mgr_intf.h"
#include "res_mgr_platform.h"
#include "text.h"
#include "view.h"
#include "wire.h"

namespace res_mgr::decode {

namespace {

using json = Json;

// Entries of no byte, like empty rows of a dump, are shown only a few at
// a time: nothing in the message bounds their number.
constexpr uint64_t kEmptyEntriesShown = 16;
// Values of a current-state reply listed, as in the text dump.
constexpr uint32_t kValuesShown = 256;

// Puts `count` entries of `size` bytes, laid end to end from `first`, into `object[key]` as an
// array of hex strings. The caller must have checked that `count * size` bytes can be read there,
// since nothing here looks at the message's end. Entries left out are counted under a second key:
// 20 entries of size 0 give 16 array elements and `<key>_not_shown` = 4.
void put_entries(json &object, const char *key, const uint8_t *first, uint64_t count, uint32_t size)
{
    const uint64_t shown = size == 0 ? std::min(count, kEmptyEntriesShown) : count;
    json entries = json::array();
    for (uint64_t i = 0; i < shown; ++i) {
        // `i` is 64 bits wide, so the offset is computed in 64 bits and cannot wrap at 4 GiB.
        entries.push_back(joined_hex(first + i * size, size));
    }
    object[key] = std::move(entries);
    if (shown < count) {
        object[std::string(key) + "_not_shown"] = count - shown;
    }
}

void put_status(json &object, quorin_t status)
{
    object["status"] = hex32(status);
    // A status without a name gets no `status_name` key at all, rather than a null one.
    const char *name = res_mgr_status_name(status);
    if (name != nullptr) {
        object["status_name"] = name;
    }
}

// Builds the objects from the inside out, `hix_id` into `first_op` into the head, moving each one
// once it is complete; none is used after its move.
json head_json(const view::ListHead &head)
{
    json hix;
    hix["type"] = head.type();
    hix["res_id"] = head.res_id();
    hix["zel_id"] = head.zel_id();
    json first_op;
    first_op["magic_endian"] = hex64(head.op_magic());
    first_op["hix_id"] = std::move(hix);
    first_op["num_res"] = head.num_res();
    first_op["key_siz"] = head.key_siz();
    first_op["val_siz"] = head.val_siz();
    json fields;
    fields["magic_endian"] = hex64(head.magic());
    fields["version"] = head.version();
    fields["resv"] = hex32(head.resv());
    fields["format"] = head.format();
    fields["first_op"] = std::move(first_op);
    return fields;
}

// Shared by the kinds that carry a status block, whether or not values follow it. Each flag is one
// byte and becomes its own string in `invalid`, so a flag's index there is the index of its key in
// `res_key`.
json status_block_json(const view::StatusSections &s)
{
    json block;
    block["magic_endian"] = hex64(s.status_magic());
    put_status(block, s.status());
    block["num_successful_res"] = s.num_successful();
    json flags = json::array();
    for (uint32_t i = 0; i < s.num_res(); ++i) {
        flags.push_back(joined_hex(s.flags() + i, 1));
    }
    block["invalid"] = std::move(flags);
    // The flag section holds `num_res` flags and then padding. The subtraction is unsigned and
    // relies on `flag_bytes()` being no less than `num_res()`.
    block["pad"] = joined_hex(s.flags() + s.num_res(), s.flag_bytes() - s.num_res());
    return block;
}

// Shows the head first, then whichever sections the views accept. A section that does not fit is
// left out and the fields before it stay, so a cut-off message still gives partial output.
json list_json(Kind kind, const uint8_t *msg, uint32_t len)
{
    const auto head = view::ListHead::within(msg, len);
    if (!head) {
        return json::object();
    }
    json fields = head_json(*head);
    json payload;
    switch (kind) {
        case Kind::alloc_request:
        case Kind::free_request:
            if (const auto keys = view::KeySection::of(*head)) {
                put_entries(payload, "res_key", keys->keys(), head->num_res(), head->key_siz());
            }
            break;
        // These two kinds share one layout and differ here only in the name of the last section.
        case Kind::suggested_request:
        case Kind::alloc_reply:
            if (const auto s = view::ValueSections::of(*head)) {
                put_entries(payload, "res_key", s->keys(), s->num_res(), s->key_siz());
                payload["status_block"] = status_block_json(s->status_sections());
                put_entries(payload, kind == Kind::alloc_reply ? "res_idx" : "res_value",
                            s->values(), s->num_res(), s->val_siz());
            } else if (const auto keys = view::StatusSections::of(*head)) {
                // The value sections were refused, but the keys and the status block may still fit
                // by themselves, so they are shown without the values.
                put_entries(payload, "res_key", keys->keys(), keys->num_res(), keys->key_siz());
                payload["status_block"] = status_block_json(*keys);
            }
            break;
        case Kind::free_reply:
            if (const auto s = view::StatusSections::of(*head)) {
                put_entries(payload, "res_key", s->keys(), s->num_res(), s->key_siz());
                payload["status_block"] = status_block_json(*s);
            }
            break;
        case Kind::node_bitmap_reply:
            if (const auto b = view::NodeBitmaps::of(*head)) {
                // The bitmap fields go beside the head's fields, not under `payload`.
                fields["num_keys"] = b->num_keys();
                fields["num_nodes"] = b->num_nodes();
                // One bit per node, rounded up to whole bytes: 9 nodes take (9 + 7) / 8 = 2. The
                // sum is widened first because in 32 bits a count close to 2^32 would wrap to a
                // tiny size.
                put_entries(fields, "node_bmp", b->bitmaps(), b->num_keys(),
                            static_cast<uint32_t>((uint64_t{b->num_nodes()} + 7) / 8));
            }
            break;
        default:
            break;
    }
    // Stays empty for a contention query, which has only the head, and when no section fitted; the
    // key is then omitted.
    if (!payload.empty()) {
        fields["payload"] = std::move(payload);
    }
    return fields;
}

json state_reply_json(const uint8_t *msg, uint32_t len)
{
    const auto reply = view::StateReply::within(msg, len);
    if (!reply) {
        return json::object();
    }
    json fields;
    fields["zel_id"] = reply->zel_id();
    fields["res_id"] = reply->res_id();
    fields["base"] = reply->base();
    put_status(fields, reply->status());
    // The bit set is asked for only when the status is 0. Otherwise an empty result stands in, and
    // the reply ends with its status.
    const auto bit_set = reply->status() == 0 ? reply->bit_set() : view::Checked<view::BitSet>{};
    if (!bit_set) {
        return fields;
    }
    const bits_t *bits = bit_set->bits();
    // The capacity is the big-endian word that opens the bit set; the bits start 4 bytes after it.
    const uint32_t capacity = wire::load_be32(msg + wire::state_reply::kBitSetAt);
    json set;
    set["capacity"] = capacity;
    // The bit set lies within the message, so its size fits a size_t.
    set["bits"] = joined_hex(msg + wire::state_reply::kBitSetAt + 4,
                             static_cast<size_t>((uint64_t{capacity} + 7) / 8));
    const uint32_t count = bits_count(bits);
    set["count"] = count;
    json values = json::array();
    uint32_t listed = 0;
    // Walks the set bits in turn and lists base + index: with base 100, bits 0 and 3 give 100 and
    // 103. It stops at the end of the set, at `count` or at the display limit, whichever comes
    // first.
    for (uint32_t index = bits_first(bits);
         index != BITS_NONE && listed < count && listed < kValuesShown;
         index = bits_next(bits, index)) {
        values.push_back(reply->base() + index);
        ++listed;
    }
    set["values"] = std::move(values);
    // With 300 bits set, 256 are listed and this reports 44.
    if (listed < count) {
        set["values_not_shown"] = count - listed;
    }
    fields["bit_set"] = std::move(set);
    return fields;
}

json fixed_json(Kind kind, const uint8_t *msg, uint32_t len)
{
    json fields = json::object();
    switch (kind) {
        // The braces keep `request` and the using-directive inside this case. The state request
        // below uses the same constant names, such as `kSize` and `kResIdAt`, from another
        // namespace.
        case Kind::free_all_request: {
            using namespace wire::hix_msg;
            view::Extent request;
            // The fields are read at fixed offsets, so the whole request must lie within the
            // message first. A shorter one gives an empty object.
            if (view::Remaining(len, 0, nullptr).take(view::Part::request, kSize, request)) {
                fields["magic_endian"] = hex64(wire::load_be64(msg + kMagicAt));
                json hix;
                hix["type"] = wire::load_be32(msg + kTypeAt);
                hix["res_id"] = wire::load_be32(msg + kResIdAt);
                hix["zel_id"] = wire::load_be16(msg + kZelIdAt);
                fields["hix_id"] = std::move(hix);
            }
            break;
        }
        case Kind::state_request: {
            using namespace wire::state_request;
            view::Extent request;
            if (view::Remaining(len, 0, nullptr).take(view::Part::request, kSize, request)) {
                fields["zel_id"] = wire::load_be16(msg + kZelIdAt);
                fields["res_id"] = wire::load_be32(msg + kResIdAt);
                fields["query_type"] = wire::load_be32(msg + kQueryTypeAt);
            }
            break;
        }
        case Kind::free_all_reply:
            if (const auto reply = view::FreeAllReply::within(msg, len)) {
                put_status(fields, reply->status());
            }
            break;
        case Kind::state_reply:
            return state_reply_json(msg, len);
        case Kind::notification:
            if (const auto notif = view::Notification::within(msg, len)) {
                fields["bytes"] = joined_hex(notif->bytes(), RES_MGR_NOTIF_SIZE);
            }
            break;
        default:
            break;
    }
    return fields;
}

}  // namespace

Json fields_json(Kind kind, std::span<const uint8_t> msg)
{
    // A length of 0 would tell the views "not known".
    if (msg.empty()) {
        return json::object();
    }
    // The views take 32-bit lengths; a message within `kMaxInput` (64 MiB) fits.
    const auto len = static_cast<uint32_t>(msg.size());
    return is_list_message(kind) ? list_json(kind, msg.data(), len)
                                 : fixed_json(kind, msg.data(), len);
}

}  // namespace res_mgr::decode
