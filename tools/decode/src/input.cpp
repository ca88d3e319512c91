// The decoder's input: hex text in whichever form it was pasted, or raw
// bytes.
#include <algorithm>
#include <cerrno>
#include <cstring>
#include <optional>

#include "decode.h"
#include "number.h"

namespace res_mgr::decode {

namespace {

constexpr std::string_view kBlank = " \t\v\f\r";
constexpr std::string_view kHexDigits = "0123456789abcdefABCDEF";

// Why a text spells no bytes: thrown by the parsers below, caught where
// parse_hex hands out its result.
struct Unreadable {
    std::string text;
    bool maybe_raw = false;  // a character that is no hex digit
    bool misplaced = false;  // an offset that does not count the bytes before it
};

[[noreturn]] void fail(size_t line, const std::string &what, bool misplaced = false)
{
    throw Unreadable{"line " + std::to_string(line) + ": " + what, false, misplaced};
}

// "line 2, column 11: " and `what`, for the character at `at`.
[[noreturn]] void fail_at(std::string_view text, size_t at, const std::string &what)
{
    const size_t line_start = text.rfind('\n', at == 0 ? 0 : at - 1);
    const size_t column = line_start == std::string_view::npos ? at + 1 : at - line_start;
    throw Unreadable{"line " +
                     std::to_string(1 + std::count(text.begin(), text.begin() + at, '\n')) +
                     ", column " + std::to_string(column) + ": " + what};
}

std::string quoted(std::string_view s)
{
    return std::string(1, '\'').append(s).append(1, '\'');
}

bool all_hex(std::string_view s)
{
    return !s.empty() && s.find_first_not_of(kHexDigits) == std::string_view::npos;
}

std::string_view trim(std::string_view s)
{
    const size_t start = s.find_first_not_of(kBlank);
    return start == std::string_view::npos
               ? std::string_view()
               : s.substr(start, s.find_last_not_of(kBlank) + 1 - start);
}

// The runs of characters of `text` between `separators`, each with where
// it starts: the one tokenizer of every form.
struct Token {
    std::string_view text;
    size_t at;
};

std::vector<Token> tokens(std::string_view text, std::string_view separators)
{
    std::vector<Token> found;
    for (size_t i = text.find_first_not_of(separators); i != std::string_view::npos;
         i = text.find_first_not_of(separators, i)) {
        const size_t end = std::min(text.find_first_of(separators, i), text.size());
        found.push_back({text.substr(i, end - i), i});
        i = end;
    }
    return found;
}

std::string_view first_token(std::string_view s)
{
    return s.substr(0, s.find_first_of(kBlank));
}

// The number that all of `digits` spell in `radix`: an offset of a dump in
// hex (xxd, hexdump -C, od -A x), octal (od's default) or decimal (od -A
// d), a byte of hex digits or an element of a C array.
std::optional<uint64_t> number(std::string_view digits, unsigned radix)
{
    return number::parse(digits, UINT64_MAX, radix);
}

// Appends the bytes an even run of hex digits spells.
void append_pairs(std::vector<uint8_t> &bytes, std::string_view digits)
{
    for (size_t i = 0; i + 1 < digits.size(); i += 2) {
        bytes.push_back(static_cast<uint8_t>(*number(digits.substr(i, 2), 16)));
    }
}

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

// ---- Dumps with an offset column -----------------------------------------

enum class DumpForm {
    xxd,      // "00000010: 0a0b 0c0d ...  ascii"
    columns,  // hexdump -C "00000010  0a 0b ...  |ascii|", od "000010 0a 0b ... >ascii<"
};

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
    // The bytes, as far as the first blank that is no space.
    const std::vector<Token> bytes = tokens(data.substr(0, data.find_first_of("\t\v\f\r")), " ");
    return !bytes.empty() && std::all_of(bytes.begin(), bytes.end(), [](const Token &byte) {
        return byte.text.size() == 2 && all_hex(byte.text);
    });
}

// Which dump form the text is in, if any. An offset column without a colon
// is told from plain hex by an offset of 0 with six or more digits at the
// start, and an ASCII column or a closing line that holds only the end
// offset.
std::optional<DumpForm> dump_form(const std::vector<Line> &lines)
{
    const auto nonblank = [](const Line &line) { return !trim(line.text).empty(); };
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
    if ((token.size() >= 6 && (ascii_column || end_offset)) ||
        wireshark_line(text, token, last != first)) {
        return DumpForm::columns;
    }
    return std::nullopt;
}

// The bytes of a dump whose offsets are in `radix`.
std::vector<uint8_t> parse_dump(DumpForm form, const std::vector<Line> &lines, unsigned radix,
                                size_t max_bytes)
{
    std::vector<uint8_t> bytes;
    size_t previous_start = 0;
    size_t previous_size = 0;
    size_t star_line = 0;  // the line of a "*" not yet expanded, or 0
    size_t end_line = 0;   // the line that held only the end offset, or 0
    for (const Line &line : lines) {
        const std::string_view text = trim(line.text);
        if (text.empty()) {
            continue;
        }
        if (end_line != 0) {
            fail(line.number, "text after the end offset on line " + std::to_string(end_line));
        }
        if (text == "*") {
            if (previous_size == 0) {
                fail(line.number, "'*' repeats the line before it, but none has bytes");
            }
            star_line = line.number;
            continue;
        }
        std::string_view offset_text;
        std::string_view data;
        if (form == DumpForm::xxd) {
            const size_t colon = text.find(':');
            if (colon == std::string_view::npos) {
                fail(line.number, "no offset at the start of the line");
            }
            offset_text = trim(text.substr(0, colon));
            data = text.substr(colon + 1);
            data.remove_prefix(data.starts_with(' ') ? 1 : 0);
            data = data.substr(0, data.find("  "));  // the ASCII column starts after two spaces
        } else {
            offset_text = first_token(text);
            data = column_data(text.substr(offset_text.size()));
        }
        const std::optional<uint64_t> offset =
            offset_text.size() > 16 ? std::nullopt : number(offset_text, radix);
        if (!offset) {
            fail(line.number, quoted(offset_text) + " is not an offset");
        }
        const std::string at_offset = "offset " + std::string(offset_text);
        if (star_line != 0) {
            if (*offset < bytes.size() || (*offset - bytes.size()) % previous_size != 0) {
                fail(line.number,
                     at_offset + " does not end a run of the line that '*' on line " +
                         std::to_string(star_line) + " repeats",
                     true);
            }
            if (*offset > max_bytes) {
                fail(star_line, "'*' repeats up to " + at_offset + ", past the " +
                                    std::to_string(max_bytes) + " bytes the decoder takes");
            }
            bytes.reserve(static_cast<size_t>(*offset));
            while (bytes.size() < *offset) {
                for (size_t i = 0; i < previous_size; ++i) {
                    bytes.push_back(bytes[previous_start + i]);
                }
            }
            star_line = 0;
        } else if (*offset != bytes.size()) {
            fail(line.number,
                 at_offset + ", but " + std::to_string(bytes.size()) + " bytes come before it",
                 true);
        }
        const size_t start = bytes.size();
        for (const Token &token : tokens(data, kBlank)) {
            const std::string group = quoted(token.text);
            if (!all_hex(token.text)) {
                fail(line.number, group + " is not a group of hex digits");
            }
            if (form == DumpForm::columns && token.text.size() % 2 == 0 && token.text.size() != 2) {
                fail(line.number, group +
                                      " is a word in the host's byte order (od -t x2, hexdump "
                                      "without -C); dump single bytes with od -t x1, hexdump -C "
                                      "or xxd");
            }
            if (token.text.size() % 2 != 0) {
                fail(line.number,
                     group + (form == DumpForm::columns ? " is not a byte of two hex digits"
                                                        : " has an odd number of hex digits"));
            }
            append_pairs(bytes, token.text);
        }
        if (bytes.size() > max_bytes) {
            fail(line.number,
                 "the bytes run past the " + std::to_string(max_bytes) + " the decoder takes");
        }
        if (bytes.size() == start) {
            end_line = line.number;
        } else {
            previous_start = start;
            previous_size = bytes.size() - start;
        }
    }
    if (star_line != 0) {
        fail(star_line, "'*' has no offset after it to say how far it repeats");
    }
    return bytes;
}

// ---- Plain hex ------------------------------------------------------------

std::vector<uint8_t> parse_plain(const std::vector<Line> &lines)
{
    std::vector<uint8_t> bytes;
    for (const Line &line : lines) {
        const std::string_view text = line.text.substr(0, line.text.find('#'));
        for (const Token &token : tokens(text, " \t\v\f\r,")) {
            std::string_view digits = token.text;
            const bool prefixed = digits.starts_with("0x") || digits.starts_with("0X");
            digits.remove_prefix(prefixed ? 2 : 0);
            if (const size_t bad = digits.find_first_not_of(kHexDigits);
                bad != std::string_view::npos) {
                throw Unreadable{"line " + std::to_string(line.number) + ", column " +
                                     std::to_string(token.at + (prefixed ? 3 : 1) + bad) + ": " +
                                     quoted(digits.substr(bad, 1)) + " is not a hex digit",
                                 true};
            }
            if (prefixed && digits.empty()) {
                fail(line.number, "'0x' with no digits after it");
            }
            if (prefixed && digits.size() == 1) {
                bytes.push_back(static_cast<uint8_t>(*number(digits, 16)));
            } else if (digits.size() % 2 != 0) {
                fail(line.number, quoted(digits) + " has an odd number of hex digits");
            } else {
                append_pairs(bytes, digits);
            }
        }
    }
    return bytes;
}

// ---- C array literals -----------------------------------------------------

constexpr const char *kSpace = " \t\v\f\r\n";

// `text` with its C comments blanked out, line ends kept, so that every
// character stays where it was; `open_comment` is where a comment that is
// never closed opens, if one does.
std::string without_comments(std::string_view text, size_t &open_comment)
{
    std::string code(text);
    open_comment = std::string::npos;
    for (size_t i = 0; i + 1 < code.size();) {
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
    unsigned base = 10;
    if (token.size() > 2 && token[0] == '0' && (token[1] == 'x' || token[1] == 'X')) {
        token.remove_prefix(2);
        base = 16;
    } else if (token.size() > 1 && token[0] == '0') {
        base = 8;
    }
    const std::optional<uint64_t> value = number(token, base);
    if (!value || *value > 255) {
        return std::nullopt;
    }
    return static_cast<uint8_t>(*value);
}

// Where a C array's '{' is: the first, if it opens the text or follows an
// '=' (of a declaration).
size_t c_array_open(std::string_view code)
{
    const size_t open = code.find('{');
    const size_t before = open == 0 || open == std::string::npos
                              ? std::string::npos
                              : code.find_last_not_of(kSpace, open - 1);
    return before == std::string::npos || code[before] == '=' ? open : std::string::npos;
}

// The bytes of a C array literal: what declares it, "{", elements with
// commas between them (and after the last), "}" and ";".
std::vector<uint8_t> parse_c_array(const std::string &code, size_t open)
{
    if (const size_t semicolon = code.find(';'); semicolon < open) {
        fail_at(code, semicolon, "';' before the array's '{'");
    }
    const size_t close = code.find('}', open);
    if (close == std::string::npos) {
        fail_at(code, open, "the array's '{' has no '}'");
    }
    const size_t rest = code.find_first_not_of(kSpace, close + 1);
    if (rest != std::string::npos &&
        (code[rest] != ';' || code.find_first_not_of(kSpace, rest + 1) != std::string::npos)) {
        fail_at(code, rest, "text after the array's '}'");
    }
    std::vector<uint8_t> bytes;
    for (size_t i = code.find_first_not_of(kSpace, open + 1); i < close;
         i = code.find_first_not_of(kSpace, i)) {
        const size_t end = std::min(code.find_first_of(" \t\v\f\r\n,", i), close);
        const std::string_view token = std::string_view(code).substr(i, end - i);
        const std::optional<uint8_t> byte = c_byte(token);
        if (!byte) {
            fail_at(code, i,
                    token.empty() ? "an element with nothing in it"
                                  : quoted(token) + " is not a byte (a C integer from 0 to 255)");
        }
        bytes.push_back(*byte);
        i = code.find_first_not_of(kSpace, end);
        if (i < close && code[i] != ',') {
            fail_at(code, i, "',' or '}' expected after an element");
        }
        i += i < close ? 1 : 0;
    }
    if (bytes.empty()) {
        fail_at(code, open, "the array holds no bytes");
    }
    return bytes;
}

// The bytes of hex text in whichever form it is.
std::vector<uint8_t> spelled(std::string_view text, size_t max_bytes)
{
    const std::vector<Line> lines = split_lines(text);
    if (const std::optional<DumpForm> form = dump_form(lines)) {
        try {
            return parse_dump(*form, lines, 16, max_bytes);
        } catch (const Unreadable &in_hex) {
            if (!in_hex.misplaced || *form != DumpForm::columns) {
                throw;
            }
            // od counts in octal unless told otherwise, or in decimal with
            // -A d: offsets that do not count the bytes in hex may in one of
            // those. If neither does, the offsets are wrong as hex.
            for (const unsigned radix : {8u, 10u}) {
                try {
                    return parse_dump(*form, lines, radix, max_bytes);
                } catch (const Unreadable &) {
                    continue;
                }
            }
            throw;
        }
    }
    size_t open_comment = 0;
    const std::string code = without_comments(text, open_comment);
    const size_t open = c_array_open(code);
    if (open != std::string::npos && open_comment != std::string::npos) {
        fail_at(text, open_comment, "'/*' is never closed");
    }
    return open == std::string::npos ? parse_plain(lines) : parse_c_array(code, open);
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
    return std::all_of(input.begin(), input.end(), [](char c) {
        const auto byte = static_cast<unsigned char>(c);
        return (byte >= 0x20 && byte <= 0x7e) || kBlank.find(c) != std::string_view::npos ||
               c == '\n';
    });
}

Bytes parse_hex(std::string_view text, size_t max_bytes)
{
    try {
        std::vector<uint8_t> bytes = spelled(text, max_bytes);
        if (bytes.empty()) {
            return {{}, "no hex digits in the input", false};
        }
        return {std::move(bytes), {}, false};
    } catch (const Unreadable &why) {
        return {{}, why.text, why.maybe_raw};
    }
}

}  // namespace res_mgr::decode
