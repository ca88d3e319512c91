// The kinds of message and the guess of which one a message is: for each
// kind, whether the views that read it claim exactly the bytes given.
#include <algorithm>
#include <array>

#include "decode.h"
#include "text.h"

namespace res_mgr::decode {

namespace {

// Guesses a message's kind by computing where the parts of each plausible kind would end and
// comparing that with the message's length. guess_kind looks for a magic and hands the message to
// guess_list or, without one, to guess_fixed; both collect scored candidates, and pick turns these
// into a guess with runners-up. parts_end answers the narrower question of where a kind already
// chosen ends, sharing list_end with the guess. The rows of this table must stay in the order of
// the Kind enumerators, because option_of and title_of index it by enumerator value.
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

// A view that could not be formed becomes nullopt, which compares unequal to any size, so such a
// kind simply does not fit.
template <typename View>
std::optional<uint32_t> end_of(const view::Checked<View> &checked)
{
    return checked ? std::optional<uint32_t>(checked->end()) : std::nullopt;
}

// Takes the counts from `head` as they stand, so a byte-reversed message must have gone through
// in_order first. Requests for allocation and freeing end alike after the keys, and a suggested
// request ends where an alloc reply does; the caller has to tell those pairs apart by other
// fields.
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
        default:  // the contention query: the head alone
            return view::ListHead::extent().end();
    }
}

int one_if(bool condition)
{
    return condition ? 1 : 0;
}

// Scores are weighed against each other within one guess and have no meaning outside it. The
// reason survives for the winner alone; the others are reduced to their kinds in `also`.
struct Candidate {
    Kind kind;
    int score;
    std::string reason;
};

// The likeliest of the kinds that fit; `exact` when the counts that fit are
// those the message carries (not those of the other byte order).
Guess pick(std::vector<Candidate> fits, bool exact = true)
{
    // `fits` must not be empty, since its front is read below. The stable sort leaves equal scores
    // in the order the caller added them, so reordering the push_back calls in guess_list or
    // guess_fixed can change the guess.
    std::stable_sort(fits.begin(), fits.end(),
                     [](const Candidate &a, const Candidate &b) { return a.score > b.score; });
    Guess guess{fits.front().kind, fits.front().reason, {}, exact};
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
    std::vector<uint8_t> bytes(size, 0);
    std::copy_n(msg.begin(), std::min(size, msg.size()), bytes.begin());
    // Each offset needs four bytes within `size`. On a little-endian host, a num_res stored as 00
    // 00 00 02 would read as 33554432; reversed it reads as 2. Fields not listed, such as the
    // magic of a status block, keep the order they came in.
    for (const uint32_t at : fields) {
        if (swapped) {
            std::reverse(bytes.data() + at, bytes.data() + at + 4);
        }
    }
    return bytes;
}

