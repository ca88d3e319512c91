// The untraced paths. With the stream null a path reads the variable once:
// within one call nothing else can change it, and a change from another
// thread is the client's to order.
#include "baseline.h"

#include <cstdlib>
#include <cstring>

#include "reply.h"
#include "res_mgr_platform.h"

using namespace baseline;
namespace head = res_mgr::wire::head;
namespace node_bmp_reply = res_mgr::wire::node_bmp_reply;
namespace interleaved = res_mgr::wire::interleaved;

namespace {

// The value size an alloc request asks for, as the library's builder asks.
constexpr uint32_t kRequestedValueSize = 4;

// Only the untraced path is written here: a stream set while a baseline
// runs is the benchmark's mistake, stopped at once. A trap, unlike a call,
// costs the hot path no register and no stack frame.
[[gnu::always_inline]] inline void require_untraced()
{
    if (tracing()) [[unlikely]] {
        __builtin_trap();
    }
}
// The refusal, out of line: a constant kept for it in a register would
// cost the accepting path moves of its own.
[[gnu::cold, gnu::noinline]] quorin_t malformed()
{
    return RES_MGR_ERR_MALFORMED;
}

// The benchmarks' records: three fixed 4-byte stores each, no branch; a
// flagged record's value is zero, as the library leaves it.
[[gnu::noinline]] void fill_4_4(uint8_t *record, const uint8_t *key, const uint8_t *flag,
                                const uint8_t *value, uint32_t count)
{
    // A record is 4 bytes of status, 4 of key and 4 of value, so record i starts at 12 * i; the
    // loop steps each column by its own width.
    for (; count != 0; --count, record += 12, key += 4, value += 4, ++flag) {
        const uint32_t status = *flag;
        uint32_t k = 0;
        uint32_t v = 0;
        // memcpy because neither the message nor the record has to be aligned for a uint32_t. Key
        // and value keep their byte order, being stored as loaded; only the status is widened from
        // its flag byte to a host-order word.
        std::memcpy(&k, key, 4);
        std::memcpy(&v, value, 4);
        // The value was read even for a flagged entry, so the values column must hold a slot for
        // every entry.
        v = status == 0 ? v : 0;
        std::memcpy(record, &status, 4);
        std::memcpy(record + 4, &k, 4);
        std::memcpy(record + 8, &v, 4);
    }
}

// Records of any size: status, key, the value or zeros, zero fill.
[[gnu::noinline]] void fill_any(uint8_t *record, const uint8_t *key, const uint8_t *flag,
                                const uint8_t *value, const Counts &counts)
{
    // Held in locals because a store through a uint8_t pointer may alias counts, which could force
    // the sizes to be read again on each pass.
    const uint32_t key_siz = counts.key_siz;
    const uint32_t val_siz = counts.val_siz;
    // What the stride leaves after status, key and value: for 4-byte keys and values the stride is
    // 12, so 12 - 4 - 4 - 4 = 0 bytes of fill.
    const uint32_t fill = static_cast<uint32_t>(interleaved::stride(key_siz, val_siz)) -
                          interleaved::kStatusSize - key_siz - val_siz;
    // record is missing from the step: the body itself moves it over status, key, value and fill,
    // which add up to one stride.
    for (uint32_t count = counts.num_res; count != 0; --count, ++flag) {
        const uint32_t status = *flag;
        std::memcpy(record, &status, sizeof status);
        record += interleaved::kStatusSize;
        wire::copy_bytes(record, key, key_siz);
        record += key_siz;
        if (status == 0) {
            wire::copy_bytes(record, value, val_siz);
        } else {
            std::memset(record, 0, val_siz);
        }
        record += val_siz;
        for (uint32_t j = 0; j < fill; ++j) {
            *record++ = 0;
        }
        key += key_siz;
        value += val_siz;
    }
}

// Formed in registers and stored at once. The counts are read from the
// message again: kept from before the allocation they would take
// registers that have to be saved.
[[gnu::always_inline]] inline void fill_summary(res_mgr_reply_summary_t *summary,
                                                const uint8_t *msg, quorin_t status,
                                                uint32_t num_successful)
{
    res_mgr_reply_summary_t fields;
    fields.res_id = load_be32(msg + head::kResIdAt);
    fields.zel_id = load_be16(msg + head::kZelIdAt);
    fields.num_res = load_be32(msg + head::kNumResAt);
    fields.status = status;
    fields.reserved = 0;
    fields.key_siz = load_be32(msg + head::kKeySizAt);
    fields.val_siz = load_be32(msg + head::kValSizAt);
    fields.num_successful_res = num_successful;
    fields.spare = 0;
    *summary = fields;
}

}  // namespace

