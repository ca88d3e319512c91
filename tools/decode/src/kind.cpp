#include "kind.h"

#include <algorithm>
#include <array>

#include "res_mgr_intf.h"
#include "text.h"
#include "wire.h"

namespace res_mgr::decode {

namespace {

constexpr std::array<KindName, 12> kKinds = {{
    {Kind::alloc_request, "alloc-request", "alloc-with-value request"},
    {Kind::free_request, "free-request", "free-with-value request"},
    {Kind::suggested_request, "suggested-request", "suggested-value request"},
    {Kind::free_all_request, "free-all-request", "free-all request"},
    {Kind::state_request, "state-request", "current-state request"},
    {Kind::contention_query, "contention-query", "contention query"},
    {Kind::alloc_reply, "alloc-reply", "alloc-with-value reply"},
    {Kind::free_reply, "free-reply", "free-with-value reply"},
    {Kind::free_all_reply, "free-all-reply", "free-all reply"},
    {Kind::state_reply, "state-reply", "current-state reply"},
    {Kind::node_bitmap_reply, "node-bitmap-reply", "node-bitmap reply"},
    {Kind::notification, "notification", "future-reservation notification"},
}};

const KindName &name_of(Kind kind)
{
    return kKinds[static_cast<size_t>(kind)];
}

constexpr uint8_t kReversedMagic[8] = {0x5f, 0x4e, 0x0d, 0x03, 0x0b, 0x02, 0x0a, 0x01};

bool reversed_magic_at(const uint8_t *p)
{
    return std::equal(p, p + wire::kMagicSize, kReversedMagic);
}

int one_if(bool condition)
{
    return condition ? 1 : 0;
}

struct Candidate {
    Kind kind;
    int score;
    std::string reason;
};

// The likeliest of the kinds that fit; `exact` when the counts that fit are
// those the message carries (not those of the other byte order).
Guess pick(std::vector<Candidate> fits, bool exact = true)
{
    std::stable_sort(fits.begin(), fits.end(),
                     [](const Candidate &a, const Candidate &b) { return a.score > b.score; });
    Guess guess{fits.front().kind, fits.front().reason, {}, exact};
    for (size_t i = 1; i < fits.size(); ++i) {
        guess.also.push_back(fits[i].kind);
    }
    return guess;
}

std::string n(uint64_t value)
{
    return num(value);
}

// A list message's counts, read in the byte order its magic shows, and
// the extents they give.
struct ListCounts : ListExtents {
    uint32_t num_res;
    uint32_t key_siz;
    uint32_t val_siz;
    uint32_t format;

    ListCounts(const uint8_t *p, bool swapped)
        : ListCounts(
              load(p + wire::head::kNumResAt, swapped), load(p + wire::head::kKeySizAt, swapped),
              load(p + wire::head::kValSizAt, swapped), load(p + wire::head::kFormatAt, swapped))
    {
    }

    static uint32_t load(const uint8_t *p, bool swapped)
    {
        const uint32_t value = wire::load_be32(p);
        return swapped ? __builtin_bswap32(value) : value;
    }

