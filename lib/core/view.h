// Checked views of messages. A view is made from the bytes a reader was
// handed and their length; it claims each of its parts in turn, by
// comparing what the part needs with what remains of the message, keeps
// the extent it claimed, and then hands out typed accessors and nothing
// else. Readers, the summary filling and every dump piece take a view,
// never a raw message pointer, so no byte past the length is read whatever
// the counts say. A view of several sections holds the view of the
// sections before them and adds its own.
//
// A length of 0 means "not known": the counts are then trusted up to what
// a 32-bit size can describe.
#pragma once

#include <cstdint>

#include "res_mgr_intf.h"
#include "res_mgr_platform.h"
#include "wire.h"

namespace res_mgr::view {

// How many bytes of a message handed over with `len` may be read.
inline constexpr uint32_t readable(uint32_t len)
{
    return len == 0 ? UINT32_MAX : len;
}

// The parts a view claims, in the order messages carry them.
enum class Part : uint8_t {
    head,              // a list message's 47 bytes; a current-state reply's 18
    request,           // a fixed-size request: free-all, current state
    keys,              // num_res × key_siz
    status_block,      // magic, status and num_successful_res
    flags,             // num_res flags padded to a multiple of 8
    values,            // num_res × val_siz
    node_counts,       // num_keys and num_nodes
    bitmaps,           // num_keys entries of (num_nodes + 7) / 8 bytes
    status,            // a free-all reply's status
    bit_set_capacity,  // a current-state reply's bit-set capacity
    bit_set,           // its (capacity + 7) / 8 bytes of bits
    notification,      // a change notification's fixed-size block
};

inline constexpr const char *name_of(Part part)
{
    switch (part) {
        case Part::head:
            return "head";
        case Part::request:
            return "request";
        case Part::keys:
            return "keys";
        case Part::status_block:
            return "status block";
        case Part::flags:
            return "flags";
        case Part::values:
            return "values";
        case Part::node_counts:
            return "node counts";
        case Part::bitmaps:
            return "bitmaps";
        case Part::status:
            return "status";
        case Part::bit_set_capacity:
            return "bit-set capacity";
        case Part::bit_set:
            return "bit set";
        case Part::notification:
            return "notification";
    }
    return "?";
}

// The bytes a view claimed for one part: they lie within the message, so
// end() does not wrap.
struct Extent {
    uint32_t offset = 0;
    uint32_t size = 0;

    constexpr uint32_t end() const { return offset + size; }
};

// Why a view refused a message: which part did not fit, where that part
// starts, how many bytes it needs and how many remained. For tools that
// explain a malformed message; readers pass no Shortfall and pay nothing
// for it.
struct Shortfall {
    Part part;
    uint32_t offset;
    uint64_t needed;
    uint32_t remaining;
};

// The bytes of a message from `from` on, claimed part by part while a view
// is made. Sizes are compared with what remains, never added, so a huge
// count cannot wrap into a small extent. A part that would start past the
// end is reported where the message ends, with nothing remaining.
class Remaining {
public:
    Remaining(uint32_t size, uint32_t from, Shortfall *why)
        : offset_(size >= from ? from : size), remaining_(size - offset_), why_(why)
    {
    }

    // Claims the next `needed` bytes for `part`, or notes the shortfall
    // and claims nothing.
    bool take(Part part, uint64_t needed, Extent &claimed)
    {
        if (needed > remaining_) {
            if (why_ != nullptr) {
                *why_ = {part, offset_, needed, remaining_};
            }
            return false;
        }
        claimed = {offset_, static_cast<uint32_t>(needed)};
        offset_ += claimed.size;
        remaining_ -= claimed.size;
        return true;
    }

private:
    uint32_t offset_;
    uint32_t remaining_;
    Shortfall *why_;
};

// A view that passed its check, or nothing: what std::optional would be,
// but a plain struct that the compiler keeps in registers on the hot path.
template <typename View>
class Checked {
public:
    Checked() = default;                                   // refused
    Checked(const View &view) : view_(view), ok_(true) {}  // NOLINT(google-explicit-constructor)

