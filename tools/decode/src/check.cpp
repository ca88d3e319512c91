// What is wrong with a message and who refuses it. The verdict is the
// readers' own: each reader of the kind is called on the message. The
// explanation comes from the views the readers use (a Shortfall names the
// part that does not fit) and from the comparisons of the message check;
// notes say what differs from what the library's builders write.
#include <algorithm>
#include <cstdlib>

#include "decode.h"
#include "res_mgr_intf.h"
#include "res_mgr_platform.h"
#include "text.h"

namespace res_mgr::decode {

namespace {

using view::Part;

Problem failed(std::string check, uint32_t offset, std::string text)
{
    return {std::move(check), offset, std::move(text), std::nullopt};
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
    return failed(check, offset, std::move(text));
}

Problem value_problem(const char *check, uint32_t offset, uint32_t value, const char *expected)
{
    return failed(check, offset,
                  std::string(check) + " at offset " + num(offset) + " is " + num(value) +
                      ", expected " + expected);
}

std::string bytes_text(uint64_t count)
{
    return num(count) + (count == 1 ? " byte" : " bytes");
}

// What the counts say a part needs, for the parts whose size they give.
std::string needed_because(Part part, const uint8_t *msg, uint32_t len)
{
    const auto head = view::ListHead::within(msg, len);
    switch (part) {
        case Part::status_block:
            return " (magic, status and num_successful_res)";
        case Part::node_counts:
            return " (num_keys and num_nodes)";
        case Part::bit_set:  // its capacity lies within the message
            return " ((capacity " + num(wire::load_be32(msg + wire::state_reply::kBitSetAt)) +
                   " + 7) / 8)";
        case Part::keys:
            return " (num_res " + num(head->num_res()) + " × key_siz " + num(head->key_siz()) + ")";
        case Part::flags:
            return " (num_res " + num(head->num_res()) + " raised to a multiple of 8)";
        case Part::values:
            return " (num_res " + num(head->num_res()) + " × val_siz " + num(head->val_siz()) + ")";
        case Part::bitmaps:
            return " (num_keys " + num(wire::load_be32(msg + wire::node_bmp_reply::kNumKeysAt)) +
                   " × ((num_nodes " +
                   num(wire::load_be32(msg + wire::node_bmp_reply::kNumNodesAt)) + " + 7) / 8))";
        default:
            return {};
    }
}

bool plural(Part part)
{
    return part == Part::keys || part == Part::flags || part == Part::values ||
           part == Part::node_counts || part == Part::bitmaps;
}

Problem shortfall_problem(const view::Shortfall &why, const uint8_t *msg, uint32_t len)
{
    std::string text = std::string("the ") + view::name_of(why.part) + " at offset " +
                       num(why.offset) + (plural(why.part) ? " need " : " needs ") +
                       bytes_text(why.needed) + needed_because(why.part, msg, len) + "; " +
                       num(why.remaining) + (why.remaining == 1 ? " remains" : " remain") +
                       " of the " + num(len) + " given";
    return {"length", why.offset, std::move(text), why};
}

void note_trailing(Kind kind, uint32_t end, uint32_t len, Findings &findings)
{
    if (end < len) {
        findings.notes.push_back(
            bytes_text(len - end) + " after offset " + num(end) + " are not part of the " +
            std::string(title_of(kind)) +
            (is_request(kind) ? "; the library writes none" : "; its readers do not look at them"));
    }
}

// ---- List-operation messages ----------------------------------------------

// Where the sections the kind carries end, if they lie within the message.
std::optional<uint32_t> sections_end(Kind kind, const view::ListHead &head, view::Shortfall *why)
{
    switch (kind) {
        case Kind::alloc_request:
        case Kind::free_request:
            return end_of(view::KeySection::of(head, why));
        case Kind::suggested_request:
        case Kind::alloc_reply:
            return end_of(view::ValueSections::of(head, why));
        case Kind::free_reply:
            return end_of(view::StatusSections::of(head, why));
        case Kind::node_bitmap_reply:
            return end_of(view::NodeBitmaps::of(head, why));
        default:  // the contention query: the head alone
            return view::ListHead::extent().end();
    }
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

void check_list(Kind kind, const uint8_t *msg, uint32_t len, Findings &findings)
{
    view::Shortfall why{};
    const auto head = view::ListHead::within(msg, len, &why);
    if (!head) {
        findings.errors.push_back(shortfall_problem(why, msg, len));
        return;
    }
    // In the readers' order: header, the extent the counts give, list op.
    if (!wire::magic_at(msg + wire::head::kMagicAt)) {
        findings.errors.push_back(magic_problem("header magic", wire::head::kMagicAt, msg));
    }
    if (head->version() != wire::kVersion) {
        findings.errors.push_back(
            failed("version", wire::head::kVersionAt,
                   "byte 8 (version) is " + num(head->version()) + ", expected 1"));
    }
    const std::optional<uint32_t> end = sections_end(kind, *head, &why);
    if (!end) {
        findings.errors.push_back(shortfall_problem(why, msg, len));
    }
    if (!wire::magic_at(msg + wire::head::kOpMagicAt)) {
        findings.errors.push_back(
            magic_problem("list-op magic", wire::head::kOpMagicAt, msg + wire::head::kOpMagicAt));
    }
    if (head->type() != wire::kHixType) {
        findings.errors.push_back(value_problem("type", wire::head::kTypeAt, head->type(), "0"));
    }
    // Read in the wrong byte order, every count is noise: no notes on them.
    if (reversed_magic_at(msg)) {
        return;
    }
    if (end) {
        note_trailing(kind, *end, len, findings);
    }
    note_builder_fields(kind, *head, end.has_value(), findings);
}

// ---- Messages of fixed layout ---------------------------------------------

// Where the message's parts end, or nothing when one does not fit (the
// shortfall is then an error).
std::optional<uint32_t> fixed_end(Kind kind, const uint8_t *msg, uint32_t len, Findings &findings)
{
    view::Shortfall why{};
    switch (kind) {
        case Kind::free_all_request:
            if (const auto request = view::FreeAllRequest::within(msg, len, &why)) {
                if (!request->magic_ok()) {
                    findings.errors.push_back(magic_problem("magic", wire::hix_msg::kMagicAt, msg));
                }
                if (request->type() != wire::kHixType) {
                    findings.errors.push_back(
                        value_problem("type", wire::hix_msg::kTypeAt, request->type(), "0"));
                }
                return request->extent().end();
            }
            break;
        case Kind::state_request:
            if (const auto request = view::StateRequest::within(msg, len, &why)) {
                if (request->query_type() != 1 && request->query_type() != 2) {
                    Problem problem = value_problem("query_type", wire::state_request::kQueryTypeAt,
                                                    request->query_type(), "1 or 2");
                    problem.text += " (its builder reports RES_MGR_ERR_BAD_ARGUMENT for it)";
                    findings.errors.push_back(std::move(problem));
                }
                return request->extent().end();
            }
            break;
        case Kind::free_all_reply:
            if (const auto reply = view::FreeAllReply::within(msg, len, &why)) {
                return reply->status_extent().end();
            }
            break;
        case Kind::state_reply:
            if (const auto reply = view::StateReply::within(msg, len, &why)) {
                // Only a reply with status 0 carries a bit set.
                if (reply->status() != 0) {
                    return reply->head_extent().end();
                }
                if (const auto bit_set = reply->bit_set(&why)) {
                    return bit_set->end();
                }
            }
            break;
        default:  // the notification
            if (const auto notification = view::Notification::within(msg, len, &why)) {
                return notification->extent().end();
            }
            break;
    }
    findings.errors.push_back(shortfall_problem(why, msg, len));
    return std::nullopt;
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
    switch (kind) {
        case Kind::alloc_request:
            return "res_mgr_alloc_resource_with_value_build_qob";
        case Kind::free_request:
            // The sender builds with format 1, the heap builder with 0.
            if (const auto head =
                    view::ListHead::within(msg.data(), static_cast<uint32_t>(msg.size()));
                head && head->format() == 1) {
                return "res_mgr_free_resource_with_value_build_iovec";
            }
            return "res_mgr_free_resource_with_value_build_qob";
        case Kind::suggested_request:
            return "res_mgr_alloc_resource_with_suggested_value_build_iovec";
        case Kind::free_all_request:
            return "res_mgr_free_all_resources_build_qob";
        case Kind::state_request:
            return "res_mgr_get_current_state_build_qob";
        case Kind::contention_query:
            return "res_mgr_get_resource_contention";
        default:
            return dumping(kind, reader)->name;
    }
}

Findings check_message(Kind kind, std::span<const uint8_t> msg)
{
    Findings findings;
    const auto len = static_cast<uint32_t>(msg.size());
    if (is_list_message(kind)) {
        check_list(kind, msg.data(), len, findings);
    } else if (const std::optional<uint32_t> end = fixed_end(kind, msg.data(), len, findings)) {
        note_trailing(kind, *end, len, findings);
    }
    judge(kind, msg.data(), len, findings);
    return findings;
}

}  // namespace res_mgr::decode
