// Alloc-with-value interleaved reply: the reply's columns (keys, flags,
// values) turned into one record per key, beside a reply summary.
#include <cstdlib>
#include <cstring>
#include <type_traits>

#include "dump.h"
#include "reader.h"
#include "summary.h"
#include "trace.h"
#include "view.h"
#include "wire.h"

using namespace res_mgr;

namespace {

// Validates a list reply, allocates one block and writes into it a count followed by records of
// equal stride: status, key, value, zero fill. parse_reply1 is built twice, and trace::run chooses
// between the untraced and the traced instance. Untraced, filler_for picks a loop by key and value
// size and fills first to last; traced, the records are filled last to first and the finished
// block is dumped. On success the summary and the block are two heap allocations left with the
// caller.
constexpr const char *kName = "res_mgr_alloc_resource_with_value_parse_reply1";

using wire::interleaved::kCountSize;
using wire::interleaved::kStatusSize;

// Where the records of an interleaved block lie.
struct Records {
    // Start of the allocated block, where the record count lies. Records only points at it and
    // frees nothing.
    uint8_t *block;
    uint32_t key_siz;
    uint32_t val_siz;
    // Bytes from one record to the next, fill included.
    uint32_t stride;

    // The offset is computed in size_t. With a stride of 16, record 3 begins 48 bytes past the
    // count.
    uint8_t *record(uint32_t i) const { return block + kCountSize + size_t{i} * stride; }
    uint8_t *key(uint32_t i) const { return record(i) + kStatusSize; }
    uint8_t *value(uint32_t i) const { return key(i) + key_siz; }
    uint32_t fill() const { return stride - kStatusSize - key_siz - val_siz; }
};

// ---- Filling the records -------------------------------------------------

// A size known when the loop is compiled, or kRuntime.
constexpr uint32_t kRuntime = UINT32_MAX;

// The unsigned integer of kSize bytes, for the sizes a record loop is
// specialised for.
template <uint32_t kSize>
using Word = std::conditional_t<
    kSize == 1, uint8_t,
    std::conditional_t<kSize == 2, uint16_t, std::conditional_t<kSize == 4, uint32_t, uint64_t>>>;

// The sizes of a record, constants where the loop is specialised.
template <uint32_t kKey, uint32_t kValue>
struct RecordSizes {
    // Members are initialised in the order they are declared, and fill is computed from the other
    // three, so it must stay last. If either size is kRuntime, the stride comes from the Records
    // instead of being a constant.
    explicit RecordSizes(const Records &records)
        : key(kKey == kRuntime ? records.key_siz : kKey),
          value(kValue == kRuntime ? records.val_siz : kValue),
          stride(kKey == kRuntime || kValue == kRuntime
                     ? records.stride
                     : static_cast<uint32_t>(wire::interleaved::stride(kKey, kValue))),
          fill(stride - kStatusSize - key - value)
    {
    }
    const uint32_t key;
    const uint32_t value;
    const uint32_t stride;
    const uint32_t fill;  // 0 to 3 bytes
};

// Key bytes: a plain load and store where the size is known.
template <uint32_t kSize>
void copy_key(uint8_t *dst, const uint8_t *src, uint32_t size)
{
    if constexpr (kSize == kRuntime) {
        wire::copy_bytes(dst, src, size);
    } else {
        // `size` is not used here: filler_for chose this instance because the key size equals
        // kSize.
        std::memcpy(dst, src, kSize);
    }
}

// The value of a flagged entry is not copied: the record shows zeros
// instead of whatever the heap held, as it does in the fill bytes. Where
// the size is known, the value is masked instead of branched over.
template <uint32_t kSize>
void copy_value_or_zero(uint8_t *dst, const uint8_t *src, uint32_t size, uint8_t flag)
{
    if constexpr (kSize == kRuntime) {
        if (flag == 0) {
            wire::copy_bytes(dst, src, size);
        } else {
            std::memset(dst, 0, size);
        }
    } else {
        // The source is read even for a flagged entry, so its bytes must lie within the reply.
        // Going through memcpy lets both pointers be unaligned. Word has 8 bytes for any size
        // other than 1, 2 or 4, so kSize must not exceed 8.
        Word<kSize> value;
        std::memcpy(&value, src, kSize);
        // The cast undoes integer promotion: for one byte, ~0 is the int -1 and becomes 0xFF
        // again. Flag 0 thus keeps every bit and any other flag clears them all.
        value &= static_cast<Word<kSize>>(flag == 0 ? ~Word<kSize>{0} : Word<kSize>{0});
        std::memcpy(dst, &value, kSize);
    }
}

// Record `record`: status, key, value when its flag is 0, zero fill.
template <uint32_t kKey, uint32_t kValue>
void fill_record(uint8_t *record, const RecordSizes<kKey, kValue> &sizes, uint8_t flag,
                 const uint8_t *key, const uint8_t *value)
{
    // The one-byte flag is widened to a 32-bit status in host order.
    wire::store_host32(record, flag);
    copy_key<kKey>(record + kStatusSize, key, sizes.key);
    uint8_t *res_value = record + kStatusSize + sizes.key;
    copy_value_or_zero<kValue>(res_value, value, sizes.value, flag);
    for (uint32_t j = 0; j < sizes.fill; ++j) {
        res_value[sizes.value + j] = 0;
    }
}

// Every record, first to last.
template <uint32_t kKey, uint32_t kValue>
void fill_records(const Records &records, const view::ValueSections &reply)
{
    const RecordSizes<kKey, kValue> sizes(records);
    const uint8_t *flags = reply.flags();
    const uint8_t *key = reply.keys();
    const uint8_t *value = reply.values();
    // With no records this points just past the count, at the end of the block; the loop then
    // never writes through it.
    uint8_t *record = records.record(0);
    // The three cursors move by different steps: keys and values are packed in the reply, while
    // records also carry status and fill.
    for (uint32_t i = 0, n = reply.num_res(); i < n; ++i) {
        fill_record<kKey, kValue>(record, sizes, flags[i], key, value);
        record += sizes.stride;
        key += sizes.key;
        value += sizes.value;
    }
}

using RecordFiller = void (*)(const Records &, const view::ValueSections &);

// Second half of the choice: the key size is already a template argument and the value size
// becomes one here. A size added to the switch must also be one that Word can hold.
template <uint32_t kKey>
RecordFiller filler_for_value(uint32_t val_siz)
{
    switch (val_siz) {
        case 1:
            return fill_records<kKey, 1>;
        case 2:
            return fill_records<kKey, 2>;
        case 4:
            return fill_records<kKey, 4>;
        case 8:
            return fill_records<kKey, 8>;
        default:
            return fill_records<kKey, kRuntime>;
    }
}

// Turns two run-time sizes into one of 25 loop instances. Sizes 8 and 4 give fill_records<8, 4>;
// sizes 16 and 4 give fill_records<kRuntime, 4>, which takes its stride at run time. Size 0 also
// ends in the default case.
RecordFiller filler_for(uint32_t key_siz, uint32_t val_siz)
{
    switch (key_siz) {
        case 1:
            return filler_for_value<1>(val_siz);
        case 2:
            return filler_for_value<2>(val_siz);
        case 4:
            return filler_for_value<4>(val_siz);
        case 8:
            return filler_for_value<8>(val_siz);
        default:
            return filler_for_value<kRuntime>(val_siz);
    }
}

// ---- Tracing -------------------------------------------------------------

using trace::as_signed;

// Runs before the record is filled, so it prints the record's addresses but reads none of its
// bytes. `value` points into the reply, so the leading word is shown even for a flagged entry
// whose record will hold zeros.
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
    // Counts down without an unsigned wrap in the body: three records are visited as 2, 1, 0, and
    // an empty reply skips the loop.
    for (uint32_t i = reply.num_res(); i-- > 0;) {
        const uint8_t flag = reply.flag(i);
        trace_interleaving(piece, records, i, flag, reply.value(i));
        fill_record(records.record(i), RecordSizes<kRuntime, kRuntime>(records), flag, reply.key(i),
                    reply.value(i));
    }
}