// `swapped` means the counts are in the other byte order. The steps go from certain to vague:
// messages shorter than a list head, then kinds whose parts end exactly at the length, then the
// bare notification length, and last a fallback marked as not exact.
Guess guess_list(std::span<const uint8_t> msg, bool swapped)
{
    const uint8_t *p = msg.data();
    const uint64_t size = msg.size();
    const std::string magic = swapped ? "the byte-reversed magic" : "the magic";
    if (size < wire::head::kSize) {
        // The free-all request is a list op's magic and hix_id alone: its
        // type lies where a list message has its version.
        if (size == wire::hix_msg::kSize && wire::magic_at(p)) {
            return {Kind::free_all_request, magic + " and the length 18", {}, true};
        }
        // The version is a single byte, so this test works in either byte order. Alloc reply
        // merely represents the list messages here, hence `exact` is false.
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
    const std::vector<uint8_t> list =
        in_order(msg, msg.size(), swapped, {kFormatAt, kNumResAt, kKeySizAt, kValSizAt});
    // The dereference relies on the size check above, which has returned for anything shorter than
    // a head. `list` has to outlive `head`, which reads from it.
    const view::ListHead head = *view::ListHead::within(list.data(), static_cast<uint32_t>(size));
    // Where the parts of each kind would end, as its views claim them.
    const auto fits = [&](Kind kind) { return list_end(kind, head, nullptr) == size; };
    // An alloc request ends with its keys, so its end is also where a reply's status block would
    // start.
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
    // The length is tested before the bytes are read, as the counts may place the end of the keys
    // at the very end of the message. The magic is read from the original bytes, so it has to be
    // matched reversed when `swapped` is set.
    const bool status_magic =
        keys_end && *keys_end + wire::kMagicSize <= size &&
        (swapped ? reversed_magic_at(p + *keys_end) : wire::magic_at(p + *keys_end));
    const bool no_counts = head.num_res() == 0 && head.key_siz() == 0 && head.val_siz() == 0;
    const std::string length = "the length " + num(size);
    std::vector<Candidate> candidates;
    // The head alone fits any message of 47 bytes, so the counts must be zero as well. Format 1
    // raises the score from 3 to 4.
    if (fits(Kind::contention_query) && no_counts) {
        candidates.push_back({Kind::contention_query, 3 + one_if(head.format() == 1),
                              magic + ", " + length + " and the zero counts"});
    }
    const std::string request_length =
        length + " = 47 + num_res " + num(head.num_res()) + " × key_siz " + num(head.key_siz());
    // Both requests have the same length formula: num_res 2 and key_siz 8 give 47 + 16 = 63 for
    // either. val_siz 4 selects the alloc request and val_siz 0 the free request, so at most one
    // of them is added.
    if (fits(Kind::alloc_request) && head.val_siz() == 4) {
        candidates.push_back({Kind::alloc_request, 2 + one_if(head.format() == 0),
                              magic + ", val_siz 4 and " + request_length});
    }
    if (fits(Kind::free_request) && head.val_siz() == 0) {
        candidates.push_back({Kind::free_request, 2, magic + ", val_siz 0 and " + request_length});
    }
    // A magic right after the keys is strong evidence of a status block and lifts the score from 2
    // to 4. Without it the length still counts, so a reply with a damaged block can be recognised.
    if (fits(Kind::free_reply)) {
        candidates.push_back(
            {Kind::free_reply, 2 + 2 * one_if(status_magic),
             magic + " and " + length + " of head, keys and status block for " + counts});
    }
    // A val_siz of 0 is left to the free reply, which has no values. With the block's magic and
    // val_siz 4 the score reaches 5.
    if (fits(Kind::alloc_reply) && head.val_siz() != 0) {
        candidates.push_back(
            {Kind::alloc_reply, 2 + 2 * one_if(status_magic) + one_if(head.val_siz() == 4),
             magic + " and " + length + " of head, keys, status block and values for " + counts});
    }
    // The length cannot separate this from an alloc reply, so the block must equal the glue
    // throughout. Its score of at least 6 then beats the alloc reply's highest, 5, which stays as
    // a runner-up. `fits` comes first because the status view is dereferenced unchecked.
    if (fits(Kind::suggested_request) && glue_difference(*view::StatusSections::of(head)).empty()) {
        candidates.push_back(
            {Kind::suggested_request, 6 + one_if(head.format() == 1),
             magic + ", " + length + " and a status block of glue's all-ones flags"});
    }
    // `fits` would take the node counts from `list`, where they were not put in order, so the
    // separate view is used. Three keys with bitmaps of 2 bytes end at 55 + 3 × 2 = 61. Zero head
    // counts add 2, while a magic where a reply's status block would start takes 2 away, leaving a
    // score between 0 and 4.
    if (bitmaps && size == bitmaps->end()) {
        candidates.push_back(
            {Kind::node_bitmap_reply, 2 + 2 * one_if(no_counts) - 2 * one_if(status_magic),
             magic + " and " + length + " = 55 + num_keys " + num(bitmaps->num_keys()) + " × " +
                 num(wire::bytes_for_bits(bitmaps->num_nodes())) + " bytes for num_nodes " +
                 num(bitmaps->num_nodes())});
    }
    if (!candidates.empty()) {
        return pick(std::move(candidates), !swapped);
    }
    // Reached when no list kind fits, so a notification whose first bytes happen to look like a
    // magic is still recognised by its length.
    if (size == RES_MGR_NOTIF_SIZE) {
        return {Kind::notification,
                "the length 1032; its magic and counts fit no list message",
                {},
                true};
    }
    // No layout matches, so val_siz alone picks between the two replies, and `counts` goes into
    // the reason to show what did not add up.
    return {head.val_siz() == 0 ? Kind::free_reply : Kind::alloc_reply,
            magic + " and val_siz " + num(head.val_siz()) + "; " + length +
                " fits no list message with " + counts,
            {},
            false};
}

// With no magic to go by, the length is the main evidence and field values mostly adjust the
// score. Lengths can coincide: a 1032-byte message whose bit set ends exactly there scores 4 as a
// state reply with status 0, ahead of the notification's 3. With another status both score 3 and
// the notification, added first, wins.
Guess guess_fixed(std::span<const uint8_t> msg)
{
    const uint8_t *p = msg.data();
    const auto len = static_cast<uint32_t>(msg.size());
    std::vector<Candidate> candidates;
    if (len == RES_MGR_NOTIF_SIZE) {
        candidates.push_back({Kind::notification, 3, "the length 1032"});
    }
    if (len == wire::state_request::kSize) {
        // The exact length makes the view's dereference valid. An unknown query_type lowers the
        // score from 4 to 2 but does not rule the kind out.
        const uint32_t query_type = view::StateRequest::within(p, len)->query_type();
        const bool known = query_type == 1 || query_type == 2;
        candidates.push_back({Kind::state_request, 2 + 2 * one_if(known),
                              known ? "the length 10 and query_type " + num(query_type)
                                    : std::string("the length 10")});
    }
    if (len == sizeof(quorin_t)) {
        candidates.push_back({Kind::free_all_reply, 3, "the length 4"});
    }
    if (const auto reply = view::StateReply::within(p, len)) {
        // The capacity comes from the message, so the bit set may fail to form; it counts as
        // evidence when it ends exactly at the length.
        const auto bit_set = reply->bit_set();
        if (bit_set && bit_set->end() == len) {
            candidates.push_back({Kind::state_reply, 3 + one_if(reply->status() == 0),
                                  "the length " + num(len) + " = 24 + a bit set of capacity " +
                                      num(bit_set->capacity())});
        }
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
                " is that of no message of fixed layout (4, 10 or 1032 bytes, 18 or 20 with a "
                "non-zero status, or 24 and a bit set)",
            {},
            false};
}

}  // namespace

