// Checked views of messages. A view is made from the bytes a reader was
// handed and their length by its static of(): it claims each of its parts
// in turn, comparing what the part needs with what remains, and keeps the
// extents it claimed; it comes back Checked, empty when a part does not fit
// (a Shortfall passed says why). Readers, the summary filling and every
// dump piece take a view, never a raw pointer, so no byte past the length
// is read whatever the counts say. A view of several sections is the view
// of the sections before them with its own added; extent(part) gives where
// a part it claimed lies ({} for one it does not hold), end() where its
// last ends. A default-made view points at nothing: what a refused check
// leaves. A length of 0 means "not known": the counts are then trusted up
// to what a 32-bit size can describe.
#pragma once

#include <cstddef>
#include <cstdint>
#include <iterator>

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
    constexpr const char *kNames[] = {
        "head",        "request", "keys",   "status block",     "flags",   "values",
        "node counts", "bitmaps", "status", "bit-set capacity", "bit set", "notification",
    };
    static_assert(std::size(kNames) == static_cast<size_t>(Part::notification) + 1);
    return kNames[static_cast<size_t>(part)];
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

// The 47-byte head of a list message.
class ListHead {
public:
    static Checked<ListHead> of(const uint8_t *msg, uint32_t len, Shortfall *why = nullptr)
    {
        const uint32_t size = readable(len);
        Extent head;
        if (!Remaining(size, 0, why).take(Part::head, wire::head::kSize, head)) {
            return {};
        }
        ListHead h;
        h.msg_ = msg;
        h.size_ = size;
        return h;
    }

    // Where the message starts, for the address lines of a dump.
    const uint8_t *address() const { return msg_; }
    // The bytes of the message that may be read: its length, or 2^32 - 1.
    uint32_t readable_size() const { return size_; }
    static constexpr Extent extent(Part part)
    {
        return part == Part::head ? Extent{0, wire::head::kSize} : Extent{};
    }
    static constexpr uint32_t end() { return wire::head::kSize; }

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

protected:
    uint32_t be32(uint32_t offset) const { return wire::load_be32(msg_ + offset); }

private:
    const uint8_t *msg_ = nullptr;
    uint32_t size_ = 0;
};

// The head and the keys: num_res keys of key_siz bytes. All that a request
// of the alloc-with-value or free-with-value builders carries.
class KeySection : public ListHead {
public:
    KeySection() = default;  // refused: what Checked holds when a part does not fit
    static Checked<KeySection> of(const ListHead &head, Shortfall *why = nullptr)
    {
        KeySection s(head);
        if (!s.claim_keys(why)) {
            return {};
        }
        return s;
    }

    Extent extent(Part part) const { return part == Part::keys ? keys_ : ListHead::extent(part); }
    uint32_t end() const { return keys_.end(); }

    const uint8_t *keys() const { return at(keys_); }
    // Key i, for i below num_res: i * key_siz stays within the checked keys.
    const uint8_t *key(uint32_t i) const { return keys() + size_t{i} * key_siz(); }
    // K: num_res × key_siz.
    uint32_t key_bytes() const { return keys_.size; }

protected:
    // Each section claims its parts in the one view being made: a view
    // copied part by part into the next defeats store forwarding on the
    // readers' hot path.
    explicit KeySection(const ListHead &head) : ListHead(head) {}
    bool claim_keys(Shortfall *why)
    {
        return after(ListHead::extent(Part::head), why)
            .take(Part::keys, uint64_t{num_res()} * key_siz(), keys_);
    }

private:
    Extent keys_;
};

// The keys and the status block of a list reply: magic, status,
// num_successful_res, then the flags padded to a multiple of 8.
class StatusSections : public KeySection {
public:
    StatusSections() = default;
    static Checked<StatusSections> of(const ListHead &head, Shortfall *why = nullptr)
    {
        StatusSections s(head);
        if (!s.claim_keys(why) || !s.claim_status(why)) {
            return {};
        }
        return s;
    }

    Extent extent(Part part) const
    {
        return part == Part::status_block ? status_block_
               : part == Part::flags      ? flags_
                                          : KeySection::extent(part);
    }
    uint32_t end() const { return flags_.end(); }

