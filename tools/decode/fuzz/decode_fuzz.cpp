// Fuzzes the decoder: an input is a capture as a user hands it over, hex
// text or raw bytes. Promises checked:
//   - read_all gives back exactly the bytes of the stream it reads;
//   - parse_hex reads nothing past the text (which lies in a heap block of
//     its exact size), gives bytes or an error and never both, no more
//     bytes than it is allowed, no more than half the text's length unless
//     a "*" line repeats some, and the same bytes for the same text;
//   - the prefix filter gives the same text fed whole or in two pieces,
//     and never more than it was fed;
//   - for the message the text spells, and for the input itself taken as
//     a message, under every kind: nothing is read past the message; the
//     dump and the JSON come out the same twice, and the JSON is well
//     formed; every error lies within the message, a part that does not
//     fit needs more than remains, and what remains reaches the message's
//     end; a guess whose length is exact finds no part short; the readers
//     named as refusing the message are exactly those of the library that
//     return RES_MGR_ERR_MALFORMED for it, and what an accepting reader
//     returns is the status the message carries; a dissector's trace is
//     what the decoder dumps for the same bytes.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "decode.h"
#include "input.h"
#include "kind.h"
#include "prefix_filter.h"
#include "res_mgr_intf.h"
#include "res_mgr_platform.h"
#include "wire.h"

namespace {

using namespace res_mgr::decode;
namespace wire = res_mgr::wire;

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
        : size_(bytes.size()), data_(static_cast<uint8_t *>(std::malloc(size_ == 0 ? 1 : size_)))
    {
        require(data_ != nullptr);
        if (size_ != 0) {
            std::memcpy(data_, bytes.data(), size_);
        }
    }
    ~Exact() { std::free(data_); }
    Exact(const Exact &) = delete;
    Exact &operator=(const Exact &) = delete;

    std::span<const uint8_t> bytes() const { return {data_, size_}; }
    std::string_view text() const { return {reinterpret_cast<const char *>(data_), size_}; }
    const uint8_t *data() const { return data_; }
    uint32_t len() const { return static_cast<uint32_t>(size_); }

private:
    size_t size_;
    uint8_t *data_;
};

// What the library's trace stream receives while `write` runs.
std::string captured(const std::function<void()> &write)
{
    char *buffer = nullptr;
    size_t size = 0;
    FILE *stream = open_memstream(&buffer, &size);
    require(stream != nullptr);
    libres_mgr_dbg_log_file = stream;
    write();
    libres_mgr_dbg_log_file = nullptr;
    require(std::fclose(stream) == 0);
    std::string text(buffer, size);
    std::free(buffer);
    return text;
}

// The trace without its entry and exit markers, which the decoder does
// not write.
std::string without_markers(const std::string &trace)
{
    std::string kept;
    size_t start = 0;
    while (start < trace.size()) {
        size_t end = trace.find('\n', start);
        end = end == std::string::npos ? trace.size() : end + 1;
        const std::string_view line(trace.data() + start, end - start);
        if (!line.ends_with(" enter\n") && !line.ends_with(" leave\n")) {
            kept += line;
        }
        start = end;
    }
    return kept;
}

// ---- A JSON checker: value, then nothing but white space ----------------

class JsonCheck {
public:
    explicit JsonCheck(std::string_view text) : text_(text) {}

    bool whole() { return value(0) && (blank(), at_ == text_.size()); }

private:
    void blank()
    {
        while (at_ < text_.size() && (text_[at_] == ' ' || text_[at_] == '\n')) {
            ++at_;
        }
    }
    bool eat(char c)
    {
        blank();
        if (at_ < text_.size() && text_[at_] == c) {
            ++at_;
            return true;
        }
        return false;
    }
    bool string()
    {
        if (!eat('"')) {
            return false;
        }
        while (at_ < text_.size()) {
            const auto c = static_cast<unsigned char>(text_[at_++]);
            if (c == '"') {
                return true;
            }
            if (c < 0x20) {
                return false;
            }
            if (c == '\\') {
                if (at_ >= text_.size()) {
                    return false;
                }
                const char escaped = text_[at_++];
                if (escaped == 'u') {
                    if (at_ + 4 > text_.size()) {
                        return false;
                    }
                    at_ += 4;
                } else if (std::strchr("\"\\/bfnrt", escaped) == nullptr) {
                    return false;
                }
            }
        }
        return false;
    }
    bool number()
    {
        const size_t start = at_;
        while (at_ < text_.size() && text_[at_] >= '0' && text_[at_] <= '9') {
            ++at_;
        }
        // No leading zero but for 0 itself.
        return at_ > start && (at_ - start == 1 || text_[start] != '0');
    }
    bool value(int depth)
    {
        if (depth > 64) {
            return false;
        }
        blank();
        if (at_ >= text_.size()) {
            return false;
        }
        const char c = text_[at_];
        if (c == '"') {
            return string();
        }
        if (c == '{' || c == '[') {
            const char close = c == '{' ? '}' : ']';
            ++at_;
            if (eat(close)) {
                return true;
            }
            do {
                if (c == '{' && (!string() || !eat(':'))) {
                    return false;
                }
                if (!value(depth + 1)) {
                    return false;
                }
            } while (eat(','));
            return eat(close);
        }
        return number();
    }

