// A transport handler that records what one qob_send() call was given,
// copying the request's bytes out while they still exist.
#pragma once

#include <cstdint>
#include <cstring>
#include <vector>

#include "res_mgr_host.h"

// `calls` adds up over the spy's life, while the scalar fields hold the values of the latest call.
struct SentRequest {
    int calls = 0;
    uint32_t arg1 = 0, opcode = 0, len = 0, arg6 = 0, arg7 = 0;
    bool payload_null = false;
    std::vector<uint8_t> address;
    std::vector<uint8_t> payload;
    std::vector<uint8_t> descriptor;  // all 80 bytes
    uint32_t desc_kind = 0;
    uint32_t iov_count = 0;
    bool iov_null = true;
    std::vector<std::vector<uint8_t>> pieces;  // unless told not to copy them
    std::vector<const void *> piece_bases;
    std::vector<size_t> piece_lengths;
};

// The constructor registers the static handle() with `this` as its user pointer, which is how a
// plain function reaches the object's state. The spy must therefore stay alive and in place while
// requests are sent.
class TransportSpy {
public:
    // With `copy_pieces` false, only where each piece starts and how long
    // it is are kept: a piece may describe more bytes than exist.
    explicit TransportSpy(quorin_t result = 0, bool copy_pieces = true)
        : result_(result), copy_pieces_(copy_pieces)
    {
        qob_host_set_handler(&TransportSpy::handle, this);
    }
    // Clears the handler instead of putting back an earlier one, so the lifetimes of two spies
    // must not overlap.
    ~TransportSpy() { qob_host_set_handler(nullptr, nullptr); }
    TransportSpy(const TransportSpy &) = delete;
    TransportSpy &operator=(const TransportSpy &) = delete;

    const SentRequest &sent() const { return sent_; }

private:
    static quorin_t handle(void *user, uint32_t arg1, const void *addr, uint32_t opcode,
                           const void *payload, uint32_t len, uint32_t arg6, uint32_t arg7,
                           void *desc)
    {
        auto *self = static_cast<TransportSpy *>(user);
        SentRequest &s = self->sent_;
        ++s.calls;
        s.arg1 = arg1;
        s.opcode = opcode;
        s.len = len;
        s.arg6 = arg6;
        s.arg7 = arg7;
        const auto *a = static_cast<const uint8_t *>(addr);
        // Eight bytes are read whatever the address holds, so `addr` must point to at least that
        // many.
        s.address.assign(a, a + 8);
        // Tells a null payload from an empty one: with a non-null pointer and len 0, `payload` is
        // empty and this is false.
        s.payload_null = payload == nullptr;
        if (payload != nullptr) {
            const auto *p = static_cast<const uint8_t *>(payload);
            s.payload.assign(p, p + len);
        }
        const auto *d = static_cast<const uint8_t *>(desc);
        s.descriptor.assign(d, d + sizeof(qob_msg_desc_t));
        const auto *typed = static_cast<const qob_msg_desc_t *>(desc);
        s.desc_kind = typed->kind;
        s.iov_count = typed->iov_count;
        s.iov_null = typed->iov == nullptr;
        // The loop below appends, so without clearing, a second call's pieces would follow those
        // of the first.
        s.pieces.clear();
        s.piece_bases.clear();
        s.piece_lengths.clear();
        // A null iov skips the loop even when iov_count is not zero; the count itself is still
        // recorded above.
        for (uint32_t i = 0; typed->iov != nullptr && i < typed->iov_count; ++i) {
            const auto *base = static_cast<const uint8_t *>(typed->iov[i].iov_base);
            s.piece_bases.push_back(base);
            s.piece_lengths.push_back(typed->iov[i].iov_len);
            if (self->copy_pieces_) {
                s.pieces.emplace_back(base, base + typed->iov[i].iov_len);
            }
        }
        return self->result_;
    }

    quorin_t result_;
    bool copy_pieces_;
    SentRequest sent_;
};

// Sets the partition context for one test.
class ZelContext {
public:
    explicit ZelContext(uint32_t ctxt) { zel_host_set_ctxt(ctxt); }
    // Goes back to the default context, not to the one set before, so an inner object's end also
    // undoes the setting of an outer one.
    ~ZelContext() { zel_host_set_ctxt(ZEL_HOST_DEFAULT_CTXT); }
    ZelContext(const ZelContext &) = delete;
    ZelContext &operator=(const ZelContext &) = delete;
};