    explicit operator bool() const { return ok_; }
    bool has_value() const { return ok_; }
    const View &operator*() const { return view_; }
    const View *operator->() const { return &view_; }

private:
    View view_;
    bool ok_ = false;
};

// ---- List-operation messages -------------------------------------------

// The 47-byte head of a list message, known to lie within the message.
class ListHead {
public:
    // An empty view, which points at nothing: what a refused check leaves.
    ListHead() = default;

    static Checked<ListHead> within(const uint8_t *msg, uint32_t len, Shortfall *why = nullptr)
    {
        const uint32_t size = readable(len);
        Extent head;
        if (!Remaining(size, 0, why).take(Part::head, wire::head::kSize, head)) {
            return {};
        }
        return ListHead(msg, size);
    }

    // Where the message starts, for the address lines of a dump.
    const uint8_t *address() const { return msg_; }
    // The bytes of the message that may be read: its length, or 2^32 - 1.
    uint32_t readable_size() const { return size_; }
    static constexpr Extent extent() { return {0, wire::head::kSize}; }

    uint64_t magic() const { return wire::load_be64(msg_ + wire::head::kMagicAt); }
    uint8_t version() const { return msg_[wire::head::kVersionAt]; }
    uint32_t resv() const { return be32(wire::head::kResvAt); }
    uint32_t format() const { return be32(wire::head::kFormatAt); }
    uint64_t op_magic() const { return wire::load_be64(msg_ + wire::head::kOpMagicAt); }
    uint32_t type() const { return be32(wire::head::kTypeAt); }
    resource_id_t res_id() const { return be32(wire::head::kResIdAt); }
    zel_id_t zel_id() const { return wire::load_be16(msg_ + wire::head::kZelIdAt); }
    uint32_t num_res() const { return be32(wire::head::kNumResAt); }
    uint32_t key_siz() const { return be32(wire::head::kKeySizAt); }
    uint32_t val_siz() const { return be32(wire::head::kValSizAt); }

    // Comparisons 1 to 3 of the message check: header magic and version.
    bool header_ok() const { return wire::header_ok(msg_); }
    // Comparisons 4 to 6: list-op magic and hix type.
    bool list_op_ok() const { return wire::list_op_ok(msg_); }

    // The first byte of a part that a view of this message claimed.
    const uint8_t *at(const Extent &claimed) const { return msg_ + claimed.offset; }
    // What remains of the message after a claimed part.
    Remaining after(const Extent &claimed, Shortfall *why) const
    {
        return {size_, claimed.end(), why};
    }

private:
    ListHead(const uint8_t *msg, uint32_t size) : msg_(msg), size_(size) {}
    uint32_t be32(uint32_t offset) const { return wire::load_be32(msg_ + offset); }

    const uint8_t *msg_ = nullptr;
    uint32_t size_ = 0;
};

// The head and the keys: num_res keys of key_siz bytes. All that a request
// of the alloc-with-value or free-with-value builders carries.
class KeySection {
public:
    // An empty view, which points at nothing: what a refused check leaves.
    KeySection() = default;

    static Checked<KeySection> of(const ListHead &head, Shortfall *why = nullptr)
    {
        KeySection s;
        s.head_ = head;
        s.num_res_ = head.num_res();
        s.key_siz_ = head.key_siz();
        if (!head.after(ListHead::extent(), why)
                 .take(Part::keys, uint64_t{s.num_res_} * s.key_siz_, s.keys_)) {
            return {};
        }
        return s;
    }

    const ListHead &head() const { return head_; }
    uint32_t num_res() const { return num_res_; }
    uint32_t key_siz() const { return key_siz_; }

    Extent keys_extent() const { return keys_; }
    const uint8_t *keys() const { return head_.at(keys_); }
    // Key i, for i below num_res: i * key_siz stays within the checked keys.
    const uint8_t *key(uint32_t i) const { return keys() + size_t{i} * key_siz_; }
    // K: num_res × key_siz.
    uint32_t key_bytes() const { return keys_.size; }
    // Where the claimed bytes end.
    uint32_t end() const { return keys_.end(); }

private:
    ListHead head_;
    uint32_t num_res_ = 0;
    uint32_t key_siz_ = 0;
    Extent keys_;
};

// The keys and the status block of a list reply: magic, status,
// num_successful_res, then the flags padded to a multiple of 8.
class StatusSections {
public:
    // An empty view, which points at nothing: what a refused check leaves.
    StatusSections() = default;

