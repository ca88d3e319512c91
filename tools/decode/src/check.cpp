// What is wrong with a message and who refuses it. The verdict is the
// readers' own: each reader of the kind is called on the message. The
// explanation comes from the views the readers use (a Shortfall names the
// part that does not fit) and from the comparisons of the message check;
// notes say what differs from what the library's builders write.
#include <algorithm>
#include <array>
#include <cstdlib>

#include "decode.h"
#include "res_mgr_intf.h"
#include "res_mgr_platform.h"
#include "text.h"

namespace res_mgr::decode {

namespace {

using view::Part;

std::string bytes_text(uint64_t count)
{
    return num(count) + (count == 1 ? " byte" : " bytes");
}

Problem magic_problem(const char *check, uint32_t offset, const uint8_t *bytes)
{
    std::string text = std::string(check) + " at offset " + num(offset) + " is " +
                       hex_bytes(bytes, wire::kMagicSize) + ", expected " +
                       hex_bytes(wire::kMagicBytes.data(), wire::kMagicSize);
    if (reversed_magic_at(bytes)) {
        text +=
            "; these are its bytes reversed, as a message written in the other byte order "
            "carries them";
    }
    return {check, offset, std::move(text), std::nullopt};
}

Problem value_problem(const char *check, uint32_t offset, uint32_t value, const char *expected)
{
    return {check, offset,
            std::string(check) + " at offset " + num(offset) + " is " + num(value) + ", expected " +
                expected,
            std::nullopt};
}

// What each part's size is made of, in the order of view::Part: each '#'
// of `made_of` stands for the 32-bit field at the next offset of `at`,
// which lies within the message whenever the part does not fit.
struct PartSize {
    bool plural;  // "the keys need", "the head needs"
    const char *made_of;
    std::array<uint32_t, 2> at;
};

constexpr PartSize kPartSizes[] = {
    {false, "", {}},  // head
    {false, "", {}},  // request
    {true, " (num_res # × key_siz #)", {wire::head::kNumResAt, wire::head::kKeySizAt}},
    {false, " (magic, status and num_successful_res)", {}},
    {true, " (num_res # raised to a multiple of 8)", {wire::head::kNumResAt}},
    {true, " (num_res # × val_siz #)", {wire::head::kNumResAt, wire::head::kValSizAt}},
    {true, " (num_keys and num_nodes)", {}},
    {true,
     " (num_keys # × ((num_nodes # + 7) / 8))",
     {wire::node_bmp_reply::kNumKeysAt, wire::node_bmp_reply::kNumNodesAt}},
    {false, "", {}},  // status
    {false, "", {}},  // bit-set capacity
    {false, " ((capacity # + 7) / 8)", {wire::state_reply::kBitSetAt}},
    {false, "", {}},  // notification
};
static_assert(std::size(kPartSizes) == static_cast<size_t>(Part::notification) + 1);

Problem shortfall_problem(const view::Shortfall &why, const uint8_t *msg, uint32_t len)
{
    const PartSize &size = kPartSizes[static_cast<size_t>(why.part)];
    std::string text = std::string("the ") + view::name_of(why.part) + " at offset " +
                       num(why.offset) + (size.plural ? " need " : " needs ") +
                       bytes_text(why.needed);
    const uint32_t *field = size.at.data();
    for (const char *c = size.made_of; *c != '\0'; ++c) {
        text += *c == '#' ? num(wire::load_be32(msg + *field++)) : std::string(1, *c);
    }
    text += "; " + num(why.remaining) + (why.remaining == 1 ? " remains" : " remain") + " of the " +
            num(len) + " given";
    return {"length", why.offset, std::move(text), why};
}

// A head field whose value differs from what the kind's builders write.
struct BuilderField {
    Kind kind;
    const char *field;
    uint32_t (view::ListHead::*value)() const;
    uint32_t lowest;
    uint32_t highest;
    const char *writes;
};

constexpr BuilderField kBuilderFields[] = {
    {Kind::alloc_request, "val_siz", &view::ListHead::val_siz, 4, 4,
     "the alloc-with-value builder writes 4"},
    {Kind::alloc_request, "format", &view::ListHead::format, 0, 0,
     "the alloc-with-value builder writes 0"},
    {Kind::free_request, "val_siz", &view::ListHead::val_siz, 0, 0,
     "the free-with-value builders write 0"},
    {Kind::free_request, "format", &view::ListHead::format, 0, 1,
     "the free-with-value builders write 0 (built) or 1 (sent)"},
    {Kind::suggested_request, "format", &view::ListHead::format, 1, 1,
     "the suggested-value builder writes 1"},
    {Kind::contention_query, "format", &view::ListHead::format, 1, 1,
     "the contention query carries 1"},
};

void note_builder_fields(Kind kind, const view::ListHead &head, bool fits, Findings &findings)
{
    std::vector<std::string> &notes = findings.notes;
    if (kind == Kind::contention_query &&
        (head.num_res() != 0 || head.key_siz() != 0 || head.val_siz() != 0)) {
        notes.push_back("num_res, key_siz and val_siz are " + num(head.num_res()) + ", " +
                        num(head.key_siz()) + " and " + num(head.val_siz()) +
                        "; the contention query carries 0, 0 and 0");
    }
    for (const BuilderField &f : kBuilderFields) {
        const uint32_t value = (head.*f.value)();
        if (f.kind == kind && (value < f.lowest || value > f.highest)) {
            notes.push_back(std::string(f.field) + " is " + num(value) + "; " + f.writes);
        }
    }
    const auto status =
        fits ? view::StatusSections::of(head) : view::Checked<view::StatusSections>{};
    if (kind == Kind::suggested_request && head.num_res() > RES_MGR_MAX_SUGGESTED) {
        notes.push_back("num_res " + num(head.num_res()) +
                        " is more than the 8192 flags glue holds");
    }
    if (kind == Kind::suggested_request && status && !glue_difference(*status).empty()) {
        notes.push_back(
            "the status block is not the start of glue (magic, status 0, num_successful_res 0, "
            "every flag and pad byte 01): " +
            glue_difference(*status));
    }
    if ((kind == Kind::alloc_reply || kind == Kind::free_reply) && status &&
        status->status_magic() != wire::kMagic) {
        notes.push_back("the status block's magic at offset " +
                        num(status->status_block_extent().offset) + " is " +
                        hex_bytes(head.at(status->status_block_extent()), wire::kMagicSize) +
                        ", not " + hex_bytes(wire::kMagicBytes.data(), wire::kMagicSize) +
                        "; no reader checks it");
    }
}

// The checks of a request of fixed layout.
void check_fixed(Kind kind, const uint8_t *msg, uint32_t len, std::vector<Problem> &errors)
{
    const auto free_all = view::FreeAllRequest::within(msg, len);
    if (kind == Kind::free_all_request && free_all && !free_all->magic_ok()) {
        errors.push_back(magic_problem("magic", wire::hix_msg::kMagicAt, msg));
    }
    if (kind == Kind::free_all_request && free_all && free_all->type() != wire::kHixType) {
        errors.push_back(value_problem("type", wire::hix_msg::kTypeAt, free_all->type(), "0"));
    }
    const auto state = view::StateRequest::within(msg, len);
    const uint32_t query_type = state ? state->query_type() : 1;
    if (kind == Kind::state_request && query_type != 1 && query_type != 2) {
        Problem problem =
            value_problem("query_type", wire::state_request::kQueryTypeAt, query_type, "1 or 2");
        problem.text += " (its builder reports RES_MGR_ERR_BAD_ARGUMENT for it)";
        errors.push_back(std::move(problem));
    }
}

// ---- The readers' verdict ---------------------------------------------------

// A public reader, called on the message with the trace off; whether it
// accepts it. Where a reader passes on a status the message carries, that
// status may equal RES_MGR_ERR_MALFORMED: its out-arguments, or the status
// its own view reads, tell the two apart.
struct ReaderCall {
    const char *name;
    Kind kind;
    std::optional<Reader> dumps;  // what --reader picks it as, if it dumps the kind
    bool (*accepts)(const uint8_t *msg, uint32_t len);
};

bool not_malformed(quorin_t result)
{
    return result != RES_MGR_ERR_MALFORMED;
}

const ReaderCall kReaders[] = {
    {"res_mgr_alloc_resource_with_value_dissect_reply", Kind::alloc_reply, Reader::usual,
     [](const uint8_t *msg, uint32_t len) {
         uint32_t num_res = 0, key_siz = 0, val_siz = 0;
         const uint8_t *keys = nullptr, *flags = nullptr, *values = nullptr;
         static_cast<void>(res_mgr_alloc_resource_with_value_dissect_reply(
             msg, len, nullptr, nullptr, &num_res, &key_siz, &val_siz, &keys, &flags, &values));
         return keys != nullptr;
     }},
    {"res_mgr_alloc_resource_with_value_parse_reply", Kind::alloc_reply, std::nullopt,
     [](const uint8_t *msg, uint32_t len) {
         res_mgr_reply_summary_t *summary = nullptr;
         const quorin_t result = res_mgr_alloc_resource_with_value_parse_reply(msg, len, &summary);
         std::free(summary);
         return not_malformed(result);
     }},
    {"res_mgr_alloc_resource_with_value_parse_reply1", Kind::alloc_reply, Reader::parse_reply1,
     [](const uint8_t *msg, uint32_t len) {
         res_mgr_reply_summary_t *summary = nullptr;
         res_mgr_interleaved_reply_t *interleaved = nullptr;
         const quorin_t result =
             res_mgr_alloc_resource_with_value_parse_reply1(msg, len, &summary, &interleaved);
         std::free(summary);
         std::free(interleaved);
         return not_malformed(result);
     }},
    {"res_mgr_free_resource_with_value_dissect_reply", Kind::free_reply, Reader::usual,
     [](const uint8_t *msg, uint32_t len) {
         uint32_t num_res = 0, key_siz = 0;
         const uint8_t *keys = nullptr, *flags = nullptr;
         static_cast<void>(res_mgr_free_resource_with_value_dissect_reply(
             msg, len, nullptr, nullptr, &num_res, &key_siz, nullptr, &keys, &flags));
         return keys != nullptr;
     }},
    {"res_mgr_free_resource_with_value_parse_reply", Kind::free_reply, Reader::parse_reply,
     [](const uint8_t *msg, uint32_t len) {
         res_mgr_reply_summary_t *summary = nullptr;
         const quorin_t result = res_mgr_free_resource_with_value_parse_reply(msg, len, &summary);
         std::free(summary);
         return not_malformed(result);
     }},
    {"res_mgr_get_resource_contention_node_bmp_dissect_reply", Kind::node_bitmap_reply,
     Reader::usual,
     [](const uint8_t *msg, uint32_t len) {
         const uint8_t *bitmaps = nullptr;
         static_cast<void>(res_mgr_get_resource_contention_node_bmp_dissect_reply(
             msg, len, nullptr, nullptr, nullptr, nullptr, &bitmaps));
         return bitmaps != nullptr;
     }},
    {"res_mgr_easy_get_resv_key_bmp", Kind::node_bitmap_reply, std::nullopt,
     [](const uint8_t *msg, uint32_t len) {
         // Asked for no node: the reply is read, and no bit set is touched.
         return not_malformed(res_mgr_easy_get_resv_key_bmp(msg, len, 0, 0, nullptr));
     }},
    {"res_mgr_free_all_resources_parse_reply", Kind::free_all_reply, Reader::usual,
     [](const uint8_t *msg, uint32_t len) {
         const quorin_t result = res_mgr_free_all_resources_parse_reply(msg, len);
         const auto reply = view::FreeAllReply::within(msg, len);
         return not_malformed(result) || (reply && reply->status() == result);
     }},
    {"res_mgr_get_current_state_parse_reply", Kind::state_reply, Reader::usual,
     [](const uint8_t *msg, uint32_t len) {
         res_mgr_current_state_t *state = nullptr;
         const quorin_t result = res_mgr_get_current_state_parse_reply(msg, len, 0, &state);
         std::free(state);
         const auto reply = view::StateReply::within(msg, len);
         return not_malformed(result) || (reply && reply->status() == result);
     }},
    {"res_mgr_future_rsvd_change_notif_dissect_reply", Kind::notification, Reader::usual,
     [](const uint8_t *msg, uint32_t len) {
         uint8_t copy[RES_MGR_NOTIF_SIZE];
         return not_malformed(res_mgr_future_rsvd_change_notif_dissect_reply(msg, len, copy));
     }},
};

void judge(Kind kind, const uint8_t *msg, uint32_t len, Findings &findings)
{
    FILE *const stream = libres_mgr_dbg_log_file;
    libres_mgr_dbg_log_file = nullptr;
    for (const ReaderCall &reader : kReaders) {
        if (reader.kind == kind && !reader.accepts(msg, len)) {
            findings.refused_by.emplace_back(reader.name);
        }
    }
    libres_mgr_dbg_log_file = stream;
    const std::vector<std::string> &refused = findings.refused_by;
    if (kind == Kind::alloc_reply && !refused.empty() &&
        std::find(refused.begin(), refused.end(),
                  "res_mgr_alloc_resource_with_value_parse_reply") == refused.end()) {
        findings.notes.push_back(
            "res_mgr_alloc_resource_with_value_parse_reply reads the head alone and accepts it");
    }
    const auto bitmaps = kind == Kind::node_bitmap_reply && findings.errors.empty()
                             ? view::NodeBitmaps::of(*view::ListHead::within(msg, len))
                             : view::Checked<view::NodeBitmaps>{};
    if (bitmaps && bitmaps->num_keys() != 0 && bitmaps->num_nodes() > FLAG_TABLE_MAX_NODES) {
        findings.notes.push_back("num_nodes " + num(bitmaps->num_nodes()) + " is more than the " +
                                 num(FLAG_TABLE_MAX_NODES) +
                                 " nodes one flag value holds; the dissector accepts the reply");
    }
}

// The entry of the reader that --reader picks for a reply of the kind.
const ReaderCall *dumping(Kind kind, Reader reader)
{
    const auto *call =
        std::find_if(std::begin(kReaders), std::end(kReaders),
                     [&](const ReaderCall &r) { return r.kind == kind && r.dumps == reader; });
    return call == std::end(kReaders) ? nullptr : call;
}

}  // namespace

bool reads(Reader reader, Kind kind)
{
    return reader == Reader::usual || dumping(kind, reader) != nullptr;
}

bool call_reader(Kind kind, Reader reader, const uint8_t *msg, uint32_t len)
{
    return dumping(kind, reader)->accepts(msg, len);
}

const char *trace_name(Kind kind, std::span<const uint8_t> msg, Reader reader)
{
    if (!is_request(kind)) {
        return dumping(kind, reader)->name;
    }
    // The free-with-value sender builds with format 1, the heap builder with 0.
    const auto head = view::ListHead::within(msg.data(), static_cast<uint32_t>(msg.size()));
    if (kind == Kind::free_request && head && head->format() == 1) {
        return "res_mgr_free_resource_with_value_build_iovec";
    }
    return all_kinds()[static_cast<size_t>(kind)].builder;
}

Findings check_message(Kind kind, std::span<const uint8_t> bytes)
{
    Findings findings;
    std::vector<Problem> &errors = findings.errors;
    const uint8_t *msg = bytes.data();
    const auto len = static_cast<uint32_t>(bytes.size());
    view::Shortfall why{};
    const std::optional<uint32_t> end = parts_end(kind, msg, len, &why);
    const auto head =
        is_list_message(kind) ? view::ListHead::within(msg, len) : view::Checked<view::ListHead>{};
    // In the readers' order: header, the extent the counts give, list op.
    if (head && !wire::magic_at(msg + wire::head::kMagicAt)) {
        errors.push_back(magic_problem("header magic", wire::head::kMagicAt, msg));
    }
    if (head && head->version() != wire::kVersion) {
        errors.push_back({"version", wire::head::kVersionAt,
                          "byte 8 (version) is " + num(head->version()) + ", expected 1",
                          std::nullopt});
    }
    if (!end) {
        errors.push_back(shortfall_problem(why, msg, len));
    }
    check_fixed(kind, msg, len, errors);
    if (head && !wire::magic_at(msg + wire::head::kOpMagicAt)) {
        errors.push_back(
            magic_problem("list-op magic", wire::head::kOpMagicAt, msg + wire::head::kOpMagicAt));
    }
    if (head && head->type() != wire::kHixType) {
        errors.push_back(value_problem("type", wire::head::kTypeAt, head->type(), "0"));
    }
    // Read in the wrong byte order, every count is noise: no notes on them.
    if (!head || !reversed_magic_at(msg)) {
        if (end && *end < len) {
            findings.notes.push_back(bytes_text(len - *end) + " after offset " + num(*end) +
                                     " are not part of the " + std::string(title_of(kind)) +
                                     (is_request(kind) ? "; the library writes none"
                                                       : "; its readers do not look at them"));
        }
        if (head) {
            note_builder_fields(kind, *head, end.has_value(), findings);
        }
    }
    judge(kind, msg, len, findings);
    return findings;
}

}  // namespace res_mgr::decode
