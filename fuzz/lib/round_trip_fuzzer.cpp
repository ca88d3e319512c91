// Builders and senders, and replies laid out from what they built.
//
// Each input names a resource, a partition context, counts, keys, values
// and flags. Every builder and sender is run on them (the senders through
// a transport handler that copies what it is handed); the bytes are
// checked against a decode written here, and replies laid out from the
// same keys must read back through the matching readers as they were laid
// out. Counts too large for any request are tried as well: they must fail
// without allocating, writing or sending anything.
//
// Input, front to back (big-endian; zeros where the input ends):
//   u8  trace stream of every call of this input (modulo 3: null, the
//       library's own, a captured memory stream); null for counts near
//       the suggested-value limit, whose dumps run to megabytes (the
//       readers' own targets fuzz the dumps)
//   u32 partition context; u32 res_id
//   u16 num_res: below 0xff00, taken modulo 64; from 0xff00 on, its two
//       low bits pick 8190 to 8193, around the suggested-value limit (the
//       counts in between only cost time: every dump line is flushed)
//   u8  key_siz, u8 val_siz (each modulo one more than the size that keeps
//       all keys, and all values, within 64 KiB)
//   u32 query_type
//   u32 transport arguments 1, 6 and 7; u32 the transport's status
//   u32 status and u32 num_successful_res of the replies laid out
//   u32, u32 two seeds of the oversized counts
//   keys (num_res × key_siz bytes), values (num_res × val_siz), flags
//   (num_res)
#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

#include "fuzz_support.h"
#include "list_reply.h"
#include "res_mgr_host.h"

namespace {

using fuzz::be16;
using fuzz::be32;
using fuzz::Call;
using fuzz::kHeadSize;
using fuzz::kMagic;

// Ceiling on the entries of a suggested-value request. Larger counts are still valid for the
// with-value builders, the free sender and both kinds of reply, so 8193 entries passes through
// those checks as an ordinary case.
constexpr uint32_t kMaxEntries = RES_MGR_MAX_SUGGESTED;
constexpr uint16_t kNearLimit = 0xff00;
constexpr uint32_t kMaxSmall = 64;
constexpr uint32_t kMaxSize = 32;
// Bounds the key array and the value array separately. The gather buffer relies on this: the
// largest suggested-value request is about 47 + 65536 + 16 + 8192 + 65536 bytes, roughly 139 KB,
// against the 256 KiB reserved.
constexpr uint32_t kMaxArrayBytes = 1u << 16;
// Eight bytes of magic, a 32-bit status and a 32-bit success count. The flags follow directly.
constexpr uint32_t kStatusBlockHead = 16;
constexpr uint8_t kServiceAddress[8] = {0xfe, 0x00, 0x00, 0x00, 0x00, 0x00, 0x01, 0x83};
// Format word of the messages that come back as one allocated block. Heads written for the
// transport, whether in pieces or as a payload, carry kFormatSent instead.
constexpr uint32_t kFormatBuilt = 0;
constexpr uint32_t kFormatSent = 1;

// One decoded input. The checks take it by const reference and compare pointers into keys and
// values by identity, so the vectors must not be resized or reassigned once read_case returns.
struct Case {
    fuzz::TraceStream stream;
    uint32_t ctxt;
    uint32_t res_id;
    uint32_t num_res;
    uint32_t key_siz;
    uint32_t val_siz;
    uint32_t query_type;
    uint32_t arg1;
    uint32_t arg6;
    uint32_t arg7;
    uint32_t transport_status;
    uint32_t reply_status;
    uint32_t reply_successful;
    uint32_t seed_a;
    uint32_t seed_b;
    std::vector<uint8_t> keys;
    std::vector<uint8_t> values;
    std::vector<uint8_t> flags;