    static Checked<StatusSections> of(const ListHead &head, Shortfall *why = nullptr)
    {
        const auto keys = KeySection::of(head, why);
        if (!keys) {
            return {};
        }
        StatusSections s;
        s.keys_ = *keys;
        Remaining rest = head.after(keys->keys_extent(), why);
        if (!rest.take(Part::status_block, wire::status_block::kFixedSize, s.status_block_) ||
            !rest.take(Part::flags, wire::flag_bytes(keys->num_res()), s.flags_)) {
            return {};
        }
        return s;
    }

    const KeySection &key_section() const { return keys_; }
    const ListHead &head() const { return keys_.head(); }
    uint32_t num_res() const { return keys_.num_res(); }
    uint32_t key_siz() const { return keys_.key_siz(); }
    const uint8_t *keys() const { return keys_.keys(); }
    const uint8_t *key(uint32_t i) const { return keys_.key(i); }
    uint32_t key_bytes() const { return keys_.key_bytes(); }

    // The magic, status and num_successful_res before the flags.
    Extent status_block_extent() const { return status_block_; }
    Extent flags_extent() const { return flags_; }

    uint64_t status_magic() const
    {
        return wire::load_be64(status_block() + wire::status_block::kMagicAt);
    }
    quorin_t status() const
    {
        return wire::load_be32(status_block() + wire::status_block::kStatusAt);
    }
    uint32_t num_successful() const
    {
        return wire::load_be32(status_block() + wire::status_block::kNumSuccessfulAt);
    }
    const uint8_t *flags() const { return head().at(flags_); }
    uint8_t flag(uint32_t i) const { return flags()[i]; }
    // P: the flags with their pad bytes.
    uint32_t flag_bytes() const { return flags_.size; }
    // Where the claimed bytes end.
    uint32_t end() const { return flags_.end(); }

private:
    const uint8_t *status_block() const { return head().at(status_block_); }

    KeySection keys_;
    Extent status_block_;
    Extent flags_;
};

// Every section of a reply that carries values, and of a suggested-value
// request: keys, status block and num_res values of val_siz bytes.
class ValueSections {
public:
    // An empty view, which points at nothing: what a refused check leaves.
    ValueSections() = default;

    static Checked<ValueSections> of(const ListHead &head, Shortfall *why = nullptr)
    {
        const auto sections = StatusSections::of(head, why);
        if (!sections) {
            return {};
        }
        ValueSections s;
        s.sections_ = *sections;
        s.val_siz_ = head.val_siz();
        if (!head.after(sections->flags_extent(), why)
                 .take(Part::values, uint64_t{sections->num_res()} * s.val_siz_, s.values_)) {
            return {};
        }
        return s;
    }

    const StatusSections &status_sections() const { return sections_; }
    const ListHead &head() const { return sections_.head(); }
    uint32_t num_res() const { return sections_.num_res(); }
    uint32_t key_siz() const { return sections_.key_siz(); }
    uint32_t val_siz() const { return val_siz_; }
    const uint8_t *keys() const { return sections_.keys(); }
    const uint8_t *key(uint32_t i) const { return sections_.key(i); }
    uint32_t key_bytes() const { return sections_.key_bytes(); }
    quorin_t status() const { return sections_.status(); }
    uint32_t num_successful() const { return sections_.num_successful(); }
    const uint8_t *flags() const { return sections_.flags(); }
    uint8_t flag(uint32_t i) const { return sections_.flag(i); }
    uint32_t flag_bytes() const { return sections_.flag_bytes(); }

    Extent values_extent() const { return values_; }
    const uint8_t *values() const { return head().at(values_); }
    // Value i, for i below num_res.
    const uint8_t *value(uint32_t i) const { return values() + size_t{i} * val_siz_; }
    // V: num_res × val_siz.
    uint32_t value_bytes() const { return values_.size; }
    // The size of payload_: K + 16 + P + V.
    uint32_t payload_size() const { return values_.end() - wire::head::kSize; }
    // Where the claimed bytes end.
    uint32_t end() const { return values_.end(); }

private:
    StatusSections sections_;
    uint32_t val_siz_ = 0;
    Extent values_;
};

// ---- Node-bitmap reply: the head, two counts, then one flag-table entry
// of num_nodes flags per key.

class NodeBitmaps {
public:
    // An empty view, which points at nothing: what a refused check leaves.
    NodeBitmaps() = default;

