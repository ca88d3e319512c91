/*
 * Rebuilds binary messages from the text dumps that five reply readers leave in a trace, and
 * judges from where each dump ends whether the reader accepted it. Lines come through Reader::line
 * into State::feed, which sorts them into trace lines and byte rows and looks for the open dump
 * that wants them. A Dump is a state machine: line_fits and row_fits test a line against its Want,
 * take stores the bytes and steps on. If two dumps could own a line, both are given up. Call
 * finish last, as it reports what is still open.
 */
#include "trace_reader.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>
#include <list>
#include <set>
#include <unordered_map>

#include "view.h"
#include "wire.h"

namespace res_mgr::trace_reader {

namespace {

// Indexed by the Dumper value: name_of and dumper_named cast between the two, so the order here
// must be the order of the enumerators.
constexpr std::array<const char *, kDumperCount> kNames = {
    "res_mgr_alloc_resource_with_value_parse_reply1",
    "res_mgr_alloc_resource_with_value_dissect_reply",
    "res_mgr_free_resource_with_value_parse_reply",
    "res_mgr_free_resource_with_value_dissect_reply",
    "res_mgr_get_resource_contention_node_bmp_dissect_reply",
};

// The writer's piece buffer: a piece's lines go out together while they
// fit it (trace.h, Piece).
constexpr size_t kPieceBuffer = 4096;
// The full head, the three counts included. A Dump starts with this many zero bytes, and the keys
// follow right after them.
constexpr uint32_t kHead = wire::head::kSize;
constexpr uint32_t kHeadDumped = wire::head::kNumResAt;  // bytes 0..34

// ---- The lines of a dump --------------------------------------------------

// What a dump writes next. Rows are unnamed; every other line is a trace
// line whose text after "L name:line" is the format below.
enum class Want : uint8_t {
    // The order carries meaning. take() steps to want + 1 unless a case says otherwise, and lose()
    // and in_tail() compare enumerators with >=, so a new kind belongs where its line is printed.
    // done stays last, because the tables are sized from it.
    h_open,
    h_magic,
    h_version,
    h_resv,
    h_format,
    h_first_op,
    h_op_magic,
    h_hix,
    h_type,
    h_res_id,
    h_zel_id,
    h_close,
    g_num_res,
    g_status,
    b_num_res,
    b_key_siz,
    b_val_siz,
    c_open,
    c_sized_open,
    c_key_head,
    c_key_row,
    c_status_magic,
    c_status,
    c_sized_status,
    c_num_successful,
    c_flag_head,
    c_flag_row,
    d_head,
    d_row,
    e1,
    e2,
    e3,
    f1,
    f2,
    f3,
    f4,
    f5,
    f6,
    // in_tail() holds from here to the end of the enum, done included. By this point the message
    // itself has been shown in full; the lines after it show the same data again as records.
    t_interleaving,
    t_data,
    t_status,
    t_key,
    t_value,
    r_head,
    r_key_row,
    r_status,
    r_value_head,
    r_value_row,
    r_orig,
    r_orig_row,
    leave,
    done,
};

// The formats of the library's dump lines after "L %s:%d", without the
// line end; empty for rows.
const char *format_of(Want want)
{
    switch (want) {
        case Want::h_open:
            return " {";
        case Want::h_magic:
            return "   uint64                        magic_endian                 = 0x%.16llx";
        case Want::h_version:
            return "   res_mgr_ha_sync_msg_version_t version               :  8   = %d";
        case Want::h_resv:
            return "   uint32                        resv                  : 20   = %x";
        case Want::h_format:
            return "   uint32                        format                :  4   = %x";
        case Want::h_first_op:
            return "   res_mgr_list_op               first_op {";
        case Want::h_op_magic:
            return "     uint64                        magic_endian               = 0x%.16llx";
        case Want::h_hix:
            return "     hix_id_t                      hix_id {";
        case Want::h_type:
            return "       res_mgr_hix_type_t            type                              = %x";
        case Want::h_res_id:
            return "       resource_id_t                 res_id                            = %d";
        case Want::h_zel_id:
            return "       zel_id_t                      zel_id                            = %d";
        case Want::h_close:
            return "     }";
        case Want::g_num_res:
            return "     (*reply)->num_res = %d";
        case Want::g_status:
            return "     (*reply)->status = %d";
        case Want::b_num_res:
            return "     uint32                        num_res                    = %d";
        case Want::b_key_siz:
            return "     uint32                        key_siz                    = %d";
        case Want::b_val_siz:
            return "     uint32                        val_siz                    = %d";
        case Want::c_open:
            return "     struct payload_ {";
        case Want::c_sized_open:
            return "     struct payload_ size=%d {";
        case Want::c_key_head:
            return "         uchar res_key [ num_res ] [ key_siz ]";
        case Want::c_status_magic:
            return "         uint64 magic_endian                                  = 0x%.16llx";
        case Want::c_status:
            return "         quorin_t status                                      = %x";
        case Want::c_sized_status:
            return "         quorin_t status                                      = %x,  size=%d";
        case Want::c_num_successful:
            return "         uint32 num_successful_res                            = %d";
        case Want::c_flag_head:
            return "         uchar invalid [ RES_MGR_PAD_TO_UINT64(num_res) ]";
        case Want::d_head:
            return "         uchar res_idx [ num_res ] [ val_siz ]";
        case Want::e1:
            return "     }";
        case Want::e2:
            return "   }";
        case Want::e3:
            return " }";
        case Want::f1:
            return " qob_payload_cursor           = %p";
        case Want::f2:
            return " header                       = %p";
        case Want::f3:
            return " sizeof(res_mgr_ha_msg_hdr_t) = %d";
        case Want::f4:
            return " sizeof(*header)              = %d";
        case Want::f5:
            return " payload                      = %p";
        case Want::f6:
            return " payload - header             = %d";
        case Want::t_interleaving:
            return " interleaving res %d, invalid %x, key_siz %d, val_siz %d, uint32 value %d";
        case Want::t_data:
            return " &interleaved_data [ num_res ]            = %p size %d";
        case Want::t_status:
            return " &interleaved_data [ num_res ] .status    = %p size %d offset %d";
        case Want::t_key:
            return " &interleaved_data [ num_res ] .res_key   = %p size %d offset %d";
        case Want::t_value:
            return " &interleaved_data [ num_res ] .res_value = %p size %d offset %d";
        case Want::r_head:
            return "         uchar res_key [ num_res = %d ] [ key_siz = %d ]";
        case Want::r_status:
            return "         quorin_t status = %x";
        case Want::r_value_head:
            return "         uchar res_value [ %3d ] [ val_siz = %d ]";
        case Want::r_orig:
            return "         ORIG. res_value";
        case Want::leave:
            return " leave";
        // Rows and done have no format. An empty format would match an empty text, so line_fits
        // turns both away before it scans.
        default:
            return "";
    }
}

// Rows are matched by width and content instead of by a format. A new row kind needs an entry here
// as well as in row_want and next_longest; without it, line_fits would scan it against an empty
// format.
bool is_row(Want want)
{
    return want == Want::c_key_row || want == Want::c_flag_row || want == Want::d_row ||
           want == Want::r_key_row || want == Want::r_value_row || want == Want::r_orig_row;
}

// The longest text a format prints, so that a line can be known to fit
// the writer's buffer before it is seen.
size_t longest(const char *format)
{
    // "     (*reply)->num_res = %d" has 25 plain characters and one number, so it counts as 25 +
    // 20 = 45.
    size_t size = 0;
    for (const char *p = format; *p != '\0'; ++p) {
        if (*p != '%') {
            ++size;
            continue;
        }
        ++p;
        while (*p == '.' || (*p >= '0' && *p <= '9') || *p == 'l') {
            ++p;
        }
        size += *p == 'p' ? 18 : 16 + 4;  // 0x + 16 digits; a sign and 10 digits with room
    }
    return size;
}

// ---- Reading a line against a format ----------------------------------------

struct Values {
    // Five is the most that a format holds (t_interleaving). Signed numbers are kept as their
    // 32-bit pattern, so -1 becomes 0xffffffff.
    std::array<uint64_t, 5> v{};
    size_t count = 0;
};

bool is_digit(char c)
{
    return c >= '0' && c <= '9';
}
// Lowercase only, as %x and %p print. A line with the digits A to F does not match.
bool is_hex(char c)
{
    return is_digit(c) || (c >= 'a' && c <= 'f');
}

// Expects digits that passed is_hex, at most 16 of them, or the top bits are shifted out. "1f"
// gives 1 * 16 + 15 = 31.
uint64_t hex_value(std::string_view digits)
{
    uint64_t value = 0;
    for (char c : digits) {
        value = value * 16 + static_cast<uint64_t>(is_digit(c) ? c - '0' : c - 'a' + 10);
    }
    return value;
}

// A format cut into its literal runs, each followed by one conversion
// ('\0' after the last).
struct Segment {
    // Points into the format's string literal, which lives as long as the program, so the cached
    // table can hold it.
    std::string_view literal;
    char conversion = '\0';
    bool wide = false;     // "%3d"
    bool sixteen = false;  // "%.16llx"
};
using Segments = std::vector<Segment>;

// Cuts at each '%'. " header = %p" would give a literal with conversion 'p' and then an empty
// literal with '\0'. That closing segment is there even when the format ends in a conversion, and
// an empty format consists of it alone.
Segments segments_of(const char *format)
{
    Segments out;
    const char *p = format;
    for (;;) {
        const char *percent = std::strchr(p, '%');
        Segment segment;
        segment.literal =
            std::string_view(p, percent != nullptr ? size_t(percent - p) : std::strlen(p));
        if (percent == nullptr) {
            out.push_back(segment);
            return out;
        }
        p = percent + 1;
        // The character right after '%' tells the form: '3' for %3d, '.' for %.16llx. The loop
        // below then skips to the letter, so a format may use no conversions but d, x and p.
        segment.wide = *p == '3';
        segment.sixteen = *p == '.';
        while (*p != 'd' && *p != 'x' && *p != 'p') {
            ++p;
        }
        segment.conversion = *p++;
        out.push_back(segment);
    }
}

// Cut once, on first use, because a single line may be scanned against several open dumps.
const Segments &segments_of(Want want)
{
    static const auto table = [] {
        std::array<Segments, static_cast<size_t>(Want::done) + 1> all;
        for (size_t w = 0; w < all.size(); ++w) {
            all[w] = segments_of(format_of(static_cast<Want>(w)));
        }
        return all;
    }();
    return table[static_cast<size_t>(want)];
}

// Whether `text` is exactly what the format prints for some values, and
// which: every number must be in the form its conversion prints it, so a
// line matches only in the form the library writes it.
bool scan(std::string_view text, const Segments &format, Values &out)
{
    // at does not pass text.size(), so the subtraction in the length test cannot wrap.
    size_t at = 0;
    out.count = 0;
    for (const Segment &segment : format) {
        if (text.size() - at < segment.literal.size() ||
            std::memcmp(text.data() + at, segment.literal.data(), segment.literal.size()) != 0) {
            return false;
        }
        at += segment.literal.size();
        const char conversion = segment.conversion;
        if (conversion == '\0') {
            break;
        }
        const bool wide = segment.wide;
        const size_t start = at;
        uint64_t value = 0;
        if (conversion == 'd') {
            while (wide && at < text.size() && text[at] == ' ') {
                ++at;
            }
            const bool negative = at < text.size() && text[at] == '-';
            at += negative ? 1 : 0;
            const size_t digits = at;
            // Eleven digits stay far inside int64_t. A longer run without a leading zero is
            // already above INT32_MAX after eleven, so the range test below refuses it.
            while (at < text.size() && is_digit(text[at]) && at - digits < 11) {
                ++at;
            }
            if (at == digits) {
                return false;
            }
            // As %d prints: no leading zero, no "-0"; %3d pads to 3.
            const size_t count = at - digits;
            // For %3d the number 7 prints as two blanks and a digit: at - start is 3, and digits -
            // start is 2 = 3 - 1. 1234 takes four characters and must not begin with a blank.
            if ((count > 1 && text[digits] == '0') || (negative && text[digits] == '0') ||
                (wide && (at - start < 3 || (at - start > 3 && text[start] == ' ') ||
                          (at - start == 3 && digits - start != 3 - count)))) {
                return false;
            }
            int64_t number = 0;
            for (size_t i = digits; i < at; ++i) {
                number = number * 10 + (text[i] - '0');
            }
            number = negative ? -number : number;
            if (number < INT32_MIN || number > INT32_MAX) {
                return false;
            }
            // Kept as 32 bits to compare directly with the unsigned counts: a count of 0xffffffff
            // prints through %d as -1 and comes back unchanged.
            value = static_cast<uint32_t>(static_cast<int32_t>(number));
        } else if (conversion == 'x') {
            const bool sixteen = segment.sixteen;
            while (at < text.size() && is_hex(text[at]) && at - start < 16) {
                ++at;
            }
            const std::string_view digits = text.substr(start, at - start);
            // %.16llx pads to exactly 16 digits. Plain %x prints one to eight without a leading
            // zero, so "0" passes and "0a" does not.
            if (digits.empty() || (sixteen && digits.size() != 16) ||
                (!sixteen && (digits.size() > 8 || (digits.size() > 1 && digits[0] == '0')))) {
                return false;
            }
            value = hex_value(digits);
        } else if (conversion == 'p') {
            // glibc prints a null pointer this way; value then stays 0. Other pointers need 0x and
            // a first digit that is not zero.
            if (text.substr(at, 5) == "(nil)") {
                at += 5;
            } else {
                if (text.substr(at, 2) != "0x") {
                    return false;
                }
                at += 2;
                const size_t digits = at;
                while (at < text.size() && is_hex(text[at]) && at - digits < 16) {
                    ++at;
                }
                if (at == digits || text[digits] == '0') {
                    return false;
                }
                value = hex_value(text.substr(digits, at - digits));
            }
        } else {
            return false;
        }
        if (out.count < out.v.size()) {
            out.v[out.count++] = value;
        }
    }
    // Text left over after the last literal means that this is some other line.
    return at == text.size();
}

// ---- Classifying a line -----------------------------------------------------

struct TraceLine {
    // name and rest point into the line's text, so a TraceLine must not outlive it.
    std::string_view name;
    int source_line = 0;
    std::string_view rest;  // after "L name:line"
};

// Wants "L ", a name without blanks, ':' and a number that fits an int, followed by a blank or the
// end. "L f:12 leave" gives name f, source_line 12 and rest " leave"; the blank stays because the
// formats begin with it.
std::optional<TraceLine> trace_line(std::string_view text)
{
    if (text.size() < 4 || text[0] != 'L' || text[1] != ' ') {
        return std::nullopt;
    }
    const size_t colon = text.find(':', 2);
    if (colon == std::string_view::npos || colon == 2) {
        return std::nullopt;
    }
    TraceLine line;
    line.name = text.substr(2, colon - 2);
    if (line.name.find(' ') != std::string_view::npos) {
        return std::nullopt;
    }
    size_t at = colon + 1;
    const size_t digits = at;
    int64_t number = 0;
    // Ten digits fit int64_t with ease. An eleventh is left unread and then fails the test for a
    // blank.
    while (at < text.size() && is_digit(text[at]) && at - digits < 10) {
        number = number * 10 + (text[at] - '0');
        ++at;
    }
    if (at == digits || number > INT32_MAX || (at < text.size() && text[at] != ' ')) {
        return std::nullopt;
    }
    line.source_line = static_cast<int>(number);
    line.rest = text.substr(at);
    return line;
}

struct Row {
    // separator_at below is the number of bytes printed before "- ", or UINT32_MAX when the row
    // has no such mark. "   [ 01 ff - 00 ]" gives the bytes 01 ff 00 and separator_at 2.
    std::vector<uint8_t> bytes;
    uint32_t separator_at = UINT32_MAX;
};

// "   [ " then "%.2x " per byte, "- " at most once, then "]".
bool parse_row(std::string_view text, Row &row)
{
    // The same Row is reused from line to line, so what the last one left has to go first.
    row.bytes.clear();
    row.separator_at = UINT32_MAX;
    // The prefix is tested first so that back() is not called on an empty text. "   [ ]" passes as
    // a row of no bytes, which is how the flag row looks when num_res is 0.
    if (text.substr(0, 5) != "   [ " || text.back() != ']') {
        return false;
    }
    size_t at = 5;
    const size_t end = text.size() - 1;
    row.bytes.reserve((end - at) / 3);
    while (at < end) {
        if (end - at < 2) {
            return false;
        }
        // Taken once: a second "- " goes on to the hex test and fails the row.
        if (text[at] == '-' && text[at + 1] == ' ' && row.separator_at == UINT32_MAX) {
            row.separator_at = static_cast<uint32_t>(row.bytes.size());
            at += 2;
            continue;
        }
        if (end - at < 3 || !is_hex(text[at]) || !is_hex(text[at + 1]) || text[at + 2] != ' ') {
            return false;
        }
        row.bytes.push_back(static_cast<uint8_t>(hex_value(text.substr(at, 2))));
        at += 3;
    }
    // "- " before no byte is never written.
    return row.separator_at == UINT32_MAX || row.separator_at < row.bytes.size();
}

// ---- One dump being read ------------------------------------------------------

uint32_t pad8(uint32_t n)
{
    // Rounds up to a multiple of 8: 5 gives 8, 8 stays 8 and 0 stays 0.
    return (n + 7) & ~uint32_t{7};
}

// One message being rebuilt. bytes begins as a zeroed head that put_at fills in place; the body is
// appended in printed order, so its parts land at the offsets computed below. key, flag, value and
// status may be used only after those parts were taken, and not when too_large is set.
struct Dump {
    Dumper dumper{};
    Want want = Want::h_open;
    uint32_t index = 0;  // rows or records done in the current section
    uint64_t first_line = 0;
    uint64_t last_line = 0;
    std::vector<uint8_t> bytes = std::vector<uint8_t>(kHead, 0);
    uint32_t num_res = 0;
    uint32_t key_siz = 0;
    uint32_t val_siz = 0;
    // What the alloc readers print ahead of the counts. It is kept so that the later num_res and
    // status lines can be checked against it.
    uint32_t summary_num_res = 0;
    uint32_t summary_status = 0;
    // The pointer printed by f1. f2 must repeat it, and f5 must lie kHead bytes after it.
    uint64_t address = 0;
    uint64_t record = 0;  // the address of the record being announced
    // Set when the counts put the message above Options::max_message. The dump is still followed
    // line by line, but its body is dropped and checks that need it are skipped.
    bool too_large = false;
    std::vector<uint64_t> lines;  // with Options::keep_lines
    // Bytes of the piece's current write so far (0: the next line starts
    // a write, or may).
    size_t written = 0;

