// The kinds of message and the guess of which one a message is, what is
// wrong with one and who refuses it. A list kind fits when the views that
// read it claim exactly the bytes given. The verdict is the readers' own:
// each reader of the kind is called on the message. The explanation comes
// from the views the readers use (a Shortfall names the part that does not
// fit) and from the comparisons of the message check; notes say what
// differs from what the library's builders write.
#include <algorithm>
#include <array>
#include <cstdlib>

#include "decode.h"
#include "res_mgr_intf.hpp"
#include "res_mgr_platform.h"

namespace res_mgr::decode {

namespace {

using view::Part;

// The entries stand in the order of the Kind enumerators: trace_name indexes this table with the
// kind's numeric value, so a kind added or moved in one place has to be added or moved in the
// other. The last member is null for replies and the notification, where trace_name takes a
// reader's name instead.
constexpr std::array<KindName, 12> kKinds = {{
    {Kind::alloc_request, "alloc-request", "alloc-with-value request",
     "res_mgr_alloc_resource_with_value_build_qob"},
    {Kind::free_request, "free-request", "free-with-value request",
     "res_mgr_free_resource_with_value_build_qob"},
    {Kind::suggested_request, "suggested-request", "suggested-value request",
     "res_mgr_alloc_resource_with_suggested_value_build_iovec"},
    {Kind::free_all_request, "free-all-request", "free-all request",
     "res_mgr_free_all_resources_build_qob"},
    {Kind::state_request, "state-request", "current-state request",
     "res_mgr_get_current_state_build_qob"},
    {Kind::contention_query, "contention-query", "contention query",
     "res_mgr_get_resource_contention"},
    {Kind::alloc_reply, "alloc-reply", "alloc-with-value reply", nullptr},
    {Kind::free_reply, "free-reply", "free-with-value reply", nullptr},
    {Kind::free_all_reply, "free-all-reply", "free-all reply", nullptr},
    {Kind::state_reply, "state-reply", "current-state reply", nullptr},
    {Kind::node_bitmap_reply, "node-bitmap-reply", "node-bitmap reply", nullptr},
    {Kind::notification, "notification", "future-reservation notification", nullptr},
}};

// For views with an end() of their own. An empty view gives an empty result, so a part that does
// not fit never looks like an offset.
template <typename View>
std::optional<uint32_t> end_of(const view::Checked<View> &checked)
{
    return checked ? std::optional<uint32_t>(checked->end()) : std::nullopt;
}

// Where the one part that a view of a fixed-layout message claims ends.
template <typename View>
std::optional<uint32_t> end_of(const view::Checked<View> &checked,
                               view::Extent (View::*part)() const)
{
    // The caller names the extent function, because these views give their one part under
    // different names (extent, status_extent).
    return checked ? std::optional<uint32_t>(((*checked).*part)().end()) : std::nullopt;
}

// Gives the end of the last part a list message of this kind carries, counted from the start of
// the message. Several kinds share a layout: a suggested-value request and an alloc reply are both
// head, keys, status block and values. An equal end therefore does not settle the kind, and
// guess_list has to score the ones that fit.
std::optional<uint32_t> list_end(Kind kind, const view::ListHead &head, view::Shortfall *why)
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
        // A new list kind without a case of its own would land here and be measured as a bare
        // head.
        default:  // the contention query: the head alone
            return view::ListHead::extent().end();
    }
}

// Lets guess_list and guess_fixed add a condition to a score as 0 or 1 point, or as 2 with a
// factor.
int one_if(bool condition)
{
    return condition ? 1 : 0;
}

// One kind whose size matches the message. Scores are compared only among the candidates of one
// guess; the reason reaches the user only if this candidate wins.
struct Candidate {
    Kind kind;
    int score;
    std::string reason;
};

