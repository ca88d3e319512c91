// The dump of a message in the trace's own lines. A reply's reader is
// called with the trace stream pointed at a temporary file, and its lines
// (markers aside) are the dump. What no reader dumps is laid out in the
// same style, with the library's dump pieces where they fit, on lines
// numbered 0, which no trace statement of the library has.
#include "dump.h"

#include <algorithm>
#include <charconv>
#include <cstdlib>

#include "decode.h"
#include "res_mgr_intf.h"
#include "res_mgr_platform.h"
#include "text.h"
#include "trace.h"

// A line of the decoder's own, in a dump piece.
#define OWN(piece, format, ...) (piece).line(format, (piece).name(), 0, __VA_ARGS__)
#define OWN0(piece, format) (piece).line(format, (piece).name(), 0)

namespace res_mgr::decode {

namespace {

using trace::as_signed;

// `count` rows of `size` bytes each from `first`. Rows of no byte show
// nothing and their number has no bound in the message, so only a few are
// written and the rest counted.
void rows(trace::Piece &piece, const uint8_t *first, uint64_t count, uint32_t size)
{
    const uint64_t shown = size == 0 ? std::min(count, kEmptyRowsShown) : count;
    for (uint64_t i = 0; i < shown && piece.live(); ++i) {
        piece.row(first + i * size, size);
    }
    if (shown < count) {
        OWN(piece, "L %s:%d         ... %llu more rows of 0 bytes\n",
            static_cast<unsigned long long>(count - shown));
    }
}

// A request of the list layout: head, counts, then the sections that fit.
void list_request(Kind kind, const char *name, const uint8_t *msg, uint32_t len)
{
    const auto head = view::ListHead::within(msg, len);
    if (!head) {
        return;
    }
    dump::header(name, *head);
    dump::counts(name, *head);
    if (kind == Kind::contention_query) {
        trace::Piece piece(name);
        OWN0(piece, "L %s:%d   }\n");
        OWN0(piece, "L %s:%d }\n");
        return;
    }
    if (kind == Kind::suggested_request) {
        const auto sections = view::ValueSections::of(*head);
        if (!sections) {
            return;
        }
        dump::payload(name, sections->status_sections());
        trace::Piece piece(name);
        OWN0(piece, "L %s:%d         uchar res_value [ num_res ] [ val_siz ]\n");
        rows(piece, sections->values(), sections->num_res(), sections->val_siz());
    } else {
        const auto keys = view::KeySection::of(*head);
        if (!keys) {
            return;
        }
        trace::Piece piece(name);
        OWN0(piece, "L %s:%d     struct payload_ {\n");
        OWN0(piece, "L %s:%d         uchar res_key [ num_res ] [ key_siz ]\n");
        rows(piece, keys->keys(), keys->num_res(), keys->key_siz());
    }
    dump::closing(name);
}

// What follows the head that the node-bitmap dissector dumps.
void node_bitmaps(const char *name, const uint8_t *msg, uint32_t len)
{
    const auto head = view::ListHead::within(msg, len);
    const auto bitmaps = head ? view::NodeBitmaps::of(*head) : view::Checked<view::NodeBitmaps>{};
    if (!bitmaps) {
        return;
    }
    trace::Piece piece(name);
    OWN(piece, "L %s:%d     uint32                        num_keys                   = %d\n",
        as_signed(bitmaps->num_keys()));
    OWN(piece, "L %s:%d     uint32                        num_nodes                  = %d\n",
        as_signed(bitmaps->num_nodes()));
    OWN0(piece, "L %s:%d     uchar node_bmp [ num_keys ] [ (num_nodes + 7) / 8 ]\n");
    rows(piece, bitmaps->bitmaps(), bitmaps->num_keys(),
         static_cast<uint32_t>(wire::bytes_for_bits(bitmaps->num_nodes())));
    OWN0(piece, "L %s:%d   }\n");
    OWN0(piece, "L %s:%d }\n");
}

// ---- Messages of fixed layout ----------------------------------------------

// A status of the service in hex, with the name of the library's code it
// equals, if any: a reader cannot tell the two apart.
void status_line(trace::Piece &piece, quorin_t status)
{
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

void free_all_request(trace::Piece &piece, const view::FreeAllRequest &request)
{
    OWN0(piece, "L %s:%d {\n");
    OWN(piece, "L %s:%d   uint64                        magic_endian                 = 0x%.16llx\n",
        static_cast<unsigned long long>(request.magic()));
    OWN0(piece, "L %s:%d   hix_id_t                      hix_id {\n");
    OWN(piece, "L %s:%d     res_mgr_hix_type_t            type                       = %x\n",
        request.type());
    OWN(piece, "L %s:%d     resource_id_t                 res_id                     = %d\n",
        as_signed(request.res_id()));
    OWN(piece, "L %s:%d     zel_id_t                      zel_id                     = %d\n",
        int{request.zel_id()});
    OWN0(piece, "L %s:%d   }\n");
    OWN0(piece, "L %s:%d }\n");
}

void state_request(trace::Piece &piece, const view::StateRequest &request)
{
    OWN0(piece, "L %s:%d {\n");
    OWN(piece, "L %s:%d   zel_id_t                      zel_id                       = %d\n",
        int{request.zel_id()});
    OWN(piece, "L %s:%d   resource_id_t                 res_id                       = %d\n",
        as_signed(request.res_id()));
    OWN(piece, "L %s:%d   uint32                        query_type                   = %d\n",
        as_signed(request.query_type()));
    OWN0(piece, "L %s:%d }\n");
}

// The set positions as the record lists them, base + index, the first
// few of them.
void state_values(trace::Piece &piece, const bits_t *bits, uint32_t base)
{
    const uint32_t count = bits_count(bits);
    OWN(piece, "L %s:%d   uint32                        count                        = %u\n",
        count);
    OWN0(piece, "L %s:%d   uint32 values [ count ]      (base + index of each set bit)\n");
    uint32_t shown = 0;
    for (uint32_t index = bits_first(bits); index != BITS_NONE && shown < count;
         index = bits_next(bits, index)) {
        if (shown == kValuesShown) {
            OWN(piece, "L %s:%d     ... %u more\n", count - shown);
            break;
        }
        OWN(piece, "L %s:%d     [ %3u ] = %u\n", shown, base + index);
        ++shown;
    }
}

void state_reply(trace::Piece &piece, const uint8_t *msg, const view::StateReply &reply)
{
    OWN0(piece, "L %s:%d {\n");
    OWN(piece, "L %s:%d   zel_id_t                      zel_id                       = %d\n",
        int{reply.zel_id()});
    OWN(piece, "L %s:%d   resource_id_t                 res_id                       = %d\n",
        as_signed(reply.res_id()));
    OWN(piece, "L %s:%d   uint32                        base                         = %u\n",
        reply.base());
    status_line(piece, reply.status());
    if (reply.status() == 0) {
        // Only a reply with status 0 carries a bit set.
        const auto bit_set = reply.bit_set();
        if (!bit_set) {
            return;
        }
        OWN0(piece, "L %s:%d   bits_t                        bits {\n");
        OWN(piece, "L %s:%d     uint32                        capacity                   = %u\n",
            bit_set->capacity());
        OWN0(piece, "L %s:%d     uchar bits [ (capacity + 7) / 8 ]\n");
        piece.row(msg + bit_set->bits_extent().offset, bit_set->bits_extent().size);
        OWN0(piece, "L %s:%d   }\n");
        state_values(piece, bit_set->bits(), reply.base());
    }
    OWN0(piece, "L %s:%d }\n");
}

void fixed_layout(Kind kind, const char *name, const uint8_t *msg, uint32_t len)
{
    trace::Piece piece(name);
    switch (kind) {
        case Kind::free_all_request:
            if (const auto request = view::FreeAllRequest::within(msg, len)) {
                free_all_request(piece, *request);
            }
            break;
        case Kind::state_request:
            if (const auto request = view::StateRequest::within(msg, len)) {
                state_request(piece, *request);
            }
            break;
        case Kind::free_all_reply:
            if (const auto reply = view::FreeAllReply::within(msg, len)) {
                OWN0(piece, "L %s:%d {\n");
                status_line(piece, reply->status());
                OWN0(piece, "L %s:%d }\n");
            }
            break;
        case Kind::state_reply:
            if (const auto reply = view::StateReply::within(msg, len)) {
                state_reply(piece, msg, *reply);
            }
            break;
        default:  // the notification
            if (const auto notification = view::Notification::within(msg, len)) {
                constexpr uint32_t kRow = 16;
                OWN(piece, "L %s:%d uchar notification [ %u ]\n", RES_MGR_NOTIF_SIZE);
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
    size_t end = colon + 1;
    while (end < line.size() && line[end] >= '0' && line[end] <= '9') {
        ++end;
    }
    if (end == colon + 1 || end >= line.size() || line[end] != ' ') {
        return line;
    }
    return line.substr(end + 1);
}

// A line that ends in an address within the message, with the address
// given as "msg+<offset>" instead.
std::string with_offset(std::string line, std::span<const uint8_t> msg)
{
    const size_t at = line.rfind("= 0x");
    if (at == std::string::npos || !line.ends_with('\n')) {
        return line;
    }
    const char *digits = line.data() + at + 4;
    const char *end = line.data() + line.size() - 1;
    uintptr_t address = 0;
    const auto parsed = std::from_chars(digits, end, address, 16);
    const auto start = reinterpret_cast<uintptr_t>(msg.data());
    if (parsed.ec != std::errc{} || parsed.ptr != end || address < start ||
        address - start > msg.size()) {
        return line;
    }
    return line.substr(0, at + 2) + "msg+" + num(address - start) + "\n";
}

void copy_lines(FILE *trace, FILE *out, std::span<const uint8_t> msg, const DumpStyle &style)
{
    std::rewind(trace);
    char *buffer = nullptr;
    size_t size = 0;
    for (ssize_t got = 0; (got = getline(&buffer, &size, trace)) > 0;) {
        std::string line(buffer, static_cast<size_t>(got));
        const std::string_view body = body_of(line);
        if (body == "enter\n" || body == "leave\n") {
            continue;  // the reader's markers
        }
        // The interleaving reader goes on with the records it fills.
        const bool last =
            style.reader == Reader::parse_reply1 && body.starts_with("payload - header");
        if (style.offsets) {
            line = with_offset(std::move(line), msg);
        }
        const std::string_view shown = style.no_prefix ? body_of(line) : line;
        static_cast<void>(std::fwrite(shown.data(), 1, shown.size(), out));
        if (last) {
            break;
        }
    }
    std::free(buffer);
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
    FILE *const saved = libres_mgr_dbg_log_file;
    libres_mgr_dbg_log_file = trace;
    switch (kind) {
        case Kind::alloc_reply:
        case Kind::free_reply:
            static_cast<void>(call_reader(kind, style.reader, p, len));
            break;
        case Kind::node_bitmap_reply:
            if (call_reader(kind, style.reader, p, len)) {
                node_bitmaps(name, p, len);
            }
            break;
        case Kind::alloc_request:
        case Kind::free_request:
        case Kind::suggested_request:
        case Kind::contention_query:
            list_request(kind, name, p, len);
            break;
        default:
            fixed_layout(kind, name, p, len);
            break;
    }
    libres_mgr_dbg_log_file = saved;
    copy_lines(trace, out, msg, style);
    static_cast<void>(std::fclose(trace));
    return true;
}

}  // namespace res_mgr::decode