    std::string_view text_;
    size_t at_ = 0;
};

// ---- The readers, each with the status it returns ----------------------

struct LibraryReader {
    const char *name;
    Kind kind;
    quorin_t (*read)(const uint8_t *msg, uint32_t len);
    // What the reader returns for a message it accepts.
    quorin_t (*accepted)(const uint8_t *msg);
};

quorin_t zero(const uint8_t * /*msg*/)
{
    return 0;
}

quorin_t list_status(const uint8_t *msg)
{
    const uint64_t keys = uint64_t{wire::load_be32(msg + wire::head::kNumResAt)} *
                          wire::load_be32(msg + wire::head::kKeySizAt);
    return wire::load_be32(msg + wire::head::kSize + keys + wire::status_block::kStatusAt);
}

quorin_t first_word(const uint8_t *msg)
{
    return wire::load_be32(msg);
}

quorin_t state_status(const uint8_t *msg)
{
    return wire::load_be32(msg + wire::state_reply::kStatusAt);
}

quorin_t alloc_dissect(const uint8_t *msg, uint32_t len)
{
    zel_id_t zel_id = 0;
    resource_id_t res_id = 0;
    uint32_t num_res = 0;
    uint32_t key_siz = 0;
    uint32_t val_siz = 0;
    const uint8_t *keys = nullptr;
    const uint8_t *flags = nullptr;
    const uint8_t *values = nullptr;
    return res_mgr_alloc_resource_with_value_dissect_reply(
        msg, len, &zel_id, &res_id, &num_res, &key_siz, &val_siz, &keys, &flags, &values);
}

quorin_t alloc_parse(const uint8_t *msg, uint32_t len)
{
    res_mgr_reply_summary_t *summary = nullptr;
    const quorin_t status = res_mgr_alloc_resource_with_value_parse_reply(msg, len, &summary);
    std::free(summary);
    return status;
}

quorin_t alloc_parse1(const uint8_t *msg, uint32_t len)
{
    res_mgr_reply_summary_t *summary = nullptr;
    res_mgr_interleaved_reply_t *interleaved = nullptr;
    const quorin_t status =
        res_mgr_alloc_resource_with_value_parse_reply1(msg, len, &summary, &interleaved);
    std::free(summary);
    std::free(interleaved);
    return status;
}

quorin_t free_dissect(const uint8_t *msg, uint32_t len)
{
    uint32_t num_res = 0;
    uint32_t key_siz = 0;
    const uint8_t *keys = nullptr;
    const uint8_t *flags = nullptr;
    return res_mgr_free_resource_with_value_dissect_reply(msg, len, nullptr, nullptr, &num_res,
                                                          &key_siz, nullptr, &keys, &flags);
}

quorin_t free_parse(const uint8_t *msg, uint32_t len)
{
    res_mgr_reply_summary_t *summary = nullptr;
    const quorin_t status = res_mgr_free_resource_with_value_parse_reply(msg, len, &summary);
    std::free(summary);
    return status;
}

quorin_t node_bitmap_dissect(const uint8_t *msg, uint32_t len)
{
    const uint8_t *bitmaps = nullptr;
    return res_mgr_get_resource_contention_node_bmp_dissect_reply(msg, len, nullptr, nullptr,
                                                                  nullptr, nullptr, &bitmaps);
}

quorin_t resv_key_bmp(const uint8_t *msg, uint32_t len)
{
    // No request: the reply is checked, and no bit set is touched.
    return res_mgr_easy_get_resv_key_bmp(msg, len, 0, 0, nullptr);
}

quorin_t free_all(const uint8_t *msg, uint32_t len)
{
    return res_mgr_free_all_resources_parse_reply(msg, len);
}

quorin_t state(const uint8_t *msg, uint32_t len)
{
    res_mgr_current_state_t *record = nullptr;
    const quorin_t status = res_mgr_get_current_state_parse_reply(msg, len, 0, &record);
    std::free(record);
    return status;
}

quorin_t notification(const uint8_t *msg, uint32_t len)
{
    static uint8_t copy[RES_MGR_NOTIF_SIZE];
    return res_mgr_future_rsvd_change_notif_dissect_reply(msg, len, copy);
}