    uint64_t status_magic() const
    {
        return wire::load_be64(at(status_block_) + wire::status_block::kMagicAt);
    }
    quorin_t status() const { return be32(status_block_.offset + wire::status_block::kStatusAt); }
    uint32_t num_successful() const
    {
        return be32(status_block_.offset + wire::status_block::kNumSuccessfulAt);
    }
    const uint8_t *flags() const { return at(flags_); }
    uint8_t flag(uint32_t i) const { return flags()[i]; }
    // P: the flags with their pad bytes.
    uint32_t flag_bytes() const { return flags_.size; }

protected:
    explicit StatusSections(const ListHead &head) : KeySection(head) {}
    bool claim_status(Shortfall *why)
    {
        Remaining rest = after(KeySection::extent(Part::keys), why);
        return rest.take(Part::status_block, wire::status_block::kFixedSize, status_block_) &&
               rest.take(Part::flags, wire::flag_bytes(num_res()), flags_);
    }

private:
    Extent status_block_;
    Extent flags_;
};

// Every section of a reply that carries values, and of a suggested-value
// request: keys, status block and num_res values of val_siz bytes.
class ValueSections : public StatusSections {
public:
    ValueSections() = default;
    static Checked<ValueSections> of(const ListHead &head, Shortfall *why = nullptr)
    {
        ValueSections s(head);
        if (!s.claim_keys(why) || !s.claim_status(why) ||
            !s.after(s.StatusSections::extent(Part::flags), why)
                 .take(Part::values, uint64_t{s.num_res()} * s.val_siz(), s.values_)) {
            return {};
        }
        return s;
    }

    Extent extent(Part part) const
    {
        return part == Part::values ? values_ : StatusSections::extent(part);
    }
    uint32_t end() const { return values_.end(); }

    const uint8_t *values() const { return at(values_); }
    // Value i, for i below num_res.
    const uint8_t *value(uint32_t i) const { return values() + size_t{i} * val_siz(); }
    // V: num_res × val_siz.
    uint32_t value_bytes() const { return values_.size; }
    // The size of payload_: K + 16 + P + V.
    uint32_t payload_size() const { return values_.end() - wire::head::kSize; }

private:
    explicit ValueSections(const ListHead &head) : StatusSections(head) {}

    Extent values_;
};

// A node-bitmap reply: the head, two counts, then one flag-table entry of
// num_nodes flags per key.
class NodeBitmapReply : public ListHead {
public:
    static Checked<NodeBitmapReply> of(const ListHead &head, Shortfall *why = nullptr)
    {
        using namespace wire::node_bmp_reply;
        NodeBitmapReply b;
        static_cast<ListHead &>(b) = head;
        Remaining rest = head.after(ListHead::extent(Part::head), why);
        if (!rest.take(Part::node_counts, kBitmapsAt - kNumKeysAt, b.counts_) ||
            !rest.take(Part::bitmaps, uint64_t{b.entry_size()} * b.num_keys(), b.bitmaps_)) {
            return {};
        }
        return b;
    }

    Extent extent(Part part) const
    {
        return part == Part::node_counts ? counts_
               : part == Part::bitmaps   ? bitmaps_
                                         : ListHead::extent(part);
    }
    uint32_t end() const { return bitmaps_.end(); }

    uint32_t num_keys() const { return be32(wire::node_bmp_reply::kNumKeysAt); }
    uint32_t num_nodes() const { return be32(wire::node_bmp_reply::kNumNodesAt); }
    // The bytes of one key's bitmap, from the counts alone (so also when
    // num_keys is 0); one bit per node fits 32 bits for any num_nodes.
    uint32_t entry_size() const { return static_cast<uint32_t>(wire::bytes_for_bits(num_nodes())); }
    const uint8_t *bitmaps() const { return at(bitmaps_); }

private:
    Extent counts_;
    Extent bitmaps_;
};