// The likeliest of the kinds that fit; `exact` when the counts that fit are
// those the message carries (not those of the other byte order).
Guess pick(std::vector<Candidate> fits, bool exact = true)
{
    // The sort is stable, so kinds with equal scores keep the order in which they were added. The
    // order of the pushes in guess_list and guess_fixed is thus the tie-break.
    std::stable_sort(fits.begin(), fits.end(),
                     [](const Candidate &a, const Candidate &b) { return a.score > b.score; });
    // Needs at least one candidate, since front() of an empty vector is undefined; both callers
    // test for that first.
    Guess guess{fits.front().kind, fits.front().reason, {}, exact};
    // The losers go into `also` from likeliest to least likely, without their reasons.
    for (size_t i = 1; i < fits.size(); ++i) {
        guess.also.push_back(fits[i].kind);
    }
    return guess;
}

// A copy of the message, `size` bytes of it (zeros past its end), with the
// 32-bit fields at `fields` in the byte order its magic shows.
std::vector<uint8_t> in_order(std::span<const uint8_t> msg, size_t size, bool swapped,
                              std::initializer_list<uint32_t> fields)
{
    // Each offset in `fields` must leave 4 bytes within `size`, because the reversal below does no
    // bounds check of its own.
    std::vector<uint8_t> bytes(size, 0);
    // The smaller of the two sizes is copied, so a message shorter than the copy is not read past
    // its end.
    std::copy_n(msg.begin(), std::min(size, msg.size()), bytes.begin());
    for (const uint32_t at : fields) {
        if (swapped) {
            // Turns, for example, 04 00 00 00 into 00 00 00 04, which the views then read as 4.
            // Fields not listed keep the bytes of the message.
            std::reverse(bytes.data() + at, bytes.data() + at + 4);
        }
    }
    return bytes;
}

// How a status block differs from the start of glue, which the
// suggested-value builder sends (magic, status 0, num_successful_res 0,
// every flag and pad byte 01); empty if it does not.
std::string glue_difference(const view::StatusSections &s)
{
    // The status block and the flags after it, against the library's glue,
    // whose flags are all 01 (and go on so past its end).
    const uint32_t start = s.status_block_extent().offset;
    const uint8_t *block = s.head().at(s.status_block_extent());
    // Covers the status block, the flags and their padding, but not the values after them, which
    // glue says nothing about.
    const uint32_t size = s.flags_extent().end() - start;
    uint32_t at = 0;
    // The size test comes first so that no byte past the flags is read. The index into glue stops
    // at its last byte, a 01, so flags beyond the end of glue are still compared with 01.
    while (at < size && block[at] == glue[std::min(at, wire::kGlueSize - 1)]) {
        ++at;
    }
    if (at == size) {
        return {};
    }
    // `at` is the first byte that differs, and the tests below go up through the block's fields to
    // find the one that holds it. Only this first difference is described.
    if (at < wire::status_block::kStatusAt) {
        return "its magic at offset " + num(start) + " is " + hex_bytes(block, wire::kMagicSize);
    }
    if (at < wire::status_block::kNumSuccessfulAt) {
        return "its status at offset " + num(start + wire::status_block::kStatusAt) + " is " +
               hex_number(s.status());
    }
    if (at < wire::status_block::kFlagsAt) {
        return "its num_successful_res at offset " +
               num(start + wire::status_block::kNumSuccessfulAt) + " is " + num(s.num_successful());
    }
    // Flags are padded to a multiple of 8: with num_res 5, indexes 0 to 4 are flags and 5 to 7 are
    // pad bytes.
    const uint32_t i = at - wire::status_block::kFlagsAt;
    return std::string(i < s.num_res() ? "flag " : "pad byte ") + num(i) + " at offset " +
           num(start + at) + " is " + hex_bytes(block + at, 1);
}

