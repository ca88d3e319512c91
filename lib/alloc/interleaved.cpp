// Alloc-with-value interleaved reply: the reply's columns (keys, flags,
// values) turned into one record per key, beside a reply summary.
#include <cstdlib>
#include <cstring>

#include "dump.h"
#include "reader.h"
#include "summary.h"
#include "trace.h"
#include "view.h"
#include "wire.h"

using namespace res_mgr;

namespace {

constexpr const char *kName = "res_mgr_alloc_resource_with_value_parse_reply1";

using wire::interleaved::kCountSize;
using wire::interleaved::kStatusSize;

// Where the records of an interleaved block lie.
struct Records {
    uint8_t *block;
    uint32_t key_siz;
    uint32_t val_siz;
    uint32_t stride;

    uint8_t *record(uint32_t i) const { return block + kCountSize + size_t{i} * stride; }
    uint8_t *key(uint32_t i) const { return record(i) + kStatusSize; }
    uint8_t *value(uint32_t i) const { return key(i) + key_siz; }
};

// ---- Filling the records -------------------------------------------------

// Record `record`: status, key, the value when its flag is 0, zero fill.
// The value of a flagged entry is not copied: the record shows zeros
// instead of whatever the heap held, as it does in the fill bytes.
void fill_record(uint8_t *record, const Records &records, uint8_t flag, const uint8_t *key,
                 const uint8_t *value)
{
    wire::store_host32(record, flag);
    uint8_t *res_key = record + kStatusSize;
    wire::copy_bytes(res_key, key, records.key_siz);
    uint8_t *res_value = res_key + records.key_siz;
    if (flag == 0) {
        wire::copy_bytes(res_value, value, records.val_siz);
    } else {
        std::memset(res_value, 0, records.val_siz);
    }
    uint8_t *fill = res_value + records.val_siz;
    for (uint8_t *end = record + records.stride; fill != end; ++fill) {
        *fill = 0;
    }
}

// Every record, first to last, of any key and value size.
void fill_records(const Records &records, const view::ValueSections &reply)
{
    const uint8_t *flag = reply.flags();
    const uint8_t *key = reply.keys();
    const uint8_t *value = reply.values();
    uint8_t *record = records.record(0);
    for (uint32_t left = reply.num_res(); left != 0; --left) {
        fill_record(record, records, *flag, key, value);
        ++flag;
        record += records.stride;
        key += records.key_siz;
        value += records.val_siz;
    }
}

// Every record of 4-byte keys and 4-byte values, the sizes the
// alloc-with-value builder asks for: fixed stores and no fill, the value
// masked by its flag instead of branched over. Several times faster than
// the loop above for these sizes.
constexpr uint32_t kWordSize = 4;
constexpr uint32_t kWordStride = wire::interleaved::stride(kWordSize, kWordSize);

void fill_word_records(uint8_t *record, const view::ValueSections &reply)
{
    const uint8_t *flag = reply.flags();
    const uint8_t *key = reply.keys();
    const uint8_t *value = reply.values();
    for (uint32_t left = reply.num_res(); left != 0; --left) {
        const uint32_t status = *flag;
        uint32_t word = 0;
        wire::store_host32(record, status);
        std::memcpy(record + kStatusSize, key, kWordSize);
        std::memcpy(&word, value, kWordSize);
        word &= status == 0 ? ~uint32_t{0} : 0;
        std::memcpy(record + kStatusSize + kWordSize, &word, kWordSize);
        ++flag;
        record += kWordStride;
        key += kWordSize;
        value += kWordSize;
    }
}

// ---- Tracing -------------------------------------------------------------

using trace::as_signed;

void trace_interleaving(trace::Piece &piece, const Records &records, uint32_t i, uint8_t flag,
                        const uint8_t *value)
{
    // A value narrower than a word is read only as far as it goes.
    const uint32_t leading_word = wire::load_be_upto32(value, records.val_siz);
    const void *record = records.record(i);
    const int stride = as_signed(records.stride);
    const int key_siz = as_signed(records.key_siz);
    const int val_siz = as_signed(records.val_siz);
    RES_MGR_PIECE(
        piece, "L %s:%d interleaving res %d, invalid %x, key_siz %d, val_siz %d, uint32 value %d\n",
        as_signed(i), unsigned{flag}, key_siz, val_siz, as_signed(leading_word));
    RES_MGR_PIECE(piece, "L %s:%d &interleaved_data [ num_res ]            = %p size %d\n", record,
                  stride);
    RES_MGR_PIECE(piece,
                  "L %s:%d &interleaved_data [ num_res ] .status    = %p size %d offset %d\n",
                  record, int{kStatusSize}, 0);
    RES_MGR_PIECE(piece,
                  "L %s:%d &interleaved_data [ num_res ] .res_key   = %p size %d offset %d\n",
                  static_cast<const void *>(records.key(i)), key_siz, int{kStatusSize});
    RES_MGR_PIECE(piece,
                  "L %s:%d &interleaved_data [ num_res ] .res_value = %p size %d offset %d\n",
                  static_cast<const void *>(records.value(i)), val_siz,
                  as_signed(kStatusSize + records.key_siz));
}

// The traced order: last record to first, each announced by its five
// interleaving lines before it is filled.
void fill_records_traced(const Records &records, const view::ValueSections &reply)
{
    trace::Piece piece(kName);
    for (uint32_t i = reply.num_res(); i-- > 0;) {
        const uint8_t flag = reply.flag(i);
        trace_interleaving(piece, records, i, flag, reply.value(i));
        fill_record(records.record(i), records, flag, reply.key(i), reply.value(i));
    }
}

void dump_records(const Records &records, const view::ValueSections &reply)
{
    trace::Piece piece(kName);
    uint32_t count = 0;
    std::memcpy(&count, records.block, sizeof count);
    RES_MGR_PIECE(piece, "L %s:%d         uchar res_key [ num_res = %d ] [ key_siz = %d ]\n",
                  as_signed(count), as_signed(records.key_siz));
    for (uint32_t j = 0; j < count && piece.live(); ++j) {
        piece.row(records.key(j), records.key_siz);
        uint32_t status = 0;
        std::memcpy(&status, records.record(j), sizeof status);
        RES_MGR_PIECE(piece, "L %s:%d         quorin_t status = %x\n", status);
        RES_MGR_PIECE(piece, "L %s:%d         uchar res_value [ %3d ] [ val_siz = %d ]\n",
                      as_signed(j), as_signed(records.val_siz));
        piece.row(records.value(j), records.val_siz);
        RES_MGR_PIECE0(piece, "L %s:%d         ORIG. res_value\n");
        piece.row(reply.value(j), records.val_siz);
    }
}

// ---- The reader ------------------------------------------------------------

template <bool kTraced>
quorin_t parse_reply1(const uint8_t *qob_payload_cursor, uint32_t len,
                      res_mgr_reply_summary_t **reply, res_mgr_interleaved_reply_t **interleaved)
{
    if constexpr (kTraced) {
        RES_MGR_ENTER(kName);
    }
    *reply = nullptr;
    *interleaved = nullptr;
    const auto head = view::ListHead::within(qob_payload_cursor, len);
    if (!head || !reader::opened<kTraced>(kName, *head, reader::EarlyDump::header)) {
        return RES_MGR_ERR_MALFORMED;
    }
    const auto sections = view::ValueSections::of(*head);
    if (!sections) {
        return RES_MGR_ERR_MALFORMED;
    }
    const quorin_t checked = summary::allocate_then_check(*head, reply);
    if (checked != RES_MGR_OK) {
        return checked;
    }
    res_mgr_reply_summary_t *summary = *reply;

    summary::fill_from_head(summary, *head);
    summary->status = sections->status();
    if constexpr (kTraced) {
        dump::summary_num_res(kName, summary->num_res);
        dump::summary_status(kName, summary->status);
        dump::counts(kName, *head);
        dump::sized_payload(kName, *sections);
        dump::values(kName, *sections);
        dump::closing(kName);
        dump::addresses(kName, *head);
    }

    // In 64 bits, so that counts that would wrap a 32-bit size are refused
    // instead of yielding a short block.
    const uint64_t stride = wire::interleaved::stride(sections->key_siz(), sections->val_siz());
    const uint64_t block_size = kCountSize + stride * sections->num_res();
    auto *block = block_size <= UINT32_MAX
                      ? static_cast<uint8_t *>(std::malloc(static_cast<size_t>(block_size)))
                      : nullptr;
    *interleaved = reinterpret_cast<res_mgr_interleaved_reply_t *>(block);
    if (block == nullptr) {
        std::free(summary);
        *reply = nullptr;
        return RES_MGR_ERR_NO_MEMORY;
    }
    wire::store_host32(block, sections->num_res());

    const Records records{block, sections->key_siz(), sections->val_siz(),
                          static_cast<uint32_t>(stride)};
    if constexpr (kTraced) {
        fill_records_traced(records, *sections);
    } else {
        if (records.key_siz == kWordSize && records.val_siz == kWordSize) {
            fill_word_records(records.record(0), *sections);
        } else {
            fill_records(records, *sections);
        }
    }
    summary->num_successful_res = sections->num_successful();

    if constexpr (kTraced) {
        dump_records(records, *sections);
        RES_MGR_LEAVE(kName);
    }
    return RES_MGR_OK;
}

}  // namespace

extern "C" quorin_t res_mgr_alloc_resource_with_value_parse_reply1(
    const uint8_t *qob_payload_cursor, uint32_t len, res_mgr_reply_summary_t **reply,
    res_mgr_interleaved_reply_t **interleaved)
{
    return trace::run<parse_reply1<false>, parse_reply1<true>>(qob_payload_cursor, len, reply,
                                                               interleaved);
}
