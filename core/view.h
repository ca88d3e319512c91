// Checked views of received messages. A view is made from the bytes a
// reader was handed and their length; it checks each section once, by
// comparing what the section needs with what remains of the message, and
// then hands out typed accessors and nothing else. Readers, the summary
// filling and every dump piece take a view, never a raw message pointer, so
// no byte past the length is read whatever the counts say.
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

// Why a view refused a message: which part of it did not fit, where that
// part starts, how many bytes it needs and how many remained. For tools
// that explain a malformed message; readers pass no Shortfall and pay
// nothing for it.
struct Shortfall {
    const char *part;
    uint32_t offset;
    uint64_t needed;
    uint32_t remaining;
};

// The bytes of a message not yet claimed by a part, counted down as each
// part is taken. Sizes are compared with what remains, never added, so a
// huge count cannot wrap into a small extent.
class Remaining {
public:
    Remaining() = default;
    Remaining(uint32_t size, uint32_t from, Shortfall *why)
        : size_(size), remaining_(size >= from ? size - from : 0), why_(why)
    {
    }

    bool take(const char *part, uint64_t needed)
    {
        if (needed > remaining_) {
            if (why_ != nullptr) {
                *why_ = {part, size_ - remaining_, needed, remaining_};
            }
            return false;
        }
        remaining_ -= static_cast<uint32_t>(needed);
        return true;
    }

private:
    uint32_t size_ = 0;
    uint32_t remaining_ = 0;
    Shortfall *why_ = nullptr;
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
        if (!Remaining(size, 0, why).take("head", wire::head::kSize)) {
            return {};
        }
        return ListHead(msg, size);
    }

    // Where the message starts, for the address lines of a dump.
    const uint8_t *address() const { return msg_; }
    // What remains of the message after the head.
    Remaining after_head(Shortfall *why) const { return {size_, wire::head::kSize, why}; }

    uint64_t magic() const { return wire::load_be64(msg_ + wire::head::kMagic); }
    uint8_t version() const { return msg_[wire::head::kVersion]; }
    uint32_t resv() const { return be32(wire::head::kResv); }
    uint32_t format() const { return be32(wire::head::kFormat); }
    uint64_t op_magic() const { return wire::load_be64(msg_ + wire::head::kOpMagic); }
    uint32_t type() const { return be32(wire::head::kType); }
    resource_id_t res_id() const { return be32(wire::head::kResId); }
    zel_id_t zel_id() const { return wire::load_be16(msg_ + wire::head::kZelId); }
    uint32_t num_res() const { return be32(wire::head::kNumRes); }
    uint32_t key_siz() const { return be32(wire::head::kKeySiz); }
    uint32_t val_siz() const { return be32(wire::head::kValSiz); }

    // Comparisons 1 to 3 of the message check: header magic and version.
    bool header_ok() const { return wire::header_ok(msg_); }
    // Comparisons 4 to 6: list-op magic and hix type.
    bool list_op_ok() const { return wire::list_op_ok(msg_); }

    // The bytes at `offset` from the start; only for the sections below,
    // which have checked that they lie within.
    const uint8_t *at(uint32_t offset) const { return msg_ + offset; }

private:
    ListHead(const uint8_t *msg, uint32_t size) : msg_(msg), size_(size) {}
    uint32_t be32(uint32_t offset) const { return wire::load_be32(msg_ + offset); }

    const uint8_t *msg_ = nullptr;
    uint32_t size_ = 0;
};

// The keys and the status block of a list reply, known to lie within it:
// num_res keys of key_siz bytes, then magic, status, num_successful_res and
// the flags padded to a multiple of 8.
class StatusSections {
public:
    // An empty view, which points at nothing: what a refused check leaves.
    StatusSections() = default;

    static Checked<StatusSections> of(const ListHead &head, Shortfall *why = nullptr)
    {
        StatusSections s(head, head.after_head(why));
        // The pad rule in 64 bits: a count near 2^32 must not round to 0.
        const uint64_t flag_bytes = (uint64_t{s.num_res_} + 7) & ~uint64_t{7};
        if (!s.remaining_.take("keys", uint64_t{s.num_res_} * s.key_siz_) ||
            !s.remaining_.take("status block", wire::status_block::kInvalid) ||
            !s.remaining_.take("flags", flag_bytes)) {
            return {};
        }
        return s;
    }

    const ListHead &head() const { return head_; }
    uint32_t num_res() const { return num_res_; }
    uint32_t key_siz() const { return key_siz_; }
    uint32_t val_siz() const { return val_siz_; }

    const uint8_t *keys() const { return head_.at(wire::head::kSize); }
    // Key i, for i below num_res: i * key_siz stays within the checked keys.
    const uint8_t *key(uint32_t i) const { return keys() + size_t{i} * key_siz_; }
    uint32_t key_bytes() const { return num_res_ * key_siz_; }

    uint64_t status_magic() const { return wire::load_be64(status_block()); }
    quorin_t status() const
    {
        return wire::load_be32(status_block() + wire::status_block::kStatus);
    }
    uint32_t num_successful() const
    {
        return wire::load_be32(status_block() + wire::status_block::kNumSuccessful);
    }
    const uint8_t *flags() const { return status_block() + wire::status_block::kInvalid; }
    uint8_t flag(uint32_t i) const { return flags()[i]; }
    // P: the flags with their pad bytes.
    uint32_t flag_bytes() const { return wire::pad_to_uint64(num_res_); }

protected:
    StatusSections(const ListHead &head, Remaining remaining)
        : head_(head),
          num_res_(head.num_res()),
          key_siz_(head.key_siz()),
          val_siz_(head.val_siz()),
          remaining_(remaining)
    {
    }
    const uint8_t *status_block() const { return keys() + key_bytes(); }

private:
    ListHead head_;
    uint32_t num_res_ = 0;
    uint32_t key_siz_ = 0;
    uint32_t val_siz_ = 0;

protected:
    // What follows the flag pad.
    Remaining remaining_;
};