// Where the parts a message of `kind` carries end, as the views that read
// it claim them, or nothing (and why, in `why`) where one does not fit.
std::optional<uint32_t> parts_end(Kind kind, const uint8_t *msg, uint32_t len,
                                  view::Shortfall *why = nullptr)
{
    // The head has to fit before any section can be measured, as the section sizes come from its
    // counts. If it does not, `why` already names the head and list_end is not called.
    if (is_list_message(kind)) {
        const auto head = view::ListHead::within(msg, len, why);
        return head ? list_end(kind, *head, why) : std::nullopt;
    }
    switch (kind) {
        case Kind::free_all_request:
            return end_of(view::FreeAllRequest::within(msg, len, why),
                          &view::FreeAllRequest::extent);
        case Kind::state_request:
            return end_of(view::StateRequest::within(msg, len, why), &view::StateRequest::extent);
        case Kind::free_all_reply:
            return end_of(view::FreeAllReply::within(msg, len, why),
                          &view::FreeAllReply::status_extent);
        case Kind::state_reply: {
            const auto reply = view::StateReply::within(msg, len, why);
            // Only a reply with status 0 carries a bit set.
            if (reply && reply->status() != 0) {
                // The message counts as complete after its head here, so bytes that follow are
                // reported by check_message as extra and not read as a bit set.
                return reply->head_extent().end();
            }
            // With no reply, `why` was filled when the head failed to fit; otherwise bit_set fills
            // it if the set runs past the end.
            return reply ? end_of(reply->bit_set(why)) : std::nullopt;
        }
        default:  // the notification
            return end_of(view::Notification::within(msg, len, why), &view::Notification::extent);
    }
}

