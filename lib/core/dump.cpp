/*
 * Prints a list reply as trace text, one section per call, from views whose bounds were checked
 * beforehand. The multi-line sections each open a trace::Piece under the reader's name, while the
 * two summary lines go out singly. Both payload forms run through one template and differ only in
 * two lines handed in as lambdas. Nothing is remembered between calls, so the reader has to keep
 * the order: header, counts, a payload form, values, closing. Braces opened in one call are closed
 * in a later one.
 */
#include "dump.h"

#include "trace.h"

namespace res_mgr::dump {

using trace::as_signed;

namespace {

// `count` rows of `size` bytes each, back to back from `first`; stops once
// the stream is gone so that a silenced dump costs nothing more.
void rows(trace::Piece &piece, const uint8_t *first, uint32_t count, uint32_t size)
{
    // Row i starts at i * size, so with 4-byte keys row 3 starts 12 bytes in. The product is taken
    // in size_t, and a count of 0 writes no row.
    for (uint32_t i = 0; i < count && piece.live(); ++i) {
        piece.row(first + size_t{i} * size, size);
    }
}

// A variadic call does not convert its arguments to fit the format. uint64_t is unsigned long on
// some platforms, while %llx needs unsigned long long.
unsigned long long as_hex64(uint64_t value)
{
    return static_cast<unsigned long long>(value);
}

// Keys, status block and flag row, with the two lines whose form depends
// on the reader already chosen.
template <typename OpeningLine, typename StatusLine>
void payload_piece(const char *name, const view::StatusSections &reply,
                   const OpeningLine &opening_line, const StatusLine &status_line)
{
    // Both callables get this same piece, which puts their lines in sequence with the shared ones
    // instead of in a piece of their own.
    trace::Piece piece(name);
    opening_line(piece);
    RES_MGR_PIECE0(piece, "L %s:%d         uchar res_key [ num_res ] [ key_siz ]\n");
    rows(piece, reply.keys(), reply.num_res(), reply.key_siz());
    // From here the lines follow the byte order of the status block, the one glue also has: magic,
    // status, num_successful_res, then the flags.
    RES_MGR_PIECE(
        piece, "L %s:%d         uint64 magic_endian                                  = 0x%.16llx\n",
        as_hex64(reply.status_magic()));
    status_line(piece);
    RES_MGR_PIECE(piece,
                  "L %s:%d         uint32 num_successful_res                            = %d\n",
                  as_signed(reply.num_successful()));
    RES_MGR_PIECE0(piece, "L %s:%d         uchar invalid [ RES_MGR_PAD_TO_UINT64(num_res) ]\n");
    // The row covers flag_bytes() bytes, padding included, and num_res() goes along as the number
    // of real entries among them.
    piece.row(reply.flags(), reply.flag_bytes(), reply.num_res());
}

}  // namespace

// Closes only the hix_id brace. The message and first_op braces stay open for the counts and
// payload that follow, until closing() ends them.
void header(const char *name, const view::ListHead &head)
{
    trace::Piece piece(name);
    RES_MGR_PIECE0(piece, "L %s:%d {\n");
    RES_MGR_PIECE(
        piece, "L %s:%d   uint64                        magic_endian                 = 0x%.16llx\n",
        as_hex64(head.magic()));
    // Braced int{} compiles only for a conversion that cannot lose a value, so the argument has
    // exactly the type %d reads.
    RES_MGR_PIECE(piece,
                  "L %s:%d   res_mgr_ha_sync_msg_version_t version               :  8   = %d\n",
                  int{head.version()});
    RES_MGR_PIECE(piece,
                  "L %s:%d   uint32                        resv                  : 20   = %x\n",
                  head.resv());
    RES_MGR_PIECE(piece,
                  "L %s:%d   uint32                        format                :  4   = %x\n",
                  head.format());
    RES_MGR_PIECE0(piece, "L %s:%d   res_mgr_list_op               first_op {\n");
    RES_MGR_PIECE(
        piece, "L %s:%d     uint64                        magic_endian               = 0x%.16llx\n",
        as_hex64(head.op_magic()));
    RES_MGR_PIECE0(piece, "L %s:%d     hix_id_t                      hix_id {\n");
    RES_MGR_PIECE(
        piece,
        "L %s:%d       res_mgr_hix_type_t            type                              = %x\n",
        head.type());
    RES_MGR_PIECE(
        piece,
        "L %s:%d       resource_id_t                 res_id                            = %d\n",
        as_signed(head.res_id()));
    RES_MGR_PIECE(
        piece,
        "L %s:%d       zel_id_t                      zel_id                            = %d\n",
        int{head.zel_id()});
    RES_MGR_PIECE0(piece, "L %s:%d     }\n");
}

// Kept apart from header() because readers need it at different moments: with
// EarlyDump::header_and_counts it runs before the header check, while the interleaving reader
// calls it after its summary lines.
void counts(const char *name, const view::ListHead &head)
{
    trace::Piece piece(name);
    RES_MGR_PIECE(piece,
                  "L %s:%d     uint32                        num_res                    = %d\n",
                  as_signed(head.num_res()));
    RES_MGR_PIECE(piece,
                  "L %s:%d     uint32                        key_siz                    = %d\n",
                  as_signed(head.key_siz()));
    RES_MGR_PIECE(piece,
                  "L %s:%d     uint32                        val_siz                    = %d\n",
                  as_signed(head.val_siz()));
}

void payload(const char *name, const view::StatusSections &reply)
{
    payload_piece(
        name, reply,
        [](trace::Piece &piece) { RES_MGR_PIECE0(piece, "L %s:%d     struct payload_ {\n"); },
        [&](trace::Piece &piece) {
            // Captures reply by reference, which holds because payload_piece calls the lambda
            // before it returns.
            RES_MGR_PIECE(piece,
                          "L %s:%d         quorin_t status                                      = "
                          "%x\n",
                          reply.status());
        });
}

void sized_payload(const char *name, const view::ValueSections &reply)
{
    payload_piece(
        name, reply.status_sections(),
        [&](trace::Piece &piece) {
            RES_MGR_PIECE(piece, "L %s:%d     struct payload_ size=%d {\n",
                          as_signed(reply.payload_size()));
        },
        [&](trace::Piece &piece) {
            // sizeof yields a size_t, which %d cannot read. The braces accept it because it is a
            // constant that fits an int.
            RES_MGR_PIECE(piece,
                          "L %s:%d         quorin_t status                                      = "
                          "%x,  size=%d\n",
                          reply.status(), int{sizeof(quorin_t)});
        });
}

// Flags are not consulted: the value bytes of a flagged entry are printed as received, whereas the
// interleaved record shows zeros for it.
void values(const char *name, const view::ValueSections &reply)
{
    trace::Piece piece(name);
    RES_MGR_PIECE0(piece, "L %s:%d         uchar res_idx [ num_res ] [ val_siz ]\n");
    rows(piece, reply.values(), reply.num_res(), reply.val_siz());
}

// Ends, innermost first, the payload_ brace from the payload dump, then first_op and the message
// from header(). Calling it without both leaves the braces unbalanced.
void closing(const char *name)
{
    trace::Piece piece(name);
    RES_MGR_PIECE0(piece, "L %s:%d     }\n");
    RES_MGR_PIECE0(piece, "L %s:%d   }\n");
    RES_MGR_PIECE0(piece, "L %s:%d }\n");
}

// The message starts with its head, so the first two lines show the same pointer. The payload
// follows the 47-byte head: a message at 0x1000 has its payload at 0x102f. The last line prints
// that size directly instead of subtracting pointers.
void addresses(const char *name, const view::ListHead &head)
{
    trace::Piece piece(name);
    const int head_size = wire::head::kSize;
    const void *msg = head.address();
    RES_MGR_PIECE(piece, "L %s:%d qob_payload_cursor           = %p\n", msg);
    RES_MGR_PIECE(piece, "L %s:%d header                       = %p\n", msg);
    RES_MGR_PIECE(piece, "L %s:%d sizeof(res_mgr_ha_msg_hdr_t) = %d\n", head_size);
    RES_MGR_PIECE(piece, "L %s:%d sizeof(*header)              = %d\n", head_size);
    RES_MGR_PIECE(piece, "L %s:%d payload                      = %p\n",
                  static_cast<const void *>(head.address() + wire::head::kSize));
    RES_MGR_PIECE(piece, "L %s:%d payload - header             = %d\n", head_size);
}

// There is no Piece here to supply the reader's name, so it is passed as the first format
// argument.
void summary_num_res(const char *name, uint32_t num_res)
{
    RES_MGR_TRACE("L %s:%d     (*reply)->num_res = %d\n", name, as_signed(num_res));
}

// Takes the value rather than a view, since the reader replaces the 0 set by fill_from_head before
// it calls this.
void summary_status(const char *name, quorin_t status)
{
    RES_MGR_TRACE("L %s:%d     (*reply)->status = %d\n", name, as_signed(status));
}

}  // namespace res_mgr::dump