    bool in_tail() const { return want >= Want::t_interleaving; }
    uint32_t flag_bytes() const { return pad8(num_res); }
    uint64_t keys_at() const { return kHead; }
    // The 16 covers the block between keys and flags: 8 bytes of magic, 4 of status and 4 of
    // num_successful_res. With num_res 3 and key_siz 4 the flags start at kHead + 28.
    uint64_t flags_at() const { return kHead + uint64_t{num_res} * key_siz + 16; }
    uint64_t values_at() const { return flags_at() + flag_bytes(); }
    // Exact: the counts' products can pass 2^64 together.
    uint64_t extent() const
    {
        // With num_res 3, key_siz 4 and val_siz 8 there are 12 bytes of keys, 16 of status block,
        // 8 of padded flags and 24 of values: kHead + 60. A free reader's message has no values
        // and ends at kHead + 36.
        const bool values = dumper == Dumper::alloc_parse_reply1 || dumper == Dumper::alloc_dissect;
        const uint64_t head_to_flags = values_at();  // below 2^64 whatever the counts
        const uint64_t all = head_to_flags + (values ? uint64_t{num_res} * val_siz : 0);
        // A sum that wrapped is smaller than its first part. UINT64_MAX then stands for a size
        // past 64 bits.
        return all < head_to_flags ? UINT64_MAX : all;
    }
    uint32_t status() const
    {
        // The status lies 8 bytes past the keys, behind the magic of its block.
        return wire::load_be32(bytes.data() + kHead + uint64_t{num_res} * key_siz + 8);
    }
    const uint8_t *flag(uint32_t i) const { return bytes.data() + flags_at() + i; }
    const uint8_t *key(uint32_t i) const
    {
        return bytes.data() + keys_at() + uint64_t{i} * key_siz;
    }
    const uint8_t *value(uint32_t i) const
    {
        return bytes.data() + values_at() + uint64_t{i} * val_siz;
    }
};

// Tells the lines with which the writer begins a new piece, and so a new write. Lines of other
// calls can come in front of them, so give() names no owner for such a line and restarts its byte
// count there.
bool starts_piece(const Dump &d)
{
    switch (d.want) {
        case Want::h_open:
        case Want::g_num_res:
        case Want::g_status:
        case Want::b_num_res:
        case Want::c_open:
        case Want::c_sized_open:
        case Want::d_head:
        case Want::e1:
        case Want::f1:
        case Want::r_head:
        case Want::leave:
            return true;
        // The announcements of all records form one piece, begun by the first of them.
        case Want::t_interleaving:
            return d.index == 0;
        default:
            return false;
    }
}

// The row the dump wants next: its width, where "- " goes and, in the
// records dump, its bytes.
struct RowWant {
    uint64_t width = 0;
    uint32_t separator_at = UINT32_MAX;
    std::vector<uint8_t> exact;
    bool exactly = false;
};

RowWant row_want(const Dump &d)
{
    RowWant want;
    switch (d.want) {
        case Want::c_key_row:
        case Want::r_key_row:
            want.width = d.key_siz;
            break;
        case Want::c_flag_row:
            want.width = d.flag_bytes();
            // Five flags are padded to 8 bytes, with the mark after the fifth. Eight flags need no
            // padding, so their row has no mark.
            want.separator_at = d.num_res < d.flag_bytes() ? d.num_res : UINT32_MAX;
            break;
        default:
            want.width = d.val_siz;
            break;
    }
    // The records dump repeats bytes the dump already holds, so the row must equal them. This
    // tells apart two open dumps whose keys or values have the same width.
    if (d.want == Want::r_key_row && !d.too_large) {
        want.exact.assign(d.key(d.index), d.key(d.index) + d.key_siz);
        want.exactly = true;
    } else if ((d.want == Want::r_value_row || d.want == Want::r_orig_row) && !d.too_large) {
        want.exact.assign(d.value(d.index), d.value(d.index) + d.val_siz);
        // A record whose flag is set shows its value as zeros in this row; the r_orig_row after it
        // must show the bytes of the message.
        if (d.want == Want::r_value_row && *d.flag(d.index) != 0) {
            std::fill(want.exact.begin(), want.exact.end(), uint8_t{0});
        }
        want.exactly = true;
    }
    return want;
}

// Width and mark must both match exactly, so an empty row fits only where zero bytes are wanted.
bool row_fits(const Dump &d, const Row &row)
{
    if (!is_row(d.want)) {
        return false;
    }
    const RowWant want = row_want(d);
    return row.bytes.size() == want.width && row.separator_at == want.separator_at &&
           (!want.exactly || row.bytes == want.exact);
}

// The length of the next line with its line end, at most.
size_t next_longest(const Dump &d)
{
    // 2 for "L ", 1 for ':', 10 for the longest line number and 1 for the line end, around the
    // name and the format's longest text. Too high a figure only makes give() name an owner less
    // often; too low a one could tie another call's line to the dump.
    static const auto longest_line = [] {
        std::array<std::array<size_t, kDumperCount>, static_cast<size_t>(Want::done) + 1> table{};
        for (size_t w = 0; w < table.size(); ++w) {
            for (size_t n = 0; n < kDumperCount; ++n) {
                table[w][n] = 2 + std::strlen(kNames[n]) + 1 + 10 +
                              longest(format_of(static_cast<Want>(w))) + 1;
            }
        }
        return table;
    }();
    uint64_t cells = 0;
    uint64_t separator = 0;
    switch (d.want) {
        case Want::c_key_row:
        case Want::r_key_row:
            cells = d.key_siz;
            break;
        case Want::c_flag_row:
            cells = d.flag_bytes();
            separator = d.num_res < d.flag_bytes() ? 2 : 0;
            break;
        case Want::d_row:
        case Want::r_value_row:
        case Want::r_orig_row:
            cells = d.val_siz;
            break;
        default:
            return longest_line[static_cast<size_t>(d.want)][static_cast<size_t>(d.dumper)];
    }
    // In 64 bits: a row of 2^32 cells does not fit any buffer.
    const uint64_t length = 5 + 3 * cells + separator + 2;
    // A row of 1363 bytes takes 5 + 4089 + 2 = 4096 and just fits. For a longer one the result is
    // one more than the buffer, so the sum in give() cannot fit either.
    return length > kPieceBuffer ? kPieceBuffer + 1 : static_cast<size_t>(length);
}

// Whether a trace line is the one the dump wants next, its values
// consistent with what the dump has shown.
bool line_fits(const Dump &d, std::string_view rest, Values &values)
{
    // values is written even when the line turns out not to fit. After several dumps have been
    // tried it holds the numbers of the last scan.
    if (is_row(d.want) || d.want == Want::done || !scan(rest, segments_of(d.want), values)) {
        return false;
    }
    const auto &v = values.v;
    if (d.too_large && (d.want == Want::t_interleaving || d.want == Want::r_status)) {
        return true;  // no bytes kept to compare with
    }
    switch (d.want) {
        case Want::h_version:
            // The version is stored in one byte and the zel_id in two, so a larger number cannot
            // be this line.
            return v[0] <= 0xff;
        case Want::h_zel_id:
            return v[0] <= 0xffff;
        case Want::b_num_res:
            // The free readers print no summary, so their first num_res is accepted as it comes.
            return d.dumper == Dumper::free_parse_reply || d.dumper == Dumper::free_dissect ||
                   v[0] == d.summary_num_res;
        case Want::c_sized_open:
            // The size counts the bytes after the head. %d shows its low 32 bits, hence the cast.
            return v[0] == static_cast<uint32_t>(d.extent() - kHead);
        case Want::c_status:
            // Of the dumps that print this line, only alloc_dissect has shown a status earlier to
            // compare with.
            return d.dumper != Dumper::alloc_dissect || v[0] == d.summary_status;
        case Want::c_sized_status:
            return v[0] == d.summary_status && v[1] == sizeof(quorin_t);
        case Want::f2:
            return v[0] == d.address;
        // Two printed sizes and the distance from header to payload, which must all equal the
        // head's size.
        case Want::f3:
        case Want::f4:
        case Want::f6:
            return v[0] == kHead;
        case Want::f5:
            return v[0] == d.address + kHead;
        case Want::t_interleaving: {
            // Records are announced from the last one down, five lines each. With num_res 3, index
            // 0 gives record 2, index 5 gives record 1 and index 10 gives record 0.
            const uint32_t i = d.num_res - 1 - d.index / 5;
            return v[0] == i && v[1] == *d.flag(i) && v[2] == d.key_siz && v[3] == d.val_siz &&
                   v[4] == wire::load_be_upto32(d.value(i), d.val_siz);
        }
        // The record's lines: its place and size, then each field's.
        case Want::t_data:
            // The address in v[0] is not checked here. take() keeps it as record, and the next
            // three lines must lie at fixed distances from it.
            return v[1] == static_cast<uint32_t>(wire::interleaved::stride(d.key_siz, d.val_siz));
        case Want::t_status:
            return v[0] == d.record && v[1] == wire::interleaved::kStatusSize && v[2] == 0;
        case Want::t_key:
            return v[0] == d.record + wire::interleaved::kStatusSize && v[1] == d.key_siz &&
                   v[2] == wire::interleaved::kStatusSize;
        case Want::t_value:
            return v[0] == d.record + wire::interleaved::kStatusSize + d.key_siz &&
                   v[1] == d.val_siz &&
                   v[2] == static_cast<uint32_t>(wire::interleaved::kStatusSize + d.key_siz);
        case Want::r_head:
            return v[0] == d.num_res && v[1] == d.key_siz;
        case Want::r_status:
            // In this section index counts records upwards from 0, unlike in the announcements.
            return v[0] == *d.flag(d.index);
        case Want::r_value_head:
            return v[0] == d.index && v[1] == d.val_siz;
        default:
            return true;
    }
}

// For fields of the head only: bytes has held kHead entries from the start, and no bound is
// checked here.
void put_at(Dump &d, uint32_t offset, const uint8_t *bytes, size_t size)
{
    std::memcpy(d.bytes.data() + offset, bytes, size);
}

// When the message is too large the body is dropped, so bytes keeps just the head.
void append(Dump &d, const uint8_t *bytes, size_t size)
{
    if (!d.too_large) {
        d.bytes.insert(d.bytes.end(), bytes, bytes + size);
    }
}

// Takes the line the dump wanted (its values or row) and moves on.
void take(Dump &d, const Values &values, const Row *row, const Options &options)
{
    // May be left over from an earlier line when this one is a row or has no numbers; the cases
    // for those do not read it.
    const uint64_t v0 = values.v[0];
    uint8_t be[8];
    // First the data the line carries is stored. want must stay as it is until the second switch,
    // which picks the next state from it.
    switch (d.want) {
        case Want::h_magic:
            // The trace shows a number where the message has big-endian bytes, so each value is
            // turned back into that order before it is stored.
            wire::store_be64(be, v0);
            put_at(d, wire::head::kMagicAt, be, 8);
            break;
        case Want::h_version:
            d.bytes[wire::head::kVersionAt] = static_cast<uint8_t>(v0);
            break;
        case Want::h_resv:
            wire::store_be32(be, static_cast<uint32_t>(v0));
            put_at(d, wire::head::kResvAt, be, 4);
            break;
        case Want::h_format:
            wire::store_be32(be, static_cast<uint32_t>(v0));
            put_at(d, wire::head::kFormatAt, be, 4);
            break;
        case Want::h_op_magic:
            wire::store_be64(be, v0);
            put_at(d, wire::head::kOpMagicAt, be, 8);
            break;
        case Want::h_type:
            wire::store_be32(be, static_cast<uint32_t>(v0));
            put_at(d, wire::head::kTypeAt, be, 4);
            break;
        case Want::h_res_id:
            wire::store_be32(be, static_cast<uint32_t>(v0));
            put_at(d, wire::head::kResIdAt, be, 4);
            break;
        case Want::h_zel_id:
            wire::store_be16(be, static_cast<uint16_t>(v0));
            put_at(d, wire::head::kZelIdAt, be, 2);
            break;
        case Want::g_num_res:
            d.summary_num_res = static_cast<uint32_t>(v0);
            break;
        case Want::g_status:
            d.summary_status = static_cast<uint32_t>(v0);
            break;
        case Want::b_num_res:
        case Want::b_key_siz:
        case Want::b_val_siz: {
            // Each count is kept twice: in the head's bytes, and in the field that the later
            // widths, offsets and checks are computed from.
            const uint32_t at = d.want == Want::b_num_res   ? wire::head::kNumResAt
                                : d.want == Want::b_key_siz ? wire::head::kKeySizAt
                                                            : wire::head::kValSizAt;
            wire::store_be32(be, static_cast<uint32_t>(v0));
            put_at(d, at, be, 4);
            (d.want == Want::b_num_res   ? d.num_res
             : d.want == Want::b_key_siz ? d.key_siz
                                         : d.val_siz) = static_cast<uint32_t>(v0);
            if (d.want == Want::b_val_siz) {
                // val_siz is the last count, so the full size is known only now. The limit is
                // tested before reserve, so a trace with huge counts does not ask for that much
                // memory.
                d.too_large = d.extent() > options.max_message;
                if (!d.too_large) {
                    d.bytes.reserve(static_cast<size_t>(d.extent()));
                }
            }
            break;
        }
        case Want::c_status_magic:
            wire::store_be64(be, v0);
            append(d, be, 8);
            break;
        case Want::c_status:
        case Want::c_sized_status:
        case Want::c_num_successful:
            wire::store_be32(be, static_cast<uint32_t>(v0));
            append(d, be, 4);
            break;
        case Want::c_key_row:
        case Want::c_flag_row:
        case Want::d_row:
            append(d, row->bytes.data(), row->bytes.size());
            break;
        case Want::f1:
            d.address = v0;
            break;
        case Want::t_data:
            d.record = v0;
            break;
        default:
            break;
    }

    // The successor.
    const bool with_values =
        d.dumper == Dumper::alloc_parse_reply1 || d.dumper == Dumper::alloc_dissect;
    const bool interleaved = d.dumper == Dumper::alloc_parse_reply1;
    // Starts a section that has one row per resource. With num_res 0 no row is printed, so the
    // state goes straight to the line after the section.
    auto rows_or = [&](Want rows, Want after) {
        d.index = 0;
        d.want = d.num_res != 0 ? rows : after;
    };
    switch (d.want) {
        case Want::h_close:
            // After the head, the alloc readers print their summary, the free readers go on to the
            // counts, and the contention dump is over.
            d.want = d.dumper == Dumper::contention_dissect ? Want::done
                     : with_values                          ? Want::g_num_res
                                                            : Want::b_num_res;
            break;
        case Want::b_val_siz:
            d.want = interleaved ? Want::c_sized_open : Want::c_open;
            break;
        case Want::c_open:
        case Want::c_sized_open:
            d.want = Want::c_key_head;
            break;
        case Want::c_key_head:
            rows_or(Want::c_key_row, Want::c_status_magic);
            break;
        case Want::c_key_row:
            // want stays on the row until num_res of them have been taken.
            if (++d.index == d.num_res) {
                d.want = Want::c_status_magic;
            }
            break;
        case Want::c_status_magic:
            d.want = interleaved ? Want::c_sized_status : Want::c_status;
            break;
        case Want::c_status:
        case Want::c_sized_status:
            d.want = Want::c_num_successful;
            break;
        case Want::c_flag_row:
            // The flag row is printed even for num_res 0, as an empty one, which is why this
            // section does not go through rows_or. The free readers end here.
            d.want = with_values ? Want::d_head : Want::done;
            break;
        case Want::d_head:
            rows_or(Want::d_row, Want::e1);
            break;
        case Want::d_row:
            if (++d.index == d.num_res) {
                d.want = Want::e1;
            }
            break;
        case Want::f6:
            d.index = 0;
            d.want = !interleaved     ? Want::done
                     : d.num_res != 0 ? Want::t_interleaving
                                      : Want::r_head;
            break;
        case Want::t_value:
            ++d.index;
            // With num_res 2 the last t_value raises index to 10, and 10 / 5 = 2 ends the section.
            d.want = d.index / 5 == d.num_res ? Want::r_head : Want::t_interleaving;
            break;
        case Want::t_interleaving:
        case Want::t_data:
        case Want::t_status:
        case Want::t_key:
            // Counted on each line rather than once per record, so that starts_piece can tell the
            // very first announcement and end_early can tell whether the section began.
            ++d.index;
            d.want = static_cast<Want>(static_cast<int>(d.want) + 1);
            break;
        case Want::r_head:
            rows_or(Want::r_key_row, Want::leave);
            break;
        case Want::r_orig_row:
            // The enum alone would step on to leave, so the way back to the next record's key has
            // to be taken here.
            d.want = ++d.index == d.num_res ? Want::leave : Want::r_key_row;
            break;
        case Want::leave:
            d.want = Want::done;
            break;
        default:
            // Lines that follow one another without a choice; the enum has them in printed order.
            d.want = static_cast<Want>(static_cast<int>(d.want) + 1);
            break;
    }
}

// The trace lines each reader's dump writes once, and those it writes once
// per record (the interleaving reader's), in the order it writes them.
const std::vector<Want> &once_wants(Dumper dumper)
{
    // h_open is left out, because feed() opens a new dump for that line instead of offering it to
    // those already open. Rows are left out too: lost_rows and lost_any_row keep track of them.
    static const auto lists = [] {
        const std::vector<Want> head = {Want::h_magic,  Want::h_version,  Want::h_resv,
                                        Want::h_format, Want::h_first_op, Want::h_op_magic,
                                        Want::h_hix,    Want::h_type,     Want::h_res_id,
                                        Want::h_zel_id, Want::h_close};
        const std::vector<Want> summary = {Want::g_num_res, Want::g_status};
        const std::vector<Want> counts = {Want::b_num_res, Want::b_key_siz, Want::b_val_siz};
        const std::vector<Want> status = {Want::c_status_magic};
        const std::vector<Want> after_status = {Want::c_num_successful, Want::c_flag_head};
        const std::vector<Want> rest = {Want::d_head, Want::e1, Want::e2, Want::e3, Want::f1,
                                        Want::f2,     Want::f3, Want::f4, Want::f5, Want::f6};
        auto join = [](std::initializer_list<std::vector<Want>> parts) {
            std::vector<Want> out;
            for (const std::vector<Want> &part : parts) {
                out.insert(out.end(), part.begin(), part.end());
            }
            return out;
        };
        std::array<std::vector<Want>, kDumperCount> all;
        all[size_t(Dumper::alloc_parse_reply1)] = join({head,
                                                        summary,
                                                        counts,
                                                        {Want::c_sized_open, Want::c_key_head},
                                                        status,
                                                        {Want::c_sized_status},
                                                        after_status,
                                                        rest,
                                                        {Want::r_head, Want::leave}});
        all[size_t(Dumper::alloc_dissect)] = join({head,
                                                   summary,
                                                   counts,
                                                   {Want::c_open, Want::c_key_head},
                                                   status,
                                                   {Want::c_status},
                                                   after_status,
                                                   rest});
        all[size_t(Dumper::free_parse_reply)] = join({head,
                                                      counts,
                                                      {Want::c_open, Want::c_key_head},
                                                      status,
                                                      {Want::c_status},
                                                      after_status});
        // A copy of the entry just above, so that one has to be filled first.
        all[size_t(Dumper::free_dissect)] = all[size_t(Dumper::free_parse_reply)];
        all[size_t(Dumper::contention_dissect)] = head;
        return all;
    }();
    return lists[static_cast<size_t>(dumper)];
}

constexpr Want kPerRecord[] = {Want::t_interleaving, Want::t_data,  Want::t_status,
                               Want::t_key,          Want::t_value, Want::r_status,
                               Want::r_value_head,   Want::r_orig};
// Counts done as well, so that each Want can serve as an index.
constexpr size_t kWantCount = static_cast<size_t>(Want::done) + 1;

// Where a dump may stop because its reader returned: after the head (the
// alloc readers), after head and counts (the free readers), after the
// message's dump (the interleaving reader, out of memory for the records).
bool at_stop(const Dump &d)
{
    switch (d.dumper) {
        case Dumper::alloc_parse_reply1:
            // The whole tail counts as a stop, because the message is complete by then. How far
            // the records got is weighed in end_early.
            return d.want == Want::g_num_res || d.in_tail();
        case Dumper::alloc_dissect:
            return d.want == Want::g_num_res;
        case Dumper::free_parse_reply:
        case Dumper::free_dissect:
            return d.want == Want::c_open;
        case Dumper::contention_dissect:
            // This dump consists of the head alone, so one that breaks off is incomplete rather
            // than stopped.
            return false;
    }
    return false;
}

// The head the dump shows fails the reader's checks, so the reader
// returned there: bytes 0..28 hold everything the checks read.
const char *refusal(const Dump &d)
{
    // The header is tested before the list op, so if both are wrong it is the header that gets
    // named. nullptr means that the head passes both tests.
    if (!wire::header_ok(d.bytes.data())) {
        return "refused (RES_MGR_ERR_MALFORMED): the header's magic or version is wrong";
    }
    if (!wire::list_op_ok(d.bytes.data())) {
        return "refused (RES_MGR_ERR_MALFORMED): the list op's magic or type is wrong";
    }
    return nullptr;
}

}  // namespace

const char *name_of(Dumper dumper)
{
    return kNames[static_cast<size_t>(dumper)];
}

// An exact match is needed. Lines of other operations give nothing, and feed() opens no dump for
// them.
std::optional<Dumper> dumper_named(std::string_view name)
{
    for (size_t i = 0; i < kDumperCount; ++i) {
        if (name == kNames[i]) {
            return static_cast<Dumper>(i);
        }
    }
    return std::nullopt;
}

const char *verdict_name(Verdict verdict)
{
    switch (verdict) {
        case Verdict::accepted:
            return "accepted";
        case Verdict::refused:
            return "refused";
        case Verdict::unknown:
            return "unknown";
    }
    return "unknown";
}

// ---- The reader ----------------------------------------------------------------

struct Reader::State {
    Events events;
    Options options;
    Counts counts;
    // A list, because owner and the candidate iterators must stay valid while other dumps are
    // added or erased.
    std::list<Dump> open;
    // Per dumper, once two of its dumps could have taken one line: the
    // rows the lost dumps may still write, and that its trace lines are no
    // longer certain.
    // How many more lines of each kind the lost dumps of each reader may
    // still write (unbounded where their counts were not known), so that a
    // line of that kind is no other dump's for certain.
    std::array<std::array<uint64_t, kWantCount>, kDumperCount> lost_lines{};
    std::array<std::array<bool, kWantCount>, kDumperCount> unbounded{};
    std::array<bool, kDumperCount> any_lost{};
    // Pairs of width and mark position, as in Row. Entries stay for the rest of the trace: from
    // then on a row of such a shape goes to a dump only inside an owner's write.
    std::set<std::pair<uint64_t, uint32_t>> lost_rows;
    // Set when a dump was lost before its counts were shown, or when too many pairs have piled up.
    // Each row is then contested, whatever its width.
    bool lost_any_row = false;
    // The dump the previous line went to, when the next one is sure to be
    // its too (its piece goes on within the same write).
    Dump *owner = nullptr;
    // Entry markers not yet left, by name: the latest lines and how many.
    struct Calls {
        // At most 1024 lines are held for a name, while open goes on counting beyond that.
        std::vector<uint64_t> lines;
        uint64_t open = 0;
    };
    std::unordered_map<std::string, Calls> calls;
    // A run of unclaimed lines, reported when it ends.
    Unclaimed pending;
    // Scratch space, overwritten from line to line. When give() is called for a trace line with
    // numbers, values must hold the numbers of that very line, since take() reads them.
    Row row;
    Values values;