// Measures the message against each list kind using the message's own counts, keeps the kinds that
// end exactly at its length and lets pick choose by score. When none fits, it still names a likely
// kind, so that check_message has something to explain, but marks the guess as not exact.
Guess guess_list(std::span<const uint8_t> msg, bool swapped)
{
    const uint8_t *p = msg.data();
    const uint64_t size = msg.size();
    const std::string magic = swapped ? "the byte-reversed magic" : "the magic";
    // Without a whole head there are no counts to measure with, so the length and the version byte
    // have to decide.
    if (size < wire::head::kSize) {
        // The free-all request is a list op's magic and hix_id alone: its
        // type lies where a list message has its version.
        if (size == wire::hix_msg::kSize && wire::magic_at(p)) {
            return {Kind::free_all_request, magic + " and the length 18", {}, true};
        }
        if (size > wire::head::kVersionAt && p[wire::head::kVersionAt] == wire::kVersion) {
            return {Kind::alloc_reply,
                    magic +
                        " and version 1 of a list message, too short for its head to tell "
                        "which one",
                    {},
                    false};
        }
        return {Kind::free_all_request,
                magic + " and the length " + num(size) + " of no list message",
                {},
                false};
    }

    using namespace wire::head;
    // The views read big-endian fields, so the counts of a byte-reversed message are turned in a
    // copy and the same views serve both orders. `head` below looks into this copy, which must
    // outlive it.
    const std::vector<uint8_t> list =
        in_order(msg, msg.size(), swapped, {kFormatAt, kNumResAt, kKeySizAt, kValSizAt});
    // Dereferenced without a test because the message was found above to be at least as long as a
    // head.
    const view::ListHead head = *view::ListHead::within(list.data(), static_cast<uint32_t>(size));
    // Where the parts of each kind would end, as its views claim them.
    const auto fits = [&](Kind kind) { return list_end(kind, head, nullptr) == size; };
    // In a reply the status block starts where the keys end. Empty when the keys themselves run
    // past the message.
    const std::optional<uint32_t> keys_end = list_end(Kind::alloc_request, head, nullptr);
    // The node counts lie where other kinds have keys or a status block: in
    // the other byte order they are read from a copy of their own.
    const std::vector<uint8_t> node =
        in_order(msg, wire::node_bmp_reply::kBitmapsAt, swapped,
                 {wire::node_bmp_reply::kNumKeysAt, wire::node_bmp_reply::kNumNodesAt});
    // A length of 0 lets the view count bitmaps past the copy's end.
    const auto bitmaps = view::NodeBitmaps::of(*view::ListHead::within(node.data(), 0));
    const std::string counts = "num_res " + num(head.num_res()) + ", key_siz " +
                               num(head.key_siz()) + ", val_siz " + num(head.val_siz());
    // Whether a magic stands where a reply's status block would begin. It is a strong sign of a
    // reply, worth 2 points to the two replies with a status block and costing a node-bitmap reply
    // 2. The length is tested first so that the four magic bytes are not read past the end.
    const bool status_magic =
        keys_end && *keys_end + wire::kMagicSize <= size &&
        (swapped ? reversed_magic_at(p + *keys_end) : wire::magic_at(p + *keys_end));
    const bool no_counts = head.num_res() == 0 && head.key_siz() == 0 && head.val_siz() == 0;
    const std::string length = "the length " + num(size);
    std::vector<Candidate> candidates;
    // Arguments are evaluated before `fit` is looked at, so a reason passed here must be buildable
    // even when the kind does not fit.
    const auto add = [&](bool fit, Kind kind, int score, std::string reason) {
        if (fit) {
            candidates.push_back({kind, score, std::move(reason)});
        }
    };
    // A bare head with zero counts also has the length of a free request without resources: 47 + 0
    // × 0. That one scores 2, so the contention query wins with 3, or 4 with format 1, and the
    // free request is listed in `also`.
    add(fits(Kind::contention_query) && no_counts, Kind::contention_query,
        3 + one_if(head.format() == 1), magic + ", " + length + " and the zero counts");
    const std::string request_length =
        length + " = 47 + num_res " + num(head.num_res()) + " × key_siz " + num(head.key_siz());
    // With num_res 3 and key_siz 8 the length must be 47 + 24 = 71. Only val_siz separates this
    // from a free request of the same length, so it is a condition here, while the format merely
    // adds a point.
    add(fits(Kind::alloc_request) && head.val_siz() == 4, Kind::alloc_request,
        2 + one_if(head.format() == 0), magic + ", val_siz 4 and " + request_length);
    add(fits(Kind::free_request) && head.val_siz() == 0, Kind::free_request, 2,
        magic + ", val_siz 0 and " + request_length);
    // val_siz is no condition here, since this layout has no values. The magic of the status block
    // lifts the score from 2 to 4.
    add(fits(Kind::free_reply), Kind::free_reply, 2 + 2 * one_if(status_magic),
        magic + " and " + length + " of head, keys and status block for " + counts);
    // With val_siz 0 an alloc reply would be as long as a free reply, so that case is left to the
    // free reply. With num_res 0 and val_siz 4 both fit, and the alloc reply leads by one point, 5
    // to 4 when the status magic is there.
    add(fits(Kind::alloc_reply) && head.val_siz() != 0, Kind::alloc_reply,
        2 + 2 * one_if(status_magic) + one_if(head.val_siz() == 4),
        magic + " and " + length + " of head, keys, status block and values for " + counts);
    // This request has the layout of an alloc reply, and the glue bytes tell them apart. Its 6 or
    // 7 points beat the 5 an alloc reply can reach. The fit is tested first because the status
    // sections are dereferenced without a check.
    add(fits(Kind::suggested_request) && glue_difference(*view::StatusSections::of(head)).empty(),
        Kind::suggested_request, 6 + one_if(head.format() == 1),
        magic + ", " + length + " and a status block of glue's all-ones flags");
    // An `if` and not the `fit` argument of add, because building the reason dereferences
    // `bitmaps`. For 3 keys and 100 nodes each entry takes (100 + 7) / 8 = 13 bytes, so the length
    // must be 55 + 39 = 94.
    if (bitmaps && size == bitmaps->end()) {
        add(true, Kind::node_bitmap_reply, 2 + 2 * one_if(no_counts) - 2 * one_if(status_magic),
            magic + " and " + length + " = 55 + num_keys " + num(bitmaps->num_keys()) + " × " +
                num(bitmaps->entry_size()) + " bytes for num_nodes " + num(bitmaps->num_nodes()));
    }
    if (!candidates.empty()) {
        return pick(std::move(candidates), !swapped);
    }
    // A notification is known by its length alone, so its first bytes may happen to look like a
    // magic. It is tried after the list kinds so that a list message of 1032 bytes whose counts
    // fit is still taken as one.
    if (size == RES_MGR_NOTIF_SIZE) {
        return {Kind::notification,
                "the length 1032; its magic and counts fit no list message",
                {},
                true};
    }
    // Nothing fits, so val_siz alone picks between the two replies, and check_message can then say
    // which part falls short.
    return {head.val_siz() == 0 ? Kind::free_reply : Kind::alloc_reply,
            magic + " and val_siz " + num(head.val_siz()) + "; " + length +
                " fits no list message with " + counts,
            {},
            false};
}

