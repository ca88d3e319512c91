// Fuzzes the decoder: an input is a capture as a user hands it over, hex
// text or raw bytes. Promises checked:
//   - read_all gives back exactly the bytes of the stream it reads;
//   - parse_hex reads nothing past the text (which lies in a heap block of
//     its exact size), gives bytes or an error and never both, no more
//     bytes than it is allowed, no more than half the text's length unless
//     a "*" line repeats some, and the same bytes for the same text;
//   - for the message the text spells, and for the input itself taken as a
//     message, under every kind and reader: nothing is read past the
//     message; every failed check lies within it, a part that does not fit
//     needs more than remains, and what remains reaches the message's end; a
//     guess whose length is exact finds no part short; the verdict (which
//     the readers give) and the explanation agree: a reply is refused
//     exactly when an error explains it, or a note where only the
//     reserved-key reader refuses a reply every check accepts, and no
//     request is refused; the dump is bounded by the message's size,
//     holds no entry or exit marker, loses every prefix with --no-prefix,
//     and with --offsets is the same for two copies of the message at
//     different addresses; the JSON report is well formed and lists the
//     errors and refusals the findings hold.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <nlohmann/json.hpp>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "decode.h"

namespace {

using namespace res_mgr::decode;

// Star lines may repeat bytes up to this many: enough to reach past every
// count check, few enough to keep each run short.
constexpr size_t kMaxParsed = size_t{64} << 10;

void require(bool promise)
{
    if (!promise) {
        std::abort();
    }
}

// A copy of `bytes` in a heap block of exactly their size, so that the
// address sanitizer reports any read past the end.
class Exact {
public:
    explicit Exact(std::span<const uint8_t> bytes)
        : data_(std::make_unique_for_overwrite<uint8_t[]>(bytes.size())), size_(bytes.size())
    {
        std::copy(bytes.begin(), bytes.end(), data_.get());
    }

    std::span<const uint8_t> bytes() const { return {data_.get(), size_}; }
    std::string_view text() const { return {reinterpret_cast<const char *>(data_.get()), size_}; }
    uint32_t len() const { return static_cast<uint32_t>(size_); }

private:
    std::unique_ptr<uint8_t[]> data_;
    size_t size_;
};

std::string dumped(Kind kind, const Exact &msg, const DumpStyle &style)
{
    char *buffer = nullptr;
    size_t size = 0;
    FILE *out = open_memstream(&buffer, &size);
    require(out != nullptr);
    require(write_dump(kind, msg.bytes(), style, out));
    require(std::fclose(out) == 0);
    std::string text(buffer, size);
    std::free(buffer);
    return text;
}

void check_findings(Kind kind, const Findings &findings, uint32_t len, bool exact_guess)
{
    for (const Problem &problem : findings.errors) {
        require(!problem.text.empty());
        if (problem.shortfall) {
            // A part may start past the end: the bit set after a short head.
            require(problem.shortfall->needed > problem.shortfall->remaining);
            require(problem.shortfall->remaining ==
                    (len > problem.offset ? len - problem.offset : 0));
            require(!exact_guess);
        } else {
            require(problem.offset < len);
        }
    }
    if (is_request(kind)) {
        require(findings.refused_by.empty());
    } else if (findings.errors.empty() && !findings.refused_by.empty()) {
        require(kind == Kind::node_bitmap_reply && findings.refused_by.size() == 1 &&
                findings.refused_by[0] == "res_mgr_easy_get_resv_key_bmp" &&
                !findings.notes.empty());
    } else {
        require(findings.errors.empty() == findings.refused_by.empty());
    }
}

void check_dumps(Kind kind, Reader reader, const Exact &msg)
{
    const std::string dump = dumped(kind, msg, {reader, false, false});
    require(dump.size() <= 20 * uint64_t{msg.len()} + (64 << 10));
    require(dump.empty() || dump.back() == '\n');
    require(dump.find(" enter\n") == std::string::npos &&
            dump.find(" leave\n") == std::string::npos);
    const std::string bare = dumped(kind, msg, {reader, true, false});
    require(bare.size() <= dump.size() && bare.find("\nL res_mgr_") == std::string::npos &&
            !bare.starts_with("L res_mgr_"));
    const Exact elsewhere(msg.bytes());
    require(dumped(kind, msg, {reader, false, true}) ==
            dumped(kind, elsewhere, {reader, false, true}));
}

void check_json(Kind kind, const Guess &guess, const Exact &msg, const Findings &findings)
{
    const std::string text = json_report(kind, &guess, msg.bytes(), findings);
    const nlohmann::json json = nlohmann::json::parse(text, nullptr, false);
    require(!json.is_discarded());
    require(json["errors"].size() == findings.errors.size());
    require(json["refused_by"].get<std::vector<std::string>>() == findings.refused_by);
    require(json["length"].get<uint64_t>() == msg.len());
}

void decode_message(std::span<const uint8_t> bytes)
{
    const Exact msg(bytes);
    const Guess guess = guess_kind(msg.bytes());
    require(!guess.reason.empty());
    for (const KindName &name : all_kinds()) {
        const Kind kind = name.kind;
        const Findings findings = check_message(kind, msg.bytes());
        check_findings(kind, findings, msg.len(), guess.kind == kind && guess.exact);
        for (const Reader reader : {Reader::usual, Reader::parse_reply, Reader::parse_reply1}) {
            if (reads(reader, kind)) {
                check_dumps(kind, reader, msg);
            }
        }
        check_json(kind, guess, msg, findings);
    }
}

void check_read_all(const Exact &input)
{
    FILE *stream = fmemopen(const_cast<uint8_t *>(input.bytes().data()), input.len(), "rb");
    if (stream == nullptr) {
        return;  // fmemopen takes no empty buffer on some C libraries
    }
    const Bytes read = read_all(stream);
    static_cast<void>(std::fclose(stream));
    require(read.ok());
    require(read.bytes.size() == input.len() &&
            std::equal(read.bytes.begin(), read.bytes.end(), input.bytes().begin()));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const Exact input({data, size});
    if (size != 0) {
        check_read_all(input);
    }

    const Bytes parsed = parse_hex(input.text(), kMaxParsed);
    require(parsed.ok() != parsed.bytes.empty());
    if (parsed.ok()) {
        require(parsed.bytes.size() <= kMaxParsed);
        const bool repeats = input.text().find('*') != std::string_view::npos;
        require(repeats || parsed.bytes.size() <= size / 2);
    }
    const Bytes again = parse_hex(input.text(), kMaxParsed);
    require(again.bytes == parsed.bytes && again.error == parsed.error);
    // The decoder takes no empty message: its input step refuses one.
    if (parsed.ok()) {
        decode_message(parsed.bytes);
    }
    if (size != 0) {
        decode_message({data, size});
    }
    return 0;
}