    void unclaimed(uint64_t line, const std::string &reason)
    {
        // Neighbouring lines with the same reason become one report: 7, 8 and 9 are held as 7..9
        // until another reason, a gap or finish() ends the run. A first_line of 0 means that no
        // run is held, as lines are numbered from 1.
        ++counts.unclaimed_lines;
        if (pending.first_line != 0 && pending.reason == reason && pending.last_line + 1 == line) {
            pending.last_line = line;
            return;
        }
        flush_unclaimed();
        pending = {line, line, reason};
    }
    void flush_unclaimed()
    {
        if (pending.first_line != 0 && events.unclaimed) {
            events.unclaimed(pending);
        }
        pending = {};
    }

    // Moves bytes and lines out of the dump, so the caller has to close it afterwards.
    void report_message(Dump &d, Verdict verdict, std::string why)
    {
        const bool whole = d.want == Want::done || d.in_tail();
        // A whole message that was too large has no body to hand over. One that stopped early is
        // still reported, because its head was kept.
        if (d.too_large && whole) {
            report_lost(
                d, "the message is larger than " + std::to_string(options.max_message) + " bytes");
            return;
        }
        Message m;
        m.dumper = d.dumper;
        m.first_line = d.first_line;
        m.last_line = d.last_line;
        m.verdict = verdict;
        m.why = std::move(why);
        m.prefix = !whole;
        if (!whole) {
            // At g_num_res the counts have not been shown, so the bytes end in front of them. At
            // c_open they have, and the full head is handed over.
            d.bytes.resize(d.want == Want::g_num_res || d.want == Want::done ? kHeadDumped : kHead);
        }
        // This dump reaches done with the head alone, so its bytes are a prefix although no line
        // is lacking.
        if (d.dumper == Dumper::contention_dissect) {
            d.bytes.resize(kHeadDumped);
            m.prefix = true;
        }
        m.bytes = std::move(d.bytes);
        m.lines = std::move(d.lines);
        ++counts.messages;
        if (events.message) {
            events.message(m);
        }
    }
    void report_lost(const Dump &d, std::string reason)
    {
        ++counts.not_rebuilt;
        if (events.not_rebuilt) {
            events.not_rebuilt({d.dumper, d.first_line, d.last_line, std::move(reason)});
        }
    }