// Without a magic, the length is the main evidence, and a few field values raise a score where
// they are plausible. The result has no kind when no length matches.
Guess guess_fixed(std::span<const uint8_t> msg)
{
    const uint8_t *p = msg.data();
    const auto len = static_cast<uint32_t>(msg.size());
    std::vector<Candidate> candidates;
    if (len == RES_MGR_NOTIF_SIZE) {
        candidates.push_back({Kind::notification, 3, "the length 1032"});
    }
    // The exact length makes the unchecked dereference below valid. An unknown query_type keeps
    // the kind as a candidate with 2 points instead of 4, so that check_fixed can report the bad
    // value.
    if (len == wire::state_request::kSize) {
        const uint32_t query_type = view::StateRequest::within(p, len)->query_type();
        const bool known = query_type == 1 || query_type == 2;
        candidates.push_back({Kind::state_request, 2 + 2 * one_if(known),
                              known ? "the length 10 and query_type " + num(query_type)
                                    : std::string("the length 10")});
    }
    if (len == sizeof(quorin_t)) {
        candidates.push_back({Kind::free_all_reply, 3, "the length 4"});
    }
    // The reply is at least its status; the simulator's adds the count released.
    if (len == 2 * sizeof(quorin_t)) {
        candidates.push_back({Kind::free_all_reply, 2,
                              "the length 8: a status and 4 bytes more, as the simulator's"});
    }
    // A capacity of 100 needs 13 bytes, which gives a length of 37. A capacity of 8064 needs 1008
    // and gives 1032, the length of a notification: with status 0 the state reply wins by 4 to 3,
    // and with another status the two tie at 3 and the notification, pushed first, stays ahead.
    if (const auto reply = view::StateReply::within(p, len)) {
        const auto bit_set = reply->bit_set();
        if (bit_set && bit_set->end() == len) {
            candidates.push_back({Kind::state_reply, 3 + one_if(reply->status() == 0),
                                  "the length " + num(len) + " = 24 + a bit set of capacity " +
                                      num(bit_set->capacity())});
        }
        // A failed query may come back without a bit set, so these two lengths count only with a
        // non-zero status.
        if ((len == wire::state_reply::kHeadSize || len == wire::state_reply::kBitSetAt) &&
            reply->status() != 0) {
            candidates.push_back(
                {Kind::state_reply, 2,
                 "the length " + num(len) + " and the non-zero status at offset 14"});
        }
    }
    if (!candidates.empty()) {
        return pick(std::move(candidates));
    }
    return {std::nullopt,
            "it starts with no magic, and its length " + num(len) +
                " is that of no message of fixed layout (4, 8, 10 or 1032 bytes, 18 or 20 with a "
                "non-zero status, or 24 and a bit set)",
            {},
            false};
}

std::string bytes_text(uint64_t count)
{
    return num(count) + (count == 1 ? " byte" : " bytes");
}

// `bytes` must point at a whole magic within the message; the callers check the length before they
// call. `offset` is used for the text and the result, not for reading.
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

