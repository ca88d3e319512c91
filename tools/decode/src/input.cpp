#include "input.h"

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstring>
#include <optional>

namespace res_mgr::decode {

namespace {

struct Line {
    size_t number;
    std::string_view text;
};

std::vector<Line> split_lines(std::string_view text)
{
    std::vector<Line> lines;
    for (size_t start = 0, number = 1; start <= text.size(); ++number) {
        const size_t end = std::min(text.find('\n', start), text.size());
        std::string_view line = text.substr(start, end - start);
        if (line.ends_with('\r')) {
            line.remove_suffix(1);
        }
        lines.push_back({number, line});
        start = end + 1;
    }
    return lines;
}

constexpr std::string_view kBlank = " \t\v\f\r";

bool is_blank(char c)
{
    return kBlank.find(c) != std::string_view::npos;
}

int hex_digit(char c)
{
    const size_t digit = std::string_view("0123456789abcdef0123456789ABCDEF").find(c);
    return digit == std::string_view::npos ? -1 : static_cast<int>(digit % 16);
}

bool all_hex(std::string_view s)
{
    return !s.empty() && std::all_of(s.begin(), s.end(), [](char c) { return hex_digit(c) >= 0; });
}

std::string_view trim(std::string_view s)
{
    const size_t start = s.find_first_not_of(kBlank);
    return start == std::string_view::npos
               ? std::string_view()
               : s.substr(start, s.find_last_not_of(kBlank) + 1 - start);
}

std::string_view first_token(std::string_view s)
{
    return s.substr(0, s.find_first_of(kBlank));
}

std::string on_line(size_t number)
{
    return "line " + std::to_string(number) + ": ";
}

std::string quoted(std::string_view s)
{
    // Appended piece by piece: "'" + std::string(s) draws a false
    // -Wrestrict from GCC 12 in Release builds.
    std::string text;
    text.reserve(s.size() + 2);
    text += '\'';
    text += s;
    text += '\'';
    return text;
}

// Appends the bytes an even run of hex digits spells.
void append_pairs(std::vector<uint8_t> &bytes, std::string_view digits)
{
    for (size_t i = 0; i + 1 < digits.size(); i += 2) {
        bytes.push_back(static_cast<uint8_t>(hex_digit(digits[i]) * 16 + hex_digit(digits[i + 1])));
    }
}

// ---- Dumps with an offset column -----------------------------------------

enum class DumpForm {
    xxd,      // "00000010: 0a0b 0c0d ...  ascii"
    columns,  // hexdump -C "00000010  0a 0b ...  |ascii|", od "000010 0a 0b ... >ascii<"
};

// An offset of a dump, in hex (xxd, hexdump -C, od -A x), octal (od's
// default) or decimal (od -A d).
std::optional<uint64_t> offset_value(std::string_view digits, unsigned radix)
{
    uint64_t value = 0;
    const char *end = digits.data() + digits.size();
    const auto parsed = std::from_chars(digits.data(), end, value, static_cast<int>(radix));
    if (digits.empty() || digits.size() > 16 || parsed.ec != std::errc{} || parsed.ptr != end) {
        return std::nullopt;
    }
    return value;
}

bool nonblank(const Line &line)
{
    return !trim(line.text).empty();
}

// Which dump form the text is in, if any. An offset column without a colon
// is told from plain hex by an offset of 0 with six or more digits at the
// start, and an ASCII column or a closing line that holds only the end
// offset.
// What follows the offset of a dump line, up to its ASCII column, which
// hexdump -C and od open with '|' and '>', and Wireshark's hex dump sets
// three spaces or more apart.
std::string_view column_data(std::string_view rest)
{
    rest = rest.substr(0, rest.find_first_of("|>"));
    const size_t start = rest.find_first_not_of(' ');
    if (start == std::string_view::npos) {
        return {};
    }
    return rest.substr(0, rest.find("   ", start));
}

// A line of Wireshark's hex dump ("Copy as Hex Dump"): an offset of four
// digits or more, two spaces or more, bytes of two hex digits, and an
// ASCII column unless more lines follow.
bool wireshark_line(std::string_view text, std::string_view offset, bool more_lines)
{
    const std::string_view rest = text.substr(offset.size());
    if (offset.size() < 4 || !rest.starts_with("  ")) {
        return false;
    }
    const std::string_view data = column_data(rest);
    if (!more_lines && trim(rest.substr(data.size())).empty()) {
        return false;
    }
    bool any = false;
    size_t i = 0;
    while (i < data.size()) {
        while (i < data.size() && data[i] == ' ') {
            ++i;
        }
        const std::string_view byte = first_token(data.substr(i));
        if (byte.empty()) {
            break;
        }
        if (byte.size() != 2 || !all_hex(byte)) {
            return false;
        }
        any = true;
        i += byte.size();
    }
    return any;
}

std::optional<DumpForm> dump_form(const std::vector<Line> &lines)
{
    const auto first = std::find_if(lines.begin(), lines.end(), nonblank);
    if (first == lines.end()) {
        return std::nullopt;
    }
    const std::string_view text = trim(first->text);
    const std::string_view token = first_token(text);
    if (token.size() >= 2 && token.back() == ':' && all_hex(token.substr(0, token.size() - 1))) {
        return DumpForm::xxd;
    }
    if (token.find_first_not_of('0') != std::string_view::npos) {
        return std::nullopt;
    }
    const bool ascii_column = text.find_first_of("|>") != std::string_view::npos;
    const auto last = std::find_if(lines.rbegin(), lines.rend(), nonblank).base() - 1;
    const std::string_view closing = trim(last->text);
    const bool end_offset =
        last != first && closing == first_token(closing) && closing.size() >= 6 && all_hex(closing);
    if (token.size() >= 6 && (ascii_column || end_offset)) {
        return DumpForm::columns;
    }
    if (wireshark_line(text, token, last != first)) {
        return DumpForm::columns;
    }
    return std::nullopt;
}

// The offset and data of one line of a dump, without its ASCII column.
bool split_dump_line(DumpForm form, std::string_view text, std::string_view &offset,
                     std::string_view &data)
{
    if (form == DumpForm::xxd) {
        const size_t colon = text.find(':');
        if (colon == std::string_view::npos) {
            return false;
        }
        offset = trim(text.substr(0, colon));
        std::string_view rest = text.substr(colon + 1);
        if (!rest.empty() && rest.front() == ' ') {
            rest.remove_prefix(1);
        }
        // The ASCII column starts after two spaces.
        data = rest.substr(0, rest.find("  "));
        return true;
    }
    offset = first_token(text);
    data = column_data(text.substr(offset.size()));
    return true;
}

// The runs of characters of `text` between `separators`, each with where
// it starts, until `each` returns an error text.
template <typename Each>
std::string each_token(std::string_view text, std::string_view separators, const Each &each)
{
    for (size_t i = text.find_first_not_of(separators); i != std::string_view::npos;) {
        const size_t end = std::min(text.find_first_of(separators, i), text.size());
        std::string error = each(text.substr(i, end - i), i);
        if (!error.empty()) {
            return error;
        }
        i = text.find_first_not_of(separators, end);
    }
    return {};
}

// Appends the bytes of one line's data; an error text, or empty.
std::string append_dump_data(DumpForm form, std::string_view data, size_t number,
                             std::vector<uint8_t> &bytes)
{
    return each_token(data, kBlank, [&](std::string_view token, size_t) -> std::string {
        if (!all_hex(token)) {
            return on_line(number) + quoted(token) + " is not a group of hex digits";
        }
        if (form == DumpForm::columns && token.size() != 2) {
            return on_line(number) + quoted(token) +
                   (token.size() % 2 == 0
                        ? " is a word in the host's byte order (od -t x2, hexdump without -C); "
                          "dump single bytes with od -t x1, hexdump -C or xxd"
                        : " is not a byte of two hex digits");
        }
        if (token.size() % 2 != 0) {
            return on_line(number) + quoted(token) + " has an odd number of hex digits";
        }
        append_pairs(bytes, token);
        return {};
    });
}

// The bytes of a dump whose offsets are in `radix`; `misplaced` tells
// whether it failed on an offset that does not count the bytes before it.
Bytes parse_dump(DumpForm form, const std::vector<Line> &lines, unsigned radix, size_t max_bytes,
                 bool &misplaced)
{
    misplaced = false;
    Bytes out;
    std::vector<uint8_t> &bytes = out.bytes;
    size_t previous_start = 0;
    size_t previous_size = 0;
    size_t star_line = 0;  // the line of a "*" not yet expanded, or 0
    size_t end_line = 0;   // the line that held only the end offset, or 0
    const auto fail = [&out](std::string text) {
        out.bytes.clear();
        out.error = std::move(text);
        return out;
    };
    for (const Line &line : lines) {
        const std::string_view text = trim(line.text);
        if (text.empty()) {
            continue;
        }
        if (end_line != 0) {
            return fail(on_line(line.number) + "text after the end offset on line " +
                        std::to_string(end_line));
        }
        if (text == "*") {
            if (previous_size == 0) {
                return fail(on_line(line.number) +
                            "'*' repeats the line before it, but none has bytes");
            }
            star_line = line.number;
            continue;
        }
        std::string_view offset_text;
        std::string_view data;
        if (!split_dump_line(form, text, offset_text, data)) {
            return fail(on_line(line.number) + "no offset at the start of the line");
        }
        const std::optional<uint64_t> offset = offset_value(offset_text, radix);
        if (!offset) {
            return fail(on_line(line.number) + quoted(offset_text) + " is not an offset");
        }
        if (star_line != 0) {
            if (*offset < bytes.size() || (*offset - bytes.size()) % previous_size != 0) {
                misplaced = true;
                return fail(on_line(line.number) + "offset " + std::string(offset_text) +
                            " does not end a run of the line that '*' on line " +
                            std::to_string(star_line) + " repeats");
            }
            if (*offset > max_bytes) {
                return fail(on_line(star_line) + "'*' repeats up to offset " +
                            std::string(offset_text) + ", past the " + std::to_string(max_bytes) +
                            " bytes the decoder takes");
            }
            const size_t target = static_cast<size_t>(*offset);
            bytes.reserve(target);
            while (bytes.size() < target) {
                for (size_t i = 0; i < previous_size; ++i) {
                    bytes.push_back(bytes[previous_start + i]);
                }
            }
            star_line = 0;
        } else if (*offset != bytes.size()) {
            misplaced = true;
            return fail(on_line(line.number) + "offset " + std::string(offset_text) + ", but " +
                        std::to_string(bytes.size()) + " bytes come before it");
        }
        const size_t start = bytes.size();
        std::string error = append_dump_data(form, data, line.number, bytes);
        if (!error.empty()) {
            return fail(std::move(error));
        }
        if (bytes.size() > max_bytes) {
            return fail(on_line(line.number) + "the bytes run past the " +
                        std::to_string(max_bytes) + " the decoder takes");
        }
        if (bytes.size() == start) {
            end_line = line.number;
        } else {
            previous_start = start;
            previous_size = bytes.size() - start;
        }
    }
    if (star_line != 0) {
        return fail(on_line(star_line) + "'*' has no offset after it to say how far it repeats");
    }
    return out;
}

// ---- Plain hex ------------------------------------------------------------

Bytes parse_plain(const std::vector<Line> &lines)
{
    Bytes out;
    for (const Line &line : lines) {
        const std::string_view text = line.text.substr(0, line.text.find('#'));
        out.error = each_token(text, " \t\v\f\r,", [&](std::string_view token, size_t start) {
            const bool prefixed = token.starts_with("0x") || token.starts_with("0X");
            token.remove_prefix(prefixed ? 2 : 0);
            const auto bad =
                std::find_if(token.begin(), token.end(), [](char c) { return hex_digit(c) < 0; });
            if (bad != token.end()) {
                out.maybe_raw = true;
                return "line " + std::to_string(line.number) + ", column " +
                       std::to_string(start + (prefixed ? 3 : 1) +
                                      static_cast<size_t>(bad - token.begin())) +
                       ": " + quoted(std::string_view(&*bad, 1)) + " is not a hex digit";
            }
            if (prefixed && token.empty()) {
                return on_line(line.number) + "'0x' with no digits after it";
            }
            if (prefixed && token.size() == 1) {
                out.bytes.push_back(static_cast<uint8_t>(hex_digit(token[0])));
            } else if (token.size() % 2 != 0) {
                return on_line(line.number) + quoted(token) + " has an odd number of hex digits";
            } else {
                append_pairs(out.bytes, token);
            }
            return std::string();
        });
        if (!out.ok()) {
            out.bytes.clear();
            return out;
        }
    }
    return out;
}

// ---- C array literals -----------------------------------------------------

// "line 2, column 11: " for the character at `at`.
std::string at_position(std::string_view text, size_t at)
{
    const size_t line_start = text.rfind('\n', at == 0 ? 0 : at - 1);
    const size_t column = line_start == std::string_view::npos ? at + 1 : at - line_start;
    return "line " + std::to_string(1 + std::count(text.data(), text.data() + at, '\n')) +
           ", column " + std::to_string(column) + ": ";
}

// `text` with its C comments blanked out, line ends kept; `open_comment`
// is where a comment that is never closed opens, if one does.
std::string without_comments(std::string_view text, size_t &open_comment)
{
    std::string code(text);
    open_comment = std::string::npos;
    size_t i = 0;
    while (i + 1 < code.size()) {
        size_t end = 0;
        if (code.compare(i, 2, "//") == 0) {
            end = std::min(code.find('\n', i), code.size());
        } else if (code.compare(i, 2, "/*") == 0) {
            end = code.find("*/", i + 2);
            open_comment = end == std::string::npos ? i : open_comment;
            end = end == std::string::npos ? code.size() : end + 2;
        } else {
            ++i;
            continue;
        }
        for (; i < end; ++i) {
            code[i] = code[i] == '\n' ? '\n' : ' ';
        }
    }
    return code;
}

// The value of one element of a C array: a hex, octal or decimal integer
// from 0 to 255, with an optional 'u' suffix.
std::optional<uint8_t> c_byte(std::string_view token)
{
    if (!token.empty() && (token.back() == 'u' || token.back() == 'U')) {
        token.remove_suffix(1);
    }
    int base = 10;
    if (token.size() > 2 && token[0] == '0' && (token[1] == 'x' || token[1] == 'X')) {
        token.remove_prefix(2);
        base = 16;
    } else if (token.size() > 1 && token[0] == '0') {
        base = 8;
    }
    unsigned value = 0;
    const auto [end, error] =
        std::from_chars(token.data(), token.data() + token.size(), value, base);
    if (token.empty() || error != std::errc{} || end != token.data() + token.size() ||
        value > 255) {
        return std::nullopt;
    }
    return static_cast<uint8_t>(value);
}

// Where a C array's '{' is: the first, if it opens the text or follows an
// '=' (of a declaration).
size_t c_array_open(const std::string &code)
{
    const size_t open = code.find('{');
    const size_t before = open == 0 || open == std::string::npos
                              ? std::string::npos
                              : code.find_last_not_of(" \t\v\f\r\n", open - 1);
    return before == std::string::npos || code[before] == '=' ? open : std::string::npos;
}

// The bytes of a C array literal: what declares it, "{", elements with
// commas between them (and after the last), "}" and ";".
Bytes parse_c_array(const std::string &code, size_t open)
{
    constexpr const char *kSpace = " \t\v\f\r\n";
    Bytes out;
    const auto fail = [&out, &code](size_t at, const std::string &what) {
        out.bytes.clear();
        out.error = at_position(code, at) + what;
        return out;
    };
    if (const size_t semicolon = code.find(';'); semicolon < open) {
        return fail(semicolon, "';' before the array's '{'");
    }
    const size_t close = code.find('}', open);
    if (close == std::string::npos) {
        return fail(open, "the array's '{' has no '}'");
    }
    const size_t rest = code.find_first_not_of(kSpace, close + 1);
    if (rest != std::string::npos &&
        (code[rest] != ';' || code.find_first_not_of(kSpace, rest + 1) != std::string::npos)) {
        return fail(rest, "text after the array's '}'");
    }
    for (size_t i = code.find_first_not_of(kSpace, open + 1); i < close;
         i = code.find_first_not_of(kSpace, i)) {
        const size_t end = std::min(code.find_first_of(" \t\v\f\r\n,", i), close);
        const std::string_view token = std::string_view(code).substr(i, end - i);
        const std::optional<uint8_t> byte = c_byte(token);
        if (!byte) {
            return fail(i, token.empty()
                               ? "an element with nothing in it"
                               : quoted(token) + " is not a byte (a C integer from 0 to 255)");
        }
        out.bytes.push_back(*byte);
        i = code.find_first_not_of(kSpace, end);
        if (i < close && code[i] != ',') {
            return fail(i, "',' or '}' expected after an element");
        }
        i += i < close ? 1 : 0;
    }
    if (out.bytes.empty()) {
        return fail(open, "the array holds no bytes");
    }
    return out;
}

}  // namespace

Bytes read_all(FILE *stream)
{
    Bytes out;
    uint8_t chunk[1 << 16];
    for (;;) {
        const size_t got = std::fread(chunk, 1, sizeof chunk, stream);
        if (out.bytes.size() + got > kMaxInput) {
            out.bytes.clear();
            out.error = "the input is larger than 64 MiB (" + std::to_string(kMaxInput) +
                        " bytes), the most the decoder reads";
            return out;
        }
        out.bytes.insert(out.bytes.end(), chunk, chunk + got);
        if (got < sizeof chunk) {
            if (std::ferror(stream) != 0) {
                out.bytes.clear();
                out.error = std::string("cannot read: ") + std::strerror(errno);
            }
            return out;
        }
    }
}

bool looks_like_text(std::string_view input)
{
    for (const char c : input) {
        const auto byte = static_cast<unsigned char>(c);
        if ((byte < 0x20 || byte > 0x7e) && !is_blank(c) && c != '\n') {
            return false;
        }
    }
    return true;
}

Bytes parse_hex(std::string_view text, size_t max_bytes)
{
    const std::vector<Line> lines = split_lines(text);
    size_t open_comment = 0;
    const std::string code = without_comments(text, open_comment);
    Bytes out;
    if (const std::optional<DumpForm> form = dump_form(lines)) {
        bool misplaced = false;
        out = parse_dump(*form, lines, 16, max_bytes, misplaced);
        // od counts in octal unless told otherwise, or in decimal with -A d:
        // offsets that do not count the bytes in hex may in one of those.
        for (const unsigned radix : {8U, 10U}) {
            if (!misplaced || *form != DumpForm::columns) {
                break;
            }
            bool other_misplaced = false;
            Bytes other = parse_dump(*form, lines, radix, max_bytes, other_misplaced);
            if (other.ok()) {
                out = std::move(other);
                break;
            }
        }
    } else if (c_array_open(code) != std::string::npos) {
        out = open_comment != std::string::npos
                  ? Bytes{{}, at_position(text, open_comment) + "'/*' is never closed", false}
                  : parse_c_array(code, c_array_open(code));
    } else {
        out = parse_plain(lines);
    }
    if (out.ok() && out.bytes.empty()) {
        out.error = "no hex digits in the input";
    }
    return out;
}

}  // namespace res_mgr::decode
