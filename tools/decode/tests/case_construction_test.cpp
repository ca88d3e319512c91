// Every capture in cases/ is a message built here, field by field, from a
// known-good message and a stated change; each row states, as literals,
// what the decoder must say of it: the failed checks (name, offset, part,
// bytes needed and remaining, text), the readers that refuse it and the
// notes. The test checks that the case file spells exactly the built bytes,
// that the decoder's findings and JSON report say that reason, and that the
// golden output's standard error and exit status say it too.
//
// The case files and golden outputs are read from the folder named by
// RES_MGR_DECODE_TEST_DATA (holding cases/ and expected/): ctest sets it to
// the source tree, run-ptest to the copy installed beside the tests.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <vector>

#include "alloc_replies.h"
#include "decode.h"

namespace {

using res_mgr::decode::Kind;

using Bytes = std::vector<uint8_t>;

// The alloc-with-value reply most cases start from: the allocation tests'
// worked example (three 2-byte keys, status 5 with two successful, the
// second flagged, three 4-byte values) in partition 3.
ListMessage alloc_reply()
{
    // The built reply has fixed offsets that the rows quote: a 47-byte head, 6 key bytes, a
    // 16-byte status block from 53, 8 flags from 69 and 12 value bytes from 77, 89 bytes in all.
    ListMessage m = worked_example();
    m.zel_id = 3;
    return m;
}

// A free-with-value reply: five 4-byte keys, status 0x2a, the third flagged.
ListMessage free_reply()
{
    // Here the parts fall at other offsets: keys at 47, status block at 67, flags at 83, end at
    // 91. That is why cutting the message to 87 bytes leaves 4 of the 8 flag bytes.
    ListMessage m;
    m.res_id = 9;
    m.zel_id = 0x0102;
    m.num_res = 5;
    m.key_siz = 4;
    // The bound gives 0x24 - 0x10 = 20 bytes, which must equal num_res × key_siz = 5 × 4. The
    // bytes all differ, so a misplaced key shows; the third key is 18 19 1a 1b.
    for (uint8_t key = 0x10; key < 0x24; ++key) {
        m.keys.push_back(key);
    }
    m.status = 0x2a;
    m.num_successful_res = 4;
    // Flags are written in multiples of 8, so five entries take eight bytes and the last three are
    // padding. One flagged entry agrees with num_successful_res being 4 of 5.
    m.invalid = {0, 0, 1, 0, 0, 0, 0, 0};
    m.with_values = false;
    return m;
}

// A request of keys alone: two 4-byte keys (alloc), or three 2-byte (free).
ListMessage key_request(bool alloc, uint32_t format)
{
    // Both kinds share one builder because they differ only in ids, sizes and keys. The alloc form
    // states a val_siz of 4 although it carries no values; the free form states 0.
    ListMessage m;
    m.format = format;
    m.res_id = alloc ? 7 : 9;
    m.zel_id = 3;
    m.num_res = alloc ? 2 : 3;
    m.key_siz = alloc ? 4 : 2;
    m.val_siz = alloc ? 4 : 0;
    // The length must stay num_res × key_siz: 2 × 4 = 8 bytes for alloc, 3 × 2 = 6 for free.
    // Otherwise the rows that expect a well-formed request would report a short or trailing part.
    m.keys =
        alloc ? Bytes{0, 0, 0, 0x2a, 0, 0, 0, 0x2b} : Bytes{0xa1, 0xa2, 0xb1, 0xb2, 0xc1, 0xc2};
    // Without the status block the message ends with its keys, so the alloc request is 47 + 8 = 55
    // bytes, the offset after which the "trailing" row counts its extra bytes.
    m.with_status_block = false;
    return m;
}

// Applies one edit to a copy and returns the copy, so a row can state its change inline and go on
// to call bytes() or head() on the result. The message passed in is left as it was.
ListMessage changed(ListMessage m, const std::function<void(ListMessage &)> &change)
{
    change(m);
    return m;
}

// Keeps the first `size` bytes. A size beyond the end would pad with zeros instead of cutting, so
// callers pass one smaller than the message, as in 30 of the 89 bytes of alloc_reply().
Bytes cut(Bytes bytes, size_t size)
{
    bytes.resize(size);
    return bytes;
}

// Joins two byte runs. The first is taken by value, so the caller's vector is unchanged and `more`
// can never be the vector being grown, which insert() does not allow.
Bytes then(Bytes bytes, const Bytes &more)
{
    bytes.insert(bytes.end(), more.begin(), more.end());
    return bytes;
}

// Consecutive byte values starting at `first`: counting(24, 0x40) gives 40 to 57. The cast wraps
// past ff to 00, so a run longer than 256 bytes repeats itself.
Bytes counting(size_t count, uint8_t first = 0)
{
    Bytes bytes;
    for (size_t i = 0; i < count; ++i) {
        bytes.push_back(static_cast<uint8_t>(first + i));
    }
    return bytes;
}

// A node-bitmap reply: a head of no counts, num_keys, num_nodes, bitmaps.
Bytes node_bitmap_reply(uint32_t format, uint16_t zel_id, uint32_t num_keys, uint32_t num_nodes,
                        const Bytes &bitmaps, uint32_t type = 0)
{
    // The head is written with its own counts left at their defaults, because this reply carries
    // its counts after the head: num_keys at offset 47, num_nodes at 51 and the bitmaps from 55.
    ListMessage m;
    m.format = format;
    m.type = type;
    m.res_id = 5;
    m.zel_id = zel_id;
    Bytes bytes = m.head();
    put_be32(bytes, num_keys);
    put_be32(bytes, num_nodes);
    // The bitmaps are appended unchecked, which lets a row state too few. Each key needs
    // (num_nodes + 7) / 8 bytes: 12 nodes take 2, so 3 keys need 6, and the short row gives 5.
    return then(bytes, bitmaps);
}

// A current-state reply: zel_id 3, res_id 7, 4 unread bytes, base 100, the
// status; where it is 0, 2 unread bytes and a bit set.
Bytes state_reply(uint32_t status, uint32_t capacity, const Bytes &bits)
{
    // This message has no magic or version, so its offsets count from zel_id at 0: res_id at 2,
    // the unread bytes at 6, the base at 10 and the status at 14.
    Bytes bytes;
    put_be16(bytes, 3);
    put_be32(bytes, 7);
    put_be32(bytes, 0);
    put_be32(bytes, 100);
    put_be32(bytes, status);
    // A non-zero status ends the reply at 18 bytes, and `capacity` is then ignored. With status 0,
    // capacity lands at offset 20 and the bits at 24, the offset the short bit set row expects.
    if (status == 0) {
        put_be16(bytes, 0);
        put_be32(bytes, capacity);
    }
    // The number of bits is not matched to `capacity` here; the row must do so. Capacity 264 takes
    // (264 + 7) / 8 = 33 bytes, while 64 takes 8, and giving 2 makes the short case.
    return then(bytes, bits);
}

// Ten bytes: zel_id at 0, res_id at 2 and query_type at 6. The value is written unchecked, so that
// 3, which the decoder must report, can be built as easily as 2.
Bytes state_request(uint32_t query_type)
{
    Bytes bytes;
    put_be16(bytes, 3);
    put_be32(bytes, 7);
    put_be32(bytes, query_type);
    return bytes;
}

// The alloc-with-value request of key_request(true, 0) as a host of the
// other byte order writes it: every integer little-endian.
Bytes alloc_request_reversed()
{
    // The magic is reversed as a whole, as one 8-byte integer would be, and gives the bytes that
    // kReversedMagic spells out.
    const Bytes magic(magic_bytes().rbegin(), magic_bytes().rend());
    // Lowest byte first: le32(2) gives 02 00 00 00, which a big-endian reader takes as 0x02000000,
    // or 33554432.
    const auto le32 = [](uint32_t v) {
        return Bytes{static_cast<uint8_t>(v), static_cast<uint8_t>(v >> 8),
                     static_cast<uint8_t>(v >> 16), static_cast<uint8_t>(v >> 24)};
    };
    // Written by hand, since ListMessage writes big-endian. The version is a single byte and reads
    // as 1 in either order, so the row for this message expects no version error.
    Bytes bytes = then(then(magic, {1}), then(le32(0), le32(0)));
    bytes = then(then(bytes, magic), then(le32(0), le32(7)));
    // zel_id 3 is the two bytes 03 00, then come num_res, key_siz and val_siz. Read big-endian,
    // num_res is 2^25 and key_siz 2^26, hence the 2^51 key bytes that the row says are needed.
    bytes = then(then(bytes, {3, 0}), then(then(le32(2), le32(4)), le32(4)));
    return then(bytes, then(le32(0x2a), le32(0x2b)));
}

// A free-with-value reply of version 2: one 2-byte key.
Bytes version_2()
{
    ListMessage m;
    // The version is the one wrong field. The counts, the key and the flags all fit, so the row
    // can demand exactly one error.
    m.version = 2;
    m.res_id = 9;
    m.zel_id = 3;
    m.num_res = 1;
    m.key_siz = 2;
    m.keys = {0xa1, 0xa2};
    m.num_successful_res = 1;
    // Parentheses matter: Bytes(8, 0) is eight zero bytes, whereas Bytes{8, 0} would be the two
    // bytes 08 00 and leave the flags short.
    m.invalid = Bytes(8, 0);
    m.with_values = false;
    return m.bytes();
}

// An alloc-with-value reply of 2^32 - 1 entries of no key: its status
// block, and no flags.
Bytes huge_flags()
{
    ListMessage m = alloc_reply();
    // Rounding this count up to a multiple of 8 gives 2^32, which does not fit 32 bits. Arithmetic
    // of that width would wrap to 0 and find the absent flags complete, so the row expects
    // 4294967296.
    m.num_res = UINT32_MAX;
    // With empty keys the key section needs 0 bytes and passes, whatever the count. The check then
    // reaches the flags at 47 + 16 = 63, where the message ends.
    m.key_siz = 0;
    m.keys.clear();
    m.status = 0;
    m.num_successful_res = 0;
    m.invalid.clear();
    m.with_values = false;
    return m.bytes();
}

// A suggested-value request (of format 0) whose flag 1 is 00, not glue's 01.
Bytes not_glue()
{
    // `format` keeps its default of 0, which yields the first of the two notes this message must
    // produce.
    ListMessage m;
    m.res_id = 7;
    m.zel_id = 3;
    m.num_res = 2;
    m.key_siz = 1;
    m.val_siz = 1;
    m.keys = {0xa1, 0xa2};
    // With 2 key bytes, the status block starts at 49 and the flags at 65, so the 00 at index 1 is
    // the byte at offset 66 that the note names. The other seven are 01, padding included.
    m.invalid = {1, 0, 1, 1, 1, 1, 1, 1};
    m.values = {0xb1, 0xb2};
    return m.bytes();
}

// A fixed 1032 bytes, zero but for two marks: 00 00 00 07 at the start and 01 to 08 in the last
// eight bytes, from offset 1024. A reader using a wrong offset would show other values.
Bytes notification()
{
    Bytes bytes(1032, 0);
    bytes[3] = 7;
    for (uint8_t i = 0; i < 8; ++i) {
        bytes[0x400 + i] = static_cast<uint8_t>(i + 1);
    }
    return bytes;
}

// The well-formed counterpart of not_glue(): format 1 and all eight flag bytes 01, so no note is
// due. Keys are 3 × 4 = 12 bytes and values 3 × 8 = 24, from separate ranges so the two cannot be
// confused.
Bytes suggested_request()
{
    ListMessage m;
    m.format = 1;
    m.res_id = 7;
    m.zel_id = 3;
    m.num_res = 3;
    m.key_siz = 4;
    m.val_siz = 8;
    m.keys = counting(12);
    m.invalid = Bytes(8, 1);
    m.values = counting(24, 0x40);
    return m.bytes();
}

// ---- What the decoder must say -------------------------------------------

struct Reason {
    // `check` is the short name of the failed check and `text` the full message. The same text is
    // compared with the findings, the JSON and the golden output.
    const char *check;
    uint32_t offset;
    std::string text;
    const char *part = nullptr;  // a part that does not fit
    uint64_t needed = 0;
    uint32_t remaining = 0;
};

// Names are spelled as literals, so a reader renamed in the decoder's output fails the rows that
// list it.
constexpr const char *kAllocDissect = "res_mgr_alloc_resource_with_value_dissect_reply";
constexpr const char *kAllocSummary = "res_mgr_alloc_resource_with_value_parse_reply";
constexpr const char *kAllocInterleaved = "res_mgr_alloc_resource_with_value_parse_reply1";
constexpr const char *kFreeDissect = "res_mgr_free_resource_with_value_dissect_reply";
constexpr const char *kFreeSummary = "res_mgr_free_resource_with_value_parse_reply";
constexpr const char *kNodeDissect = "res_mgr_get_resource_contention_node_bmp_dissect_reply";
constexpr const char *kResvKeyBmp = "res_mgr_easy_get_resv_key_bmp";

// Order counts, because refused_by is compared as a whole vector and also printed in sequence. The
// section list omits the summary reader, which reads only the head; rows with a sound head but a
// short later part use it together with kSummaryAccepts.
const std::vector<std::string> kAllAllocReaders = {kAllocDissect, kAllocSummary, kAllocInterleaved};
const std::vector<std::string> kSectionAllocReaders = {kAllocDissect, kAllocInterleaved};
const std::vector<std::string> kFreeReaders = {kFreeDissect, kFreeSummary};
const std::vector<std::string> kNodeReaders = {kNodeDissect, kResvKeyBmp};
constexpr const char *kSummaryAccepts =
    "res_mgr_alloc_resource_with_value_parse_reply reads the head alone and accepts it";

// One row is one message and all that must be said of it. `golden` also becomes the test's name,
// so it must be unique and hold only letters, digits and underscores; `file` may repeat, as
// state_reply_many_values.hex does.
struct Case {
    const char *golden;  // expected/<golden>
    const char *file;    // cases/<file>
    Kind kind;
    Bytes bytes;
    std::vector<Reason> errors;
    std::vector<std::string> refused_by;
    std::vector<std::string> notes;
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of Case.
// Without it, a failure would print the row as a dump of its raw bytes.
void PrintTo(const Case &c, std::ostream *os)
{
    *os << c.golden;
}

// A message every check accepts, with no note.
Case fine(const char *golden, const char *file, Kind kind, Bytes bytes)
{
    // The three empty lists are demands too: any error, refusal or note from the decoder fails the
    // row, and the golden output must end with exit status 0.
    return {golden, file, kind, std::move(bytes), {}, {}, {}};
}

// A part that does not fit: the length check at `offset`.
Reason short_by(uint32_t offset, const char *part, uint64_t needed, uint32_t remaining,
                const char *text)
{
    // `needed` is 64-bit because a product of two 32-bit counts can exceed 32 bits, as 2^30 × 2^30
    // = 2^60 does in the huge_counts row.
    return {"length", offset, text, part, needed, remaining};
}

// Only the tail of the message, since the header magic and the list-op magic both fail this way,
// at offsets 0 and 17; the row puts the name and offset in front.
constexpr const char *kReversedMagic =
    "is 5f 4e 0d 03 0b 02 0a 01, expected 01 0a 02 0b 03 0d 4e 5f; these are its bytes "
    "reversed, as a message written in the other byte order carries them";

// Built once, on the first call. Errors stand in the order the decoder reports them, which need
// not be by offset: the other_byte_order row has 0, 47, then 17. To add a row, supply its case
// file and golden output as well.
const std::vector<Case> &cases()
{
    // clang-format off
    static const std::vector<Case> all = {
        // Well formed, in every input form.
        fine("alloc_reply", "alloc_reply.xxd", Kind::alloc_reply, alloc_reply().bytes()),
        fine("free_reply", "free_reply.hexdump", Kind::free_reply, free_reply().bytes()),
        fine("alloc_request", "alloc_request.od", Kind::alloc_request,
             key_request(true, 0).bytes()),
        fine("alloc_request_c_array", "alloc_request_c_array.txt", Kind::alloc_request,
             key_request(true, 0).bytes()),
        fine("free_request", "free_request.hex", Kind::free_request, key_request(false, 1).bytes()),
        fine("free_request_build", "free_request_build.od", Kind::free_request,
             key_request(false, 0).bytes()),
        fine("suggested_request", "suggested_request.bin", Kind::suggested_request,
             suggested_request()),
        fine("contention_query", "contention_query.hex", Kind::contention_query,
             cut(node_bitmap_reply(1, 0x0102, 0, 0, {}), 47)),
        fine("node_bitmap_reply", "node_bitmap_reply.hex", Kind::node_bitmap_reply,
             node_bitmap_reply(0, 0x0102, 2, 12, {0x80, 0x10, 0x00, 0x30})),
        fine("node_bitmap_reply_wireshark", "node_bitmap_reply.wireshark", Kind::node_bitmap_reply,
             node_bitmap_reply(0, 0x0102, 2, 12, {0x80, 0x10, 0x00, 0x30})),
        fine("node_bitmap_reply_no_ascii", "node_bitmap_reply_no_ascii.wireshark",
             Kind::node_bitmap_reply, node_bitmap_reply(0, 0x0102, 2, 12, {0x80, 0x10, 0x00, 0x30})),
        fine("free_all_request", "free_all_request.hex", Kind::free_all_request,
             then(magic_bytes(), {0, 0, 0, 0, 1, 2, 3, 4, 0x23, 0x45})),
        fine("state_request", "state_request.hex", Kind::state_request, state_request(2)),
        fine("state_request_c_array", "state_request_c_array.txt", Kind::state_request,
             state_request(2)),
        // A status equal to the library's own code is the service's, passed on.
        fine("free_all_reply", "free_all_reply.hex", Kind::free_all_reply,
             {0x41, 0x74, 0x00, 0x16}),
        fine("free_all_reply_ok", "free_all_reply_ok.wireshark", Kind::free_all_reply,
             {0, 0, 0, 0}),
        fine("state_reply", "state_reply.hex", Kind::state_reply, state_reply(0, 16, {0x84, 0x40})),
        fine("state_reply_many_values", "state_reply_many_values.hex", Kind::state_reply,
             state_reply(0, 264, Bytes(33, 0xff))),
        fine("state_reply_many_values_json", "state_reply_many_values.hex", Kind::state_reply,
             state_reply(0, 264, Bytes(33, 0xff))),
        fine("state_reply_status_5", "state_reply_status_5.od", Kind::state_reply,
             state_reply(5, 0, {})),
        fine("notification", "notification.hexdump", Kind::notification, notification()),

        // A check fails.
        {"header_magic", "header_magic.hex", Kind::alloc_reply,
         changed(alloc_reply(), [](ListMessage &m) { m.magic[3] = 0x0c; }).bytes(),
         {{"header magic", 0, "header magic at offset 0 is 01 0a 02 0c 03 0d 4e 5f, expected "
                              "01 0a 02 0b 03 0d 4e 5f"}},
         kAllAllocReaders, {}},
        {"list_op_magic", "list_op_magic.hex", Kind::alloc_reply,
         changed(alloc_reply(), [](ListMessage &m) { m.op_magic[7] = 0x5e; }).bytes(),
         {{"list-op magic", 17, "list-op magic at offset 17 is 01 0a 02 0b 03 0d 4e 5e, expected "
                                "01 0a 02 0b 03 0d 4e 5f"}},
         kAllAllocReaders, {}},
        {"version_2", "version_2.hex", Kind::free_reply, version_2(),
         {{"version", 8, "byte 8 (version) is 2, expected 1"}}, kFreeReaders, {}},
        {"type_1", "type_1.hex", Kind::node_bitmap_reply, node_bitmap_reply(0, 3, 1, 8, {0x80}, 1),
         {{"type", 25, "type at offset 25 is 1, expected 0"}}, kNodeReaders, {}},
        {"state_request_bad_type", "state_request_bad_type.hex", Kind::state_request,
         state_request(3),
         {{"query_type", 6, "query_type at offset 6 is 3, expected 1 or 2 (its builder reports "
                            "RES_MGR_ERR_BAD_ARGUMENT for it)"}}, {}, {}},
        {"other_byte_order", "other_byte_order.hex", Kind::alloc_request, alloc_request_reversed(),
         {{"header magic", 0, std::string("header magic at offset 0 ") + kReversedMagic},
          short_by(47, "keys", uint64_t{1} << 51, 8,
                   "the keys at offset 47 need 2251799813685248 bytes (num_res 33554432 × key_siz "
                   "67108864); 8 remain of the 55 given"),
          {"list-op magic", 17, std::string("list-op magic at offset 17 ") + kReversedMagic}},
         {}, {}},

        // A part does not fit.
        {"short_head", "short_head.hex", Kind::alloc_reply, cut(alloc_reply().bytes(), 30),
         {short_by(0, "head", 47, 30,
                   "the head at offset 0 needs 47 bytes; 30 remain of the 30 given")},
         kAllAllocReaders, {}},
        {"short_flags", "short_flags.hex", Kind::free_reply, cut(free_reply().bytes(), 87),
         {short_by(83, "flags", 8, 4, "the flags at offset 83 need 8 bytes (num_res 5 raised to a "
                                      "multiple of 8); 4 remain of the 87 given")},
         kFreeReaders, {}},
        {"short_values", "short_values.hex", Kind::alloc_reply, cut(alloc_reply().bytes(), 80),
         {short_by(77, "values", 12, 3,
                   "the values at offset 77 need 12 bytes (num_res 3 × val_siz 4); 3 remain of the "
                   "80 given")},
         kSectionAllocReaders, {kSummaryAccepts}},
        {"huge_counts", "huge_counts.hex", Kind::alloc_reply,
         then(changed(alloc_reply(), [](ListMessage &m) { m.num_res = m.key_siz = 1u << 30; })
                  .head(), counting(16)),
         {short_by(47, "keys", uint64_t{1} << 60, 16,
                   "the keys at offset 47 need 1152921504606846976 bytes (num_res 1073741824 × "
                   "key_siz 1073741824); 16 remain of the 63 given")},
         kSectionAllocReaders, {kSummaryAccepts}},
        {"huge_flags", "huge_flags.hex", Kind::alloc_reply, huge_flags(),
         {short_by(63, "flags", uint64_t{1} << 32, 0,
                   "the flags at offset 63 need 4294967296 bytes (num_res 4294967295 raised to a "
                   "multiple of 8); 0 remain of the 63 given")},
         kSectionAllocReaders, {kSummaryAccepts}},
        {"node_bitmap_short", "node_bitmap_short.hex", Kind::node_bitmap_reply,
         node_bitmap_reply(1, 3, 3, 12, {0x80, 0x10, 0x00, 0x30, 0xff}),
         {short_by(55, "bitmaps", 6, 5, "the bitmaps at offset 55 need 6 bytes (num_keys 3 × "
                                        "((num_nodes 12 + 7) / 8)); 5 remain of the 60 given")},
         kNodeReaders, {}},
        {"alloc_request_short_keys", "alloc_request_short_keys.hex", Kind::alloc_request,
         cut(key_request(true, 0).bytes(), 52),
         {short_by(47, "keys", 8, 5, "the keys at offset 47 need 8 bytes (num_res 2 × key_siz 4); "
                                     "5 remain of the 52 given")},
         {}, {}},
        {"free_all_reply_short", "three_bytes.bin", Kind::free_all_reply, {0, 1, 2},
         {short_by(0, "status", 4, 3,
                   "the status at offset 0 needs 4 bytes; 3 remain of the 3 given")},
         {"res_mgr_free_all_resources_parse_reply"}, {}},
        {"free_all_request_short", "free_all_request_short.hex", Kind::free_all_request,
         then(magic_bytes(), {0, 0, 0, 0}),
         {short_by(0, "request", 18, 12,
                   "the request at offset 0 needs 18 bytes; 12 remain of the 12 given")},
         {}, {}},
        {"state_reply_short_bits", "state_reply_short_bits.hex", Kind::state_reply,
         state_reply(0, 64, {0x84, 0x40}),
         {short_by(24, "bit set", 8, 2, "the bit set at offset 24 needs 8 bytes ((capacity 64 + 7) "
                                        "/ 8); 2 remain of the 26 given")},
         {"res_mgr_get_current_state_parse_reply"}, {}},
        {"notification_short", "notification_short.hex", Kind::notification, counting(100),
         {short_by(0, "notification", 1032, 100,
                   "the notification at offset 0 needs 1032 bytes; 100 remain of the 100 given")},
         {"res_mgr_future_rsvd_change_notif_dissect_reply"}, {}},

        // Every check passes, and there are notes.
        {"node_bitmap_65_nodes", "node_bitmap_65_nodes.hex", Kind::node_bitmap_reply,
         node_bitmap_reply(1, 3, 1, 65, {0x80, 0, 0, 0, 0, 0, 0, 0, 0x80}), {}, {kResvKeyBmp},
         {"num_nodes 65 is more than the 64 nodes one flag value holds; the dissector accepts the "
          "reply"}},
        {"suggested_not_glue", "suggested_not_glue.hex", Kind::suggested_request, not_glue(),
         {}, {},
         {"format is 0; the suggested-value builder writes 1",
          "the status block is not the start of glue (magic, status 0, num_successful_res 0, "
          "every flag and pad byte 01): flag 1 at offset 66 is 00"}},
        {"trailing", "trailing.hex", Kind::alloc_request,
         then(key_request(true, 0).bytes(), {0xff, 0xff, 0xff}), {}, {},
         {"3 bytes after offset 55 are not part of the alloc-with-value request; the library "
          "writes none"}},
    };
    // clang-format on
    return all;
}

// A file of the test data, `folder/name`; empty when it cannot be read.
std::string file_text(const char *folder, const std::string &name)
{
    const char *data = std::getenv("RES_MGR_DECODE_TEST_DATA");
    if (data == nullptr || *data == '\0') {
        // A non-fatal failure is recorded and an empty string returned, because GoogleTest's
        // ASSERT macros cannot be used in a function that returns a value. Callers therefore have
        // to cope with empty text.
        ADD_FAILURE() << "RES_MGR_DECODE_TEST_DATA names no folder of cases/ and expected/";
        return {};
    }
    // Binary mode prevents newline translation, which on some platforms would alter the bytes of
    // the .bin cases.
    std::ifstream in(std::string(data) + "/" + folder + "/" + name, std::ios::binary);
    EXPECT_TRUE(in.is_open()) << data << "/" << folder << "/" << name;
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// "a, b and c"
std::string listed(const std::vector<std::string> &names)
{
    std::string text;
    for (size_t i = 0; i < names.size(); ++i) {
        // The last name is tested by i + 1, so two names give "a and b" with no comma, and a
        // single name comes out bare.
        text += i == 0 ? "" : (i + 1 == names.size() ? " and " : ", ");
        text += names[i];
    }
    return text;
}

// Holds no state of its own; it only ties the three tests below to the rows, so each test runs
// once per row.
class CaseConstruction : public testing::TestWithParam<Case> {};

// Guards the rest: if a case file and its row drifted apart, the golden output would describe a
// different message from the one checked in memory.
TEST_P(CaseConstruction, TheCaseFileSpellsTheBuiltMessage)
{
    const Case &c = GetParam();
    const std::string text = file_text("cases", c.file);
    ASSERT_FALSE(text.empty()) << c.file;
    // A raw file is compared as it is, while a dump in any text form goes through the decoder's
    // own parser. Both sides are turned into hex so that a mismatch prints readably.
    if (!res_mgr::decode::looks_like_text(text)) {
        EXPECT_EQ(hex(Bytes(text.begin(), text.end())), hex(c.bytes));
        return;
    }
    // This Bytes is the decoder's parse result, with ok(), error and bytes, not the vector alias
    // used in the rest of the file.
    const res_mgr::decode::Bytes parsed = res_mgr::decode::parse_hex(text);
    ASSERT_TRUE(parsed.ok()) << parsed.error;
    EXPECT_EQ(hex(parsed.bytes), hex(c.bytes));
}

// Runs the checks on the built bytes directly, without the case file, so a parsing fault cannot
// hide or cause a failure here.
TEST_P(CaseConstruction, TheDecoderGivesTheStatedReason)
{
    const Case &c = GetParam();
    const res_mgr::decode::Findings findings = res_mgr::decode::check_message(c.kind, c.bytes);
    // Has to be fatal: the loop indexes findings.errors by the row's count and would read past the
    // end if the decoder found fewer.
    ASSERT_EQ(findings.errors.size(), c.errors.size());
    for (size_t i = 0; i < c.errors.size(); ++i) {
        const Reason &want = c.errors[i];
        const res_mgr::decode::Problem &got = findings.errors[i];
        EXPECT_EQ(got.check, want.check);
        EXPECT_EQ(got.offset, want.offset);
        EXPECT_EQ(got.text, want.text);
        // A shortfall must be present exactly when the row names a part. Stopping here keeps a
        // null `part` from being compared as a string below.
        ASSERT_EQ(got.shortfall.has_value(), want.part != nullptr);
        if (got.shortfall) {
            EXPECT_STREQ(res_mgr::view::name_of(got.shortfall->part), want.part);
            EXPECT_EQ(got.shortfall->offset, want.offset);
            EXPECT_EQ(got.shortfall->needed, want.needed);
            EXPECT_EQ(got.shortfall->remaining, want.remaining);
        }
    }
    EXPECT_EQ(findings.refused_by, c.refused_by);
    EXPECT_EQ(findings.notes, c.notes);

    // The JSON report says the same, member by member.
    const std::string json = res_mgr::decode::json_report(c.kind, nullptr, c.bytes, findings);
    std::string errors = "  \"errors\": [";
    for (const Reason &want : c.errors) {
        // The first element is recognised by its address, so the comma goes before each later one
        // and none trails the last.
        errors += std::string(&want == c.errors.data() ? "\n" : ",\n") +
                  "    {\n      \"check\": \"" + want.check +
                  "\",\n      \"offset\": " + std::to_string(want.offset) + ",\n";
        if (want.part != nullptr) {
            errors += std::string("      \"part\": \"") + want.part +
                      "\",\n      \"needed\": " + std::to_string(want.needed) +
                      ",\n      \"remaining\": " + std::to_string(want.remaining) + ",\n";
        }
        // The text is inserted unescaped, which works because the rows' texts contain no quotes or
        // backslashes. The × sign must appear in the JSON as the same UTF-8 bytes.
        errors += std::string("      \"text\": \"") + want.text + "\"\n    }";
    }
    errors += c.errors.empty() ? "],\n" : "\n  ],\n";
    std::string refused = "  \"refused_by\": [";
    for (const std::string &name : c.refused_by) {
        refused += (&name == c.refused_by.data() ? "\n    \"" : ",\n    \"") + name + "\"";
    }
    refused += c.refused_by.empty() ? "]," : "\n  ],";
    // Searching for the joined string requires refused_by to follow errors directly, with this
    // exact spacing. A change to the report's layout therefore needs the same change here.
    EXPECT_NE(json.find(errors + refused), std::string::npos) << json;
}

// Rebuilds the closing part of the golden file from the row: errors, then the refusal line, then
// notes, then the exit status. A row with errors but no refusing reader, such as
// state_request_bad_type, has no refusal line.
TEST_P(CaseConstruction, TheGoldenOutputGivesTheStatedReason)
{
    const Case &c = GetParam();
    const std::string golden = file_text("expected", c.golden);
    std::string stderr_text = "== standard error ==\n";
    for (const Reason &want : c.errors) {
        stderr_text += std::string("error: ") + want.text + "\n";
    }
    if (!c.refused_by.empty()) {
        stderr_text += "refused: " + listed(c.refused_by) +
                       (c.refused_by.size() == 1 ? " returns" : " return") +
                       " RES_MGR_ERR_MALFORMED (0x41740016) for it\n";
    }
    for (const std::string &note : c.notes) {
        stderr_text += "note: " + note + "\n";
    }
    // A refusal alone is enough for status 1: node_bitmap_65_nodes has no errors, yet one reader
    // refuses it. Notes alone leave the status at 0.
    const bool malformed = !c.errors.empty() || !c.refused_by.empty();
    stderr_text += malformed ? "== exit status 1 ==\n" : "== exit status 0 ==\n";
    // Must stop the test when the golden text is the shorter one, since the unsigned subtraction
    // below would wrap and substr() would throw.
    ASSERT_GE(golden.size(), stderr_text.size());
    // Only the tail is compared, so whatever precedes the standard error heading is not examined,
    // but nothing may stand between the heading and the first message or after the status line.
    EXPECT_EQ(golden.substr(golden.size() - stderr_text.size()), stderr_text);
}

INSTANTIATE_TEST_SUITE_P(Cases, CaseConstruction, testing::ValuesIn(cases()),
                         [](const testing::TestParamInfo<Case> &param) {
                             // The outer `param` is GoogleTest's info object and the inner one the
                             // row. Naming tests by golden output lets a failure point straight to
                             // its file under expected/.
                             return std::string(param.param.golden);
                         });

}  // namespace