    // owner is cleared first, or it would point at an erased element. Erasing leaves the other
    // iterators of the list valid, which lose() relies on.
    void close(std::list<Dump>::iterator it)
    {
        if (owner == &*it) {
            owner = nullptr;
        }
        open.erase(it);
    }

    // The dump has taken a line: a finished one is reported, one whose
    // shown head its reader refuses is too.
    void after_take(std::list<Dump>::iterator it)
    {
        // The dump may be closed before this returns, so the caller must not use the iterator or
        // the reference afterwards.
        Dump &d = *it;
        if (d.want == Want::done) {
            const char *why = d.dumper == Dumper::contention_dissect ? refusal(d) : nullptr;
            if (why != nullptr) {
                report_message(d, Verdict::refused, why);
            } else {
                // accepted_why reads the status from the bytes. As an argument it is evaluated
                // before report_message moves them away.
                report_message(d, Verdict::accepted, accepted_why(d));
            }
            close(it);
            return;
        }
        // A head that its reader refuses ends the dump at once, without waiting for a later call.
        // If the head is good the dump stays open, since more lines may follow.
        if ((d.want == Want::g_num_res || d.want == Want::c_open) && at_stop(d)) {
            if (const char *why = refusal(d)) {
                report_message(d, Verdict::refused, why);
                close(it);
            }
        }
    }