// `expected` is the wording for the message, such as "1 or 2"; the comparison itself is the
// caller's.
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
    // May hold at most as many '#' as `at` has entries, because shortfall_problem steps to the
    // next offset at each one without a bound.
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
// Catches a missing or surplus row, but not two rows in the wrong order; the order has to be kept
// by hand.
static_assert(std::size(kPartSizes) == static_cast<size_t>(Part::notification) + 1);

// Writes the shortfall as a sum the user can follow. With num_res 3 and key_siz 8 in a message of
// 60 bytes, the keys at offset 47 need 24 bytes and 13 remain of the 60 given.
Problem shortfall_problem(const view::Shortfall &why, const uint8_t *msg, uint32_t len)
{
    const PartSize &size = kPartSizes[static_cast<size_t>(why.part)];
    std::string text = std::string("the ") + view::name_of(why.part) + " at offset " +
                       num(why.offset) + (size.plural ? " need " : " needs ") +
                       bytes_text(why.needed);
    const uint32_t *field = size.at.data();
    for (const char *c = size.made_of; *c != '\0'; ++c) {
        // Copies byte by byte, which keeps the multi-byte × sign whole since its bytes are
        // appended in order. Each '#' is replaced by the field's value as read from the message.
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
    // Both bounds are included; they are equal where the builders write a single value.
    uint32_t lowest;
    uint32_t highest;
    const char *writes;
};

// Departures from these rows become notes, not errors. A kind may have several rows, and one
// without a row gets no note from the table.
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

// Collects what is unusual without being an error. `fits` says whether all parts lie within the
// message.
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
    // Stays empty when a part does not fit, so the tests below skip the status block. The tests
    // also check the kind, since other list kinds have no status block to read there.
    const auto status =
        fits ? view::StatusSections::of(head) : view::Checked<view::StatusSections>{};
    if (kind == Kind::suggested_request && head.num_res() > RES_MGR_MAX_SUGGESTED) {
        notes.push_back("num_res " + num(head.num_res()) +
                        " is more than the 8192 flags glue holds");
    }
    if (kind == Kind::suggested_request && status) {
        if (const std::string difference = glue_difference(*status); !difference.empty()) {
            notes.push_back(
                "the status block is not the start of glue (magic, status 0, num_successful_res 0, "
                "every flag and pad byte 01): " +
                difference);
        }
    }
    // A note and not an error, because a wrong magic here does not make a reader refuse the reply.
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
    // The views are made whatever the kind, and each test below checks the kind before it uses
    // one. A message too short for its view is skipped here, as check_message has already reported
    // its length.
    const auto free_all = view::FreeAllRequest::within(msg, len);
    if (kind == Kind::free_all_request && free_all && !free_all->magic_ok()) {
        errors.push_back(magic_problem("magic", wire::hix_msg::kMagicAt, msg));
    }
    if (kind == Kind::free_all_request && free_all && free_all->type() != wire::kHixType) {
        errors.push_back(value_problem("type", wire::hix_msg::kTypeAt, free_all->type(), "0"));
    }
    const auto state = view::StateRequest::within(msg, len);
    // The 1 for a missing view is a value that passes the test below, so a short message does not
    // also get a query_type error.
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
    // Empty for a reader that takes part in the verdict but cannot be picked. At most one entry
    // per kind should carry a given Reader, as dumping takes the first match.
    std::optional<Reader> dumps;  // what --reader picks it as, if it dumps the kind
    // A plain function pointer, so the lambdas in the table cannot capture anything.
    bool (*accepts)(const uint8_t *msg, uint32_t len);
};

// Any other status, even an error, counts as accepted: the reader could read the message and
// passed on what it says.
bool not_malformed(quorin_t result)
{
    return result != RES_MGR_ERR_MALFORMED;
}