// Every section of a reply that carries values: keys, status block and
// num_res values of val_siz bytes.
class ValueSections : public StatusSections {
public:
    // An empty view, which points at nothing: what a refused check leaves.
    ValueSections() = default;

    static Checked<ValueSections> of(const ListHead &head, Shortfall *why = nullptr)
    {
        const auto sections = StatusSections::of(head, why);
        if (!sections) {
            return {};
        }
        ValueSections s(*sections);
        if (!s.remaining_.take("values", uint64_t{s.num_res()} * s.val_siz())) {
            return {};
        }
        return s;
    }

    const uint8_t *values() const { return flags() + flag_bytes(); }
    // Value i, for i below num_res.
    const uint8_t *value(uint32_t i) const { return values() + size_t{i} * val_siz(); }
    uint32_t value_bytes() const { return num_res() * val_siz(); }
    // The size of payload_: K + 16 + P + V.
    uint32_t payload_size() const
    {
        return key_bytes() + wire::status_block::kInvalid + flag_bytes() + value_bytes();
    }

private:
    explicit ValueSections(const StatusSections &sections) : StatusSections(sections) {}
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
        Remaining remaining = head.after_head(why);
        if (!remaining.take("node counts", kBitmaps - kNumKeys)) {
            return {};
        }
        const NodeBitmaps bitmaps(head);
        // Entry size in 64 bits: a node count near 2^32 must not round to 0.
        const uint64_t entry_size = (uint64_t{bitmaps.num_nodes()} + 7) / 8;
        if (!remaining.take("bitmaps", entry_size * bitmaps.num_keys())) {
            return {};
        }
        return bitmaps;
    }

    uint32_t num_keys() const { return wire::load_be32(msg_ + wire::node_bmp_reply::kNumKeys); }
    uint32_t num_nodes() const { return wire::load_be32(msg_ + wire::node_bmp_reply::kNumNodes); }
    const uint8_t *bitmaps() const { return msg_ + wire::node_bmp_reply::kBitmaps; }

private:
    // Only the start is kept: a copy of the whole head (pointer and size)
    // goes through the stack on the hot path.
    explicit NodeBitmaps(const ListHead &head) : msg_(head.address()) {}

    const uint8_t *msg_ = nullptr;
};

// ---- Fixed-layout replies ----------------------------------------------

// A free-all reply: its first four bytes are the service's status.
class FreeAllReply {
public:
    // An empty view, which points at nothing: what a refused check leaves.
    FreeAllReply() = default;

    static Checked<FreeAllReply> within(const uint8_t *msg, uint32_t len, Shortfall *why = nullptr)
    {
        if (!Remaining(readable(len), 0, why).take("status", kStatusSize)) {
            return {};
        }
        return FreeAllReply(msg);
    }

    quorin_t status() const { return wire::load_be32(msg_); }

private:
    static constexpr uint32_t kStatusSize = 4;
    explicit FreeAllReply(const uint8_t *msg) : msg_(msg) {}

    const uint8_t *msg_ = nullptr;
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
        const uint32_t size = readable(len);
        if (!Remaining(size, 0, why).take("head", wire::state_reply::kStatusEnd)) {
            return {};
        }
        return StateReply(msg, size);
    }

    zel_id_t zel_id() const { return wire::load_be16(msg_ + wire::state_reply::kZelId); }
    resource_id_t res_id() const { return wire::load_be32(msg_ + wire::state_reply::kResId); }
    uint32_t base() const { return wire::load_be32(msg_ + wire::state_reply::kBase); }
    quorin_t status() const { return wire::load_be32(msg_ + wire::state_reply::kStatus); }

    // The bit set, when the reply holds all of it in the layout of the
    // bit-set service: a big-endian capacity, then one bit per position.
    const bits_t *bit_set(Shortfall *why = nullptr) const
    {
        using wire::state_reply::kBits;
        constexpr uint32_t kCapacitySize = 4;
        Remaining remaining(size_, kBits, why);
        if (!remaining.take("bit-set capacity", kCapacitySize)) {
            return nullptr;
        }
        // In 64 bits: a capacity near 2^32 must not round to 0 bytes.
        const uint64_t capacity = wire::load_be32(msg_ + kBits);
        if (!remaining.take("bit set", (capacity + 7) / 8)) {
            return nullptr;
        }
        return reinterpret_cast<const bits_t *>(msg_ + kBits);
    }

private:
    StateReply(const uint8_t *msg, uint32_t size) : msg_(msg), size_(size) {}

    const uint8_t *msg_ = nullptr;
    uint32_t size_ = 0;
};

// A future-reservation change notification: a block of fixed size whose
// bytes the library does not interpret.
class Notification {
public:
    // An empty view, which points at nothing: what a refused check leaves.
    Notification() = default;

    static Checked<Notification> within(const uint8_t *msg, uint32_t len, Shortfall *why = nullptr)
    {
        if (!Remaining(readable(len), 0, why).take("notification", RES_MGR_NOTIF_SIZE)) {
            return {};
        }
        return Notification(msg);
    }

    const uint8_t *bytes() const { return msg_; }

private:
    explicit Notification(const uint8_t *msg) : msg_(msg) {}

    const uint8_t *msg_ = nullptr;
};

}  // namespace res_mgr::view