    static Checked<NodeBitmaps> of(const ListHead &head, Shortfall *why = nullptr)
    {
        using namespace wire::node_bmp_reply;
        NodeBitmaps b;
        b.msg_ = head.address();
        Remaining rest = head.after(ListHead::extent(), why);
        if (!rest.take(Part::node_counts, kBitmapsAt - kNumKeysAt, b.counts_)) {
            return {};
        }
        if (!rest.take(Part::bitmaps, uint64_t{b.entry_size()} * b.num_keys(), b.bitmaps_)) {
            return {};
        }
        return b;
    }

    uint32_t num_keys() const { return wire::load_be32(msg_ + wire::node_bmp_reply::kNumKeysAt); }
    uint32_t num_nodes() const { return wire::load_be32(msg_ + wire::node_bmp_reply::kNumNodesAt); }
    // The bytes of one key's bitmap, from the counts alone (so also when
    // num_keys is 0); one bit per node fits 32 bits for any num_nodes.
    uint32_t entry_size() const { return static_cast<uint32_t>(wire::bytes_for_bits(num_nodes())); }
    Extent counts_extent() const { return counts_; }
    Extent bitmaps_extent() const { return bitmaps_; }
    const uint8_t *bitmaps() const { return msg_ + bitmaps_.offset; }
    // Where the claimed bytes end.
    uint32_t end() const { return bitmaps_.end(); }

private:
    // Only the start of the message is kept, not the whole head: the
    // counts and bitmaps are all that is read through this view.
    const uint8_t *msg_ = nullptr;
    Extent counts_;
    Extent bitmaps_;
};

// ---- Fixed-layout messages ---------------------------------------------

// A free-all request: magic, type, res_id and zel_id, 18 bytes.
class FreeAllRequest {
public:
    // An empty view, which points at nothing: what a refused check leaves.
    FreeAllRequest() = default;

    static Checked<FreeAllRequest> within(const uint8_t *msg, uint32_t len,
                                          Shortfall *why = nullptr)
    {
        FreeAllRequest r;
        r.msg_ = msg;
        if (!Remaining(readable(len), 0, why)
                 .take(Part::request, wire::hix_msg::kSize, r.extent_)) {
            return {};
        }
        return r;
    }

    uint64_t magic() const { return wire::load_be64(msg_ + wire::hix_msg::kMagicAt); }
    bool magic_ok() const { return wire::magic_at(msg_ + wire::hix_msg::kMagicAt); }
    uint32_t type() const { return wire::load_be32(msg_ + wire::hix_msg::kTypeAt); }
    resource_id_t res_id() const { return wire::load_be32(msg_ + wire::hix_msg::kResIdAt); }
    zel_id_t zel_id() const { return wire::load_be16(msg_ + wire::hix_msg::kZelIdAt); }
    Extent extent() const { return extent_; }

private:
    const uint8_t *msg_ = nullptr;
    Extent extent_;
};

// A current-state request: zel_id, res_id and query_type, 10 bytes.
class StateRequest {
public:
    // An empty view, which points at nothing: what a refused check leaves.
    StateRequest() = default;

    static Checked<StateRequest> within(const uint8_t *msg, uint32_t len, Shortfall *why = nullptr)
    {
        StateRequest r;
        r.msg_ = msg;
        if (!Remaining(readable(len), 0, why)
                 .take(Part::request, wire::state_request::kSize, r.extent_)) {
            return {};
        }
        return r;
    }

    zel_id_t zel_id() const { return wire::load_be16(msg_ + wire::state_request::kZelIdAt); }
    resource_id_t res_id() const { return wire::load_be32(msg_ + wire::state_request::kResIdAt); }
    uint32_t query_type() const
    {
        return wire::load_be32(msg_ + wire::state_request::kQueryTypeAt);
    }
    Extent extent() const { return extent_; }

private:
    const uint8_t *msg_ = nullptr;
    Extent extent_;
};

// A free-all reply: its first four bytes are the service's status.
class FreeAllReply {
public:
    // An empty view, which points at nothing: what a refused check leaves.
    FreeAllReply() = default;