// A message whose one part `kPart` has `kSize` bytes from its start; the
// view `Self` adds the accessors of its fields.
template <typename Self, Part kPart, uint32_t kSize>
class FixedLayout {
public:
    static Checked<Self> of(const uint8_t *msg, uint32_t len, Shortfall *why = nullptr)
    {
        Self self;
        FixedLayout &fixed = self;
        fixed.msg_ = msg;
        fixed.size_ = readable(len);
        if (!Remaining(fixed.size_, 0, why).take(kPart, kSize, fixed.extent_)) {
            return {};
        }
        return self;
    }

    Extent extent(Part part) const { return part == kPart ? extent_ : Extent{}; }
    uint32_t end() const { return extent_.end(); }
    const uint8_t *bytes() const { return msg_; }

protected:
    uint16_t be16(uint32_t offset) const { return wire::load_be16(msg_ + offset); }
    uint32_t be32(uint32_t offset) const { return wire::load_be32(msg_ + offset); }
    uint32_t readable_size() const { return size_; }

private:
    const uint8_t *msg_ = nullptr;
    uint32_t size_ = 0;
    Extent extent_;
};

// A free-all request: magic, type, res_id and zel_id, 18 bytes.
class FreeAllRequest : public FixedLayout<FreeAllRequest, Part::request, wire::hix_msg::kSize> {
public:
    uint64_t magic() const { return wire::load_be64(bytes() + wire::hix_msg::kMagicAt); }
    bool magic_ok() const { return wire::magic_at(bytes() + wire::hix_msg::kMagicAt); }
    uint32_t type() const { return be32(wire::hix_msg::kTypeAt); }
    resource_id_t res_id() const { return be32(wire::hix_msg::kResIdAt); }
    zel_id_t zel_id() const { return be16(wire::hix_msg::kZelIdAt); }
};

// A current-state request: zel_id, res_id and query_type, 10 bytes.
class StateRequest : public FixedLayout<StateRequest, Part::request, wire::state_request::kSize> {
public:
    zel_id_t zel_id() const { return be16(wire::state_request::kZelIdAt); }
    resource_id_t res_id() const { return be32(wire::state_request::kResIdAt); }
    uint32_t query_type() const { return be32(wire::state_request::kQueryTypeAt); }
};

// A free-all reply: its first four bytes are the service's status.
class FreeAllReply : public FixedLayout<FreeAllReply, Part::status, sizeof(quorin_t)> {
public:
    quorin_t status() const { return be32(0); }
};

// A change notification: a block of fixed size the library does not read.
class NotificationMessage
    : public FixedLayout<NotificationMessage, Part::notification, RES_MGR_NOTIF_SIZE> {};

// The bit set of a current-state reply, in the layout of the bit-set
// service: a big-endian capacity, then one bit per position.
class BitSet {
public:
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

    Extent extent(Part part) const
    {
        return part == Part::bit_set_capacity ? capacity_
               : part == Part::bit_set        ? bits_
                                              : Extent{};
    }
    uint32_t end() const { return bits_.end(); }

    uint32_t capacity() const { return wire::load_be32(msg_ + capacity_.offset); }
    // What the bit-set service takes: the capacity's address.
    const bits_t *bits() const { return reinterpret_cast<const bits_t *>(msg_ + capacity_.offset); }
    // The bits themselves, after the capacity.
    const uint8_t *bit_bytes() const { return msg_ + bits_.offset; }

private:
    const uint8_t *msg_ = nullptr;
    Extent capacity_;
    Extent bits_;
};

// A current-state reply as far as its status: partition, resource, base and
// status. Only a reply with status 0 carries the bit set after it.
class StateReply : public FixedLayout<StateReply, Part::head, wire::state_reply::kHeadSize> {
public:
    zel_id_t zel_id() const { return be16(wire::state_reply::kZelIdAt); }
    resource_id_t res_id() const { return be32(wire::state_reply::kResIdAt); }
    uint32_t base() const { return be32(wire::state_reply::kBaseAt); }
    quorin_t status() const { return be32(wire::state_reply::kStatusAt); }

    // The bit set, when the reply holds all of it.
    Checked<BitSet> bit_set(Shortfall *why = nullptr) const
    {
        return BitSet::of(bytes(), Remaining(readable_size(), wire::state_reply::kBitSetAt, why));
    }
};

}  // namespace res_mgr::view
