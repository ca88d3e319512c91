// A message shown: its dump in the trace's own lines, and its fields as
// JSON. A list reply is dumped by the library's pieces of its reader's
// dump (dump.h): those the reader writes before any check, and, when
// calling the reader shows that it accepts the reply, those it writes
// then. What no reader dumps is laid out in the same style, with the
// library's dump pieces where they fit, on lines numbered 0, which no
// trace statement of the library has. The lines go through a temporary
// file, so that --no-prefix can drop their "L <name>:<line> ". In the JSON the fields of a message
// appear as far as they lie within it: keys, flags, values and other opaque bytes as hex strings,
// counts and ids as numbers, magic, reserved words and statuses as hex strings.
#include <algorithm>
#include <charconv>
#include <cstdlib>

#include "decode.h"
#include "dump.h"
#include "json_writer.h"
#include "res_mgr_intf.hpp"
#include "res_mgr_platform.h"
#include "trace.h"

namespace res_mgr::decode {

namespace {

// Rows of a dump or entries of the JSON that hold no byte, whose number
// nothing in a message bounds, are shown up to this many; and the values
// of a current-state reply likewise.
constexpr uint64_t kEmptyRowsShown = 16;
constexpr uint32_t kValuesShown = 256;

// What a current-state reply's record lists: its base plus the index of
// each set bit of `bits`, the first kValuesShown of them.
std::vector<uint32_t> listed_values(const bits_t *bits, uint32_t base)
{
    std::vector<uint32_t> values;
    for (uint32_t index = bits_first(bits); index != BITS_NONE && values.size() < kValuesShown;
         index = bits_next(bits, index)) {
        values.push_back(base + index);
    }
    return values;
}

// One of the decoder's own lines: "L <name>:0 " and `text`.
void own(trace::Piece &piece, const std::string &text)
{
    piece.line("L %s:%d %s\n", piece.name(), 0, text.c_str());
}

// A field `depth` levels in: type and name in columns, and every '=' of
// the decoder's own lines in one column.
void field(trace::Piece &piece, size_t depth, std::string type, std::string name,
           const std::string &value)
{
    type.resize(30, ' ');
    name.resize(31 - 2 * depth, ' ');
    own(piece, std::string(2 * depth, ' ') + type + name + "= " + value);
}

// A structure that opens `depth` levels in, and the line that closes it.
void begin_struct(trace::Piece &piece, size_t depth, std::string type, const std::string &name)
{
    type.resize(30, ' ');
    own(piece, std::string(2 * depth, ' ') + type + name + " {");
}

void end_struct(trace::Piece &piece, size_t depth)
{
    own(piece, std::string(2 * depth, ' ') + "}");
}

std::string signed_number(uint32_t value)
{
    return std::to_string(trace::as_signed(value));
}

std::string hex(uint32_t value)
{
    char digits[8];
    return {digits, std::to_chars(digits, digits + sizeof digits, value, 16).ptr};
}

// How many of `count` rows or entries of `size` bytes each are shown.
// Those of no byte show nothing and their number has no bound in the
// message, so only a few are shown and the rest counted.
uint64_t rows_shown(uint64_t count, uint32_t size)
{
    return size == 0 ? std::min(count, kEmptyRowsShown) : count;
}

// `count` rows of `size` bytes each from `first`.
void rows(trace::Piece &piece, const uint8_t *first, uint64_t count, uint32_t size)
{
    const uint64_t shown = rows_shown(count, size);
    for (uint64_t i = 0; i < shown && piece.live(); ++i) {
        piece.row(first + i * size, size);
    }
    if (shown < count) {
        own(piece, "        ... " + num(count - shown) + " more rows of 0 bytes");
    }
}

// A request of the list layout: head, counts, then the sections that fit.
void list_request(Kind kind, const char *name, const uint8_t *msg, uint32_t len)
{
    const auto head = view::ListHead::of(msg, len);
    if (!head) {
        return;
    }
    dump::header(name, *head);
    dump::counts(name, *head);
    if (kind == Kind::contention_query) {
        trace::Piece piece(name);
        end_struct(piece, 1);
        end_struct(piece, 0);
        return;
    }
    if (kind == Kind::suggested_request) {
        const auto sections = view::ValueSections::of(*head);
        if (!sections) {
            return;
        }
        dump::payload(name, *sections);
        trace::Piece piece(name);
        own(piece, "        uchar res_value [ num_res ] [ val_siz ]");
        rows(piece, sections->values(), sections->num_res(), sections->val_siz());
    } else {
        const auto keys = view::KeySection::of(*head);
        if (!keys) {
            return;
        }
        trace::Piece piece(name);
        own(piece, "    struct payload_ {");
        own(piece, "        uchar res_key [ num_res ] [ key_siz ]");
        rows(piece, keys->keys(), keys->num_res(), keys->key_siz());
    }
    dump::closing(name);
}

// What follows the head that the node-bitmap dissector dumps.
void node_bitmaps(const char *name, const view::NodeBitmapReply &bitmaps)
{
    trace::Piece piece(name);
    field(piece, 2, "uint32", "num_keys", signed_number(bitmaps.num_keys()));
    field(piece, 2, "uint32", "num_nodes", signed_number(bitmaps.num_nodes()));
    own(piece, "    uchar node_bmp [ num_keys ] [ (num_nodes + 7) / 8 ]");
    rows(piece, bitmaps.bitmaps(), bitmaps.num_keys(), bitmaps.entry_size());
    end_struct(piece, 1);
    end_struct(piece, 0);
}

// ---- Messages of fixed layout ----------------------------------------------

// A status of the service in hex, with the name of the library's code it
// equals, if any: a reader cannot tell the two apart.
void status_line(trace::Piece &piece, quorin_t status)
{
    const char *name = res_mgr_status_name(status);
    field(piece, 1, "quorin_t", "status",
          hex(status) + (name == nullptr ? "" : std::string(" (") + name + ")"));
}

// The values the record lists, the first few of them.
void state_values(trace::Piece &piece, const bits_t *bits, uint32_t base)
{
    const uint32_t count = bits_count(bits);
    const std::vector<uint32_t> values = listed_values(bits, base);
    field(piece, 1, "uint32", "count", num(count));
    own(piece, "  uint32 values [ count ]      (base + index of each set bit)");
    for (size_t i = 0; i < values.size(); ++i) {
        char position[24];
        static_cast<void>(std::snprintf(position, sizeof position, "%3zu", i));
        own(piece, std::string("    [ ") + position + " ] = " + num(values[i]));
    }
    if (values.size() < count) {
        own(piece, "    ... " + num(count - values.size()) + " more");
    }
}

void state_reply(trace::Piece &piece, const view::StateReply &reply)
{
    own(piece, "{");
    field(piece, 1, "zel_id_t", "zel_id", num(reply.zel_id()));
    field(piece, 1, "resource_id_t", "res_id", signed_number(reply.res_id()));
    field(piece, 1, "uint32", "base", num(reply.base()));
    status_line(piece, reply.status());
    if (reply.status() == 0) {
        // Only a reply with status 0 carries a bit set; the dump stops
        // where a reply that should carry one ends.
        const auto bit_set = reply.bit_set();
        if (!bit_set) {
            return;
        }
        begin_struct(piece, 1, "bits_t", "bits");
        field(piece, 2, "uint32", "capacity", num(bit_set->capacity()));
        own(piece, "    uchar bits [ (capacity + 7) / 8 ]");
        piece.row(bit_set->bit_bytes(), bit_set->extent(view::Part::bit_set).size);
        end_struct(piece, 1);
        state_values(piece, bit_set->bits(), reply.base());
    }
    end_struct(piece, 0);
}

void fixed_layout(Kind kind, const char *name, const uint8_t *msg, uint32_t len)
{
    trace::Piece piece(name);
    switch (kind) {
        case Kind::free_all_request:
            if (const auto request = view::FreeAllRequest::of(msg, len)) {
                own(piece, "{");
                field(piece, 1, "uint64", "magic_endian", hex_number(request->magic(), 16));
                begin_struct(piece, 1, "hix_id_t", "hix_id");
                field(piece, 2, "res_mgr_hix_type_t", "type", hex(request->type()));
                field(piece, 2, "resource_id_t", "res_id", signed_number(request->res_id()));
                field(piece, 2, "zel_id_t", "zel_id", num(request->zel_id()));
                end_struct(piece, 1);
                end_struct(piece, 0);
            }
            break;
        case Kind::state_request:
            if (const auto request = view::StateRequest::of(msg, len)) {
                own(piece, "{");
                field(piece, 1, "zel_id_t", "zel_id", num(request->zel_id()));
                field(piece, 1, "resource_id_t", "res_id", signed_number(request->res_id()));
                field(piece, 1, "uint32", "query_type", signed_number(request->query_type()));
                end_struct(piece, 0);
            }
            break;
        case Kind::free_all_reply:
            if (const auto reply = view::FreeAllReply::of(msg, len)) {
                own(piece, "{");
                status_line(piece, reply->status());
                end_struct(piece, 0);
            }
            break;
        case Kind::state_reply:
            if (const auto reply = view::StateReply::of(msg, len)) {
                state_reply(piece, *reply);
            }
            break;
        default:  // the notification
            if (const auto notification = view::NotificationMessage::of(msg, len)) {
                constexpr uint32_t kRow = 16;
                own(piece, "uchar notification [ " + num(RES_MGR_NOTIF_SIZE) + " ]");
                for (uint32_t at = 0; at < RES_MGR_NOTIF_SIZE && piece.live(); at += kRow) {
                    piece.row(notification->bytes() + at, std::min(kRow, RES_MGR_NOTIF_SIZE - at));
                }
            }
            break;
    }
}

// ---- From the captured trace to the output ---------------------------------

// A trace line without its "L <name>:<line> ", or the whole line (a row).
std::string_view body_of(std::string_view line)
{
    const size_t colon = line.find(':');
    if (!line.starts_with("L ") || colon == std::string_view::npos || line.find(' ', 2) < colon) {
        return line;
    }
    const size_t end = line.find_first_not_of("0123456789", colon + 1);
    if (end == colon + 1 || end == std::string_view::npos || line[end] != ' ') {
        return line;
    }
    return line.substr(end + 1);
}

// The captured lines, without their "L <name>:<line> " where asked.
void copy_lines(FILE *trace, FILE *out, bool no_prefix)
{
    std::rewind(trace);
    char *buffer = nullptr;
    size_t size = 0;
    for (ssize_t got = 0; (got = getline(&buffer, &size, trace)) > 0;) {
        const std::string_view line(buffer, static_cast<size_t>(got));
        const std::string_view shown = no_prefix ? body_of(line) : line;
        static_cast<void>(std::fwrite(shown.data(), 1, shown.size(), out));
    }
    std::free(buffer);
}

// The library's list reader that `reader` names for a reply of `kind`.
dump::ListReader list_reader(Kind kind, Reader reader)
{
    switch (kind) {
        case Kind::alloc_reply:
            return reader == Reader::parse_reply1 ? dump::ListReader::alloc_interleave
                                                  : dump::ListReader::alloc_dissect;
        case Kind::free_reply:
            return reader == Reader::parse_reply ? dump::ListReader::free_summary
                                                 : dump::ListReader::free_dissect;
        default:  // the node-bitmap reply
            return dump::ListReader::contention_dissect;
    }
}

// A reply of the list layout, dumped by its reader's own pieces: what it
// writes before any check, and what it writes once it accepted the reply.
void list_reply(Kind kind, const char *name, std::span<const uint8_t> msg, const DumpStyle &style)
{
    const auto len = static_cast<uint32_t>(msg.size());
    const auto head = view::ListHead::of(msg.data(), len);
    if (!head) {
        return;
    }
    const dump::ListReader reader = list_reader(kind, style.reader);
    dump::opening(reader, name, *head);
    bool accepted = false;
    {
        const TraceTo untraced(nullptr);
        accepted = call_reader(kind, style.reader, msg.data(), len);
    }
    if (!accepted) {
        return;
    }
    dump::accepted(reader, name, *head,
                   style.offsets ? dump::Where::offsets : dump::Where::addresses);
    if (const auto bitmaps = view::NodeBitmapReply::of(*head);
        bitmaps && kind == Kind::node_bitmap_reply) {
        node_bitmaps(name, *bitmaps);
    }
}

// ---- JSON -------------------------------------------------------------------

// `count` entries of `size` bytes from `first`, as many as a dump's rows.
void put_entries(JsonWriter &json, const std::string &key, const uint8_t *first, uint64_t count,
                 uint32_t size)
{
    const uint64_t shown = rows_shown(count, size);
    json.open(key, '[');
    for (uint64_t i = 0; i < shown; ++i) {
        json.put({}, hex_bytes(first + i * size, size, ""));
    }
    json.close();
    if (shown < count) {
        json.put(key + "_not_shown", count - shown);
    }
}

void put_status(JsonWriter &json, quorin_t status)
{
    json.put("status", hex_number(status));
    if (const char *name = res_mgr_status_name(status)) {
        json.put("status_name", name);
    }
}

void put_list(JsonWriter &json, Kind kind, const view::ListHead &head)
{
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
    if (kind == Kind::node_bitmap_reply) {
        if (const auto b = view::NodeBitmapReply::of(head)) {
            json.put("num_keys", b->num_keys()).put("num_nodes", b->num_nodes());
            put_entries(json, "node_bmp", b->bitmaps(), b->num_keys(), b->entry_size());
        }
        return;
    }
    const bool keys_alone = kind == Kind::alloc_request || kind == Kind::free_request;
    const auto keys = view::KeySection::of(head);
    const auto status = view::StatusSections::of(head);
    if (kind == Kind::contention_query || (keys_alone ? !keys : !status)) {
        return;
    }
    json.open("payload", '{');
    put_entries(json, "res_key", keys->keys(), keys->num_res(), keys->key_siz());
    if (!keys_alone) {
        json.open("status_block", '{').put("magic_endian", hex_number(status->status_magic(), 16));
        put_status(json, status->status());
        json.put("num_successful_res", status->num_successful()).open("invalid", '[');
        for (uint32_t i = 0; i < status->num_res(); ++i) {
            json.put({}, hex_bytes(status->flags() + i, 1));
        }
        json.close()
            .put("pad", hex_bytes(status->flags() + status->num_res(),
                                  status->flag_bytes() - status->num_res(), ""))
            .close();
    }
    const auto values = view::ValueSections::of(head);
    if (!keys_alone && values && kind != Kind::free_reply) {
        put_entries(json, kind == Kind::alloc_reply ? "res_idx" : "res_value", values->values(),
                    values->num_res(), values->val_siz());
    }
    json.close();
}

void put_state_reply(JsonWriter &json, const view::StateReply &reply)
{
    json.put("zel_id", reply.zel_id()).put("res_id", reply.res_id()).put("base", reply.base());
    put_status(json, reply.status());
    const auto bit_set = reply.status() == 0 ? reply.bit_set() : view::Checked<view::BitSet>{};
    if (!bit_set) {
        return;
    }
    const uint32_t count = bits_count(bit_set->bits());
    const std::vector<uint32_t> values = listed_values(bit_set->bits(), reply.base());
    json.open("bit_set", '{')
        .put("capacity", bit_set->capacity())
        .put("bits", hex_bytes(bit_set->bit_bytes(), bit_set->extent(view::Part::bit_set).size, ""))
        .put("count", count)
        .put_all("values", values);
    if (values.size() < count) {
        json.put("values_not_shown", count - values.size());
    }
    json.close();
}

void put_fields(JsonWriter &json, Kind kind, const uint8_t *msg, uint32_t len)
{
    switch (kind) {
        case Kind::free_all_request:
            if (const auto r = view::FreeAllRequest::of(msg, len)) {
                json.put("magic_endian", hex_number(r->magic(), 16))
                    .open("hix_id", '{')
                    .put("type", r->type())
                    .put("res_id", r->res_id())
                    .put("zel_id", r->zel_id())
                    .close();
            }
            break;
        case Kind::state_request:
            if (const auto r = view::StateRequest::of(msg, len)) {
                json.put("zel_id", r->zel_id())
                    .put("res_id", r->res_id())
                    .put("query_type", r->query_type());
            }
            break;
        case Kind::free_all_reply:
            if (const auto reply = view::FreeAllReply::of(msg, len)) {
                put_status(json, reply->status());
            }
            break;
        case Kind::state_reply:
            if (const auto reply = view::StateReply::of(msg, len)) {
                put_state_reply(json, *reply);
            }
            break;
        case Kind::notification:
            if (const auto notification = view::NotificationMessage::of(msg, len)) {
                json.put("bytes", hex_bytes(notification->bytes(), RES_MGR_NOTIF_SIZE, ""));
            }
            break;
        default:  // a list message
            if (const auto head = view::ListHead::of(msg, len)) {
                put_list(json, kind, *head);
            }
            break;
    }
}

}  // namespace

bool write_dump(Kind kind, std::span<const uint8_t> msg, const DumpStyle &style, FILE *out)
{
    FILE *trace = std::tmpfile();
    if (trace == nullptr) {
        return false;
    }
    const char *name = trace_name(kind, msg, style.reader);
    const uint8_t *p = msg.data();
    const auto len = static_cast<uint32_t>(msg.size());
    {
        const TraceTo traced(trace);
        if (!is_list_message(kind)) {
            fixed_layout(kind, name, p, len);
        } else if (is_request(kind)) {
            list_request(kind, name, p, len);
        } else {
            list_reply(kind, name, msg, style);
        }
    }
    copy_lines(trace, out, style.no_prefix);
    static_cast<void>(std::fclose(trace));
    return true;
}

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
        if (const std::optional<view::Shortfall> &why = problem.shortfall) {
            json.put("part", view::name_of(why->part))
                .put("needed", why->needed)
                .put("remaining", why->remaining);
        }
        json.put("text", problem.text).close();
    }
    json.close()
        .put_all("refused_by", findings.refused_by)
        .put_all("notes", findings.notes)
        .close();
    return json.text();
}

}  // namespace res_mgr::decode