    std::string text() const
    {
        return "num_res " + n(num_res) + ", key_siz " + n(key_siz) + ", val_siz " + n(val_siz);
    }

private:
    ListCounts(uint32_t num_res_, uint32_t key_siz_, uint32_t val_siz_, uint32_t format_)
        : ListExtents(num_res_, key_siz_, val_siz_),
          num_res(num_res_),
          key_siz(key_siz_),
          val_siz(val_siz_),
          format(format_)
    {
    }
};

// The status block a suggested-value request takes from glue: magic,
// status 0, none successful, every flag and pad byte 1.
bool glue_status_block(const uint8_t *block, uint64_t flags)
{
    using namespace wire::status_block;
    if (!wire::magic_at(block + kMagicAt) || wire::load_be32(block + kStatusAt) != 0 ||
        wire::load_be32(block + kNumSuccessfulAt) != 0) {
        return false;
    }
    const uint8_t *first = block + kFlagsAt;
    return std::all_of(first, first + flags, [](uint8_t flag) { return flag == 1; });
}

Guess guess_list(std::span<const uint8_t> msg, bool swapped)
{
    const uint8_t *p = msg.data();
    const uint64_t size = msg.size();
    const std::string magic = swapped ? "the byte-reversed magic" : "the magic";
    const bool magic_first = size >= wire::kMagicSize && wire::magic_at(p);
    if (size < wire::head::kSize) {
        // The free-all request is a list op's magic and hix_id alone: its
        // type lies where a list message has its version.
        if (magic_first && size == wire::hix_msg::kSize) {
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
                magic + " and the length " + n(size) + " of no list message",
                {},
                false};
    }

    const ListCounts c(p, swapped);
    const bool status_magic =
        c.request_end + wire::kMagicSize <= size &&
        (swapped ? reversed_magic_at(p + c.request_end) : wire::magic_at(p + c.request_end));
    const std::string length = "the length " + n(size);
    std::vector<Candidate> fits;
    if (size == wire::head::kSize && c.num_res == 0 && c.key_siz == 0 && c.val_siz == 0) {
        fits.push_back({Kind::contention_query, 3 + one_if(c.format == 1),
                        magic + ", " + length + " and the zero counts"});
    }
    const std::string request_length =
        length + " = 47 + num_res " + n(c.num_res) + " × key_siz " + n(c.key_siz);
    if (size == c.request_end && c.val_siz == 4) {
        fits.push_back({Kind::alloc_request, 2 + one_if(c.format == 0),
                        magic + ", val_siz 4 and " + request_length});
    }
    if (size == c.request_end && c.val_siz == 0) {
        fits.push_back({Kind::free_request, 2, magic + ", val_siz 0 and " + request_length});
    }
    if (size == c.status_end) {
        fits.push_back(
            {Kind::free_reply, 2 + 2 * one_if(status_magic),
             magic + " and " + length + " of head, keys and status block for " + c.text()});
    }
    if (size == c.full_end && c.val_siz != 0) {
        fits.push_back(
            {Kind::alloc_reply, 2 + 2 * one_if(status_magic) + one_if(c.val_siz == 4),
             magic + " and " + length + " of head, keys, status block and values for " + c.text()});
    }
    if (size == c.full_end && glue_status_block(p + c.request_end, c.flags)) {
        fits.push_back({Kind::suggested_request, 6 + one_if(c.format == 1),
                        magic + ", " + length + " and a status block of glue's all-ones flags"});
    }
    if (size >= wire::node_bmp_reply::kBitmapsAt) {
        const uint32_t num_keys = ListCounts::load(p + wire::node_bmp_reply::kNumKeysAt, swapped);
        const uint32_t num_nodes = ListCounts::load(p + wire::node_bmp_reply::kNumNodesAt, swapped);
        const uint64_t entry = (uint64_t{num_nodes} + 7) / 8;
        if (size == saturating_add(wire::node_bmp_reply::kBitmapsAt, entry * num_keys)) {
            const bool no_counts = c.num_res == 0 && c.key_siz == 0 && c.val_siz == 0;
            fits.push_back({Kind::node_bitmap_reply,
                            2 + 2 * one_if(no_counts) - 2 * one_if(status_magic),
                            magic + " and " + length + " = 55 + num_keys " + n(num_keys) + " × " +
                                n(entry) + " bytes for num_nodes " + n(num_nodes)});
        }
    }
    if (!fits.empty()) {
        return pick(std::move(fits), !swapped);
    }
    if (size == RES_MGR_NOTIF_SIZE) {
        return {Kind::notification,
                "the length 1032; its magic and counts fit no list message",
                {},
                true};
    }
    return {c.val_siz == 0 ? Kind::free_reply : Kind::alloc_reply,
            magic + " and val_siz " + n(c.val_siz) + "; " + length + " fits no list message with " +
                c.text(),
            {},
            false};
}

Guess guess_fixed(std::span<const uint8_t> msg)
{
    const uint8_t *p = msg.data();
    const size_t size = msg.size();
    std::vector<Candidate> fits;
    if (size == RES_MGR_NOTIF_SIZE) {
        fits.push_back({Kind::notification, 3, "the length 1032"});
    }
    if (size == wire::state_request::kSize) {
        const uint32_t query_type = wire::load_be32(p + wire::state_request::kQueryTypeAt);
        const bool known = query_type == 1 || query_type == 2;
        fits.push_back({Kind::state_request, 2 + 2 * one_if(known),
                        known ? "the length 10 and query_type " + n(query_type)
                              : std::string("the length 10")});
    }
    if (size == sizeof(quorin_t)) {
        fits.push_back({Kind::free_all_reply, 3, "the length 4"});
    }
    if (size >= wire::state_reply::kHeadSize) {
        const quorin_t status = wire::load_be32(p + wire::state_reply::kStatusAt);
        if (size >= wire::state_reply::kBitSetAt + 4) {
            const uint64_t capacity = wire::load_be32(p + wire::state_reply::kBitSetAt);
            if (size == wire::state_reply::kBitSetAt + 4 + (capacity + 7) / 8) {
                fits.push_back(
                    {Kind::state_reply, 3 + one_if(status == 0),
                     "the length " + n(size) + " = 24 + a bit set of capacity " + n(capacity)});
            }
        }
        if ((size == wire::state_reply::kHeadSize || size == wire::state_reply::kBitSetAt) &&
            status != 0) {
            fits.push_back({Kind::state_reply, 2,
                            "the length " + n(size) + " and the non-zero status at offset 14"});
        }
    }
    if (!fits.empty()) {
        return pick(std::move(fits));
    }
    return {std::nullopt,
            "it starts with no magic, and its length " + n(size) +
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
    return name_of(kind).option;
}

std::string_view title_of(Kind kind)
{
    return name_of(kind).title;
}

std::optional<Kind> kind_named(std::string_view name)
{
    for (const KindName &k : kKinds) {
        if (name == k.option) {
            return k.kind;
        }
        std::string dashed(k.title);
        std::replace(dashed.begin(), dashed.end(), ' ', '-');
        if (name == dashed) {
            return k.kind;
        }
    }
    return std::nullopt;
}

bool is_list_message(Kind kind)
{
    switch (kind) {
        case Kind::alloc_request:
        case Kind::free_request:
        case Kind::suggested_request:
        case Kind::contention_query:
        case Kind::alloc_reply:
        case Kind::free_reply:
        case Kind::node_bitmap_reply:
            return true;
        default:
            return false;
    }
}

Guess guess_kind(std::span<const uint8_t> msg)
{
    const uint8_t *p = msg.data();
    const size_t size = msg.size();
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

}  // namespace res_mgr::decode
