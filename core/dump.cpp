/*
 * Prints a message as labelled text lines on the trace stream, reading its fields straight from
 * the wire bytes at fixed head offsets or at offsets a wire::Sections gives. The pieces nest:
 * header() leaves two braces open, payload() opens a third and closing() ends all three, so a
 * balanced dump calls them in that order, with counts() between the first two and values() before
 * closing(). No message length is passed or checked here, so the caller must know that the bytes
 * each piece reads are there. The address and summary lines stand outside this nesting.
 */
#include "dump.h"

#include "trace.h"

namespace res_mgr::dump {

using trace::as_signed;

namespace {

// A piece that starts with the stream gone is skipped whole; each of its
// lines still reads the stream afresh.
bool tracing()
{
    return trace::live_stream() != nullptr;
}

// `count` rows of `size` bytes each, back to back from `first`; stops once
// the stream is gone so that a silenced dump costs nothing more.
void rows(const uint8_t *first, uint32_t count, uint32_t size)
{
    // The stream is asked for again before each row, so a dump can end partway through a key or
    // value table. A count of 0 prints nothing.
    for (uint32_t i = 0; i < count && tracing(); ++i) {
        // Rows have no gap between them: with a size of 16, row 2 starts 32 bytes after `first`.
        trace::row(first + wire::product(i, size), size);
    }
}

// The cast is for the %llx conversions: uint64_t is unsigned long on some platforms, which would
// not match the format.
unsigned long long be64_at(const uint8_t *p)
{
    return static_cast<unsigned long long>(wire::load_be64(p));
}

}  // namespace

// Opens the outer brace and first_op and leaves both open for the pieces that follow; only hix_id
// is closed here. The formats hold one conversion more than the arguments passed, because the
// macro itself supplies the number after `name`.
void header(const char *name, const uint8_t *msg)
{
    if (!tracing()) {
        return;
    }
    using namespace wire;
    RES_MGR_TRACE0("L %s:%d {\n", name);
    RES_MGR_TRACE(
        "L %s:%d   uint64                        magic_endian                 = 0x%.16llx\n", name,
        be64_at(msg + head::kMagic));
    RES_MGR_TRACE("L %s:%d   res_mgr_ha_sync_msg_version_t version               :  8   = %d\n",
                  name, int{msg[head::kVersion]});
    RES_MGR_TRACE("L %s:%d   uint32                        resv                  : 20   = %x\n",
                  name, load_be32(msg + head::kResv));
    RES_MGR_TRACE("L %s:%d   uint32                        format                :  4   = %x\n",
                  name, load_be32(msg + head::kFormat));
    RES_MGR_TRACE0("L %s:%d   res_mgr_list_op               first_op {\n", name);
    RES_MGR_TRACE(
        "L %s:%d     uint64                        magic_endian               = 0x%.16llx\n", name,
        be64_at(msg + head::kOpMagic));
    RES_MGR_TRACE0("L %s:%d     hix_id_t                      hix_id {\n", name);
    RES_MGR_TRACE(
        "L %s:%d       res_mgr_hix_type_t            type                              = %x\n",
        name, load_be32(msg + head::kType));
    RES_MGR_TRACE(
        "L %s:%d       resource_id_t                 res_id                            = %d\n",
        name, as_signed(load_be32(msg + head::kResId)));
    // A 16-bit value always fits an int, so 0xffff prints as 65535, whereas the 32-bit res_id
    // above goes through as_signed() to suit %d.
    RES_MGR_TRACE(
        "L %s:%d       zel_id_t                      zel_id                            = %d\n",
        name, int{load_be16(msg + head::kZelId)});
    RES_MGR_TRACE0("L %s:%d     }\n", name);
}

void counts(const char *name, const uint8_t *msg)
{
    if (!tracing()) {
        return;
    }
    using namespace wire;
    RES_MGR_TRACE("L %s:%d     uint32                        num_res                    = %d\n",
                  name, as_signed(load_be32(msg + head::kNumRes)));
    RES_MGR_TRACE("L %s:%d     uint32                        key_siz                    = %d\n",
                  name, as_signed(load_be32(msg + head::kKeySiz)));
    RES_MGR_TRACE("L %s:%d     uint32                        val_siz                    = %d\n",
                  name, as_signed(load_be32(msg + head::kValSiz)));
}

// Needs `sections` to describe this very message, since every offset and row count comes from it
// and not from the head. The style changes only the struct line and the status line, where `sized`
// adds a size; the rows are the same in both.
void payload(const char *name, const uint8_t *msg, const wire::Sections &sections,
             PayloadStyle style)
{
    if (!tracing()) {
        return;
    }
    const uint32_t status = wire::load_be32(msg + sections.status());
    if (style == PayloadStyle::sized) {
        RES_MGR_TRACE("L %s:%d     struct payload_ size=%d {\n", name,
                      as_signed(static_cast<uint32_t>(sections.payload_size())));
    } else {
        RES_MGR_TRACE0("L %s:%d     struct payload_ {\n", name);
    }
    RES_MGR_TRACE0("L %s:%d         uchar res_key [ num_res ] [ key_siz ]\n", name);
    rows(msg + sections.keys(), sections.num_res, sections.key_siz);
    RES_MGR_TRACE(
        "L %s:%d         uint64 magic_endian                                  = 0x%.16llx\n", name,
        be64_at(msg + sections.status_block()));
    if (style == PayloadStyle::sized) {
        RES_MGR_TRACE(
            "L %s:%d         quorin_t status                                      = %x,  size=%d\n",
            name, status, int{sizeof(quorin_t)});
    } else {
        RES_MGR_TRACE("L %s:%d         quorin_t status                                      = %x\n",
                      name, status);
    }
    RES_MGR_TRACE("L %s:%d         uint32 num_successful_res                            = %d\n",
                  name, as_signed(wire::load_be32(msg + sections.num_successful())));
    RES_MGR_TRACE0("L %s:%d         uchar invalid [ RES_MGR_PAD_TO_UINT64(num_res) ]\n", name);
    // The length is flag_bytes and not num_res, since the flags are padded as the label says;
    // num_res goes along as a separate argument.
    trace::row(msg + sections.invalid(), sections.flag_bytes, sections.num_res);
}

void values(const char *name, const uint8_t *msg, const wire::Sections &sections)
{
    if (!tracing()) {
        return;
    }
    RES_MGR_TRACE0("L %s:%d         uchar res_idx [ num_res ] [ val_siz ]\n", name);
    rows(msg + sections.values(), sections.num_res, sections.val_siz);
}

void closing(const char *name)
{
    if (!tracing()) {
        return;
    }
    // Innermost first: the payload brace from payload(), then first_op and the outer one from
    // header().
    RES_MGR_TRACE0("L %s:%d     }\n", name);
    RES_MGR_TRACE0("L %s:%d   }\n", name);
    RES_MGR_TRACE0("L %s:%d }\n", name);
}

void addresses(const char *name, const uint8_t *msg)
{
    if (!tracing()) {
        return;
    }
    // An int copy of the wire head's size, as %d needs. It serves for both sizeof lines and for
    // the payload offset, so these show the wire layout and measure no C struct.
    const int head_size = wire::head::kSize;
    RES_MGR_TRACE("L %s:%d qob_payload_cursor           = %p\n", name,
                  static_cast<const void *>(msg));
    RES_MGR_TRACE("L %s:%d header                       = %p\n", name,
                  static_cast<const void *>(msg));
    RES_MGR_TRACE("L %s:%d sizeof(res_mgr_ha_msg_hdr_t) = %d\n", name, head_size);
    RES_MGR_TRACE("L %s:%d sizeof(*header)              = %d\n", name, head_size);
    RES_MGR_TRACE("L %s:%d payload                      = %p\n", name,
                  static_cast<const void *>(msg + head_size));
    RES_MGR_TRACE("L %s:%d payload - header             = %d\n", name, head_size);
}

void summary_num_res(const char *name, uint32_t num_res)
{
    RES_MGR_TRACE("L %s:%d     (*reply)->num_res = %d\n", name, as_signed(num_res));
}

// Prints the status in signed decimal, while payload() prints it in hex, so the same status can
// look different in the two places.
void summary_status(const char *name, quorin_t status)
{
    RES_MGR_TRACE("L %s:%d     (*reply)->status = %d\n", name, as_signed(status));
}

}  // namespace res_mgr::dump