    uint16_t zel_id() const { return static_cast<uint16_t>(ctxt & 0xffffu); }
    // The 32-bit products here and in value_bytes cannot wrap, because read_case chooses the sizes
    // so that each array stays within 64 KiB. Raising those limits means rechecking this.
    uint32_t key_bytes() const { return num_res * key_siz; }
    uint32_t value_bytes() const { return num_res * val_siz; }
    // Length of the flag section including its padding, whereas the flags vector holds num_res
    // bytes without padding. Code that copies flags must add the difference, as lay_out_reply
    // does.
    uint32_t flag_bytes() const { return RES_MGR_PAD_TO_UINT64(num_res); }
    const uint8_t *key(uint32_t i) const { return keys.data() + size_t{i} * key_siz; }
    const uint8_t *value(uint32_t i) const { return values.data() + size_t{i} * val_siz; }
};

// The order of reads is the input format: moving, adding or dropping one changes the meaning of
// every saved input. The arrays come last because their lengths depend on the counts and sizes
// before them.
Case read_case(fuzz::InputReader &in)
{
    Case c{};
    c.stream = fuzz::stream_from(in.u8());
    c.ctxt = in.u32();
    c.res_id = in.u32();
    const uint16_t num_res = in.u16();
    // For example, 0x0105 is 261, which modulo 64 gives 5 entries; 0xff03 gives 8192 - 2 + 3 =
    // 8193, one past the limit.
    c.num_res = num_res < kNearLimit ? num_res % kMaxSmall : kMaxEntries - 2 + (num_res & 3u);
    if (num_res >= kNearLimit) {
        // The stream byte has already been consumed, so overriding the choice here leaves the
        // position of the later fields unchanged.
        c.stream = fuzz::TraceStream::none;
    }
    // The inner max avoids dividing by zero when there are no entries. With 63 entries the cap
    // stays at 32 bytes; with 8192 it is 65536 / 8192 = 8, and with 8193 it drops to 7.
    const uint32_t size_limit = std::min(kMaxSize, kMaxArrayBytes / std::max(c.num_res, 1u));
    // The modulus is one more than the limit so that the limit itself can occur. Zero can occur
    // too, so every check must cope with empty keys or values.
    c.key_siz = in.u8() % (size_limit + 1);
    c.val_siz = in.u8() % (size_limit + 1);
    c.query_type = in.u32();
    c.arg1 = in.u32();
    c.arg6 = in.u32();
    c.arg7 = in.u32();
    c.transport_status = in.u32();
    c.reply_status = in.u32();
    c.reply_successful = in.u32();
    c.seed_a = in.u32();
    c.seed_b = in.u32();
    c.keys = in.bytes(c.key_bytes());
    c.values = in.bytes(c.value_bytes());
    // Flags are arbitrary bytes, not just 0 and 1, so replies carry values such as 7 that a reader
    // has to pass on unchanged.
    c.flags = in.bytes(c.num_res);
    return c;
}

// ---- What a request must hold ------------------------------------------

void check_head(const uint8_t *head, uint32_t format, const Case &c, uint32_t num_res,
                uint32_t key_siz, uint32_t val_siz)
{
    // The head is packed, so fields after the byte at offset 8 sit at unaligned offsets and are
    // read bytewise; the last one ends at 43 + 4 = 47. Bytes 9 to 12 are not compared, since the
    // iovec builder leaves them as the caller had them. The counts are parameters because some
    // requests carry sizes other than the case's own.
    FUZZ_CHECK(std::memcmp(head, kMagic, sizeof kMagic) == 0);
    FUZZ_CHECK(head[8] == 1);
    FUZZ_CHECK(be32(head + 13) == format);
    FUZZ_CHECK(std::memcmp(head + 17, kMagic, sizeof kMagic) == 0);
    FUZZ_CHECK(be32(head + 25) == 0);
    FUZZ_CHECK(be32(head + 29) == c.res_id);
    FUZZ_CHECK(be16(head + 33) == c.zel_id());  // the context's low 16 bits
    FUZZ_CHECK(be32(head + 35) == num_res);
    FUZZ_CHECK(be32(head + 39) == key_siz);
    FUZZ_CHECK(be32(head + 43) == val_siz);
}

// The status-block template: magic, status 0, none successful, flags of 1.
void check_glue(uint32_t flag_bytes)
{
    // The suggested-value request points straight at this shared table instead of copying it.
    // Anything that wrote to it would alter later requests as well, hence the check on its
    // contents after a build.
    FUZZ_CHECK(std::memcmp(glue, kMagic, sizeof kMagic) == 0);
    FUZZ_CHECK(be32(glue + 8) == 0);
    FUZZ_CHECK(be32(glue + 12) == 0);
    for (uint32_t i = 0; i < flag_bytes; ++i) {
        FUZZ_CHECK(glue[kStatusBlockHead + i] == 1);
    }
}

// Message blocks come from the library's allocator and are released with free, so the default
// deleter, which uses delete, would not match.
struct FreeDeleter {
    void operator()(uint8_t *p) const { std::free(p); }
};
using Owned = std::unique_ptr<uint8_t, FreeDeleter>;

// ---- The transport -------------------------------------------------------

// What one qob_send() was handed, copied while it still existed.
struct Sent {
    // Counted rather than flagged, so that a sender that transmits twice is noticed. It only means
    // something if g_sent was cleared just before the call.
    int calls;
    uint32_t arg1;
    uint32_t opcode;
    uint32_t len;
    uint32_t arg6;
    uint32_t arg7;
    uint8_t address[8];
    bool payload_null;
    qob_msg_desc_t desc;
    uint32_t pieces;
    // Kept for comparing addresses after the send. The bytes themselves are read from the gathered
    // copy, because a piece such as the head may belong to the sender and be gone once it returns.
    const void *piece_base[4];
    size_t piece_len[4];
    size_t gathered;  // bytes in g_gathered: the payload, or the pieces back to back
};

// Shared between record_send, which fills it, and the sender checks, which read it. Each sender
// check clears it first; otherwise the call count and pieces of the previous send would remain.
Sent g_sent;
// What the handler answers. It is arbitrary input, so a sender that replaced the transport's
// result with its own would be noticed.
quorin_t g_transport_status;
// Static, so that the handler allocates nothing inside a watched call.
uint8_t g_gathered[1u << 18];

void gather(const void *bytes, size_t n)
{
    // Written as a subtraction so that a huge n cannot wrap the sum and slip through. The gathered
    // count starts at zero and grows only after this test, so the right side never goes negative.
    FUZZ_CHECK(n <= sizeof g_gathered - g_sent.gathered);
    // An empty vector may hand out a null pointer, and passing null to memcpy is undefined even
    // for zero bytes.
    if (n != 0) {
        std::memcpy(g_gathered + g_sent.gathered, bytes, n);
    }
    g_sent.gathered += n;
}

// Runs inside the watched call of whichever sender is being checked, so an allocation here would
// be counted against that sender. Everything is therefore copied into static storage, and the
// payload or pieces are laid end to end, which puts the head at offset 0 of the gathered bytes in
// both cases.
quorin_t record_send(void * /*user*/, uint32_t arg1, const void *addr, uint32_t opcode,
                     const void *payload, uint32_t len, uint32_t arg6, uint32_t arg7, void *desc)
{
    Sent &s = g_sent;
    ++s.calls;
    s.arg1 = arg1;
    s.opcode = opcode;
    s.len = len;
    s.arg6 = arg6;
    s.arg7 = arg7;
    std::memcpy(s.address, addr, sizeof s.address);
    s.payload_null = payload == nullptr;
    std::memcpy(&s.desc, desc, sizeof s.desc);
    s.gathered = 0;
    if (payload != nullptr) {
        gather(payload, len);
    }
    if (s.desc.iov != nullptr) {
        // Must come before the loop: the two piece arrays have four slots, and the count comes
        // from the code being checked.
        FUZZ_CHECK(s.desc.iov_count <= 4);
        s.pieces = s.desc.iov_count;
        for (uint32_t i = 0; i < s.pieces; ++i) {
            s.piece_base[i] = s.desc.iov[i].iov_base;
            s.piece_len[i] = s.desc.iov[i].iov_len;
            gather(s.desc.iov[i].iov_base, s.desc.iov[i].iov_len);
        }
    }
    return g_transport_status;
}

// Checks what the senders have in common. A piece count of 0 stands for a request handed over as a
// plain payload, whose pointer and length the caller checks itself.
void check_sent(const Case &c, uint32_t opcode, uint32_t pieces)
{
    const Sent &s = g_sent;
    // Also fails when the handler was not reached at all, in which case the fields below would
    // just be the zeros left by the reset.
    FUZZ_CHECK(s.calls == 1);
    FUZZ_CHECK(s.arg1 == c.arg1 && s.arg6 == c.arg6 && s.arg7 == c.arg7);
    FUZZ_CHECK(std::memcmp(s.address, kServiceAddress, sizeof kServiceAddress) == 0);
    FUZZ_CHECK(s.opcode == opcode);
    FUZZ_CHECK(s.desc.kind == 1);
    for (const uint8_t byte : s.desc.reserved) {
        FUZZ_CHECK(byte == 0);
    }
    for (const uint8_t byte : s.desc.tail) {
        FUZZ_CHECK(byte == 0);
    }
    if (pieces == 0) {
        FUZZ_CHECK(s.desc.iov == nullptr && s.desc.iov_count == 0);
    } else {
        // In pieces: no payload of its own.
        FUZZ_CHECK(s.desc.iov != nullptr && s.desc.iov_count == pieces);
        FUZZ_CHECK(s.payload_null && s.len == 0);
    }
}

// ---- Builders --------------------------------------------------------------

// Alloc-with-value (val_siz 4) or free-with-value (val_siz 0) request.
Owned check_key_request(const Case &c, bool alloc)
{
    const char *name = alloc ? "res_mgr_alloc_resource_with_value_build_qob"
                             : "res_mgr_free_resource_with_value_build_qob";
    uint8_t *msg = fuzz::sentinel<uint8_t>();
    uint32_t msg_len = 0;
    Call call(c.stream, {name});
    const quorin_t result = call.run([&] {
        return alloc ? res_mgr_alloc_resource_with_value_build_qob(
                           c.res_id, c.num_res, c.keys.data(), c.key_siz, &msg, &msg_len)
                     : res_mgr_free_resource_with_value_build_qob(
                           c.res_id, c.num_res, c.keys.data(), c.key_siz, &msg, &msg_len);
    });
    FUZZ_CHECK(result == RES_MGR_OK);
    // For example, 5 keys of 3 bytes give 47 + 15 = 62. Nothing follows the keys in a built
    // request, not even for an alloc.
    FUZZ_CHECK(msg_len == kHeadSize + c.key_bytes());
    call.expect_new_blocks({{msg, msg_len}});
    Owned owned(msg);
    // An alloc request states a value size of 4 whatever the case's val_siz is. That is why
    // lay_out_reply has to overwrite this field before the head can serve for a reply.
    check_head(msg, kFormatBuilt, c, c.num_res, c.key_siz, alloc ? 4 : 0);
    FUZZ_CHECK(fuzz::same_bytes(msg + kHeadSize, c.keys.data(), c.key_bytes()));
    // Handed to the caller because the reply checks copy their head and keys from this very block.
    return owned;
}

void check_free_all_request(const Case &c)
{
    uint8_t *msg = fuzz::sentinel<uint8_t>();
    uint32_t msg_len = 0;
    Call call(c.stream, {"res_mgr_free_all_resources_build_qob"});
    const quorin_t result =
        call.run([&] { return res_mgr_free_all_resources_build_qob(c.res_id, &msg, &msg_len); });
    FUZZ_CHECK(result == RES_MGR_OK);
    // This message does not use the 47-byte head: it is magic (8), a zero word (4), the resource
    // (4) and the partition (2), which makes 18.
    FUZZ_CHECK(msg_len == 18);
    call.expect_new_blocks({{msg, 18}});
    const Owned owned(msg);
    FUZZ_CHECK(std::memcmp(msg, kMagic, sizeof kMagic) == 0);
    FUZZ_CHECK(be32(msg + 8) == 0);
    FUZZ_CHECK(be32(msg + 12) == c.res_id);
    FUZZ_CHECK(be16(msg + 16) == c.zel_id());
}

void check_current_state_request(const Case &c)
{
    uint8_t *msg = fuzz::sentinel<uint8_t>();
    uint32_t msg_len = 0;
    Call call(c.stream, {"res_mgr_get_current_state_build_qob"});
    const quorin_t result = call.run([&] {
        return res_mgr_get_current_state_build_qob(c.res_id, c.query_type, &msg, &msg_len);
    });
    // Built all the same when the query type is unknown.
    const bool known = c.query_type == 1 || c.query_type == 2;
    FUZZ_CHECK(result == (known ? RES_MGR_OK : RES_MGR_ERR_BAD_ARGUMENT));
    // Two bytes of partition and two 32-bit words, with no magic in front.
    FUZZ_CHECK(msg_len == 10);
    call.expect_new_blocks({{msg, 10}});
    // The block belongs to the caller even when the result is an error, so it has to be freed for
    // an unknown query type too.
    const Owned owned(msg);
    FUZZ_CHECK(be16(msg) == c.zel_id());
    FUZZ_CHECK(be32(msg + 2) == c.res_id);
    FUZZ_CHECK(be32(msg + 6) == c.query_type);
}

// Fill pattern for caller-supplied output. A byte that still holds it counts as not written.
constexpr uint8_t kUntouched = 0x5a;

// Output area for the iovec builder, prefilled so that writes can be told from leftovers. The head
// has 8 bytes more than the builder needs, which shows up a write just past its end.
struct SuggestedBuffers {
    uint8_t head[kHeadSize + 8];
    struct iovec iov[4];