// Reads count, status and value back from the finished block, so the trace shows what the caller
// receives; it must therefore run after the filling. The ORIG. row comes from the reply, and for a
// flagged entry it can differ from the zeros above it.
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
    // Both out-arguments are already null here, so a malformed reply leaves the caller nothing to
    // free.
    const auto head = view::ListHead::within(qob_payload_cursor, len);
    if (!head || !reader::opened<kTraced>(kName, *head, reader::EarlyDump::header)) {
        return RES_MGR_ERR_MALFORMED;
    }
    const auto sections = view::ValueSections::of(*head);
    if (!sections) {
        return RES_MGR_ERR_MALFORMED;
    }
    // If this fails, *interleaved is still null and *reply stays as allocate_then_check left it.
    const quorin_t checked = summary::allocate_then_check(*head, reply);
    if (checked != RES_MGR_OK) {
        return checked;
    }
    res_mgr_reply_summary_t *summary = *reply;

    summary::fill_from_head(summary, *head);
    // Replaces the 0 that fill_from_head() put there; the success count is replaced likewise after
    // the records are filled.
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
    // For example, 268,435,456 records of stride 16 need 2^32 bytes plus the count, which is
    // refused; in 32 bits the sum would shrink to the count alone.
    const uint64_t block_size = kCountSize + stride * sections->num_res();
    auto *block = block_size <= UINT32_MAX
                      ? static_cast<uint8_t *>(std::malloc(static_cast<size_t>(block_size)))
                      : nullptr;
    *interleaved = reinterpret_cast<res_mgr_interleaved_reply_t *>(block);
    // Covers a refused size as well as a failed malloc. The summary is released and cleared, so
    // the caller gets both results or neither.
    if (block == nullptr) {
        std::free(summary);
        *reply = nullptr;
        return RES_MGR_ERR_NO_MEMORY;
    }
    wire::store_host32(block, sections->num_res());

    // With at least one record, the size check above keeps the stride within 32 bits, so the cast
    // loses nothing. With no records the stride moves no pointer that is used.
    const Records records{block, sections->key_siz(), sections->val_siz(),
                          static_cast<uint32_t>(stride)};
    // Both branches leave the same bytes in the block; they differ in order and in the trace.
    if constexpr (kTraced) {
        fill_records_traced(records, *sections);
    } else {
        filler_for(records.key_siz, records.val_siz)(records, *sections);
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
