// The alloc dissection with its trace. Two ways of writing the same bytes:
// one write and one flush per trace line and per row fragment, the stream
// read afresh each time (the least a dump flushed at once must do), and,
// as a reference, everything formatted into one buffer and written once.
#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "baseline.h"
#include "reply.h"

namespace baseline {

namespace head = wire::head;

namespace {

// The library function's name, printed at the start of each trace line whichever writer is used.
// The number after it is this file's own __LINE__.
constexpr const char *kName = "res_mgr_alloc_resource_with_value_dissect_reply";

// Counts and ids are printed with %d, so a value with its top bit set comes out negative:
// 0xffffffff prints as -1.
int as_signed(uint32_t value)
{
    return static_cast<int>(static_cast<int32_t>(value));
}

// "00 " to "ff ", one row cell per byte value.
struct HexCells {
    // Two digits, a space and the zero left by the initialiser. The zero ends the fragment for
    // fputs(); memcpy() goes by the length 3 instead.
    char cell[256][4] = {};

    constexpr HexCells()
    {
        constexpr char kDigits[] = "0123456789abcdef";
        for (int b = 0; b < 256; ++b) {
            // For b = 0xa7 the shift gives 10 and the mask gives 7, so the cell reads "a7 ".
            cell[b][0] = kDigits[b >> 4];
            cell[b][1] = kDigits[b & 0xf];
            cell[b][2] = ' ';
        }
    }
};
constexpr HexCells kHex;

// Has the same line() and text() as BufferWriter, so the dump templates take either without a
// virtual call. It keeps no state: what it is given goes to the stream at once or, with a null
// stream, nowhere.
class FragmentWriter {
public:
    // The attribute counts the implicit this as argument 1, so the format is argument 2 and the
    // values start at 3.
    void line(const char *format, ...) __attribute__((format(printf, 2, 3)))
    {
        FILE *stream = trace_stream();
        if (stream == nullptr) {
            return;
        }
        va_list args;
        va_start(args, format);
        // The analyzer loses track of va_start in a variadic member.
        static_cast<void>(
            std::vfprintf(stream, format, args));  // NOLINT(clang-analyzer-valist.Uninitialized)
        va_end(args);
        flush();
    }

    // fputs() stops at the terminating zero, so the size is not needed, but a fragment must be
    // zero-terminated.
    void text(const char *fragment, size_t /*size*/)
    {
        if (FILE *stream = trace_stream()) {
            static_cast<void>(std::fputs(fragment, stream));
            flush();
        }
    }

private:
    // Loads the stream again instead of taking the caller's pointer, so one line or fragment costs
    // two acquire loads.
    static void flush()
    {
        if (FILE *stream = trace_stream()) {
            static_cast<void>(std::fflush(stream));
        }
    }
};

// Appends to a buffer the caller owns and touches the stream only in finish(). The rule throughout
// is used_ < capacity_, so the room left is at least one byte.
class BufferWriter {
public:
    // The capacity must be at least 1, since overflow() sets used_ to capacity_ - 1.
    BufferWriter(char *buffer, size_t capacity) : buffer_(buffer), capacity_(capacity) {}

    void line(const char *format, ...) __attribute__((format(printf, 2, 3)))
    {
        va_list args;
        va_start(args, format);
        const int written = std::vsnprintf(  // NOLINT(clang-analyzer-valist.Uninitialized)
            buffer_ + used_, capacity_ - used_, format, args);
        va_end(args);
        // vsnprintf() returns the length the whole text needs, without its terminator. With 4
        // bytes of room, 3 characters fit and a result of 4 means the text was cut. A negative
        // result, a formatting error, is treated the same way.
        if (written < 0 || static_cast<size_t>(written) >= capacity_ - used_) {
            overflow();
            return;
        }
        // The terminator is not counted, so the next fragment overwrites it.
        used_ += static_cast<size_t>(written);
    }

    void text(const char *fragment, size_t size)
    {
        // Refuses an exact fit too, although memcpy() adds no terminator: used_ would reach
        // capacity_ and leave line() no room for one.
        if (size >= capacity_ - used_) {
            overflow();
            return;
        }
        std::memcpy(buffer_ + used_, fragment, size);
        used_ += size;
    }

    // A buffer too small writes nothing; the benchmark's check sees it.
    void finish() const
    {
        // The stream is read once, after all the formatting, so a null stream saves the write but
        // not the work before it.
        FILE *stream = trace_stream();
        if (stream == nullptr || overflowed_) {
            return;
        }
        static_cast<void>(std::fwrite(buffer_, 1, used_, stream));
        static_cast<void>(std::fflush(stream));
    }

private:
    // Leaves one byte of room, so later non-empty lines and fragments fail their own size check
    // and land here again. The flag is not cleared, so a shorter piece that might still fit cannot
    // leave a gap in the output.
    void overflow()
    {
        overflowed_ = true;
        used_ = capacity_ - 1;
    }