    static std::string accepted_why(const Dump &d)
    {
        // The status lies in the body, which was not kept for such a dump.
        if (d.too_large) {
            return {};
        }
        switch (d.dumper) {
            case Dumper::alloc_parse_reply1:
                return "accepted (result 0): the records dump and the exit marker follow";
            case Dumper::alloc_dissect:
            case Dumper::free_dissect: {
                char text[96];
                static_cast<void>(std::snprintf(
                    text, sizeof text,
                    "accepted: dumped to the end; the dissector returns the status 0x%x",
                    d.status()));
                return text;
            }
            case Dumper::free_parse_reply:
                return "accepted (result 0): dumped to the end";
            case Dumper::contention_dissect:
                return "its head passes the checks; this dissector dumps the head only";
        }
        return {};
    }

    // A dump that stopped early, reported once it is known to have ended.
    void end_early(std::list<Dump>::iterator it, bool certain, const std::string &where)
    {
        // certain says that a later call is known to have begun, so the dump really is over.
        // Without it the remaining lines may merely be absent from the trace, and a stop is
        // reported as unknown instead of refused.
        Dump &d = *it;
        if (!at_stop(d)) {
            report_lost(d, "its dump is incomplete: " + where);
        } else if (certain && d.index == 0 &&
                   (d.want == Want::t_interleaving || (d.want == Want::r_head && d.num_res == 0))) {
            // index 0 means that no announcement was taken. With num_res 0 there are none to
            // print, so r_head is then the first records line that could have come.
            report_message(d, Verdict::refused,
                           "refused (RES_MGR_ERR_NO_MEMORY): the message's dump is whole, "
                           "the records dump never began");
        } else if (d.in_tail()) {
            report_message(d, Verdict::unknown,
                           "the message's dump is whole; its records dump is not (" + where +
                               "): the records may have had no memory");
        } else if (certain) {
            // With the tail handled above, at_stop leaves just g_num_res and c_open for this
            // branch and the next, hence the choice of two words.
            report_message(d, Verdict::refused,
                           "refused: the reply is shorter than its counts say, or memory ran out; "
                           "the dump stops after the " +
                               std::string(d.want == Want::c_open ? "counts" : "head"));
        } else {
            report_message(d, Verdict::unknown,
                           "the dump stops after the " +
                               std::string(d.want == Want::c_open ? "counts" : "head") +
                               ": the reply was shorter than its counts say, memory ran out, or " +
                               where);
        }
        close(it);
    }