    static Checked<FreeAllReply> within(const uint8_t *msg, uint32_t len, Shortfall *why = nullptr)
    {
        FreeAllReply r;
        r.msg_ = msg;
        if (!Remaining(readable(len), 0, why).take(Part::status, sizeof(quorin_t), r.status_)) {
            return {};
        }
        return r;
    }

    quorin_t status() const { return wire::load_be32(msg_ + status_.offset); }
    Extent status_extent() const { return status_; }

private:
    const uint8_t *msg_ = nullptr;
    Extent status_;
};

// The bit set of a current-state reply, in the layout of the bit-set
// service: a big-endian capacity, then one bit per position.
class BitSet {
public:
    // An empty view, which points at nothing: what a refused check leaves.
    BitSet() = default;

    // Made by StateReply::bit_set(), from what remains after the reply's head.
    static Checked<BitSet> of(const uint8_t *msg, Remaining rest)
    {
        BitSet b;
        b.msg_ = msg;
        if (!rest.take(Part::bit_set_capacity, wire::state_reply::kCapacitySize, b.capacity_) ||
            !rest.take(Part::bit_set, wire::bytes_for_bits(b.capacity()), b.bits_)) {
            return {};
        }
        return b;
    }

    uint32_t capacity() const { return wire::load_be32(msg_ + capacity_.offset); }
    // What the bit-set service takes: the capacity's address.
    const bits_t *bits() const { return reinterpret_cast<const bits_t *>(msg_ + capacity_.offset); }
    Extent capacity_extent() const { return capacity_; }
    Extent bits_extent() const { return bits_; }
    // The bits themselves, after the capacity.
    const uint8_t *bit_bytes() const { return msg_ + bits_.offset; }
    // Where the claimed bytes end.
    uint32_t end() const { return bits_.end(); }

private:
    const uint8_t *msg_ = nullptr;
    Extent capacity_;
    Extent bits_;
};

// A current-state reply as far as its status: partition, resource, base
// and status. The bit set after it is checked separately, since only a
// reply with status 0 carries one.
class StateReply {
public:
    // An empty view, which points at nothing: what a refused check leaves.
    StateReply() = default;

    static Checked<StateReply> within(const uint8_t *msg, uint32_t len, Shortfall *why = nullptr)
    {
        StateReply r;
        r.msg_ = msg;
        r.size_ = readable(len);
        if (!Remaining(r.size_, 0, why).take(Part::head, wire::state_reply::kHeadSize, r.head_)) {
            return {};
        }
        return r;
    }

    zel_id_t zel_id() const { return wire::load_be16(msg_ + wire::state_reply::kZelIdAt); }
    resource_id_t res_id() const { return wire::load_be32(msg_ + wire::state_reply::kResIdAt); }
    uint32_t base() const { return wire::load_be32(msg_ + wire::state_reply::kBaseAt); }
    quorin_t status() const { return wire::load_be32(msg_ + wire::state_reply::kStatusAt); }
    Extent head_extent() const { return head_; }

    // The bit set, when the reply holds all of it.
    Checked<BitSet> bit_set(Shortfall *why = nullptr) const
    {
        return BitSet::of(msg_, Remaining(size_, wire::state_reply::kBitSetAt, why));
    }

private:
    const uint8_t *msg_ = nullptr;
    uint32_t size_ = 0;
    Extent head_;
};

// A future-reservation change notification: a block of fixed size whose
// bytes the library does not interpret.
class Notification {
public:
    // An empty view, which points at nothing: what a refused check leaves.
    Notification() = default;

    static Checked<Notification> within(const uint8_t *msg, uint32_t len, Shortfall *why = nullptr)
    {
        Notification n;
        n.msg_ = msg;
        if (!Remaining(readable(len), 0, why)
                 .take(Part::notification, RES_MGR_NOTIF_SIZE, n.extent_)) {
            return {};
        }
        return n;
    }

    const uint8_t *bytes() const { return msg_; }
    Extent extent() const { return extent_; }

private:
    const uint8_t *msg_ = nullptr;
    Extent extent_;
};

}  // namespace res_mgr::view