    char *buffer_;
    size_t capacity_;
    size_t used_ = 0;
    bool overflowed_ = false;
};

// Prints one bracketed row, with "- " before the byte at separator_at. The default is an index the
// loop cannot reach, so such rows have no separator. An empty row prints as "   [ ]".
template <class Writer>
void row(Writer &out, const uint8_t *bytes, uint64_t count, uint64_t separator_at = UINT64_MAX)
{
    // The sizes are written by hand and must equal the literals' lengths, because BufferWriter
    // copies by size and FragmentWriter by terminator.
    out.text("   [ ", 5);
    for (uint64_t i = 0; i < count; ++i) {
        if (i == separator_at) {
            out.text("- ", 2);
        }
        out.text(kHex.cell[bytes[i]], 3);
    }
    out.text("]\n", 2);
}

// Needs only kHead readable bytes and runs before the header is checked, so a rejected header
// still shows in the trace. It leaves the outer brace and first_op open for rest_of_dump() to
// close; after a failed check they stay open.
template <class Writer>
void header_dump(Writer &out, const uint8_t *msg)
{
    out.line("L %s:%d {\n", kName, __LINE__);
    out.line("L %s:%d   uint64                        magic_endian                 = 0x%.16llx\n",
             kName, __LINE__, static_cast<unsigned long long>(load_be64(msg + head::kMagicAt)));
    out.line("L %s:%d   res_mgr_ha_sync_msg_version_t version               :  8   = %d\n", kName,
             __LINE__, int{msg[head::kVersionAt]});
    out.line("L %s:%d   uint32                        resv                  : 20   = %x\n", kName,
             __LINE__, load_be32(msg + head::kResvAt));
    out.line("L %s:%d   uint32                        format                :  4   = %x\n", kName,
             __LINE__, load_be32(msg + head::kFormatAt));
    out.line("L %s:%d   res_mgr_list_op               first_op {\n", kName, __LINE__);
    out.line("L %s:%d     uint64                        magic_endian               = 0x%.16llx\n",
             kName, __LINE__, static_cast<unsigned long long>(load_be64(msg + head::kOpMagicAt)));
    out.line("L %s:%d     hix_id_t                      hix_id {\n", kName, __LINE__);
    out.line("L %s:%d       res_mgr_hix_type_t            type                              = %x\n",
             kName, __LINE__, load_be32(msg + head::kTypeAt));
    out.line("L %s:%d       resource_id_t                 res_id                            = %d\n",
             kName, __LINE__, as_signed(load_be32(msg + head::kResIdAt)));
    out.line("L %s:%d       zel_id_t                      zel_id                            = %d\n",
             kName, __LINE__, int{load_be16(msg + head::kZelIdAt)});
    out.line("L %s:%d     }\n", kName, __LINE__);
}

// The counts must have passed values_within(), because every offset and row length here comes from
// them unchecked.
template <class Writer>
void rest_of_dump(Writer &out, const uint8_t *msg, const Counts &counts)
{
    out.line("L %s:%d     uint32                        num_res                    = %d\n", kName,
             __LINE__, as_signed(counts.num_res));
    out.line("L %s:%d     uint32                        key_siz                    = %d\n", kName,
             __LINE__, as_signed(counts.key_siz));
    out.line("L %s:%d     uint32                        val_siz                    = %d\n", kName,
             __LINE__, as_signed(counts.val_siz));

    out.line("L %s:%d     struct payload_ {\n", kName, __LINE__);
    out.line("L %s:%d         uchar res_key [ num_res ] [ key_siz ]\n", kName, __LINE__);
    for (uint32_t i = 0; i < counts.num_res; ++i) {
        // Keys lie back to back after the head: with key_siz 16, key 2 starts at kHead + 32.
        row(out, msg + kHead + uint64_t{i} * counts.key_siz, counts.key_siz);
    }
    const uint8_t *status_block = msg + counts.status_block();
    out.line(
        "L %s:%d         uint64 magic_endian                                  = 0x%.16llx\n", kName,
        __LINE__,
        static_cast<unsigned long long>(load_be64(status_block + wire::status_block::kMagicAt)));
    out.line("L %s:%d         quorin_t status                                      = %x\n", kName,
             __LINE__, load_be32(status_block + wire::status_block::kStatusAt));
    out.line("L %s:%d         uint32 num_successful_res                            = %d\n", kName,
             __LINE__, as_signed(load_be32(status_block + wire::status_block::kNumSuccessfulAt)));
    out.line("L %s:%d         uchar invalid [ RES_MGR_PAD_TO_UINT64(num_res) ]\n", kName, __LINE__);
    // The row covers the padding as well, and the separator marks where it begins. For 5 resources
    // flags() is 8, so the dash stands before the sixth byte; for 8 resources there is no padding
    // and no dash.
    row(out, status_block + wire::status_block::kFlagsAt, counts.flags(), counts.num_res);

    out.line("L %s:%d         uchar res_idx [ num_res ] [ val_siz ]\n", kName, __LINE__);
    const uint8_t *values = msg + counts.values_at();
    for (uint32_t i = 0; i < counts.num_res; ++i) {
        row(out, values + uint64_t{i} * counts.val_siz, counts.val_siz);
    }

    // Closes payload_, then first_op and the outer brace that header_dump() opened.
    out.line("L %s:%d     }\n", kName, __LINE__);
    out.line("L %s:%d   }\n", kName, __LINE__);
    out.line("L %s:%d }\n", kName, __LINE__);

    // %p takes a void pointer. These lines print real addresses, so the text differs when the same
    // message lies elsewhere in memory.
    const void *at = msg;
    const void *payload = msg + kHead;
    const int head_size = kHead;
    out.line("L %s:%d qob_payload_cursor           = %p\n", kName, __LINE__, at);
    out.line("L %s:%d header                       = %p\n", kName, __LINE__, at);
    out.line("L %s:%d sizeof(res_mgr_ha_msg_hdr_t) = %d\n", kName, __LINE__, head_size);
    out.line("L %s:%d sizeof(*header)              = %d\n", kName, __LINE__, head_size);
    out.line("L %s:%d payload                      = %p\n", kName, __LINE__, payload);
    out.line("L %s:%d payload - header             = %d\n", kName, __LINE__, head_size);
}

// Checks and trace lines alternate, so a malformed message leaves a trace up to the check it
// failed. The out-arguments are written only after the last check; until then the caller's values
// stay as they were.
template <class Writer>
quorin_t dissect_traced(Writer &out, const uint8_t *msg, uint32_t len, zel_id_t *zel_id,
                        resource_id_t *res_id, uint32_t *num_res, uint32_t *key_siz,
                        uint32_t *val_siz, const uint8_t **res_key, const uint8_t **invalid,
                        const uint8_t **res_idx)
{
    out.line("L %s:%d enter\n", kName, __LINE__);
    const uint32_t limit = readable(len);
    // Must come first: header_dump() reads the whole head, and Left subtracts kHead from the limit
    // without checking.
    if (limit < kHead) {
        return RES_MGR_ERR_MALFORMED;
    }
    header_dump(out, msg);
    if (!header_ok(msg)) {
        return RES_MGR_ERR_MALFORMED;
    }
    const Counts counts = Counts::of(msg);
    // Once values_within() holds, the 32-bit offsets in Counts can be used without wrapping or
    // leaving the message.
    if (!counts.values_within(limit) || !list_op_ok(msg)) {
        return RES_MGR_ERR_MALFORMED;
    }
    // Only zel_id and res_id may be null; the other out-arguments are written unconditionally.
    if (zel_id != nullptr) {
        *zel_id = load_be16(msg + head::kZelIdAt);
    }
    if (res_id != nullptr) {
        *res_id = load_be32(msg + head::kResIdAt);
    }
    *num_res = counts.num_res;
    *key_siz = counts.key_siz;
    *val_siz = counts.val_siz;
    out.line("L %s:%d     (*reply)->num_res = %d\n", kName, __LINE__, as_signed(counts.num_res));
    const quorin_t status = load_be32(msg + counts.status_block() + wire::status_block::kStatusAt);
    out.line("L %s:%d     (*reply)->status = %d\n", kName, __LINE__, as_signed(status));
    *res_key = msg + kHead;
    *invalid = msg + counts.invalid();
    *res_idx = msg + counts.values_at();
    // The three pointers set above point into msg, so they are good only as long as the message
    // is.
    rest_of_dump(out, msg, counts);
    return status;
}

}  // namespace

quorin_t alloc_dissect_by_fragments(const uint8_t *msg, uint32_t len, zel_id_t *zel_id,
                                    resource_id_t *res_id, uint32_t *num_res, uint32_t *key_siz,
                                    uint32_t *val_siz, const uint8_t **res_key,
                                    const uint8_t **invalid, const uint8_t **res_idx)
{
    FragmentWriter out;
    return dissect_traced(out, msg, len, zel_id, res_id, num_res, key_siz, val_siz, res_key,
                          invalid, res_idx);
}

}  // namespace baseline

// The scratch buffer must hold the whole trace. The status and out-arguments do not depend on
// that, so a buffer too small shows only as missing output.
extern "C" quorin_t baseline_alloc_dissect_one_write(
    const uint8_t *msg, uint32_t len, zel_id_t *zel_id, resource_id_t *res_id, uint32_t *num_res,
    uint32_t *key_siz, uint32_t *val_siz, const uint8_t **res_key, const uint8_t **invalid,
    const uint8_t **res_idx, char *scratch, size_t scratch_size)
{
    baseline::BufferWriter out(scratch, scratch_size);
    const quorin_t status = baseline::dissect_traced(out, msg, len, zel_id, res_id, num_res,
                                                     key_siz, val_siz, res_key, invalid, res_idx);
    // Runs for a malformed message too, so its partial trace is written just as the fragment
    // writer would have done.
    out.finish();
    return status;
}