    void end_all(bool certain, const std::string &where)
    {
        // end_early erases the front element each time, so the loop ends and the dumps are
        // reported in the order in which they opened.
        while (!open.empty()) {
            end_early(open.begin(), certain, where);
        }
        owner = nullptr;
    }

    // Two or more dumps could take the line: none of them is certain any
    // more, nor are the lines and rows they may still write.
    void lose(std::vector<std::list<Dump>::iterator> &candidates, uint64_t line)
    {
        // Each candidate is closed in this loop, so the caller's iterators are spent afterwards.
        for (auto it : candidates) {
            Dump &d = *it;
            const auto n = static_cast<size_t>(d.dumper);
            any_lost[n] = true;
            for (const Want w : once_wants(d.dumper)) {
                // The contested line itself is counted too, and took_pending() takes it off again.
                // Two dumps lost at h_magic add 2; 1 is left for the dump that has yet to write
                // that line.
                if (w >= d.want || (d.in_tail() && w >= Want::r_head)) {
                    ++lost_lines[n][static_cast<size_t>(w)];
                }
            }
            if (d.dumper == Dumper::alloc_parse_reply1) {
                for (const Want w : kPerRecord) {
                    // Before the counts are shown there is no number to add. Later num_res is
                    // added in full, however many records are done: a figure too high only keeps
                    // such lines contested longer, one too low would give them to the wrong dump.
                    if (d.want <= Want::b_val_siz) {
                        unbounded[n][static_cast<size_t>(w)] = true;  // counts not known yet
                    } else {
                        lost_lines[n][static_cast<size_t>(w)] += d.num_res;
                    }
                }
            }
            if (d.want <= Want::b_val_siz) {
                lost_any_row = true;  // its widths are not known yet
            } else {
                // The shapes a row of this dump can have: a key, a value, and the flags with their
                // padding mark.
                lost_rows.insert({d.key_siz, UINT32_MAX});
                lost_rows.insert({d.val_siz, UINT32_MAX});
                lost_rows.insert(
                    {d.flag_bytes(), d.num_res < d.flag_bytes() ? d.num_res : UINT32_MAX});
                lost_any_row = lost_any_row || lost_rows.size() > 4096;
            }
            if (d.in_tail()) {
                report_message(d, Verdict::unknown,
                               "the message's dump is whole; line " + std::to_string(line) +
                                   " of its records dump could be another call's");
            } else {
                // The contested line may be this dump's own, so the reported range reaches up to
                // it.
                d.last_line = std::max(d.last_line, line);
                report_lost(d, "line " + std::to_string(line) +
                                   " could belong to this dump or to another one open beside it "
                                   "(calls interleaved)");
            }
            close(it);
        }
    }