extern "C" {

// The untraced path checks everything before the first store, so a malformed reply leaves the
// out-arguments alone. zel_id and res_id may be null; the others are written without a test.
quorin_t baseline_alloc_dissect(const uint8_t *msg, uint32_t len, zel_id_t *zel_id,
                                resource_id_t *res_id, uint32_t *num_res, uint32_t *key_siz,
                                uint32_t *val_siz, const uint8_t **res_key, const uint8_t **invalid,
                                const uint8_t **res_idx)
{
    if (tracing()) [[unlikely]] {
        return alloc_dissect_by_fragments(msg, len, zel_id, res_id, num_res, key_siz, val_siz,
                                          res_key, invalid, res_idx);
    }
    const uint32_t limit = readable(len);
    // The length test has to come first: header_ok and Counts::of read the head, which must lie
    // within the limit.
    if (limit < kHead || !header_ok(msg)) {
        return RES_MGR_ERR_MALFORMED;
    }
    const Counts counts = Counts::of(msg);
    // The extent of keys, flags and values is proved here, before the status is read and the
    // pointers are formed from the same counts.
    if (!counts.values_within(limit) || !list_op_ok(msg)) {
        return RES_MGR_ERR_MALFORMED;
    }
    if (zel_id != nullptr) {
        *zel_id = load_be16(msg + head::kZelIdAt);
    }
    if (res_id != nullptr) {
        *res_id = load_be32(msg + head::kResIdAt);
    }
    *num_res = counts.num_res;
    *key_siz = counts.key_siz;
    *val_siz = counts.val_siz;
    const quorin_t status = load_be32(msg + counts.status_block() + wire::status_block::kStatusAt);
    *res_key = msg + kHead;
    *invalid = msg + counts.invalid();
    *res_idx = msg + counts.values_at();
    return status;
}

quorin_t baseline_free_dissect(const uint8_t *msg, uint32_t len, zel_id_t *zel_id,
                               resource_id_t *res_id, uint32_t *num_res, uint32_t *key_siz,
                               uint32_t *num_successful_res, const uint8_t **res_key,
                               const uint8_t **invalid)
{
    require_untraced();
    const uint32_t limit = readable(len);
    if (limit < kHead || !header_ok(msg)) {
        return RES_MGR_ERR_MALFORMED;
    }
    const Counts counts = Counts::of(msg);
    // No values are handed out, so the extent is checked only up to the end of the status block.
    if (!counts.status_block_within(limit) || !list_op_ok(msg)) {
        return RES_MGR_ERR_MALFORMED;
    }
    if (zel_id != nullptr) {
        *zel_id = load_be16(msg + head::kZelIdAt);
    }
    if (res_id != nullptr) {
        *res_id = load_be32(msg + head::kResIdAt);
    }
    *num_res = counts.num_res;
    *key_siz = counts.key_siz;
    // Count, flags and status are all at fixed offsets from here; the block's own place depends on
    // num_res and key_siz, as it follows the keys.
    const uint8_t *status_block = msg + counts.status_block();
    if (num_successful_res != nullptr) {
        *num_successful_res = load_be32(status_block + wire::status_block::kNumSuccessfulAt);
    }
    *res_key = msg + kHead;
    *invalid = status_block + wire::status_block::kFlagsAt;
    const quorin_t status = load_be32(status_block + wire::status_block::kStatusAt);
    return status;
}

quorin_t baseline_contention_dissect(const uint8_t *msg, uint32_t len, resource_id_t *res_id,
                                     uint8_t *zel_id, uint32_t *num_keys, uint32_t *num_nodes,
                                     const uint8_t **node_bmp)
{
    require_untraced();
    const uint32_t limit = readable(len);
    if (limit < kHead || !header_ok(msg)) {
        return malformed();
    }
    // One flag-table entry of whole bytes per key: at most 2^29 * 2^32, no wrap.
    Left left(limit);
    // The order matters: the first take proves that the node and key counts lie within the message
    // before the second reads them. With 12 nodes and 3 keys a bitmap takes 2 bytes, so 6 more
    // bytes must be left.
    if (!left.take(Part::node_counts, node_bmp_reply::kBitmapsAt - kHead) ||
        !left.take(Part::bitmaps,
                   wire::bytes_for_bits(load_be32(msg + node_bmp_reply::kNumNodesAt)) *
                       load_be32(msg + node_bmp_reply::kNumKeysAt)) ||
        !list_op_ok(msg)) {
        return malformed();
    }
    if (res_id != nullptr) {
        *res_id = load_be32(msg + head::kResIdAt);
    }
    // Only the low 8 bits fit this caller's type: 0x0102 is delivered as 0x02.
    if (zel_id != nullptr) {
        *zel_id = static_cast<uint8_t>(load_be16(msg + head::kZelIdAt));
    }
    if (num_keys != nullptr) {
        *num_keys = load_be32(msg + node_bmp_reply::kNumKeysAt);
    }
    if (num_nodes != nullptr) {
        *num_nodes = load_be32(msg + node_bmp_reply::kNumNodesAt);
    }
    *node_bmp = msg + node_bmp_reply::kBitmapsAt;
    // No status is read from this reply, so an accepted message returns RES_MGR_OK.
    return RES_MGR_OK;
}

// Makes two separate heap blocks, the summary and the records, and on success the caller owns
// both. Sizes are checked against the message before the first allocation, and the records block
// is sized from the same checked counts.
quorin_t baseline_alloc_parse_reply1(const uint8_t *msg, uint32_t len,
                                     res_mgr_reply_summary_t **reply,
                                     res_mgr_interleaved_reply_t **interleaved)
{
    require_untraced();
    *reply = nullptr;
    *interleaved = nullptr;
    const uint32_t limit = readable(len);
    if (limit < kHead || !header_ok(msg)) {
        return RES_MGR_ERR_MALFORMED;
    }
    const Counts counts = Counts::of(msg);
    if (!counts.values_within(limit)) {
        return RES_MGR_ERR_MALFORMED;
    }
    auto *summary =
        static_cast<res_mgr_reply_summary_t *>(std::malloc(sizeof(res_mgr_reply_summary_t)));
    *reply = summary;
    if (summary == nullptr) {
        return RES_MGR_ERR_NO_MEMORY;
    }
    if (!list_op_ok(msg)) {
        return RES_MGR_ERR_MALFORMED;
    }
    const uint8_t *status_block = msg + counts.status_block();
    // The number of successes is taken from the status block here, unlike
    // baseline_alloc_parse_reply, which stops at the head.
    fill_summary(summary, msg, load_be32(status_block + wire::status_block::kStatusAt),
                 load_be32(status_block + wire::status_block::kNumSuccessfulAt));

    // Within the extent checked above the stride times the count stays
    // below 2^35, so only the 32-bit size limit is left to check.
    const uint64_t stride = interleaved::stride(counts.key_siz, counts.val_siz);
    const uint64_t block_size = interleaved::kCountSize + stride * counts.num_res;
    // Too large a size and a failed malloc both end as null and share one exit. block_size is
    // never 0, because it includes the count, so null cannot mean an empty block.
    auto *block =
        block_size <= UINT32_MAX ? static_cast<uint8_t *>(std::malloc(block_size)) : nullptr;
    if (block == nullptr) {
        // Undoes the first allocation, so that this failure leaves the caller nothing to free;
        // *interleaved is still null from the top.
        std::free(summary);
        *reply = nullptr;
        return RES_MGR_ERR_NO_MEMORY;
    }
    *interleaved = reinterpret_cast<res_mgr_interleaved_reply_t *>(block);
    std::memcpy(block, &counts.num_res, sizeof counts.num_res);

    const uint8_t *key = msg + kHead;
    const uint8_t *flag = status_block + wire::status_block::kFlagsAt;
    const uint8_t *value = msg + counts.values_at();
    uint8_t *record = block + interleaved::kCountSize;
    // fill_4_4 has its 12-byte step built in, so it fits only this pair of sizes. With num_res 0
    // neither function writes a record.
    if (counts.key_siz == 4 && counts.val_siz == 4) {
        fill_4_4(record, key, flag, value, counts.num_res);
    } else {
        fill_any(record, key, flag, value, counts);
    }
    return RES_MGR_OK;
}

quorin_t baseline_alloc_parse_reply(const uint8_t *msg, uint32_t len,
                                    res_mgr_reply_summary_t **reply)
{
    require_untraced();
    if (readable(len) < kHead || !header_ok(msg)) {
        return RES_MGR_ERR_MALFORMED;
    }
    auto *summary =
        static_cast<res_mgr_reply_summary_t *>(std::malloc(sizeof(res_mgr_reply_summary_t)));
    *reply = summary;
    if (summary == nullptr) {
        return RES_MGR_ERR_NO_MEMORY;
    }
    if (!list_op_ok(msg)) {
        return RES_MGR_ERR_MALFORMED;
    }
    // With no status block read, status is given as 0 and num_res stands in for the number of
    // successes.
    fill_summary(summary, msg, 0, load_be32(msg + head::kNumResAt));
    return RES_MGR_OK;
}

quorin_t baseline_free_parse_reply(const uint8_t *msg, uint32_t len,
                                   res_mgr_reply_summary_t **reply)
{
    require_untraced();
    const uint32_t limit = readable(len);
    if (limit < kHead || !header_ok(msg)) {
        return RES_MGR_ERR_MALFORMED;
    }
    const Counts counts = Counts::of(msg);
    if (!counts.status_block_within(limit)) {
        return RES_MGR_ERR_MALFORMED;
    }
    auto *summary =
        static_cast<res_mgr_reply_summary_t *>(std::malloc(sizeof(res_mgr_reply_summary_t)));
    *reply = summary;
    if (summary == nullptr) {
        return RES_MGR_ERR_NO_MEMORY;
    }
    if (!list_op_ok(msg)) {
        return RES_MGR_ERR_MALFORMED;
    }
    // The counts are formed anew from the message after the allocation. num_successful_res is set
    // to num_res, not read from the block.
    fill_summary(summary, msg,
                 load_be32(msg + Counts::of(msg).status_block() + wire::status_block::kStatusAt),
                 load_be32(msg + head::kNumResAt));
    return RES_MGR_OK;
}

quorin_t baseline_alloc_build_qob(resource_id_t res_id, uint32_t num_res, const uint8_t *res_key,
                                  uint32_t key_siz, uint8_t **msg, uint32_t *msg_len)
{
    require_untraced();
    // In 64 bits even the largest operands cannot wrap: (2^32 - 1)^2 leaves room for the head to
    // be added before the limit is tested.
    const uint64_t key_bytes = uint64_t{num_res} * key_siz;
    const uint64_t length = kHead + key_bytes;
    if (length > UINT32_MAX) {
        *msg_len = 0;
        *msg = nullptr;
        return RES_MGR_ERR_NO_MEMORY;
    }
    *msg_len = static_cast<uint32_t>(length);
    auto *buf = static_cast<uint8_t *>(std::malloc(length));
    *msg = buf;
    if (buf == nullptr) {
        return RES_MGR_ERR_NO_MEMORY;
    }
    wire::store_magic(buf + head::kMagicAt);
    buf[head::kVersionAt] = wire::kVersion;
    // resv is left as the heap had it: nothing reads it.
    wire::store_be32(buf + head::kFormatAt, 0);
    wire::store_magic(buf + head::kOpMagicAt);
    wire::store_be32(buf + head::kTypeAt, wire::kHixType);
    wire::store_be32(buf + head::kResIdAt, res_id);
    // The result is cut to its low 16 bits, the width of the field.
    wire::store_be16(buf + head::kZelIdAt, static_cast<uint16_t>(tarvok_get_zel_ctxt()));
    wire::store_be32(buf + head::kNumResAt, num_res);
    wire::store_be32(buf + head::kKeySizAt, key_siz);
    wire::store_be32(buf + head::kValSizAt, kRequestedValueSize);
    // With no key bytes res_key may be null, and memcpy must not be given a null pointer even for
    // a length of 0.
    if (key_bytes != 0) {
        std::memcpy(buf + kHead, res_key, key_bytes);
    }
    return RES_MGR_OK;
}
}