    SuggestedBuffers()
    {
        std::memset(head, kUntouched, sizeof head);
        std::memset(static_cast<void *>(iov), kUntouched, sizeof iov);
    }
    // Compares the raw bytes of the iovec array, so a change to any pointer or length in it
    // counts. Used where the builder must refuse before it writes.
    bool untouched() const
    {
        const auto *iov_bytes = reinterpret_cast<const uint8_t *>(iov);
        return std::all_of(head, head + sizeof head, [](uint8_t b) { return b == kUntouched; }) &&
               std::all_of(iov_bytes, iov_bytes + sizeof iov,
                           [](uint8_t b) { return b == kUntouched; });
    }
};

void check_suggested_build(const Case &c)
{
    SuggestedBuffers out;
    Call call(c.stream, {"res_mgr_alloc_resource_with_suggested_value_build_iovec"});
    const quorin_t result = call.run([&] {
        return res_mgr_alloc_resource_with_suggested_value_build_iovec(
            c.res_id, c.num_res, c.key_siz, c.keys.data(), c.val_siz, c.values.data(), out.head,
            out.iov);
    });
    // This builder allocates nothing: it fills the caller's head and points the other pieces at
    // existing memory.
    call.expect_new_blocks({});
    // Of the counts read_case can produce, only 8193 gets here, from an input count of at least
    // 0xff00 whose two low bits are both set.
    if (c.num_res > kMaxEntries) {
        FUZZ_CHECK(result == RES_MGR_ERR_BAD_ARGUMENT);
        FUZZ_CHECK(out.untouched());
        return;
    }
    FUZZ_CHECK(result == RES_MGR_OK);
    check_head(out.head, kFormatSent, c, c.num_res, c.key_siz, c.val_siz);
    // resv and everything past the head are left alone.
    for (const uint32_t i : {9u, 10u, 11u, 12u}) {
        FUZZ_CHECK(out.head[i] == kUntouched);
    }
    for (uint32_t i = kHeadSize; i < sizeof out.head; ++i) {
        FUZZ_CHECK(out.head[i] == kUntouched);
    }
    // The pieces are compared by address, not by content: they must borrow the caller's arrays.
    // Keys, values and head therefore have to outlive any use of the iovec.
    FUZZ_CHECK(out.iov[0].iov_base == out.head && out.iov[0].iov_len == kHeadSize);
    FUZZ_CHECK(out.iov[1].iov_base == c.keys.data() && out.iov[1].iov_len == c.key_bytes());
    // One piece covers both the status block and the padded flags, because they are contiguous in
    // glue. This is what ties the entry limit to the size of that table.
    FUZZ_CHECK(out.iov[2].iov_base == glue &&
               out.iov[2].iov_len == kStatusBlockHead + c.flag_bytes());
    FUZZ_CHECK(out.iov[3].iov_base == c.values.data() && out.iov[3].iov_len == c.value_bytes());
    check_glue(c.flag_bytes());
}

// ---- Reading back ----------------------------------------------------------

// The alloc-with-value dissector over `msg`, which holds `c`'s keys and
// values and the given flags; its status block says `status`.
void read_back_dissected(const Case &c, const fuzz::Message &msg, quorin_t status,
                         const uint8_t *flags)
{
    zel_id_t zel_id = 0;
    resource_id_t res_id = 0;
    uint32_t num_res = 0;
    uint32_t key_siz = 0;
    uint32_t val_siz = 0;
    const uint8_t *res_key = nullptr;
    const uint8_t *invalid = nullptr;
    const uint8_t *res_idx = nullptr;
    Call call(c.stream, {"res_mgr_alloc_resource_with_value_dissect_reply"});
    const quorin_t result = call.run([&] {
        return res_mgr_alloc_resource_with_value_dissect_reply(
            msg.data(), msg.size(), &zel_id, &res_id, &num_res, &key_siz, &val_siz, &res_key,
            &invalid, &res_idx);
    });
    call.expect_new_blocks({});
    // The dissector's return value is the status stored in the message, so an arbitrary non-zero
    // value here does not mean that dissecting failed. The outputs are expected to be filled in
    // whatever it is.
    FUZZ_CHECK(result == status);
    FUZZ_CHECK(zel_id == c.zel_id() && res_id == c.res_id);
    FUZZ_CHECK(num_res == c.num_res && key_siz == c.key_siz && val_siz == c.val_siz);
    // The three results are views into the message, not copies, so they are valid only as long as
    // it is. The flag view must cover the padding as well, although only num_res flags are
    // compared below.
    FUZZ_CHECK(msg.contains(res_key, c.key_bytes()) && msg.contains(invalid, c.flag_bytes()) &&
               msg.contains(res_idx, c.value_bytes()));
    FUZZ_CHECK(fuzz::same_bytes(res_key, c.keys.data(), c.key_bytes()));
    FUZZ_CHECK(fuzz::same_bytes(invalid, flags, c.num_res));
    FUZZ_CHECK(fuzz::same_bytes(res_idx, c.values.data(), c.value_bytes()));
}

// The value size, status and success count are passed in because the parsers differ on them: some
// report what the reply says, others report fixed results.
void check_summary(const res_mgr_reply_summary_t &summary, const Case &c, uint32_t val_siz,
                   uint32_t status, uint32_t num_successful)
{
    FUZZ_CHECK(summary.res_id == c.res_id);
    FUZZ_CHECK(summary.zel_id == c.zel_id());
    FUZZ_CHECK(summary.num_res == c.num_res);
    FUZZ_CHECK(summary.status == status);
    FUZZ_CHECK(summary.reserved == 0);
    FUZZ_CHECK(summary.key_siz == c.key_siz);
    FUZZ_CHECK(summary.val_siz == val_siz);
    FUZZ_CHECK(summary.num_successful_res == num_successful);
    FUZZ_CHECK(summary.spare == 0);
}

// A reply laid out from a built request: its head (val_siz as given) and
// keys, a status block with the case's status, count and flags, then the
// values when there are any.
std::vector<uint8_t> lay_out_reply(const uint8_t *request, const Case &c, uint32_t val_siz)
{
    // With 5 keys of 3 bytes the copy is 62 bytes long, so the status block starts at 62 and its
    // flags at 62 + 16 = 78.
    std::vector<uint8_t> reply(request, request + kHeadSize + c.key_bytes());
    fuzz::put_be32(reply.data() + 43, val_siz);
    reply.insert(reply.end(), kMagic, kMagic + sizeof kMagic);
    reply.resize(reply.size() + 8);
    // Both words are addressed from the current end, and data() is fetched again because the
    // resize may have moved the buffer. Appending anything before these two writes would shift
    // their targets.
    fuzz::put_be32(reply.data() + reply.size() - 8, c.reply_status);
    fuzz::put_be32(reply.data() + reply.size() - 4, c.reply_successful);
    reply.insert(reply.end(), c.flags.begin(), c.flags.end());
    // Zero padding up to the flag section's full length. Without it the values would start too
    // early and read back shifted.
    reply.resize(reply.size() + (c.flag_bytes() - c.num_res), 0);
    // Tests the parameter, not the case's own value size: a free reply passes 0 here while
    // c.values may well hold bytes, and those must stay out.
    if (val_siz != 0) {
        reply.insert(reply.end(), c.values.begin(), c.values.end());
    }
    return reply;
}

// The block is a 4-byte count followed by records one stride apart, each a 4-byte status, the key
// and then the value. With 3-byte keys and 2-byte values, a record's key is at offset 4 and its
// value at 7. Unlike the wire format, the integers are in host byte order.
void check_interleaved(const Case &c, const res_mgr_interleaved_reply_t *block)
{
    FUZZ_CHECK(block->num_res == c.num_res);
    const uint32_t stride = res_mgr_interleaved_stride(c.key_siz, c.val_siz);
    const auto *bytes = reinterpret_cast<const uint8_t *>(block);
    for (uint32_t i = 0; i < c.num_res; ++i) {
        const uint8_t *record = bytes + 4 + size_t{i} * stride;
        uint32_t status = 0;
        // Copied out rather than read through a cast pointer, so nothing depends on the record's
        // alignment.
        std::memcpy(&status, record, sizeof status);
        // The one-byte flag is widened to 32 bits: a flag of 7 in the reply must appear as status
        // 7.
        FUZZ_CHECK(status == c.flags[i]);
        FUZZ_CHECK(fuzz::same_bytes(record + 4, c.key(i), c.key_siz));
        // A value is compared only for an entry whose flag is 0. For the others this check makes
        // no demand on what the value bytes hold.
        if (c.flags[i] == 0) {
            FUZZ_CHECK(fuzz::same_bytes(record + 4 + c.key_siz, c.value(i), c.val_siz));
        }
    }
}

// Puts one reply through three readers that treat its status block differently, so the
// expectations must not be merged. The request must be the one built for alloc with this same
// case, since its head and keys are reused.
void check_alloc_reply(const Case &c, const uint8_t *request)
{
    const std::vector<uint8_t> laid_out = lay_out_reply(request, c, c.val_siz);
    const fuzz::Message msg(laid_out.data(), laid_out.size());

    res_mgr_reply_summary_t *summary = nullptr;
    res_mgr_interleaved_reply_t *interleaved = nullptr;
    Call parse1(c.stream, {"res_mgr_alloc_resource_with_value_parse_reply1"});
    FUZZ_CHECK(parse1.run([&] {
        return res_mgr_alloc_resource_with_value_parse_reply1(msg.data(), msg.size(), &summary,
                                                              &interleaved);
    }) == RES_MGR_OK);
    // Widened to size_t before multiplying, to match the size of the block the parser allocates.
    const size_t block_size =
        4 + size_t{c.num_res} * res_mgr_interleaved_stride(c.key_siz, c.val_siz);
    // The summary and the interleaved block are separate allocations, so the caller frees each of
    // them.
    parse1.expect_new_blocks({{summary, sizeof *summary}, {interleaved, block_size}});
    check_summary(*summary, c, c.val_siz, c.reply_status, c.reply_successful);
    check_interleaved(c, interleaved);
    std::free(summary);
    std::free(interleaved);

    summary = nullptr;
    Call parse(c.stream, {"res_mgr_alloc_resource_with_value_parse_reply"});
    FUZZ_CHECK(parse.run([&] {
        return res_mgr_alloc_resource_with_value_parse_reply(msg.data(), msg.size(), &summary);
    }) == RES_MGR_OK);
    parse.expect_new_blocks({{summary, sizeof *summary}});
    // This parser reports status 0 and every entry successful, whatever status and count the reply
    // holds; parse_reply1 above reports the reply's own figures for the same bytes.
    check_summary(*summary, c, c.val_siz, 0, c.num_res);
    std::free(summary);

    read_back_dissected(c, msg, c.reply_status, c.flags.data());
    // Comes after all three readers, so it covers each of them: they may look at the message but
    // not modify it.
    FUZZ_CHECK(msg.unchanged(laid_out.data()));
}

void check_free_reply(const Case &c, const uint8_t *request)
{
    const std::vector<uint8_t> laid_out = lay_out_reply(request, c, 0);
    const fuzz::Message msg(laid_out.data(), laid_out.size());

    res_mgr_reply_summary_t *summary = nullptr;
    Call parse(c.stream, {"res_mgr_free_resource_with_value_parse_reply"});
    FUZZ_CHECK(parse.run([&] {
        return res_mgr_free_resource_with_value_parse_reply(msg.data(), msg.size(), &summary);
    }) == RES_MGR_OK);
    parse.expect_new_blocks({{summary, sizeof *summary}});
    // The parser passes on the reply's status but gives num_res as the success count. The
    // dissector below returns the count actually stored in the reply, hence the different
    // expectation there.
    check_summary(*summary, c, 0, c.reply_status, c.num_res);
    std::free(summary);

    zel_id_t zel_id = 0;
    resource_id_t res_id = 0;
    uint32_t num_res = 0;
    uint32_t key_siz = 0;
    uint32_t num_successful = 0;
    const uint8_t *res_key = nullptr;
    const uint8_t *invalid = nullptr;
    Call dissect(c.stream, {"res_mgr_free_resource_with_value_dissect_reply"});
    FUZZ_CHECK(dissect.run([&] {
        return res_mgr_free_resource_with_value_dissect_reply(msg.data(), msg.size(), &zel_id,
                                                              &res_id, &num_res, &key_siz,
                                                              &num_successful, &res_key, &invalid);
    }) == c.reply_status);
    dissect.expect_new_blocks({});
    FUZZ_CHECK(zel_id == c.zel_id() && res_id == c.res_id);
    FUZZ_CHECK(num_res == c.num_res && key_siz == c.key_siz);
    FUZZ_CHECK(num_successful == c.reply_successful);
    FUZZ_CHECK(msg.contains(res_key, c.key_bytes()) && msg.contains(invalid, c.flag_bytes()));
    FUZZ_CHECK(fuzz::same_bytes(res_key, c.keys.data(), c.key_bytes()));
    FUZZ_CHECK(fuzz::same_bytes(invalid, c.flags.data(), c.num_res));
}

// ---- Senders ---------------------------------------------------------------

void check_suggested_send(const Case &c)
{
    g_sent = {};
    Call call(c.stream, {"res_mgr_alloc_resource_with_suggested_value_build_iovec"});
    const quorin_t result = call.run([&] {
        return res_mgr_alloc_res_with_suggested_val(c.arg1, c.arg6, c.arg7, c.res_id, c.num_res,
                                                    c.key_siz, c.keys.data(), c.val_siz,
                                                    c.values.data());
    });
    call.expect_new_blocks({});
    if (c.num_res > kMaxEntries) {
        FUZZ_CHECK(result == RES_MGR_ERR_BAD_ARGUMENT);
        FUZZ_CHECK(g_sent.calls == 0);
        return;
    }
    FUZZ_CHECK(result == c.transport_status);
    check_sent(c, QOB_OPCODE_RES_MGR_LIST, 4);
    // The head's address is not compared, as it is the sender's own buffer; the other three pieces
    // must be the caller's arrays and glue, passed on without copying.
    FUZZ_CHECK(g_sent.piece_len[0] == kHeadSize);
    FUZZ_CHECK(g_sent.piece_base[1] == c.keys.data() && g_sent.piece_len[1] == c.key_bytes());
    FUZZ_CHECK(g_sent.piece_base[2] == glue &&
               g_sent.piece_len[2] == kStatusBlockHead + c.flag_bytes());
    FUZZ_CHECK(g_sent.piece_base[3] == c.values.data() && g_sent.piece_len[3] == c.value_bytes());
    // Reads the copy made during the send, because the sender's head need not exist any more.
    check_head(g_gathered, kFormatSent, c, c.num_res, c.key_siz, c.val_siz);

    // The request carries every section: it reads back as it was built,
    // with glue's status 0 and every flag 1.
    const fuzz::Message sent(g_gathered, g_sent.gathered);
    const std::vector<uint8_t> all_invalid(c.num_res, 1);
    read_back_dissected(c, sent, 0, all_invalid.data());
}

void check_free_send(const Case &c)
{
    g_sent = {};
    Call call(c.stream,
              {"res_mgr_free_resource_with_value", "res_mgr_free_resource_with_value_build_iovec"});
    const quorin_t result = call.run([&] {
        return res_mgr_free_resource_with_value(c.arg1, c.arg6, c.arg7, c.res_id, c.num_res,
                                                c.key_siz, c.keys.data());
    });
    call.expect_new_blocks({});
    FUZZ_CHECK(result == c.transport_status);
    // Two pieces, head and keys: a free request has no status block and no values. It does not use
    // glue, so 8193 entries must go through here although the suggested-value sender refuses them.
    check_sent(c, QOB_OPCODE_RES_MGR_LIST, 2);
    FUZZ_CHECK(g_sent.piece_len[0] == kHeadSize);
    FUZZ_CHECK(g_sent.piece_base[1] == c.keys.data() && g_sent.piece_len[1] == c.key_bytes());
    check_head(g_gathered, kFormatSent, c, c.num_res, c.key_siz, 0);
}

void check_contention_send(const Case &c)
{
    g_sent = {};
    Call call(c.stream, {"res_mgr_get_resource_contention"});
    const quorin_t result =
        call.run([&] { return res_mgr_get_resource_contention(c.arg1, c.arg6, c.arg7, c.res_id); });
    call.expect_new_blocks({});
    FUZZ_CHECK(result == c.transport_status);
    check_sent(c, QOB_OPCODE_RES_MGR_CONTENTION, 0);
    // The bare head travels as an ordinary payload, with its count and both sizes zero.
    FUZZ_CHECK(!g_sent.payload_null && g_sent.len == kHeadSize);
    check_head(g_gathered, kFormatSent, c, 0, 0, 0);
}

// ---- Counts no request can carry -------------------------------------------

void check_oversized(const Case &c)
{
    // One key byte: a builder that read a key would be caught.
    const std::unique_ptr<uint8_t[]> one(new uint8_t[1]());
    struct Counts {
        uint32_t num_res;
        uint32_t key_siz;
    };
    // The key bytes pass 2^32; the length 47 + key_siz passes 2^32 - 1.
    const Counts too_long[] = {{c.seed_a | 0x10000u, c.seed_b | 0x10000u},
                               {1, UINT32_MAX - c.seed_a % kHeadSize}};
    // With zero seeds the first pair is 65536 × 65536 = 2^32, which would wrap to 0 key bytes. In
    // the second at most 46 is subtracted, so the smallest length is 2^32 - 47 + 47 = 2^32, again
    // wrapping to 0. In 32-bit arithmetic both could pass for small requests.
    for (const Counts &counts : too_long) {
        for (const bool alloc : {true, false}) {
            uint8_t *msg = fuzz::sentinel<uint8_t>();
            // Starts at 1 so that the 0 expected below proves the builder reset the length on
            // failure.
            uint32_t msg_len = 1;
            Call call(c.stream, {alloc ? "res_mgr_alloc_resource_with_value_build_qob"
                                       : "res_mgr_free_resource_with_value_build_qob"});
            const quorin_t result = call.run([&] {
                return alloc ? res_mgr_alloc_resource_with_value_build_qob(
                                   c.res_id, counts.num_res, one.get(), counts.key_siz, &msg,
                                   &msg_len)
                             : res_mgr_free_resource_with_value_build_qob(c.res_id, counts.num_res,
                                                                          one.get(), counts.key_siz,
                                                                          &msg, &msg_len);
            });
            call.expect_new_blocks({});
            FUZZ_CHECK(result == RES_MGR_ERR_NO_MEMORY);
            FUZZ_CHECK(msg == nullptr && msg_len == 0);
        }
    }

    g_sent = {};
    Call free_send(c.stream, {"res_mgr_free_resource_with_value",
                              "res_mgr_free_resource_with_value_build_iovec"});
    // Only the first pair is used: the sender passes the keys as a piece of their own, and the
    // second pair's key bytes still fit in 32 bits by themselves.
    FUZZ_CHECK(free_send.run([&] {
        return res_mgr_free_resource_with_value(
            c.arg1, c.arg6, c.arg7, c.res_id, too_long[0].num_res, too_long[0].key_siz, one.get());
    }) == RES_MGR_ERR_NO_MEMORY);
    free_send.expect_new_blocks({});
    FUZZ_CHECK(g_sent.calls == 0);

    // Past the flags glue holds; or keys or values whose size passes 2^32.
    const uint32_t many = kMaxEntries + 1 + c.seed_a % (UINT32_MAX - kMaxEntries);
    // Between 2 and 8192, so the entry limit cannot be what causes the refusal. It must not be 1,
    // because UINT32_MAX / 1 + 1 would wrap and make the next value tiny.
    const uint32_t some = 2 + c.seed_a % (kMaxEntries - 1);
    // The smallest size whose product with the count passes 32 bits, plus up to 15. For 3 entries
    // it is 1431655765 + 1, and three times that is 4294967298.
    const uint32_t huge = UINT32_MAX / some + 1 + c.seed_b % 16;
    // Bit 8 is independent of the low four bits used just above, so either array can be the
    // oversized one with any of the sixteen offsets.
    const bool huge_keys = (c.seed_b & 0x100u) != 0;
    struct Suggested {
        uint32_t num_res;
        uint32_t key_siz;
        uint32_t val_siz;
        quorin_t expected;
    };
    // The first row runs from 8193 entries up to UINT32_MAX with one-byte sizes, so the byte
    // totals still fit and only the count can be at issue. The second has an acceptable count and
    // an overflowing size. The two reasons must yield different errors.
    const Suggested refused[] = {
        {many, 1, 1, RES_MGR_ERR_BAD_ARGUMENT},
        {some, huge_keys ? huge : 1, huge_keys ? 1 : huge, RES_MGR_ERR_NO_MEMORY},
    };
    for (const Suggested &s : refused) {
        SuggestedBuffers out;
        Call build(c.stream, {"res_mgr_alloc_resource_with_suggested_value_build_iovec"});
        FUZZ_CHECK(build.run([&] {
            return res_mgr_alloc_resource_with_suggested_value_build_iovec(
                c.res_id, s.num_res, s.key_siz, one.get(), s.val_siz, one.get(), out.head, out.iov);
        }) == s.expected);
        build.expect_new_blocks({});
        // On refusal this builder leaves its outputs alone, unlike the ones above, which reset the
        // pointer and length they were given.
        FUZZ_CHECK(out.untouched());

        g_sent = {};
        Call send(c.stream, {"res_mgr_alloc_resource_with_suggested_value_build_iovec"});
        FUZZ_CHECK(send.run([&] {
            return res_mgr_alloc_res_with_suggested_val(c.arg1, c.arg6, c.arg7, c.res_id, s.num_res,
                                                        s.key_siz, one.get(), s.val_siz, one.get());
        }) == s.expected);
        send.expect_new_blocks({});
        FUZZ_CHECK(g_sent.calls == 0);
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    fuzz::InputReader in(data, size);
    const Case c = read_case(in);
    // Has to precede the builders: their requests carry the partition from this context, and the
    // checks expect its low 16 bits.
    zel_host_set_ctxt(c.ctxt);
    g_transport_status = c.transport_status;
    qob_host_set_handler(record_send, nullptr);

    // Both requests stay owned until the end of the function, because the reply checks further
    // down still read them.
    const Owned alloc_request = check_key_request(c, true);
    const Owned free_request = check_key_request(c, false);
    check_free_all_request(c);
    check_current_state_request(c);
    check_suggested_build(c);
    check_alloc_reply(c, alloc_request.get());
    check_free_reply(c, free_request.get());
    check_suggested_send(c);
    check_free_send(c);
    check_contention_send(c);
    check_oversized(c);

    // The handler and context are process-wide and many inputs run in one process, so both are put
    // back to keep one input from influencing the next.
    qob_host_set_handler(nullptr, nullptr);
    zel_host_set_ctxt(ZEL_HOST_DEFAULT_CTXT);
    return 0;
}