    // The kinds of trace line of `dumper` that `rest` is and that its lost
    // dumps may still write.
    std::vector<Want> pending_kinds(Dumper dumper, std::string_view rest)
    {
        std::vector<Want> kinds;
        const auto n = static_cast<size_t>(dumper);
        // Without a lost dump of this reader, none of its trace lines is contested.
        if (!any_lost[n]) {
            return kinds;
        }
        Values scanned;
        auto check = [&](Want w) {
            const auto k = static_cast<size_t>(w);
            // One text can be of two kinds: "     }" is both h_close and e1, and both are returned
            // if both are still due.
            if ((lost_lines[n][k] != 0 || unbounded[n][k]) && scan(rest, segments_of(w), scanned)) {
                kinds.push_back(w);
            }
        };
        for (const Want w : once_wants(dumper)) {
            check(w);
        }
        if (dumper == Dumper::alloc_parse_reply1) {
            for (const Want w : kPerRecord) {
                check(w);
            }
        }
        return kinds;
    }

    // A lost dump wrote a line of one of these kinds: with one kind only,
    // one line fewer of it may still come.
    void took_pending(Dumper dumper, const std::vector<Want> &kinds)
    {
        const auto n = static_cast<size_t>(dumper);
        // With two kinds it is not known which count to lower, so both stay as they are. An
        // unbounded kind has no count to lower.
        if (kinds.size() != 1 || unbounded[n][static_cast<size_t>(kinds[0])]) {
            return;
        }
        uint64_t &left = lost_lines[n][static_cast<size_t>(kinds[0])];
        // Stops at 0 instead of wrapping to a huge count.
        left -= left != 0 ? 1 : 0;
    }

    bool row_contested(const Row &r) const
    {
        return lost_any_row || lost_rows.contains({r.bytes.size(), r.separator_at});
    }

    void give(std::list<Dump>::iterator it, uint64_t line, size_t length, const Row *r)
    {
        Dump &d = *it;
        // Read before take(), which moves want on.
        const bool piece_start = starts_piece(d);
        // Follows the fill of the writer's buffer. With 4000 bytes written, a line of 120 would
        // make 4120, more than 4096, so it opens a new write and written becomes 120. A line
        // longer than the buffer leaves nothing in it, so written becomes 0.
        if (piece_start || length > kPieceBuffer || d.written + length > kPieceBuffer) {
            d.written = length > kPieceBuffer ? 0 : length;
        } else {
            d.written += length;
        }
        take(d, values, r, options);
        d.last_line = line;
        if (options.keep_lines) {
            d.lines.push_back(line);
        }
        owner = nullptr;
        // The next line is sure to be this dump's only if it continues the piece and even its
        // longest form fits the same write. Otherwise lines of other calls may come in between,
        // and feed() has to ask all open dumps.
        if (d.want != Want::done && !starts_piece(d) && d.written != 0 &&
            d.written + next_longest(d) <= kPieceBuffer) {
            owner = &d;
        }
        // Comes last because it may close the dump, which also clears the owner just set.
        after_take(it);
    }

    // owner is a plain pointer, while closing needs the list's iterator.
    std::list<Dump>::iterator find(const Dump *d)
    {
        for (auto it = open.begin(); it != open.end(); ++it) {
            if (&*it == d) {
                return it;
            }
        }
        return open.end();
    }

    void marker(const TraceLine &t, uint64_t line, bool enter)
    {
        Marker m;
        m.line = line;
        m.name = std::string(t.name);
        m.source_line = t.source_line;
        m.enter = enter;
        Calls &calls_of = calls[m.name];
        if (enter) {
            calls_of.lines.push_back(line);
            // Bounds the memory for a name whose leaves do not turn up. The oldest line goes
            // first, as a leave takes the newest.
            if (calls_of.lines.size() > 1024) {
                calls_of.lines.erase(calls_of.lines.begin());
            }
            ++calls_of.open;
        } else if (calls_of.open != 0) {
            --calls_of.open;
            m.others_open = static_cast<uint32_t>(std::min<uint64_t>(calls_of.open, UINT32_MAX));
            // Can be empty while open is above 0, once old lines were dropped. The marker then
            // goes out without an entry line.
            if (!calls_of.lines.empty()) {
                m.entered_at = calls_of.lines.back();
                calls_of.lines.pop_back();
            }
        }
        if (events.marker) {
            events.marker(m);
        }
    }

    void feed(std::string_view text, bool ended)
    {
        const uint64_t line = ++counts.lines;
        // The line end takes a byte of the writer's buffer as well.
        const size_t length = text.size() + 1;
        // A cut line can look like a complete shorter one, such as a number that lost its last
        // digits, so it is not offered to a dump.
        if (!ended) {
            owner = nullptr;
            unclaimed(line, "the line is cut: the file ends inside it");
            return;
        }
        const std::optional<TraceLine> t = trace_line(text);
        const bool is_row_line = !t && parse_row(text, row);
        if (t) {
            ++counts.trace_lines;
        } else if (is_row_line) {
            ++counts.rows;
        }

        // Within a piece's write, the line is the dump's own.
        if (owner != nullptr) {
            // Cleared first; give() sets it again if the write goes on.
            Dump *d = owner;
            owner = nullptr;
            const bool fits =
                is_row_line ? row_fits(*d, row)
                            : t && t->name == name_of(d->dumper) && line_fits(*d, t->rest, values);
            auto it = find(d);
            if (fits) {
                give(it, line, length, is_row_line ? &row : nullptr);
                return;
            }
            // The dump is given up, but the line is not: it goes on below, where it may open a
            // dump or fit another one.
            report_lost(*d, "line " + std::to_string(line) +
                                " lies inside its dump's write but is not the dump's");
            close(it);
        }

        if (!t && !is_row_line) {
            unclaimed(line, text.find('\0') != std::string_view::npos || !printable(text)
                                ? "not text"
                                : "neither a trace line nor a row");
            return;
        }

        std::optional<Dumper> dumper;
        if (t) {
            const bool enter = t->rest == " enter";
            const bool leave = t->rest == " leave";
            if (enter || leave) {
                marker(*t, line, enter);
            }
            if (enter) {
                // With serial calls an enter proves that the call before it has returned, so dumps
                // still open have ended where they stand.
                if (options.serial) {
                    end_all(true, "the next call began at line " + std::to_string(line));
                }
                return;
            }
            dumper = dumper_named(t->name);
            if (!dumper) {
                // A leave has already gone out as a marker, so it is not reported as unclaimed
                // too.
                if (!leave) {
                    unclaimed(line, "a trace line of an operation that dumps no message");
                }
                return;
            }
            if (t->rest == " {") {
                if (options.serial) {
                    end_all(true, "the next call began at line " + std::to_string(line));
                }
                Dump d;
                d.dumper = *dumper;
                d.first_line = line;
                open.push_back(std::move(d));
                // The opening line has no numbers, so it does not matter what values holds from an
                // earlier line.
                give(std::prev(open.end()), line, length, nullptr);
                return;
            }
        }

        // Which open dumps could take it.
        std::vector<std::list<Dump>::iterator> candidates;
        // Rows carry no name, so dumps of all readers are asked about them. A trace line is tried
        // only on the dumps of the reader it names.
        for (auto it = open.begin(); it != open.end(); ++it) {
            const bool fits = is_row_line
                                  ? row_fits(*it, row)
                                  : it->dumper == *dumper && line_fits(*it, t->rest, values);
            if (fits) {
                candidates.push_back(it);
            }
        }
        // The kinds of line a lost dump may still write that this one is.
        std::vector<Want> kinds;
        if (!is_row_line) {
            kinds = pending_kinds(*dumper, t->rest);
        }
        const bool contested = is_row_line ? row_contested(row) : !kinds.empty();
        // A single taker is not enough. If a lost dump may still write such a line, it could be
        // that dump's, and the taker is lost as well.
        if (candidates.size() == 1 && !contested) {
            if (!is_row_line) {
                // `values` holds the last scan's: scan again for this one.
                static_cast<void>(line_fits(*candidates[0], t->rest, values));
            }
            give(candidates[0], line, length, is_row_line ? &row : nullptr);
            return;
        }
        if (!candidates.empty()) {
            // Has to be read now, because lose() closes the candidates.
            const Want kind = candidates[0]->want;
            lose(candidates, line);
            if (!is_row_line) {
                // One of the dumps now lost wrote it.
                took_pending(*dumper, {kind});
            }
            return;
        }
        // Dropped without a report of its own: the dump it comes from was reported when it was
        // lost.
        if (contested) {
            if (!is_row_line) {
                took_pending(*dumper, kinds);  // a lost dump's
            }
            return;
        }
        if (!(t && t->rest == " leave")) {
            unclaimed(line, is_row_line ? "a row no open dump expects"
                                        : "a trace line no open dump expects");
        }
    }