const LibraryReader kReaders[] = {
    {"res_mgr_alloc_resource_with_value_dissect_reply", Kind::alloc_reply, alloc_dissect,
     list_status},
    {"res_mgr_alloc_resource_with_value_parse_reply", Kind::alloc_reply, alloc_parse, zero},
    {"res_mgr_alloc_resource_with_value_parse_reply1", Kind::alloc_reply, alloc_parse1, zero},
    {"res_mgr_free_resource_with_value_dissect_reply", Kind::free_reply, free_dissect, list_status},
    {"res_mgr_free_resource_with_value_parse_reply", Kind::free_reply, free_parse, zero},
    {"res_mgr_get_resource_contention_node_bmp_dissect_reply", Kind::node_bitmap_reply,
     node_bitmap_dissect, zero},
    {"res_mgr_easy_get_resv_key_bmp", Kind::node_bitmap_reply, resv_key_bmp, zero},
    {"res_mgr_free_all_resources_parse_reply", Kind::free_all_reply, free_all, first_word},
    {"res_mgr_get_current_state_parse_reply", Kind::state_reply, state, state_status},
    {"res_mgr_future_rsvd_change_notif_dissect_reply", Kind::notification, notification, zero},
};

bool named(const Findings &findings, const char *reader)
{
    for (const std::string &name : findings.refused_by) {
        if (name == reader) {
            return true;
        }
    }
    return false;
}

void check_findings(const Findings &findings, uint32_t len)
{
    for (const Problem &problem : findings.errors) {
        require(!problem.text.empty());
        require(problem.offset <= len);
        if (!problem.part.empty()) {
            require(problem.needed > problem.remaining);
            require(uint64_t{problem.offset} + problem.remaining == len);
        }
    }
}

// Every reader of the kind refuses the message exactly when the decoder
// says so, and otherwise returns what the message carries.
void check_readers(Kind kind, const Exact &msg, const Findings &findings)
{
    for (const LibraryReader &reader : kReaders) {
        if (reader.kind != kind) {
            continue;
        }
        const quorin_t status = reader.read(msg.data(), msg.len());
        if (named(findings, reader.name)) {
            require(status == RES_MGR_ERR_MALFORMED);
        } else {
            require(status == reader.accepted(msg.data()));
        }
    }
}

// A dissector's trace, markers aside, and what the decoder dumps.
void check_dump_parity(Kind kind, const Exact &msg, const std::string &dump)
{
    quorin_t (*traced)(const uint8_t *, uint32_t) = nullptr;
    if (kind == Kind::alloc_reply) {
        traced = alloc_dissect;
    } else if (kind == Kind::free_reply) {
        traced = free_dissect;
    } else if (kind == Kind::node_bitmap_reply) {
        traced = node_bitmap_dissect;
    } else {
        return;
    }
    const std::string trace = without_markers(captured([&] { traced(msg.data(), msg.len()); }));
    if (kind == Kind::node_bitmap_reply) {
        // The decoder goes on with the counts and bitmaps, which the
        // dissector does not dump.
        require(dump.compare(0, trace.size(), trace) == 0);
    } else {
        require(dump == trace);
    }
}

void decode_message(std::span<const uint8_t> bytes)
{
    const Exact msg(bytes);
    const Guess guess = guess_kind(msg.bytes());
    require(!guess.reason.empty());
    for (const KindName &name : all_kinds()) {
        const Kind kind = name.kind;
        const Findings findings = check_message(kind, msg.bytes());
        check_findings(findings, msg.len());
        if (guess.kind == kind && guess.exact) {
            for (const Problem &problem : findings.errors) {
                require(problem.part.empty());
            }
        }
        if (msg.len() != 0) {
            libres_mgr_dbg_log_file = nullptr;
            check_readers(kind, msg, findings);
        }
        const std::string dump = captured([&] { write_dump(kind, msg.bytes(), Reader::usual); });
        require(dump == captured([&] { write_dump(kind, msg.bytes(), Reader::usual); }));
        if (msg.len() != 0) {
            check_dump_parity(kind, msg, dump);
        }
        const std::string json = fields_json(kind, msg.bytes()).dump();
        require(json == fields_json(kind, msg.bytes()).dump());
        require(JsonCheck(json).whole());
    }
}

void check_prefix_filter(std::string_view text, size_t split)
{
    std::string whole;
    PrefixFilter one;
    one.feed(text, whole);
    one.finish(whole);
    std::string pieces;
    PrefixFilter two;
    two.feed(text.substr(0, split), pieces);
    two.feed(text.substr(split), pieces);
    two.finish(pieces);
    require(whole == pieces);
    require(whole.size() <= text.size());
}

void check_read_all(const Exact &input)
{
    FILE *stream = fmemopen(const_cast<uint8_t *>(input.data()), input.len(), "rb");
    if (stream == nullptr) {
        return;  // fmemopen takes no empty buffer on some C libraries
    }
    const Bytes read = read_all(stream);
    static_cast<void>(std::fclose(stream));
    require(read.ok());
    require(read.bytes.size() == input.len() &&
            std::equal(read.bytes.begin(), read.bytes.end(), input.data()));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const Exact input({data, size});
    if (size != 0) {
        check_read_all(input);
        check_prefix_filter(input.text(), data[0] % size);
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
    if (parsed.ok()) {
        decode_message(parsed.bytes);
    }
    decode_message({data, size});
    return 0;
}
