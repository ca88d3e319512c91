// What is wrong with a message: the checks its readers apply, in their
// order, and the length its counts need; and, as notes, what differs from
// what the library's builders write without any reader refusing it.
#include <algorithm>

#include "decode.h"
#include "res_mgr_intf.h"
#include "res_mgr_platform.h"
#include "text.h"
#include "view.h"
#include "wire.h"

namespace res_mgr::decode {

namespace {

constexpr uint8_t kReversedMagic[8] = {0x5f, 0x4e, 0x0d, 0x03, 0x0b, 0x02, 0x0a, 0x01};
const std::string kMagicText = "01 0a 02 0b 03 0d 4e 5f";

bool is_request(Kind kind)
{
    switch (kind) {
        case Kind::alloc_request:
        case Kind::free_request:
        case Kind::suggested_request:
        case Kind::free_all_request:
        case Kind::state_request:
        case Kind::contention_query:
            return true;
        default:
            return false;
    }
}

Problem failed(std::string check, uint32_t offset, std::string text)
{
    Problem problem;
    problem.check = std::move(check);
    problem.offset = offset;
    problem.text = std::move(text);
    return problem;
}

Problem magic_problem(const char *check, uint32_t offset, const uint8_t *bytes)
{
    std::string text = std::string(check) + " at offset " + num(offset) + " is " +
                       spaced_hex(bytes, wire::kMagicSize) + ", expected " + kMagicText;
    if (std::equal(bytes, bytes + wire::kMagicSize, kReversedMagic)) {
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

bool plural(std::string_view part)
{
    return part == "keys" || part == "flags" || part == "values" || part == "node counts" ||
           part == "bitmaps";
}

std::string bytes_text(uint64_t count)
{
    return num(count) + (count == 1 ? " byte" : " bytes");
}

// What the counts say a part needs, for the parts whose size they give.
std::string needed_because(std::string_view part, const uint8_t *msg, uint32_t len)
{
    if (part == "status block") {
        return " (magic, status and num_successful_res)";
    }
    if (part == "node counts") {
        return " (num_keys and num_nodes)";
    }
    if (part == "bit set" && len >= wire::state_reply::kBitSetAt + 4) {
        return " ((capacity " + num(wire::load_be32(msg + wire::state_reply::kBitSetAt)) +
               " + 7) / 8)";
    }
    if (len < wire::head::kSize) {
        return {};
    }
    const uint32_t num_res = wire::load_be32(msg + wire::head::kNumResAt);
    if (part == "keys") {
        return " (num_res " + num(num_res) + " × key_siz " +
               num(wire::load_be32(msg + wire::head::kKeySizAt)) + ")";
    }
    if (part == "flags") {
        return " (num_res " + num(num_res) + " raised to a multiple of 8)";
    }
    if (part == "values") {
        return " (num_res " + num(num_res) + " × val_siz " +
               num(wire::load_be32(msg + wire::head::kValSizAt)) + ")";
    }
    if (part == "bitmaps" && len >= wire::node_bmp_reply::kBitmapsAt) {
        return " (num_keys " + num(wire::load_be32(msg + wire::node_bmp_reply::kNumKeysAt)) +
               " × ((num_nodes " + num(wire::load_be32(msg + wire::node_bmp_reply::kNumNodesAt)) +
               " + 7) / 8))";
    }
    return {};
}

Problem shortfall_problem(const view::Shortfall &why, const uint8_t *msg, uint32_t len)
{
    const std::string_view part = view::name_of(why.part);
    std::string text = "the " + std::string(part) + " at offset " + num(why.offset) +
                       (plural(part) ? " need " : " needs ") + bytes_text(why.needed) +
                       needed_because(part, msg, len) + "; " + num(why.remaining) +
                       (why.remaining == 1 ? " remains" : " remain") + " of the " + num(len) +
                       " given";
    Problem problem = failed("length", why.offset, std::move(text));
    problem.past_head = part != "head";
    problem.part = part;
    problem.needed = why.needed;
    problem.remaining = why.remaining;
    return problem;
}

void note_trailing(Kind kind, uint64_t end, uint32_t len, Findings &findings)
{
    if (end >= len) {
        return;
    }
    findings.notes.push_back(
        bytes_text(len - end) + " after offset " + num(end) + " are not part of the " +
        std::string(title_of(kind)) +
        (is_request(kind) ? "; the library writes none" : "; its readers do not look at them"));
}

// ---- List-operation messages ----------------------------------------------

// Whether the sections the kind carries lie within the message, and where
// they end.
bool sections_fit(Kind kind, const view::ListHead &head, view::Shortfall *why, uint64_t &end)
{
    const ListExtents extents(head.num_res(), head.key_siz(), head.val_siz());
    switch (kind) {
        case Kind::alloc_request:
        case Kind::free_request:
            end = extents.request_end;
            return view::KeySection::of(head, why).has_value();
        case Kind::suggested_request:
        case Kind::alloc_reply:
            end = extents.full_end;
            return view::ValueSections::of(head, why).has_value();
        case Kind::free_reply:
            end = extents.status_end;
            return view::StatusSections::of(head, why).has_value();
        case Kind::node_bitmap_reply:
            if (const auto bitmaps = view::NodeBitmaps::of(head, why)) {
                end = wire::node_bmp_reply::kBitmapsAt +
                      (uint64_t{bitmaps->num_nodes()} + 7) / 8 * bitmaps->num_keys();
                return true;
            }
            return false;
        default:  // the contention query: the head alone
            end = wire::head::kSize;
            return true;
    }
}

// How a suggested-value request's status block differs from glue's start.
std::string glue_difference(const view::StatusSections &s)
{
    using namespace wire::status_block;
    const uint32_t block = wire::head::kSize + s.key_bytes();
    if (!wire::magic_at(s.flags() - kFlagsAt)) {
        return "its magic at offset " + num(block) + " is " +
               spaced_hex(s.flags() - kFlagsAt, wire::kMagicSize);
    }
    if (s.status() != 0) {
        return "its status at offset " + num(block + kStatusAt) + " is " + hex32(s.status());
    }
    if (s.num_successful() != 0) {
        return "its num_successful_res at offset " + num(block + kNumSuccessfulAt) + " is " +
               num(s.num_successful());
    }
    for (uint32_t i = 0; i < s.flag_bytes(); ++i) {
        if (s.flag(i) != 1) {
            return std::string(i < s.num_res() ? "flag " : "pad byte ") + num(i) + " at offset " +
                   num(block + kFlagsAt + i) + " is " + spaced_hex(s.flags() + i, 1);
        }
    }
    return {};
}

void note_builder_fields(Kind kind, const view::ListHead &head, bool fits, Findings &findings)
{
    const auto note = [&findings](std::string text) { findings.notes.push_back(std::move(text)); };
    const uint32_t format = head.format();
    switch (kind) {
        case Kind::alloc_request:
            if (head.val_siz() != 4) {
                note("val_siz is " + num(head.val_siz()) +
                     "; the alloc-with-value builder writes 4");
            }
            if (format != 0) {
                note("format is " + num(format) + "; the alloc-with-value builder writes 0");
            }
            break;
        case Kind::free_request:
            if (head.val_siz() != 0) {
                note("val_siz is " + num(head.val_siz()) +
                     "; the free-with-value builders write 0");
            }
            if (format > 1) {
                note("format is " + num(format) +
                     "; the free-with-value builders write 0 (built) or 1 (sent)");
            }
            break;
        case Kind::suggested_request:
            if (format != 1) {
                note("format is " + num(format) + "; the suggested-value builder writes 1");
            }
            if (head.num_res() > RES_MGR_MAX_SUGGESTED) {
                note("num_res " + num(head.num_res()) + " is more than the 8192 flags glue holds");
            }
            if (const auto s =
                    fits ? view::StatusSections::of(head) : view::Checked<view::StatusSections>{}) {
                const std::string difference = glue_difference(*s);
                if (!difference.empty()) {
                    note(
                        "the status block is not the start of glue (magic, status 0, "
                        "num_successful_res 0, every flag and pad byte 01): " +
                        difference);
                }
            }
            break;
        case Kind::contention_query:
            if (head.num_res() != 0 || head.key_siz() != 0 || head.val_siz() != 0) {
                note("num_res, key_siz and val_siz are " + num(head.num_res()) + ", " +
                     num(head.key_siz()) + " and " + num(head.val_siz()) +
                     "; the contention query carries 0, 0 and 0");
            }
            if (format != 1) {
                note("format is " + num(format) + "; the contention query carries 1");
            }
            break;
        case Kind::alloc_reply:
        case Kind::free_reply:
            if (const auto s =
                    fits ? view::StatusSections::of(head) : view::Checked<view::StatusSections>{}) {
                const uint8_t *magic = s->flags() - wire::status_block::kFlagsAt;
                if (!wire::magic_at(magic)) {
                    note("the status block's magic at offset " +
                         num(wire::head::kSize + s->key_bytes()) + " is " +
                         spaced_hex(magic, wire::kMagicSize) + ", not " + kMagicText +
                         "; no reader checks it");
                }
            }
            break;
        default:
            break;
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
    uint64_t end = 0;
    const bool fits = sections_fit(kind, *head, &why, end);
    if (!fits) {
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
    if (std::equal(msg, msg + wire::kMagicSize, kReversedMagic)) {
        return;
    }
    if (fits) {
        note_trailing(kind, end, len, findings);
    }
    note_builder_fields(kind, *head, fits, findings);
}

// ---- Messages of fixed layout ---------------------------------------------

void check_fixed(Kind kind, const uint8_t *msg, uint32_t len, Findings &findings)
{
    view::Shortfall why{};
    const auto short_by = [&](const view::Shortfall &w) {
        findings.errors.push_back(shortfall_problem(w, msg, len));
    };
    uint64_t end = 0;
    switch (kind) {
        case Kind::free_all_request: {
            using namespace wire::hix_msg;
            view::Extent request;
            if (!view::Remaining(len, 0, &why).take(view::Part::request, kSize, request)) {
                return short_by(why);
            }
            if (!wire::magic_at(msg + kMagicAt)) {
                findings.errors.push_back(magic_problem("magic", kMagicAt, msg));
            }
            const uint32_t type = wire::load_be32(msg + kTypeAt);
            if (type != wire::kHixType) {
                findings.errors.push_back(value_problem("type", kTypeAt, type, "0"));
            }
            end = kSize;
            break;
        }
        case Kind::state_request: {
            using namespace wire::state_request;
            view::Extent request;
            if (!view::Remaining(len, 0, &why).take(view::Part::request, kSize, request)) {
                return short_by(why);
            }
            const uint32_t query_type = wire::load_be32(msg + kQueryTypeAt);
            if (query_type != 1 && query_type != 2) {
                Problem problem = value_problem("query_type", kQueryTypeAt, query_type, "1 or 2");
                problem.text += " (its builder reports RES_MGR_ERR_BAD_ARGUMENT for it)";
                findings.errors.push_back(std::move(problem));
            }
            end = kSize;
            break;
        }
        case Kind::free_all_reply:
            if (!view::FreeAllReply::within(msg, len, &why)) {
                return short_by(why);
            }
            end = sizeof(quorin_t);
            break;
        case Kind::state_reply: {
            const auto reply = view::StateReply::within(msg, len, &why);
            if (!reply) {
                return short_by(why);
            }
            end = wire::state_reply::kHeadSize;
            // Only a reply with status 0 carries a bit set.
            if (reply->status() == 0) {
                if (!reply->bit_set(&why)) {
                    return short_by(why);
                }
                end = wire::state_reply::kBitSetAt + 4 +
                      (uint64_t{wire::load_be32(msg + wire::state_reply::kBitSetAt)} + 7) / 8;
            }
            break;
        }
        case Kind::notification:
            if (!view::Notification::within(msg, len, &why)) {
                return short_by(why);
            }
            end = RES_MGR_NOTIF_SIZE;
            break;
        default:
            return;
    }
    note_trailing(kind, end, len, findings);
}

// The first part a message of the kind must hold, for an empty message,
// which no view is made of: a length of 0 means "not known" to them.
view::Shortfall nothing_given(Kind kind)
{
    switch (kind) {
        case Kind::free_all_request:
            return {view::Part::request, 0, wire::hix_msg::kSize, 0};
        case Kind::state_request:
            return {view::Part::request, 0, wire::state_request::kSize, 0};
        case Kind::free_all_reply:
            return {view::Part::status, 0, sizeof(quorin_t), 0};
        case Kind::state_reply:
            return {view::Part::head, 0, wire::state_reply::kHeadSize, 0};
        case Kind::notification:
            return {view::Part::notification, 0, RES_MGR_NOTIF_SIZE, 0};
        default:
            return {view::Part::head, 0, wire::head::kSize, 0};
    }
}

// Which public readers refuse the message, and what the others make of it.
void judge(Kind kind, const uint8_t *msg, uint32_t len, Findings &findings)
{
    const auto refused = [&findings](std::initializer_list<const char *> names) {
        findings.refused_by.assign(names.begin(), names.end());
    };
    const bool malformed = !findings.errors.empty();
    switch (kind) {
        case Kind::alloc_reply: {
            const bool head_fine = std::all_of(findings.errors.begin(), findings.errors.end(),
                                               [](const Problem &p) { return p.past_head; });
            if (!malformed) {
                return;
            }
            if (!head_fine) {
                return refused({"res_mgr_alloc_resource_with_value_dissect_reply",
                                "res_mgr_alloc_resource_with_value_parse_reply",
                                "res_mgr_alloc_resource_with_value_parse_reply1"});
            }
            findings.notes.push_back(
                "res_mgr_alloc_resource_with_value_parse_reply reads the head alone and "
                "accepts it");
            return refused({"res_mgr_alloc_resource_with_value_dissect_reply",
                            "res_mgr_alloc_resource_with_value_parse_reply1"});
        }
        case Kind::free_reply:
            if (malformed) {
                refused({"res_mgr_free_resource_with_value_dissect_reply",
                         "res_mgr_free_resource_with_value_parse_reply"});
            }
            return;
        case Kind::node_bitmap_reply:
            if (malformed) {
                return refused({"res_mgr_get_resource_contention_node_bmp_dissect_reply",
                                "res_mgr_easy_get_resv_key_bmp"});
            }
            if (const auto head = view::ListHead::within(msg, len)) {
                const auto bitmaps = view::NodeBitmaps::of(*head);
                if (bitmaps && bitmaps->num_keys() != 0 &&
                    bitmaps->num_nodes() > FLAG_TABLE_MAX_NODES) {
                    findings.notes.push_back(
                        "num_nodes " + num(bitmaps->num_nodes()) + " is more than the " +
                        num(FLAG_TABLE_MAX_NODES) +
                        " nodes one flag value holds; the dissector accepts the reply");
                    refused({"res_mgr_easy_get_resv_key_bmp"});
                }
            }
            return;
        case Kind::free_all_reply:
            if (malformed) {
                refused({"res_mgr_free_all_resources_parse_reply"});
            }
            return;
        case Kind::state_reply:
            if (malformed) {
                refused({"res_mgr_get_current_state_parse_reply"});
            }
            return;
        case Kind::notification:
            if (malformed) {
                refused({"res_mgr_future_rsvd_change_notif_dissect_reply"});
            }
            return;
        default:
            return;  // requests: no reader of the library takes them
    }
}

}  // namespace

Findings check_message(Kind kind, std::span<const uint8_t> msg)
{
    Findings findings;
    const auto len = static_cast<uint32_t>(msg.size());
    if (len == 0) {
        findings.errors.push_back(shortfall_problem(nothing_given(kind), msg.data(), 0));
    } else if (is_list_message(kind)) {
        check_list(kind, msg.data(), len, findings);
    } else {
        check_fixed(kind, msg.data(), len, findings);
    }
    judge(kind, msg.data(), len, findings);
    return findings;
}

}  // namespace res_mgr::decode
