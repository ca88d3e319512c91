// Alloc-with-value interleaved reply: the reply's columns (keys, flags,
// values) turned into one record per key, beside a reply summary.
#include <cstdlib>
#include <cstring>

#include "dump.h"
#include "reader.h"
#include "summary.h"
#include "trace.h"
#include "wire.h"

using namespace res_mgr;

namespace {

constexpr const char *kName = "res_mgr_alloc_resource_with_value_parse_reply1";

constexpr uint32_t kCountSize = sizeof(uint32_t);
constexpr uint32_t kStatusSize = sizeof(uint32_t);

// Where the records of an interleaved block lie.
struct Records {
    uint8_t *block;
    uint32_t key_siz;
    uint32_t val_siz;
    uint32_t stride;

    uint8_t *record(uint32_t i) const { return block + kCountSize + wire::product(i, stride); }
    uint8_t *key(uint32_t i) const { return record(i) + kStatusSize; }
    uint8_t *value(uint32_t i) const { return key(i) + key_siz; }
    uint32_t fill() const { return stride - kStatusSize - key_siz - val_siz; }
};

// Stride and block size in 64 bits, so that counts that would wrap a
// 32-bit size are refused instead of yielding a short block.
uint64_t stride_of(uint32_t key_siz, uint32_t val_siz)
{
    return (uint64_t{key_siz} + val_siz + 7) & ~uint64_t{3};
}

using trace::as_signed;

void trace_interleaving(const Records &records, uint32_t i, uint8_t flag, const uint8_t *value)
{
    // A value narrower than a word is read only as far as it goes.
    const uint32_t leading_word = wire::load_be_upto32(value, records.val_siz);
    const void *record = records.record(i);
    const int stride = as_signed(records.stride);
    const int key_siz = as_signed(records.key_siz);
    const int val_siz = as_signed(records.val_siz);
    RES_MGR_TRACE(
        "L %s:%d interleaving res %d, invalid %x, key_siz %d, val_siz %d, uint32 value %d\n", kName,
        as_signed(i), unsigned{flag}, key_siz, val_siz, as_signed(leading_word));
    RES_MGR_TRACE("L %s:%d &interleaved_data [ num_res ]            = %p size %d\n", kName, record,
                  stride);
    RES_MGR_TRACE("L %s:%d &interleaved_data [ num_res ] .status    = %p size %d offset %d\n",
                  kName, record, int{kStatusSize}, 0);
    RES_MGR_TRACE("L %s:%d &interleaved_data [ num_res ] .res_key   = %p size %d offset %d\n",
                  kName, static_cast<const void *>(records.key(i)), key_siz, int{kStatusSize});
    RES_MGR_TRACE("L %s:%d &interleaved_data [ num_res ] .res_value = %p size %d offset %d\n",
                  kName, static_cast<const void *>(records.value(i)), val_siz,
                  as_signed(kStatusSize + records.key_siz));
}

void fill_record(const Records &records, uint32_t i, uint8_t flag, const uint8_t *key,
                 const uint8_t *value)
{
    wire::copy_bytes(records.key(i), key, records.key_siz);
    wire::store_host32(records.record(i), flag);
    uint8_t *res_value = records.value(i);
    if (flag == 0) {
        wire::copy_bytes(res_value, value, records.val_siz);
    } else {
        // An invalid value is not copied; the record shows zeros instead
        // of whatever the heap held.
        std::memset(res_value, 0, records.val_siz);
    }
    if (records.fill() != 0) {
        std::memset(res_value + records.val_siz, 0, records.fill());
    }
}

void dump_records(const Records &records, const uint8_t *reply, const wire::Sections &sections)
{
    if (trace::live_stream() == nullptr) {
        return;
    }
    uint32_t count = 0;
    std::memcpy(&count, records.block, sizeof count);
    RES_MGR_TRACE("L %s:%d         uchar res_key [ num_res = %d ] [ key_siz = %d ]\n", kName,
                  as_signed(count), as_signed(records.key_siz));
    for (uint32_t j = 0; j < count && trace::live_stream() != nullptr; ++j) {
        trace::row(records.key(j), records.key_siz);
        uint32_t status = 0;
        std::memcpy(&status, records.record(j), sizeof status);
        RES_MGR_TRACE("L %s:%d         quorin_t status = %x\n", kName, status);
        RES_MGR_TRACE("L %s:%d         uchar res_value [ %3d ] [ val_siz = %d ]\n", kName,
                      as_signed(j), as_signed(records.val_siz));
        trace::row(records.value(j), records.val_siz);
        RES_MGR_TRACE0("L %s:%d         ORIG. res_value\n", kName);
        trace::row(reply + sections.value(j), records.val_siz);
    }
}

}  // namespace

extern "C" quorin_t res_mgr_alloc_resource_with_value_parse_reply1(
    const uint8_t *qob_payload_cursor, uint32_t len, res_mgr_reply_summary_t **reply,
    res_mgr_interleaved_reply_t **interleaved)
{
    const uint8_t *msg_bytes = qob_payload_cursor;
    RES_MGR_ENTER(kName);
    *reply = nullptr;
    *interleaved = nullptr;
    const wire::Received msg(msg_bytes, len);
    const auto opened = reader::open(kName, msg, reader::EarlyDump::header, reader::Extent::values);
    if (!opened) {
        return RES_MGR_ERR_MALFORMED;
    }
    const wire::Sections &sections = *opened;
    const quorin_t checked = summary::allocate_then_check(msg_bytes, reply);
    if (checked != RES_MGR_OK) {
        return checked;
    }
    res_mgr_reply_summary_t *summary = *reply;

    summary::fill_from_head(summary, msg_bytes);
    dump::summary_num_res(kName, summary->num_res);
    summary->status = msg.be32(sections.status());
    dump::summary_status(kName, summary->status);

    dump::counts(kName, msg_bytes);
    dump::payload(kName, msg_bytes, sections, dump::PayloadStyle::sized);
    dump::values(kName, msg_bytes, sections);
    dump::closing(kName);
    dump::addresses(kName, msg_bytes);

    const uint64_t stride = stride_of(sections.key_siz, sections.val_siz);
    const uint64_t block_size = kCountSize + stride * sections.num_res;
    auto *block = block_size <= wire::kMax32
                      ? static_cast<uint8_t *>(std::malloc(wire::to_size(block_size)))
                      : nullptr;
    *interleaved = reinterpret_cast<res_mgr_interleaved_reply_t *>(block);
    if (block == nullptr) {
        std::free(summary);
        *reply = nullptr;
        return RES_MGR_ERR_NO_MEMORY;
    }
    wire::store_host32(block, sections.num_res);

    const Records records{block, sections.key_siz, sections.val_siz, static_cast<uint32_t>(stride)};
    const uint8_t *flags = msg.at(sections.invalid());
    // Records are filled last to first; with nothing to trace the order is
    // invisible, and the plain loop is the cheaper one.
    if (trace::live_stream() != nullptr) {
        for (uint32_t i = sections.num_res; i-- > 0;) {
            const uint8_t *value = msg.at(sections.value(i));
            trace_interleaving(records, i, flags[i], value);
            fill_record(records, i, flags[i], msg.at(sections.key(i)), value);
        }
    } else {
        for (uint32_t i = 0; i < sections.num_res; ++i) {
            fill_record(records, i, flags[i], msg.at(sections.key(i)), msg.at(sections.value(i)));
        }
    }
    summary->num_successful_res = msg.be32(sections.num_successful());

    dump_records(records, msg_bytes, sections);
    RES_MGR_LEAVE(kName);
    return RES_MGR_OK;
}