    static bool printable(std::string_view text)
    {
        // Bytes from 0x80 up pass, so UTF-8 counts as text. Control characters other than the tab
        // do not.
        return std::all_of(text.begin(), text.end(), [](char c) {
            const auto u = static_cast<unsigned char>(c);
            return u == '\t' || (u >= 0x20 && u < 0x7f) || u >= 0x80;
        });
    }
};

Reader::Reader(Events events, Options options) : state_(std::make_unique<State>())
{
    state_->events = std::move(events);
    state_->options = options;
}

// Defined here because unique_ptr needs the complete State to delete it.
Reader::~Reader() = default;

void Reader::line(std::string_view text, bool ended)
{
    state_->feed(text, ended);
}

void Reader::finish()
{
    // Passed as not certain: the trace may end in the middle of a call, so a dump at a possible
    // stop gets the verdict unknown instead of refused.
    state_->end_all(false, "the trace ends here");
    state_->flush_unclaimed();
}

const Counts &Reader::counts() const
{
    return state_->counts;
}

// already holds bytes that were taken from the stream before. They are consumed first, and a line
// may begin in them and end in the first chunk.
bool read_stream(FILE *stream, Reader &reader, std::string_view already,
                 const std::function<void(uint64_t)> &progress, size_t max_line)
{
    constexpr size_t kChunk = size_t{1} << 20;
    constexpr uint64_t kProgressEvery = uint64_t{16} << 20;
    std::string carry;      // the start of a line that runs on into the next chunk
    bool skipping = false;  // past max_line: the rest of the line is dropped
    auto consume = [&](const char *p, const char *end) {
        while (p < end) {
            const char *nl = static_cast<const char *>(std::memchr(p, '\n', size_t(end - p)));
            const char *stop = nl != nullptr ? nl : end;
            if (skipping) {
                // Dropping ends at the newline; the line after it is read normally.
                skipping = nl == nullptr;
            } else if (carry.empty() && nl != nullptr && size_t(nl - p) <= max_line) {
                // The line lies whole inside the chunk, so it is handed on without a copy.
                reader.line(std::string_view(p, size_t(nl - p)));
            } else {
                // With max_line 10 a line of 15 bytes has room for 10: those are handed on as cut,
                // and the rest is dropped up to the newline, which may lie in a later chunk. A
                // line of exactly 10 bytes passes whole.
                const size_t room = max_line - std::min(max_line, carry.size());
                const size_t here = size_t(stop - p);
                carry.append(p, std::min(room, here));
                if (here > room) {
                    reader.line(carry, false);
                    carry.clear();
                    skipping = nl == nullptr;
                } else if (nl != nullptr) {
                    reader.line(carry);
                    carry.clear();
                }
            }
            p = nl != nullptr ? nl + 1 : end;
        }
    };
    uint64_t total = already.size();
    uint64_t next_progress = kProgressEvery;
    consume(already.data(), already.data() + already.size());
    std::vector<char> chunk(kChunk);
    for (;;) {
        const size_t got = std::fread(chunk.data(), 1, chunk.size(), stream);
        // fread gives 0 both at the end and on an error. After an error finish() is not called
        // here, so dumps still open are not reported by then.
        if (got == 0) {
            if (std::ferror(stream) != 0) {
                return false;
            }
            break;
        }
        total += got;
        consume(chunk.data(), chunk.data() + got);
        if (progress && total >= next_progress) {
            progress(total);
            next_progress = total + kProgressEvery;
        }
    }
    // The last line has no newline, so it may be incomplete and is passed on as cut.
    if (!carry.empty()) {
        reader.line(carry, false);
    }
    reader.finish();
    if (progress) {
        progress(total);
    }
    return true;
}

// One trace line or row is enough to accept the text; the reason is filled in only for a refusal.
Sniff sniff(std::string_view head)
{
    if (head.empty()) {
        return {false, "the file is empty"};
    }
    if (head.find('\0') != std::string_view::npos) {
        return {false, "the file holds binary data (NUL bytes), not trace text"};
    }
    size_t at = 0;
    while (at < head.size()) {
        // The last line may be cut off where head ends; it is tested as it stands.
        size_t nl = head.find('\n', at);
        if (nl == std::string_view::npos) {
            nl = head.size();
        }
        const std::string_view text = head.substr(at, nl - at);
        Row row;
        if (trace_line(text) || (!text.empty() && parse_row(text, row))) {
            return {true, {}};
        }
        at = nl + 1;
    }
    return {false, "no line in its first " + std::to_string(head.size()) +
                       " bytes is a trace line (\"L name:line ...\") or a dump row"};
}

std::optional<FileName> parse_file_name(std::string_view base)
{
    // "%06d_%s_%05d_%05d": the tag holds no '_' in the library's names.
    const size_t first = base.find('_');
    // The tag is what lies between the first '_' and the last but one. "000012_srv_00000_01234"
    // gives links 12, tag "srv", zero 0 and pid 1234. Because the search runs from both ends, a
    // tag "a_b" would also come out whole.
    const size_t last = base.rfind('_');
    if (first == std::string_view::npos || last == first) {
        return std::nullopt;
    }
    const size_t middle = base.rfind('_', last - 1);
    // With just two underscores one of the four parts is lacking.
    if (middle == first) {
        return std::nullopt;
    }
    auto number = [](std::string_view text, long &out) {
        // Twelve characters at most keep the value inside a 64-bit long. A lone "-" passes this
        // test but has no digits, so the last return refuses it.
        if (text.empty() || text.size() > 12) {
            return false;
        }
        const bool negative = text[0] == '-';
        long value = 0;
        for (size_t i = negative ? 1 : 0; i < text.size(); ++i) {
            if (!is_digit(text[i])) {
                return false;
            }
            value = value * 10 + (text[i] - '0');
        }
        out = negative ? -value : value;
        return text.size() > (negative ? 1U : 0U);
    };
    FileName name;
    name.tag = std::string(base.substr(first + 1, middle - first - 1));
    // A first part shorter than six characters is refused too, since %06d pads to six.
    if (!number(base.substr(0, first), name.links) ||
        !number(base.substr(middle + 1, last - middle - 1), name.zero) ||
        !number(base.substr(last + 1), name.pid) || name.tag.empty() || first < 6) {
        return std::nullopt;
    }
    return name;
}

}  // namespace res_mgr::trace_reader