// judge runs the entries of a kind in this order, which is also the order of the names in
// refused_by. Every reply kind and the notification has an entry marked Reader::usual; trace_name
// and call_reader depend on that when they use dumping's result unchecked.
const ReaderCall kReaders[] = {
    {"res_mgr_alloc_resource_with_value_dissect_reply", Kind::alloc_reply, Reader::usual,
     [](const uint8_t *msg, uint32_t len) {
         uint32_t num_res = 0, key_siz = 0, val_siz = 0;
         const uint8_t *keys = nullptr, *flags = nullptr, *values = nullptr;
         // The result is dropped on purpose, since a status carried by the reply could equal
         // RES_MGR_ERR_MALFORMED. The keys pointer starts as null, and its being set is the sign
         // of acceptance.
         static_cast<void>(res_mgr_alloc_resource_with_value_dissect_reply(
             msg, len, nullptr, nullptr, &num_res, &key_siz, &val_siz, &keys, &flags, &values));
         return keys != nullptr;
     }},
    {"res_mgr_alloc_resource_with_value_parse_reply", Kind::alloc_reply, std::nullopt,
     [](const uint8_t *msg, uint32_t len) {
         // Starts as null so that free() does nothing if the reader hands back no summary.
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
         // The bitmaps pointer plays the part the keys play for the other dissectors: still null
         // after the call means refused.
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
         // If the reply itself carries the value of RES_MGR_ERR_MALFORMED, the status the view
         // reads equals the result and the reply counts as accepted. A message too short for a
         // status has no view, so there the same result means refused.
         return not_malformed(result) || (reply && reply->status() == result);
     }},
    {"res_mgr_get_current_state_parse_reply", Kind::state_reply, Reader::usual,
     [](const uint8_t *msg, uint32_t len) {
         res_mgr_current_state_t *state = nullptr;
         const quorin_t result = res_mgr_get_current_state_parse_reply(msg, len, 0, &state);
         std::free(state);
         const auto reply = view::StateReply::within(msg, len);
         // The same distinction as for the free-all reply: a malformed result counts as a refusal
         // unless it is the status the reply carries.
         return not_malformed(result) || (reply && reply->status() == result);
     }},
    {"res_mgr_future_rsvd_change_notif_dissect_reply", Kind::notification, Reader::usual,
     [](const uint8_t *msg, uint32_t len) {
         // The reader needs somewhere to put the notification; the copy is dropped, as only the
         // verdict matters.
         uint8_t copy[RES_MGR_NOTIF_SIZE];
         return not_malformed(res_mgr_future_rsvd_change_notif_dissect_reply(msg, len, copy));
     }},
};

void judge(Kind kind, const uint8_t *msg, uint32_t len, Findings &findings)
{
    {
        // Lives to the end of the inner block, so the trace is off for these trial calls and not
        // for longer.
        const TraceTo untraced(nullptr);
        // Requests have no entry in the table, so their refused_by stays empty.
        for (const ReaderCall &reader : kReaders) {
            if (reader.kind == kind && !reader.accepts(msg, len)) {
                findings.refused_by.emplace_back(reader.name);
            }
        }
    }
    const std::vector<std::string> &refused = findings.refused_by;
    // Explains a split verdict: when other alloc readers refuse the reply but this one does not,
    // the user is told why it is missing from the list.
    if (kind == Kind::alloc_reply && !refused.empty() &&
        std::find(refused.begin(), refused.end(),
                  "res_mgr_alloc_resource_with_value_parse_reply") == refused.end()) {
        findings.notes.push_back(
            "res_mgr_alloc_resource_with_value_parse_reply reads the head alone and accepts it");
    }
    // With no errors the head and all parts are known to fit, which makes the unchecked
    // dereference of the head valid. check_message therefore has to collect its errors before it
    // calls judge.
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
    // Finds nothing for a request, or for a reader that does not dump this kind; the result is
    // then null.
    const auto *call =
        std::find_if(std::begin(kReaders), std::end(kReaders),
                     [&](const ReaderCall &r) { return r.kind == kind && r.dumps == reader; });
    return call == std::end(kReaders) ? nullptr : call;
}

}  // namespace

std::span<const KindName> all_kinds()
{
    return kKinds;
}

