// The dump of a message in the trace's own lines. Replies are dumped with
// the library's dump pieces, in the order their reader writes them and as
// far as it goes; what no reader dumps is laid out in the same style, on
// lines numbered 0, which no trace statement of the library has.
#include <algorithm>

#include "decode.h"
#include "dump.h"
#include "reader.h"
#include "res_mgr_intf.h"
#include "res_mgr_platform.h"
#include "trace.h"
#include "view.h"
#include "wire.h"

// A line of the decoder's own, in a dump piece.
#define OWN(piece, format, ...) (piece).line(format, (piece).name(), 0, __VA_ARGS__)
// OWN with no further arguments would leave a stray comma after the 0, so lines without values of
// their own go through this macro. Both macros pass the piece's name and the 0 first, so every
// format has to start with a %s and a %d for them.
#define OWN0(piece, format) (piece).line(format, (piece).name(), 0)

namespace res_mgr::decode {

namespace {

using trace::as_signed;

// The formats here print with %llx, while uint64_t is unsigned long on some platforms. The cast
// makes argument and format agree on all of them.
unsigned long long as_hex64(uint64_t value)
{
    return static_cast<unsigned long long>(value);
}

// `count` rows of `size` bytes each from `first`. Rows of no byte show
// nothing and their number has no bound in the message, so only a few are
// written and the rest counted.
void rows(trace::Piece &piece, const uint8_t *first, uint64_t count, uint32_t size)
{
    constexpr uint64_t kEmptyRowsShown = 16;
    // With a size of 0 and a count of 40, 16 rows are written and the line below counts the other
    // 24. Rows that have bytes are never cut here, whatever their count.
    const uint64_t shown = size == 0 ? std::min(count, kEmptyRowsShown) : count;
    for (uint64_t i = 0; i < shown && piece.live(); ++i) {
        // i is 64 bits wide, so i * size does not wrap at 32 bits. Nothing here checks the
        // message's end: the caller must have made sure, through a view, that count rows of this
        // size lie within it.
        piece.row(first + i * size, size);
    }
    if (shown < count) {
        OWN(piece, "L %s:%d         ... %llu more rows of 0 bytes\n",
            static_cast<unsigned long long>(count - shown));
    }
}

// ---- Requests of the list layout: head, then what fits -------------------

// The head of a list reply, after the dump its reader writes before any
// check, when the head fits and passes the header check: where every
// reader's own dump goes on.
view::Checked<view::ListHead> opened(const char *name, const uint8_t *msg, uint32_t len,
                                     reader::EarlyDump early)
{
    const auto head = view::ListHead::within(msg, len);
    // The reader's dump is the side effect wanted here, and it needs a head that fits, so the
    // order of the two tests matters. Callers get the same empty result for a head that does not
    // fit and for one that is refused; in both cases they add nothing.
    if (!head || !reader::opened<true>(name, *head, early)) {
        return {};
    }
    return head;
}

// Requests do not pass through opened(), so a head that fits is dumped with no header check before
// it. Each later section is written only once its view accepts it, and a section that does not fit
// ends the dump there.
void list_request(Kind kind, const char *name, const uint8_t *msg, uint32_t len)
{
    const auto head = view::ListHead::within(msg, len);
    if (!head) {
        return;
    }
    // Head and counts are written before any section is looked for, so a message cut off in its
    // payload still shows them.
    dump::header(name, *head);
    dump::counts(name, *head);
    // A contention query is dumped without a payload, so the two closing braces are written here
    // instead of by dump::closing.
    if (kind == Kind::contention_query) {
        trace::Piece piece(name);
        OWN0(piece, "L %s:%d   }\n");
        OWN0(piece, "L %s:%d }\n");
        return;
    }
    if (kind == Kind::suggested_request) {
        // This kind has status sections as well as values, so one view covers them all. If the
        // values are cut off, the keys and the status are not dumped either.
        const auto sections = view::ValueSections::of(*head);
        if (!sections) {
            return;
        }
        dump::payload(name, sections->status_sections());
        {
            // The block ends this piece before dump::closing writes its lines under the same name.
            // Keep the scope when adding lines, so that two pieces do not overlap.
            trace::Piece piece(name);
            OWN0(piece, "L %s:%d         uchar res_value [ num_res ] [ val_siz ]\n");
            rows(piece, sections->values(), sections->num_res(), sections->val_siz());
        }
        dump::closing(name);
        return;
    }
    // Allocation and free requests are the kinds left at this point, and keys are all they are
    // shown to carry.
    const auto keys = view::KeySection::of(*head);
    if (!keys) {
        return;
    }
    {
        trace::Piece piece(name);
        OWN0(piece, "L %s:%d     struct payload_ {\n");
        OWN0(piece, "L %s:%d         uchar res_key [ num_res ] [ key_siz ]\n");
        rows(piece, keys->keys(), head->num_res(), head->key_siz());
    }
    dump::closing(name);
}

// ---- Replies of the list layout, as their readers dump them --------------

void alloc_reply(const char *name, const uint8_t *msg, uint32_t len, Reader reader)
{
    // Only the header is dumped early, because the counts come further down, after the two summary
    // lines. Asking for header_and_counts here would write them twice.
    const auto head = opened(name, msg, len, reader::EarlyDump::header);
    if (!head) {
        return;
    }
    const auto reply = view::ValueSections::of(*head);
    // The sections must fit and the list operation must have succeeded. Otherwise the output ends
    // with what opened() has already written.
    if (!reply || !head->list_op_ok()) {
        return;
    }
    dump::summary_num_res(name, reply->num_res());
    dump::summary_status(name, reply->status());
    dump::counts(name, *head);
    // The two readers of this reply lay out the payload differently: parse_reply1 takes the whole
    // view with its values, the other just the status sections. Everything before and after is
    // common to both.
    if (reader == Reader::parse_reply1) {
        dump::sized_payload(name, *reply);
    } else {
        dump::payload(name, reply->status_sections());
    }
    dump::values(name, *reply);
    dump::closing(name);
    dump::addresses(name, *head);
}

// The reader is no parameter because it changes nothing but the name, which trace_name has already
// picked. The counts belong to the early dump here, unlike in alloc_reply, and the dump ends with
// the payload, without a call to dump::closing.
void free_reply(const char *name, const uint8_t *msg, uint32_t len)
{
    const auto head = opened(name, msg, len, reader::EarlyDump::header_and_counts);
    if (!head) {
        return;
    }
    const auto reply = view::StatusSections::of(*head);
    if (!reply || !head->list_op_ok()) {
        return;
    }
    dump::payload(name, *reply);
}

// The reader dumps the head only; counts and bitmaps follow in its style.
void node_bitmap_reply(const char *name, const uint8_t *msg, uint32_t len)
{
    const auto head = opened(name, msg, len, reader::EarlyDump::header);
    if (!head) {
        return;
    }
    // The counts of keys and nodes come from this view and not from the head, so they can be
    // printed only after it has accepted the message.
    const auto reply = view::NodeBitmaps::of(*head);
    if (!reply || !head->list_op_ok()) {
        return;
    }
    trace::Piece piece(name);
    OWN(piece, "L %s:%d     uint32                        num_keys                   = %d\n",
        as_signed(reply->num_keys()));
    OWN(piece, "L %s:%d     uint32                        num_nodes                  = %d\n",
        as_signed(reply->num_nodes()));
    OWN0(piece, "L %s:%d     uchar node_bmp [ num_keys ] [ (num_nodes + 7) / 8 ]\n");
    // One row per key, with one bit per node: 9 nodes give (9 + 7) / 8 = 2 bytes. The sum is made
    // in 64 bits because 4294967295 + 7 would wrap to 6 in 32 bits and give rows of 0 bytes
    // instead of 536870912.
    rows(piece, reply->bitmaps(), reply->num_keys(),
         static_cast<uint32_t>((uint64_t{reply->num_nodes()} + 7) / 8));
    OWN0(piece, "L %s:%d   }\n");
    OWN0(piece, "L %s:%d }\n");
}

// ---- Messages of fixed layout ----------------------------------------------

// A status of the service in hex, with the name of the library's code it
// equals, if any: a reader cannot tell the two apart.
void status_line(trace::Piece &piece, quorin_t status)
{
    // A null name means that no code of the library has this value, and then the number stands
    // alone.
    const char *name = res_mgr_status_name(status);
    if (name == nullptr) {
        OWN(piece, "L %s:%d   quorin_t                      status                       = %x\n",
            status);
    } else {
        OWN(piece,
            "L %s:%d   quorin_t                      status                       = %x (%s)\n",
            status, name);
    }
}

void free_all_request(const char *name, const uint8_t *msg, uint32_t len)
{
    using namespace wire::hix_msg;
    view::Extent request;
    // The loads below check no bounds themselves, so this test has to come first: it asks for all
    // kSize bytes from offset 0. The extent it fills in is not used further.
    if (!view::Remaining(len, 0, nullptr).take(view::Part::request, kSize, request)) {
        return;
    }
    trace::Piece piece(name);
    OWN0(piece, "L %s:%d {\n");
    // The precision of 16 keeps leading zeros, so a value of 1 shows as 0x0000000000000001 and a
    // wrong magic can be compared digit by digit.
    OWN(piece, "L %s:%d   uint64                        magic_endian                 = 0x%.16llx\n",
        as_hex64(wire::load_be64(msg + kMagicAt)));
    OWN0(piece, "L %s:%d   hix_id_t                      hix_id {\n");
    OWN(piece, "L %s:%d     res_mgr_hix_type_t            type                       = %x\n",
        wire::load_be32(msg + kTypeAt));
    OWN(piece, "L %s:%d     resource_id_t                 res_id                     = %d\n",
        as_signed(wire::load_be32(msg + kResIdAt)));
    // The braces allow only a conversion that loses nothing. A 16-bit id always fits an int, so
    // 65535 prints as 65535 and not as a negative number.
    OWN(piece, "L %s:%d     zel_id_t                      zel_id                     = %d\n",
        int{wire::load_be16(msg + kZelIdAt)});
    OWN0(piece, "L %s:%d   }\n");
    OWN0(piece, "L %s:%d }\n");
}

void state_request(const char *name, const uint8_t *msg, uint32_t len)
{
    using namespace wire::state_request;
    view::Extent request;
    // As in free_all_request, this one test covers all the loads below. A message shorter than
    // kSize leaves no output, not even the opening brace.
    if (!view::Remaining(len, 0, nullptr).take(view::Part::request, kSize, request)) {
        return;
    }
    trace::Piece piece(name);
    OWN0(piece, "L %s:%d {\n");
    OWN(piece, "L %s:%d   zel_id_t                      zel_id                       = %d\n",
        int{wire::load_be16(msg + kZelIdAt)});
    OWN(piece, "L %s:%d   resource_id_t                 res_id                       = %d\n",
        as_signed(wire::load_be32(msg + kResIdAt)));
    OWN(piece, "L %s:%d   uint32                        query_type                   = %d\n",
        as_signed(wire::load_be32(msg + kQueryTypeAt)));
    OWN0(piece, "L %s:%d }\n");
}

void free_all_reply(const char *name, const uint8_t *msg, uint32_t len)
{
    const auto reply = view::FreeAllReply::within(msg, len);
    if (!reply) {
        return;
    }
    trace::Piece piece(name);
    OWN0(piece, "L %s:%d {\n");
    status_line(piece, reply->status());
    OWN0(piece, "L %s:%d }\n");
}

// The set positions as the record lists them, base + index, the first
// few of them.
void state_values(trace::Piece &piece, const bits_t *bits, uint32_t base)
{
    constexpr uint32_t kValuesShown = 256;
    // This is the number of all set bits, not of the lines written. It also bounds the loop and
    // gives the number left over.
    const uint32_t count = bits_count(bits);
    OWN(piece, "L %s:%d   uint32                        count                        = %u\n",
        count);
    OWN0(piece, "L %s:%d   uint32 values [ count ]      (base + index of each set bit)\n");
    uint32_t shown = 0;
    for (uint32_t index = bits_first(bits); index != BITS_NONE && shown < count;
         index = bits_next(bits, index)) {
        // The test comes before the line is written, so a set of exactly 256 bits ends through the
        // loop condition with no closing remark. With 300 bits set, 256 lines are followed by "...
        // 44 more".
        if (shown == kValuesShown) {
            OWN(piece, "L %s:%d     ... %u more\n", count - shown);
            break;
        }
        // With a base of 100 and bits 0 and 3 set, the lines read [ 0 ] = 100 and [ 1 ] = 103: the
        // bracket holds the position in the list, not the bit's index.
        OWN(piece, "L %s:%d     [ %3u ] = %u\n", shown, base + index);
        ++shown;
    }
}

void state_reply(const char *name, const uint8_t *msg, uint32_t len)
{
    const auto reply = view::StateReply::within(msg, len);
    if (!reply) {
        return;
    }
    trace::Piece piece(name);
    OWN0(piece, "L %s:%d {\n");
    OWN(piece, "L %s:%d   zel_id_t                      zel_id                       = %d\n",
        int{reply->zel_id()});
    OWN(piece, "L %s:%d   resource_id_t                 res_id                       = %d\n",
        as_signed(reply->res_id()));
    OWN(piece, "L %s:%d   uint32                        base                         = %u\n",
        reply->base());
    status_line(piece, reply->status());
    if (reply->status() == 0) {
        // Only a reply with status 0 carries a bit set.
        const auto bit_set = reply->bit_set();
        // The lines up to the status are already written by now, so a bit set that does not pass
        // its view ends the dump after them, without the closing brace.
        if (!bit_set) {
            return;
        }
        // The pointer comes out of bit_set, which therefore stays in scope until state_values has
        // returned.
        const bits_t *bits = bit_set->bits();
        // The capacity is the first four bytes of the bit set in the message, and the bits follow
        // it, hence the + 4 below. Reading it directly is possible only because bit_set() has
        // succeeded.
        const uint32_t capacity = wire::load_be32(msg + wire::state_reply::kBitSetAt);
        OWN0(piece, "L %s:%d   bits_t                        bits {\n");
        OWN(piece, "L %s:%d     uint32                        capacity                   = %u\n",
            capacity);
        OWN0(piece, "L %s:%d     uchar bits [ (capacity + 7) / 8 ]\n");
        // The row shows the bytes as they lie in the message. A capacity of 12 gives (12 + 7) / 8
        // = 2 bytes, and the 64-bit sum keeps a capacity near the 32-bit limit from wrapping.
        piece.row(msg + wire::state_reply::kBitSetAt + 4,
                  static_cast<uint32_t>((uint64_t{capacity} + 7) / 8));
        OWN0(piece, "L %s:%d   }\n");
        state_values(piece, bits, reply->base());
    }
    OWN0(piece, "L %s:%d }\n");
}

void notification(const char *name, const uint8_t *msg, uint32_t len)
{
    constexpr uint32_t kRow = 16;
    const auto notif = view::Notification::within(msg, len);
    if (!notif) {
        return;
    }
    trace::Piece piece(name);
    OWN(piece, "L %s:%d uchar notification [ %u ]\n", RES_MGR_NOTIF_SIZE);
    // The bound is the fixed size of a notification and not len, so bytes after it are not shown.
    // The min below shortens the last row if the size is no multiple of 16.
    for (uint32_t at = 0; at < RES_MGR_NOTIF_SIZE && piece.live(); at += kRow) {
        piece.row(notif->bytes() + at, std::min(kRow, RES_MGR_NOTIF_SIZE - at));
    }
}

}  // namespace

// The usual reader goes with every kind, while the other two each exist for a single reply.
bool reads(Reader reader, Kind kind)
{
    switch (reader) {
        case Reader::usual:
            return true;
        case Reader::parse_reply:
            return kind == Kind::free_reply;
        case Reader::parse_reply1:
            return kind == Kind::alloc_reply;
    }
    // Reached only with a value outside the enumeration. Leaving out a default lets the compiler
    // warn when a new reader has no case.
    return false;
}

// The result is always a string literal, so callers may keep the pointer. The reader matters for
// the allocation and free replies alone; other kinds ignore it.
const char *trace_name(Kind kind, std::span<const uint8_t> msg, Reader reader)
{
    switch (kind) {
        case Kind::alloc_request:
            return "res_mgr_alloc_resource_with_value_build_qob";
        case Kind::free_request:
            // The sender builds with format 1, the heap builder with 0.
            if (msg.size() >= wire::head::kFormatAt + 4 &&
                wire::load_be32(msg.data() + wire::head::kFormatAt) == 1) {
                return "res_mgr_free_resource_with_value_build_iovec";
            }
            // A message too short to hold its format word ends up here too, since the size is
            // tested before the word is loaded.
            return "res_mgr_free_resource_with_value_build_qob";
        case Kind::suggested_request:
            return "res_mgr_alloc_resource_with_suggested_value_build_iovec";
        case Kind::free_all_request:
            return "res_mgr_free_all_resources_build_qob";
        case Kind::state_request:
            return "res_mgr_get_current_state_build_qob";
        case Kind::contention_query:
            return "res_mgr_get_resource_contention";
        case Kind::alloc_reply:
            // Any reader but parse_reply1 gets the dissect name, so a combination that reads()
            // rejects still yields a usable name.
            return reader == Reader::parse_reply1
                       ? "res_mgr_alloc_resource_with_value_parse_reply1"
                       : "res_mgr_alloc_resource_with_value_dissect_reply";
        case Kind::free_reply:
            return reader == Reader::parse_reply ? "res_mgr_free_resource_with_value_parse_reply"
                                                 : "res_mgr_free_resource_with_value_dissect_reply";
        case Kind::free_all_reply:
            return "res_mgr_free_all_resources_parse_reply";
        case Kind::state_reply:
            return "res_mgr_get_current_state_parse_reply";
        case Kind::node_bitmap_reply:
            return "res_mgr_get_resource_contention_node_bmp_dissect_reply";
        case Kind::notification:
            return "res_mgr_future_rsvd_change_notif_dissect_reply";
    }
    return "res_mgr";
}

void write_dump(Kind kind, std::span<const uint8_t> msg, Reader reader)
{
    // A length of 0 would tell the views "not known": nothing is dumped.
    if (msg.empty()) {
        return;
    }
    const char *name = trace_name(kind, msg, reader);
    const uint8_t *p = msg.data();
    // The views take 32-bit lengths, so the caller must pass less than 4 GiB for the cast to keep
    // the whole length.
    const auto len = static_cast<uint32_t>(msg.size());
    switch (kind) {
        case Kind::alloc_request:
        case Kind::free_request:
        case Kind::suggested_request:
        case Kind::contention_query:
            // All four kinds share the list head, and list_request tells them apart by kind once
            // the head is written.
            return list_request(kind, name, p, len);
        case Kind::alloc_reply:
            return alloc_reply(name, p, len, reader);
        case Kind::free_reply:
            return free_reply(name, p, len);
        case Kind::node_bitmap_reply:
            return node_bitmap_reply(name, p, len);
        case Kind::free_all_request:
            return free_all_request(name, p, len);
        case Kind::state_request:
            return state_request(name, p, len);
        case Kind::free_all_reply:
            return free_all_reply(name, p, len);
        case Kind::state_reply:
            return state_reply(name, p, len);
        case Kind::notification:
            return notification(name, p, len);
    }
}

}  // namespace res_mgr::decode