std::span<const KindName> all_kinds()
{
    return kKinds;
}

std::string_view option_of(Kind kind)
{
    return kKinds[static_cast<size_t>(kind)].option;
}

std::string_view title_of(Kind kind)
{
    return kKinds[static_cast<size_t>(kind)].title;
}

std::optional<Kind> kind_named(std::string_view name)
{
    // Accepts the option or the title with dashes for spaces, so "alloc-request" and
    // "alloc-with-value-request" name the same kind. The match is exact, including case.
    for (const KindName &k : kKinds) {
        std::string dashed(k.title);
        std::replace(dashed.begin(), dashed.end(), ' ', '-');
        if (name == k.option || name == dashed) {
            return k.kind;
        }
    }
    return std::nullopt;
}

// The end may lie before `len`, which leaves the caller to deal with bytes after the parts. When a
// view cannot be formed the result is nullopt, and `why` is handed to that view for the details.
std::optional<uint32_t> parts_end(Kind kind, const uint8_t *msg, uint32_t len, view::Shortfall *why)
{
    if (is_list_message(kind)) {
        const auto head = view::ListHead::within(msg, len, why);
        return head ? list_end(kind, *head, why) : std::nullopt;
    }
    switch (kind) {
        case Kind::free_all_request:
            if (const auto request = view::FreeAllRequest::within(msg, len, why)) {
                return request->extent().end();
            }
            return std::nullopt;
        case Kind::state_request:
            if (const auto request = view::StateRequest::within(msg, len, why)) {
                return request->extent().end();
            }
            return std::nullopt;
        case Kind::free_all_reply:
            if (const auto reply = view::FreeAllReply::within(msg, len, why)) {
                return reply->status_extent().end();
            }
            return std::nullopt;
        case Kind::state_reply: {
            const auto reply = view::StateReply::within(msg, len, why);
            // Only a reply with status 0 carries a bit set.
            if (reply && reply->status() != 0) {
                // This is the end of the head even for the longer of the two failure lengths that
                // guess_fixed accepts.
                return reply->head_extent().end();
            }
            return reply ? end_of(reply->bit_set(why)) : std::nullopt;
        }
        default:  // the notification
            if (const auto notification = view::Notification::within(msg, len, why)) {
                return notification->extent().end();
            }
            return std::nullopt;
    }
}

Guess guess_kind(std::span<const uint8_t> msg)
{
    const uint8_t *p = msg.data();
    const size_t size = msg.size();
    // The size is tested before each magic is read, so short and empty messages reach guess_fixed
    // unread. If the header matches in the normal order, that wins over the reversed reading in
    // the call below.
    const bool magic = size >= wire::kMagicSize && wire::magic_at(p);
    const bool reversed = size >= wire::kMagicSize && reversed_magic_at(p);
    // A list message whose header magic is damaged still shows its list op's.
    const bool op_magic = size >= wire::head::kOpMagicAt + wire::kMagicSize &&
                          wire::magic_at(p + wire::head::kOpMagicAt);
    if (magic || reversed || op_magic) {
        return guess_list(msg, reversed && !magic);
    }
    return guess_fixed(msg);
}

// Returns an empty string when the block and flags equal the glue, which guess_list uses as a
// yes-or-no test; otherwise it describes the first difference alone.
std::string glue_difference(const view::StatusSections &s)
{
    // The status block and the flags after it, against the library's glue,
    // whose flags are all 01 (and go on so past its end).
    const uint32_t start = s.status_block_extent().offset;
    const uint8_t *block = s.head().at(s.status_block_extent());
    const uint32_t size = s.flags_extent().end() - start;
    uint32_t at = 0;
    // Past the glue's end the index stays on its last byte, so any number of flags is compared
    // with that byte.
    while (at < size && block[at] == glue[std::min(at, wire::kGlueSize - 1)]) {
        ++at;
    }
    if (at == size) {
        return {};
    }
    // `at` is the first differing byte. The field offsets are tested in ascending order, so the
    // first one above `at` closes the field that holds it, and the whole field is shown rather
    // than the single byte.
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
    // Flags count from 0, and the bytes after the last one are padding: with num_res 3, index 2 is
    // a flag and index 3 a pad byte.
    const uint32_t i = at - wire::status_block::kFlagsAt;
    return std::string(i < s.num_res() ? "flag " : "pad byte ") + num(i) + " at offset " +
           num(start + at) + " is " + hex_bytes(block + at, 1);
}

}  // namespace res_mgr::decode