std::optional<Kind> kind_named(std::string_view name)
{
    for (const KindName &k : kKinds) {
        // Two spellings are accepted, the short option and the title with dashes: "alloc-request"
        // and "alloc-with-value-request" name the same kind. The match is exact, so upper-case
        // letters do not match.
        std::string dashed(k.title);
        std::replace(dashed.begin(), dashed.end(), ' ', '-');
        if (name == k.option || name == dashed) {
            return k.kind;
        }
    }
    return std::nullopt;
}

Guess guess_kind(std::span<const uint8_t> msg)
{
    const uint8_t *p = msg.data();
    const size_t size = msg.size();
    // The size is tested before the magic is read, here and in the two tests below, so an empty or
    // very short message falls through to guess_fixed.
    const bool magic = size >= wire::kMagicSize && wire::magic_at(p);
    const bool reversed = size >= wire::kMagicSize && reversed_magic_at(p);
    // A list message whose header magic is damaged still shows its list op's.
    const bool op_magic = size >= wire::head::kOpMagicAt + wire::kMagicSize &&
                          wire::magic_at(p + wire::head::kOpMagicAt);
    if (magic || reversed || op_magic) {
        // The counts are turned only if the first bytes are the reversed magic. When only the list
        // op's magic is found, they are read in the normal order.
        return guess_list(msg, reversed && !magic);
    }
    return guess_fixed(msg);
}
bool reads(Reader reader, Kind kind)
{
    // The usual reader is accepted for any kind, also for requests, for which dumping finds no
    // entry. A true result is therefore not enough for call_reader when the kind is a request.
    return reader == Reader::usual || dumping(kind, reader) != nullptr;
}

bool call_reader(Kind kind, Reader reader, const uint8_t *msg, uint32_t len)
{
    // Needs a kind and reader with an entry in kReaders: the pointer is not tested, and a request
    // or a reader that does not dump the kind would dereference null.
    return dumping(kind, reader)->accepts(msg, len);
}

const char *trace_name(Kind kind, std::span<const uint8_t> msg, Reader reader)
{
    if (!is_request(kind)) {
        // The caller must have made sure with reads() that the reader dumps this kind, as the
        // pointer is not tested.
        return dumping(kind, reader)->name;
    }
    // The free-with-value sender builds with format 1, the heap builder with 0.
    const auto head = view::ListHead::within(msg.data(), static_cast<uint32_t>(msg.size()));
    // A message too short for a head has no format to look at and gets the name from the table.
    if (kind == Kind::free_request && head && head->format() == 1) {
        return "res_mgr_free_resource_with_value_build_iovec";
    }
    // Relies on kKinds being in the order of the enumerators.
    return all_kinds()[static_cast<size_t>(kind)].builder;
}

// Gathers everything wrong with a message taken as the given kind. The checks go on after the
// first error, so one call reports all it finds, and the readers are run last on the same bytes.
Findings check_message(Kind kind, std::span<const uint8_t> bytes)
{
    Findings findings;
    std::vector<Problem> &errors = findings.errors;
    const uint8_t *msg = bytes.data();
    const auto len = static_cast<uint32_t>(bytes.size());
    view::Shortfall why{};
    // `why` has a meaning only when `end` comes back empty; it then describes the first part that
    // did not fit.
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
        // A free-all reply is at least its status: the service may add more.
        if (end && *end < len && kind != Kind::free_all_reply) {
            findings.notes.push_back(bytes_text(len - *end) + " after offset " + num(*end) +
                                     " are not part of the " + std::string(title_of(kind)) +
                                     (is_request(kind) ? "; the library writes none"
                                                       : "; its readers do not look at them"));
        }
        if (head) {
            note_builder_fields(kind, *head, end.has_value(), findings);
        }
    }
    // Comes after all the checks because judge looks at the errors found so far. It runs even when
    // there are errors, so that the list shows which readers refuse the message.
    judge(kind, msg, len, findings);
    return findings;
}

}  // namespace res_mgr::decode
