/*
 * Checks res_mgr_alloc_resource_with_value_parse_reply1, which turns a reply with separate key,
 * flag and value sections into a summary and one block of interleaved records. Tests build a
 * ListMessage, serialise it into an exactly sized buffer and run it through Parsed, which owns
 * both results. Expected blocks are assembled byte by byte in host order, and expected traces are
 * put together from literal lines, dump helpers and the addresses of the current run. The later
 * tests cover spoilt frames, short lengths and counts too large for 32 bits, where the return
 * code, both out-pointers and the amount of trace written show how far the parser got.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "alloc_replies.h"
#include "case_name.h"
#include "exact_copy.h"
#include "expected_dump.h"
#include "list_message.h"
#include "res_mgr_intf.h"
#include "trace_capture.h"

namespace {

using ::PrintTo;

const std::string kName = "res_mgr_alloc_resource_with_value_parse_reply1";
// A macro rather than a string constant, so that it joins neighbouring literals at compile time.
// It also starts format strings given to printed, so it must not contain a percent sign, and it
// has to name the same function as kName.
#define P1 "L res_mgr_alloc_resource_with_value_parse_reply1:#"

// What one call handed back; frees whatever the caller owns afterwards.
// The out-pointers start as sentinels so that a reader that does not null
// them on entry is seen.
class Parsed {
public:
    Parsed() = default;
    // Copying is ruled out because each object frees the two pointers it holds.
    Parsed(const Parsed &) = delete;
    Parsed &operator=(const Parsed &) = delete;
    ~Parsed()
    {
        // The sentinels are static objects and must not be freed. After a rejected call one or
        // both pointers may be null, which free accepts.
        if (reply != sentinel_summary()) {
            std::free(reply);
        }
        if (interleaved != sentinel_block()) {
            std::free(interleaved);
        }
    }

    void run(const uint8_t *msg, uint32_t len)
    {
        // Both pointers are set again before the call and nothing is freed, so an object serves
        // for one call. Tests of rejected input expect null, which a parser that left the
        // variables alone would not produce.
        reply = sentinel_summary();
        interleaved = sentinel_block();
        rc = res_mgr_alloc_resource_with_value_parse_reply1(msg, len, &reply, &interleaved);
    }
    // Takes the length apart from the buffer, so a test can pass 0, or another value, while the
    // buffer keeps its exact size.
    void run(const ExactCopy &msg, uint32_t len) { run(msg.data(), len); }
    void run(const ExactCopy &msg) { run(msg.data(), msg.len()); }

    const uint8_t *block() const { return reinterpret_cast<const uint8_t *>(interleaved); }
    // Needs both results of a successful call, and an index below num_res.
    uint8_t *record(uint32_t i) const { return res_mgr_interleaved_record(interleaved, reply, i); }
    // The block stores its record count but not its size, so the caller works the size out: 4
    // bytes for the count plus num_res times the stride. A larger figure would read past the
    // allocation.
    std::vector<uint8_t> block_bytes(size_t size) const
    {
        return std::vector<uint8_t>(block(), block() + size);
    }

    quorin_t rc = 0;
    res_mgr_reply_summary_t *reply = nullptr;
    res_mgr_interleaved_reply_t *interleaved = nullptr;

private:
    // A function-local static gives every Parsed the same address to compare with, in run and
    // again in the destructor.
    static res_mgr_reply_summary_t *sentinel_summary()
    {
        static res_mgr_reply_summary_t summary;
        return &summary;
    }
    static res_mgr_interleaved_reply_t *sentinel_block()
    {
        static res_mgr_interleaved_reply_t block;
        return &block;
    }
};

// The block holds its count and statuses in host order, unlike the values, which keep the byte
// order of the message. Copying the integer's own bytes keeps the expectation right on either kind
// of machine.
void append_host32(std::vector<uint8_t> &out, uint32_t v)
{
    uint8_t bytes[4];
    std::memcpy(bytes, &v, sizeof bytes);
    out.insert(out.end(), bytes, bytes + 4);
}

uint32_t host32_at(const void *p, size_t offset)
{
    // The copy avoids an unaligned read: the packed summary has 32-bit fields at offsets such as 6
    // and 10.
    uint32_t v = 0;
    std::memcpy(&v, static_cast<const uint8_t *>(p) + offset, sizeof v);
    return v;
}

uint16_t host16_at(const void *p, size_t offset)
{
    uint16_t v = 0;
    std::memcpy(&v, static_cast<const uint8_t *>(p) + offset, sizeof v);
    return v;
}

// Addresses differ from run to run, so the expected trace takes them from the live buffers.
std::string ptr(const uint8_t *base, size_t offset)
{
    return pointer_text(base + offset);
}

// The four address lines written for record i at `record`.
std::string record_address_lines(const uint8_t *record, uint32_t stride, uint32_t key_siz,
                                 uint32_t val_siz)
{
    // The key follows the 4-byte status and the value follows the key directly, without padding
    // between them. With key_siz 2 the value is at offset 6; any fill comes after the value and
    // shows only in the stride.
    return printed(P1 " &interleaved_data [ num_res ]            = %s size %u\n",
                   pointer_text(record).c_str(), stride) +
           printed(P1 " &interleaved_data [ num_res ] .status    = %s size 4 offset 0\n",
                   pointer_text(record).c_str()) +
           printed(P1 " &interleaved_data [ num_res ] .res_key   = %s size %u offset 4\n",
                   pointer_text(record + 4).c_str(), key_siz) +
           printed(P1 " &interleaved_data [ num_res ] .res_value = %s size %u offset %u\n",
                   pointer_text(record + 4 + key_siz).c_str(), val_siz, 4 + key_siz);
}

TEST(InterleavedReply, WorkedExampleGivesRecordsSummaryAndTrace)
{
    const ListMessage example = worked_example();
    const std::vector<uint8_t> bytes = example.bytes();
    // 47 bytes of head, 6 of keys, 16 of status block (magic, status and count), 8 of flags and 12
    // of values. Everything after the head makes up the size=42 printed in the trace.
    ASSERT_EQ(bytes.size(), 89u);
    const ExactCopy msg(bytes);
    // Length 0 must give the same results and the same trace as the true length.
    for (const uint32_t len : {uint32_t{89}, uint32_t{0}}) {
        SCOPED_TRACE(len);
        TraceCapture trace;
        Parsed p;
        p.run(msg, len);
        ASSERT_EQ(p.rc, RES_MGR_OK);
        ASSERT_NE(p.reply, nullptr);
        ASSERT_NE(p.interleaved, nullptr);

        // The summary, packed and in host order, read at its fixed offsets.
        EXPECT_EQ(host32_at(p.reply, 0), 7u);   // res_id
        EXPECT_EQ(host16_at(p.reply, 4), 2u);   // zel_id
        EXPECT_EQ(host32_at(p.reply, 6), 3u);   // num_res
        // Status and success count come from the status block here, so they read 5 and 2 although
        // there are three entries.
        EXPECT_EQ(host32_at(p.reply, 10), 5u);  // status
        EXPECT_EQ(host32_at(p.reply, 14), 0u);
        EXPECT_EQ(host32_at(p.reply, 18), 2u);  // key_siz
        EXPECT_EQ(host32_at(p.reply, 22), 4u);  // val_siz
        EXPECT_EQ(host32_at(p.reply, 26), 2u);  // num_successful_res
        EXPECT_EQ(host32_at(p.reply, 30), 0u);
        EXPECT_EQ(field(p.reply->status), 5u);
        EXPECT_EQ(field(p.reply->num_successful_res), 2u);

        // The block: count, then records of stride 12 (status, key, value,
        // two fill bytes); record 1's value is not copied and reads as zero.
        std::vector<uint8_t> expected;
        // The count takes 4 bytes, so the records start at offsets 4, 16 and 28, and the total is
        // 4 + 3 * 12 = 40.
        append_host32(expected, 3);
        append_host32(expected, 0);
        expected.insert(expected.end(), {0xa1, 0xa2, 0x00, 0x00, 0x00, 0x11, 0x00, 0x00});
        // The flag byte 01 of the message has become a 4-byte status in host order.
        append_host32(expected, 1);
        expected.insert(expected.end(), {0xb1, 0xb2, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00});
        append_host32(expected, 0);
        expected.insert(expected.end(), {0xc1, 0xc2, 0x00, 0x00, 0x00, 0x33, 0x00, 0x00});
        ASSERT_EQ(expected.size(), 40u);
        EXPECT_EQ(hex(p.block_bytes(40)), hex(expected));

        // The header's accessors agree with those offsets.
        EXPECT_EQ(res_mgr_interleaved_stride(2, 4), 12u);
        EXPECT_EQ(p.interleaved->num_res, 3u);
        const uint32_t statuses[3] = {0, 1, 0};
        const uint8_t values[3] = {0x11, 0x00, 0x33};
        for (uint32_t i = 0; i < 3; ++i) {
            uint8_t *record = p.record(i);
            // Repeats the layout as arithmetic: record 2 lies at 4 + 12 * 2 = 28, the first
            // address the interleaving part of the trace prints.
            EXPECT_EQ(record, p.block() + 4 + 12 * i);
            EXPECT_EQ(res_mgr_interleaved_status(record), statuses[i]);
            EXPECT_EQ(res_mgr_interleaved_key(record), record + 4);
            EXPECT_EQ(res_mgr_interleaved_key(record)[0], static_cast<uint8_t>(0xa1 + 0x10 * i));
            EXPECT_EQ(res_mgr_interleaved_value(record, 2), record + 6);
            // Looks at the last byte of the value, the one that differs between entries. Entry 1
            // gives 0 although the message holds 0x22 there.
            EXPECT_EQ(res_mgr_interleaved_value(record, 2)[3], values[i]);
        }

        // Start of the message; the payload address in the trace is this plus the 47 bytes of
        // head.
        const uint8_t *r = msg.data();
        // Start of the block. The interleaving lines come from the last record to the first, so
        // they show offsets 28, 16 and 4, while the listing after them runs forwards. For entry 1
        // that listing prints zeros as the value and 00 00 00 22 as the ORIG. value, since the
        // flagged value stays in the message but is not copied.
        const uint8_t *b = p.block();
        // clang-format off
        const std::string expected_trace =
            P1 " enter\n"
            P1 " {\n"
            P1 "   uint64                        magic_endian                 = 0x010a020b030d4e5f\n"
            P1 "   res_mgr_ha_sync_msg_version_t version               :  8   = 1\n"
            P1 "   uint32                        resv                  : 20   = 0\n"
            P1 "   uint32                        format                :  4   = 0\n"
            P1 "   res_mgr_list_op               first_op {\n"
            P1 "     uint64                        magic_endian               = 0x010a020b030d4e5f\n"
            P1 "     hix_id_t                      hix_id {\n"
            P1 "       res_mgr_hix_type_t            type                              = 0\n"
            P1 "       resource_id_t                 res_id                            = 7\n"
            P1 "       zel_id_t                      zel_id                            = 2\n"
            P1 "     }\n"
            P1 "     (*reply)->num_res = 3\n"
            P1 "     (*reply)->status = 5\n"
            P1 "     uint32                        num_res                    = 3\n"
            P1 "     uint32                        key_siz                    = 2\n"
            P1 "     uint32                        val_siz                    = 4\n"
            P1 "     struct payload_ size=42 {\n"
            P1 "         uchar res_key [ num_res ] [ key_siz ]\n"
            "   [ a1 a2 ]\n"
            "   [ b1 b2 ]\n"
            "   [ c1 c2 ]\n"
            P1 "         uint64 magic_endian                                  = 0x010a020b030d4e5f\n"
            P1 "         quorin_t status                                      = 5,  size=4\n"
            P1 "         uint32 num_successful_res                            = 2\n"
            P1 "         uchar invalid [ RES_MGR_PAD_TO_UINT64(num_res) ]\n"
            "   [ 00 01 00 - 00 00 00 00 00 ]\n"
            P1 "         uchar res_idx [ num_res ] [ val_siz ]\n"
            "   [ 00 00 00 11 ]\n"
            "   [ 00 00 00 22 ]\n"
            "   [ 00 00 00 33 ]\n"
            P1 "     }\n"
            P1 "   }\n"
            P1 " }\n"
            P1 " qob_payload_cursor           = " + ptr(r, 0) + "\n"
            P1 " header                       = " + ptr(r, 0) + "\n"
            P1 " sizeof(res_mgr_ha_msg_hdr_t) = 47\n"
            P1 " sizeof(*header)              = 47\n"
            P1 " payload                      = " + ptr(r, 47) + "\n"
            P1 " payload - header             = 47\n"
            P1 " interleaving res 2, invalid 0, key_siz 2, val_siz 4, uint32 value 51\n"
            P1 " &interleaved_data [ num_res ]            = " + ptr(b, 28) + " size 12\n"
            P1 " &interleaved_data [ num_res ] .status    = " + ptr(b, 28) + " size 4 offset 0\n"
            P1 " &interleaved_data [ num_res ] .res_key   = " + ptr(b, 32) + " size 2 offset 4\n"
            P1 " &interleaved_data [ num_res ] .res_value = " + ptr(b, 34) + " size 4 offset 6\n"
            P1 " interleaving res 1, invalid 1, key_siz 2, val_siz 4, uint32 value 34\n"
            P1 " &interleaved_data [ num_res ]            = " + ptr(b, 16) + " size 12\n"
            P1 " &interleaved_data [ num_res ] .status    = " + ptr(b, 16) + " size 4 offset 0\n"
            P1 " &interleaved_data [ num_res ] .res_key   = " + ptr(b, 20) + " size 2 offset 4\n"
            P1 " &interleaved_data [ num_res ] .res_value = " + ptr(b, 22) + " size 4 offset 6\n"
            P1 " interleaving res 0, invalid 0, key_siz 2, val_siz 4, uint32 value 17\n"
            P1 " &interleaved_data [ num_res ]            = " + ptr(b, 4) + " size 12\n"
            P1 " &interleaved_data [ num_res ] .status    = " + ptr(b, 4) + " size 4 offset 0\n"
            P1 " &interleaved_data [ num_res ] .res_key   = " + ptr(b, 8) + " size 2 offset 4\n"
            P1 " &interleaved_data [ num_res ] .res_value = " + ptr(b, 10) + " size 4 offset 6\n"
            P1 "         uchar res_key [ num_res = 3 ] [ key_siz = 2 ]\n"
            "   [ a1 a2 ]\n"
            P1 "         quorin_t status = 0\n"
            P1 "         uchar res_value [   0 ] [ val_siz = 4 ]\n"
            "   [ 00 00 00 11 ]\n"
            P1 "         ORIG. res_value\n"
            "   [ 00 00 00 11 ]\n"
            "   [ b1 b2 ]\n"
            P1 "         quorin_t status = 1\n"
            P1 "         uchar res_value [   1 ] [ val_siz = 4 ]\n"
            "   [ 00 00 00 00 ]\n"
            P1 "         ORIG. res_value\n"
            "   [ 00 00 00 22 ]\n"
            "   [ c1 c2 ]\n"
            P1 "         quorin_t status = 0\n"
            P1 "         uchar res_value [   2 ] [ val_siz = 4 ]\n"
            "   [ 00 00 00 33 ]\n"
            P1 "         ORIG. res_value\n"
            "   [ 00 00 00 33 ]\n"
            P1 " leave\n";
        // clang-format on
        EXPECT_EQ(trace.masked(), expected_trace);
    }
}

TEST(InterleavedReply, ResultsDoNotDependOnTheTraceStream)
{
    const ExactCopy msg(worked_example().bytes());
    Parsed traced;
    {
        // The braces end the capture before the next call is made, so each of the three calls runs
        // under its own stream setting.
        TraceCapture trace;
        traced.run(msg);
    }
    ASSERT_EQ(traced.rc, RES_MGR_OK);
    const std::vector<uint8_t> expected = traced.block_bytes(40);
    // 34 bytes is the whole packed summary: the last field read in the worked example starts at
    // offset 30 and is 4 bytes long.
    const std::vector<uint8_t> summary(reinterpret_cast<const uint8_t *>(traced.reply),
                                       reinterpret_cast<const uint8_t *>(traced.reply) + 34);

    Parsed silent;
    {
        TraceOff off;
        silent.run(msg);
    }
    Parsed discarded;  // the library's own stream: the trace file or /dev/null
    discarded.run(msg);
    // Comparing raw bytes also covers the fill bytes of the block and the summary's zero words at
    // offsets 14 and 30, which a field by field comparison could miss.
    for (const Parsed *p : {&silent, &discarded}) {
        ASSERT_EQ(p->rc, RES_MGR_OK);
        EXPECT_EQ(p->block_bytes(40), expected);
        EXPECT_EQ(0, std::memcmp(p->reply, summary.data(), summary.size()));
    }
}

TEST(InterleavedReply, NoEntriesGiveAnEmptyBlockAndAFilledSummary)
{
    ListMessage m = reply_of(0, 3, 4);
    m.status = 9;
    m.num_successful_res = 0;
    const ExactCopy msg(m.bytes());
    // With no entries only the 47-byte head and the 16-byte status block remain.
    ASSERT_EQ(msg.len(), 63u);
    TraceCapture trace;
    Parsed p;
    p.run(msg);
    ASSERT_EQ(p.rc, RES_MGR_OK);
    ASSERT_NE(p.reply, nullptr);
    ASSERT_NE(p.interleaved, nullptr);
    // The block is still allocated and holds nothing but its count, so callers get a valid pointer
    // rather than null.
    EXPECT_EQ(host32_at(p.interleaved, 0), 0u);
    EXPECT_EQ(field(p.reply->res_id), 0x01020304u);
    EXPECT_EQ(field(p.reply->zel_id), 0x0506u);
    EXPECT_EQ(field(p.reply->num_res), 0u);
    EXPECT_EQ(field(p.reply->status), 9u);
    EXPECT_EQ(field(p.reply->key_siz), 3u);
    EXPECT_EQ(field(p.reply->val_siz), 4u);
    EXPECT_EQ(field(p.reply->num_successful_res), 0u);
    // No interleaving or address lines for records appear, but the res_key heading is printed once
    // even with nothing to list.
    EXPECT_EQ(trace.masked(), trace_line(kName, "enter") + header_dump(kName, m) +
                                  summary_lines(kName, 0, 9) + count_lines(kName, m) +
                                  payload_dump(kName, m, true) + value_section(kName, m) +
                                  closing_lines(kName) + address_lines(kName, msg.data()) +
                                  P1 "         uchar res_key [ num_res = 0 ] [ key_siz = 3 ]\n" +
                                  trace_line(kName, "leave"));
}

TEST(InterleavedReply, SummaryCarriesTheStatusBlockWhateverTheFlagsSay)
{
    ListMessage m = reply_of(2, 1, 1);
    m.status = 0xfffffffe;
    // Seven successes for two entries with clear flags: the parser must hand the number on without
    // checking it against the entries.
    m.num_successful_res = 7;
    const ExactCopy msg(m.bytes());
    TraceCapture trace;
    Parsed p;
    p.run(msg);
    ASSERT_EQ(p.rc, RES_MGR_OK);
    EXPECT_EQ(field(p.reply->status), 0xfffffffeu);
    EXPECT_EQ(field(p.reply->num_successful_res), 7u);
    const std::string text = trace.masked();
    // The same status is printed in two ways: here as a signed decimal, where 0xfffffffe reads as
    // -2, and in the payload dump as hexadecimal.
    EXPECT_EQ(lines_with(text, "(*reply)->status"),
              std::vector<std::string>{P1 "     (*reply)->status = -2\n"});
    // The run of spaces in the search text picks the status block's line and leaves out the
    // per-record lines, which have a single space before the equals sign.
    EXPECT_EQ(
        lines_with(text, "quorin_t status                 "),
        std::vector<std::string>{
            P1
            "         quorin_t status                                      = fffffffe,  size=4\n"});
}

// The stride is 4 + key_siz + val_siz rounded up to a multiple of 4, which keeps each record's
// status aligned within the block. Sizes 2 and 4 give 10, so 12; sizes 4 and 4 give exactly 12 and
// need no fill.
struct StrideCase {
    uint32_t key_siz;
    uint32_t val_siz;
    uint32_t stride;
};

// Gives failure messages the two sizes in readable form instead of a dump of the struct's bytes.
void PrintTo(const StrideCase &c, std::ostream *os)
{
    *os << "key_siz " << c.key_siz << ", val_siz " << c.val_siz;
}

class InterleavedStride : public testing::TestWithParam<StrideCase> {};

// Four records, the second and fourth flagged, laid out at the stride's
// literal offsets; fill and the flagged values read as zero. Untraced and
// traced, since the two paths fill the records in loops of their own.
TEST_P(InterleavedStride, RecordsLieAtTheStride)
{
    const StrideCase c = GetParam();
    const std::vector<uint8_t> flags = {0x00, 0x01, 0x00, 0xff};
    const ListMessage m = reply_of(4, c.key_siz, c.val_siz, flags);
    const ExactCopy msg(m.bytes());
    // The table holds the strides as literals, so this checks the header's formula independently
    // before the layout is compared.
    EXPECT_EQ(res_mgr_interleaved_stride(c.key_siz, c.val_siz), c.stride);

    std::vector<uint8_t> expected;
    append_host32(expected, 4);
    for (uint32_t i = 0; i < 4; ++i) {
        // The flag keeps its value when widened: 0xff must become 255, not just 1 and not a
        // sign-extended -1.
        append_host32(expected, flags[i]);
        const auto key = m.keys.begin() + static_cast<std::ptrdiff_t>(i * c.key_siz);
        expected.insert(expected.end(), key, key + static_cast<std::ptrdiff_t>(c.key_siz));
        if (flags[i] == 0) {
            const auto value = m.values.begin() + static_cast<std::ptrdiff_t>(i * c.val_siz);
            expected.insert(expected.end(), value, value + static_cast<std::ptrdiff_t>(c.val_siz));
        } else {
            // A flagged value still takes up its full width, as zeros, so later records do not
            // move.
            expected.insert(expected.end(), c.val_siz, 0);
        }
        // Fill up to the stride: sizes 9 and 17 leave 32 - 4 - 9 - 17 = 2 bytes, sizes 7 and 9
        // leave none.
        expected.insert(expected.end(), c.stride - 4 - c.key_siz - c.val_siz, 0);
    }
    ASSERT_EQ(expected.size(), 4 + 4 * c.stride);

    for (const bool traced : {false, true}) {
        SCOPED_TRACE(traced ? "traced" : "untraced");
        // Both guards belong to a single pass and are destroyed in reverse order, the capture
        // first.
        TraceOff off;
        TraceCapture trace;
        if (!traced) {
            // Clears the stream after the capture has been set up, so the untraced pass can also
            // confirm that the captured text stayed empty.
            libres_mgr_dbg_log_file = nullptr;
        }
        Parsed p;
        p.run(msg);
        ASSERT_EQ(p.rc, RES_MGR_OK);
        EXPECT_EQ(hex(p.block_bytes(expected.size())), hex(expected));
        EXPECT_EQ(p.record(1), p.block() + 4 + c.stride);
        if (traced) {
            std::string address_lines;
            // Counts 3, 2, 1, 0 because the parser interleaves from the last record down. The test
            // comes before the decrement takes effect in the body, which lets an unsigned index
            // stop after 0.
            for (uint32_t i = 4; i-- > 0;) {
                address_lines += record_address_lines(p.block() + 4 + i * c.stride, c.stride,
                                                      c.key_siz, c.val_siz);
            }
            // Both sides go through lines_with, so they compare as lists of lines and a failure
            // points to the line that differs.
            EXPECT_EQ(lines_with(trace.masked(), "&interleaved_data"),
                      lines_with(address_lines, "&interleaved_data"));
        } else {
            EXPECT_EQ(trace.raw(), "");
        }
    }
}

// Every size class of the record copy (none, bytes one by one, one or two
// words of 4 or 8 bytes, a block), for keys and for values.
INSTANTIATE_TEST_SUITE_P(
    KeyAndValueSizes, InterleavedStride,
    testing::Values(StrideCase{2, 4, 12}, StrideCase{4, 4, 12}, StrideCase{1, 0, 8},
                    StrideCase{0, 0, 4}, StrideCase{1, 1, 8}, StrideCase{3, 2, 12},
                    StrideCase{0, 5, 12}, StrideCase{5, 3, 12}, StrideCase{4, 8, 16},
                    StrideCase{17, 2, 24}, StrideCase{4, 0, 8}, StrideCase{0, 4, 8},
                    StrideCase{4, 3, 12}, StrideCase{3, 4, 12}, StrideCase{7, 9, 20},
                    StrideCase{8, 8, 20}, StrideCase{16, 16, 36}, StrideCase{9, 17, 32},
                    StrideCase{33, 1, 40}, StrideCase{2, 40, 48}),
    [](const testing::TestParamInfo<StrideCase> &row) {
        // Test names must be unique within the suite and made of letters, digits and underscores.
        // The pair of sizes provides that as long as no pair is listed twice.
        return "key" + std::to_string(row.param.key_siz) + "_value" +
               std::to_string(row.param.val_siz);
    });

TEST(InterleavedReply, FlagsPassThroughAndOnlyZeroFlagsCopyTheirValue)
{
    // Three different non-zero flags, two with the top bit set. Each must reach the record
    // unchanged and each must hold back the value, so a test for 1 or for a single bit would fail.
    const std::vector<uint8_t> flags = {0x00, 0x01, 0xff, 0x00, 0x80};
    const ListMessage m = reply_of(5, 1, 2, flags);
    const ExactCopy msg(m.bytes());
    TraceCapture trace;
    Parsed p;
    p.run(msg);
    ASSERT_EQ(p.rc, RES_MGR_OK);
    // 4 + 1 + 2 = 7 is rounded up to 8, so byte 7 of each record is fill, and it is checked below.
    ASSERT_EQ(res_mgr_interleaved_stride(1, 2), 8u);
    std::vector<std::string> interleaving;
    std::vector<std::string> statuses;
    for (uint32_t i = 0; i < 5; ++i) {
        SCOPED_TRACE(i);
        const uint8_t *record = p.record(i);
        // 0x80 must read as 128; widening through a signed char would give 0xffffff80.
        EXPECT_EQ(res_mgr_interleaved_status(record), uint32_t{flags[i]});
        EXPECT_EQ(record[4], m.keys[i]);
        const uint8_t v0 = flags[i] == 0 ? m.values[2 * i] : 0;
        const uint8_t v1 = flags[i] == 0 ? m.values[2 * i + 1] : 0;
        EXPECT_EQ(record[5], v0);
        EXPECT_EQ(record[6], v1);
        EXPECT_EQ(record[7], 0);
        const uint32_t j = 4 - i;  // interleaving runs from the last record down
        // The number is read from the message, so it appears for flagged entries too. The last
        // entry holds 50 51, and its line shows invalid 80 and value 0x5051, which is 20561.
        interleaving.push_back(
            printed(P1 " interleaving res %u, invalid %x, key_siz 1, val_siz 2, uint32 value %u\n",
                    j, unsigned{flags[j]}, (unsigned{m.values[2 * j]} << 8) | m.values[2 * j + 1]));
        // Collected for entry i, not j: the status lines belong to the listing that runs forwards,
        // while the interleaving lines run backwards.
        statuses.push_back(printed(P1 "         quorin_t status = %x\n", unsigned{flags[i]}));
    }
    const std::string text = trace.masked();
    EXPECT_EQ(lines_with(text, " interleaving res "), interleaving);
    EXPECT_EQ(lines_with(text, "quorin_t status = "), statuses);
}

// The printed text is the number formed by at most the first four bytes of the value, most
// significant first. Shorter values are not sign-extended, so ff gives 255 and 80 00 01 gives
// 8388609, but four ff bytes print as -1 because the result is shown as a signed 32-bit number.
struct LeadingValueCase {
    uint32_t val_siz;
    std::vector<uint8_t> value;
    const char *printed;
};

void PrintTo(const LeadingValueCase &c, std::ostream *os)
{
    static constexpr char kHex[] = "0123456789abcdef";
    *os << "val_siz " << c.val_siz << (c.value.empty() ? "" : ", value ");
    // Two hexadecimal digits per byte, high half first, so that a failing row can be recognised by
    // its value.
    for (const uint8_t byte : c.value) {
        *os << kHex[byte >> 4] << kHex[byte & 0xf];
    }
}

class InterleavedLeadingValue : public testing::TestWithParam<LeadingValueCase> {};

// The interleaving line's "uint32 value" reads no more than the value has:
// the value is the last thing in the message, so reading past it would leave
// the exactly sized buffer.
TEST_P(InterleavedLeadingValue, ReadsOnlyTheBytesOfTheValue)
{
    const LeadingValueCase &c = GetParam();
    ListMessage m = reply_of(1, 1, c.val_siz);
    // Replaces the generated pattern with the row's bytes, which must be exactly val_siz long.
    m.values = c.value;
    const ExactCopy msg(m.bytes());
    // Catches a row whose value does not match its val_siz, and confirms that the buffer ends with
    // the value. For 6 bytes the extent is 63 + 1 + 8 + 6 = 78.
    ASSERT_EQ(msg.len(), reply_extent(m));
    TraceCapture trace;
    Parsed p;
    p.run(msg);
    ASSERT_EQ(p.rc, RES_MGR_OK);
    EXPECT_EQ(lines_with(trace.masked(), " interleaving res "),
              std::vector<std::string>{printed(
                  P1 " interleaving res 0, invalid 0, key_siz 1, val_siz %u, uint32 value %s\n",
                  c.val_siz, c.printed)});
    // The limit of four bytes applies to the trace line alone; the record must hold the whole
    // value, as the 6-byte row shows.
    const uint8_t *value = res_mgr_interleaved_value(p.record(0), 1);
    EXPECT_EQ(std::vector<uint8_t>(value, value + c.val_siz), c.value);
}

INSTANTIATE_TEST_SUITE_P(
    ValueSizes, InterleavedLeadingValue,
    testing::Values(LeadingValueCase{0, {}, "0"}, LeadingValueCase{1, {0x7f}, "127"},
                    LeadingValueCase{1, {0xff}, "255"}, LeadingValueCase{2, {0xff, 0xfe}, "65534"},
                    LeadingValueCase{3, {0x80, 0x00, 0x01}, "8388609"},
                    LeadingValueCase{4, {0xff, 0xff, 0xff, 0xff}, "-1"},
                    LeadingValueCase{4, {0x00, 0x00, 0x00, 0x33}, "51"},
                    LeadingValueCase{6, {0x00, 0x00, 0x01, 0x00, 0xee, 0xee}, "256"}),
    PrintedName{});

struct FrameCase {
    // Becomes part of the test name through CaseName, so the names have to be unique within the
    // table.
    const char *name;
    void (*spoil)(ListMessage &);
    bool summary_allocated;  // the failing comparison comes after the summary
};

class InterleavedFrame : public testing::TestWithParam<FrameCase> {};

// A spoilt frame: the header dump is written (it comes before the checks),
// then nothing more.
TEST_P(InterleavedFrame, IsRejectedAfterTheHeaderDump)
{
    const FrameCase &c = GetParam();
    ListMessage m = worked_example();
    // Spoils the message before it is serialised. The expected dump is later built from the same
    // message, so it shows the damaged field as the parser saw it.
    c.spoil(m);
    const ExactCopy msg(m.bytes());
    TraceCapture trace;
    Parsed p;
    p.run(msg);
    EXPECT_EQ(p.rc, RES_MGR_ERR_MALFORMED);
    // When the failure comes after the summary's allocation, the caller receives the pointer along
    // with the error and has to free it, which Parsed does. For earlier failures it must be null,
    // not the sentinel.
    if (c.summary_allocated) {
        EXPECT_NE(p.reply, nullptr);
    } else {
        EXPECT_EQ(p.reply, nullptr);
    }
    // The block is not handed out for any of these cases, even where the summary is.
    EXPECT_EQ(p.interleaved, nullptr);
    EXPECT_EQ(trace.masked(), trace_line(kName, "enter") + header_dump(kName, m));
}

// The damaged bytes of the first magic include both ends and both sides of the middle, so a
// comparison that covers just one half would be caught. Versions 0 and 2 lie on either side of the
// accepted 1.
INSTANTIATE_TEST_SUITE_P(
    Spoilt, InterleavedFrame,
    testing::Values(FrameCase{"magic0", [](ListMessage &m) { m.magic[0] = 0x00; }, false},
                    FrameCase{"magic3", [](ListMessage &m) { m.magic[3] = 0x0c; }, false},
                    FrameCase{"magic4", [](ListMessage &m) { m.magic[4] = 0x00; }, false},
                    FrameCase{"magic7", [](ListMessage &m) { m.magic[7] = 0x5e; }, false},
                    FrameCase{"version2", [](ListMessage &m) { m.version = 2; }, false},
                    FrameCase{"version0", [](ListMessage &m) { m.version = 0; }, false},
                    FrameCase{"opmagic0", [](ListMessage &m) { m.op_magic[0] = 0x02; }, true},
                    FrameCase{"opmagic7", [](ListMessage &m) { m.op_magic[7] = 0x00; }, true},
                    FrameCase{"type1", [](ListMessage &m) { m.type = 1; }, true}),
    CaseName{});

TEST(InterleavedReply, FieldsNoReaderChecksAreOnlyDumped)
{
    ListMessage m = worked_example();
    m.format = 7;
    m.resv = 0xffffffff;
    // The status block's magic is printed but not compared, so zeros here still give a successful
    // parse.
    m.status_magic.assign(8, 0x00);
    m.res_id = 0xffffffff;
    m.zel_id = 0xffff;
    const ExactCopy msg(m.bytes());
    TraceCapture trace;
    Parsed p;
    p.run(msg);
    ASSERT_EQ(p.rc, RES_MGR_OK);
    EXPECT_EQ(field(p.reply->res_id), 0xffffffffu);
    EXPECT_EQ(field(p.reply->zel_id), 0xffffu);
    const std::string text = trace.masked();
    // Compares the trace exactly as far as the end of the payload dump. The searches below then
    // spell out how extreme values are printed, without relying on the dump helpers: res_id is
    // signed and shows -1, zel_id is unsigned and shows 65535.
    const std::string expected_head = trace_line(kName, "enter") + header_dump(kName, m) +
                                      summary_lines(kName, 3, 5) + count_lines(kName, m) +
                                      payload_dump(kName, m, true);
    EXPECT_EQ(text.substr(0, expected_head.size()), expected_head);
    EXPECT_NE(
        text.find(P1 "   uint32                        resv                  : 20   = ffffffff\n"),
        std::string::npos);
    EXPECT_NE(
        text.find(P1
                  "       resource_id_t                 res_id                            = -1\n"),
        std::string::npos);
    EXPECT_NE(
        text.find(
            P1 "       zel_id_t                      zel_id                            = 65535\n"),
        std::string::npos);
    EXPECT_NE(
        text.find(
            P1
            "         uint64 magic_endian                                  = 0x0000000000000000\n"),
        std::string::npos);
}

TEST(InterleavedReply, FlagRowSeparatesPadBytesOnlyWhenThereAreSome)
{
    // Eight flags fill their section exactly, so the row has no dash. Nine flags need sixteen
    // bytes, which leaves seven pad bytes after the dash.
    for (const uint32_t n : {8u, 9u}) {
        SCOPED_TRACE(n);
        ListMessage m = reply_of(n, 1, 0);
        for (uint32_t i = 0; i < m.invalid.size(); ++i) {
            m.invalid[i] = i < n ? 0 : 0xee;  // pad bytes are dumped, never used
        }
        const ExactCopy msg(m.bytes());
        TraceCapture trace;
        Parsed p;
        p.run(msg);
        ASSERT_EQ(p.rc, RES_MGR_OK);
        const std::string row = n == 8
                                    ? "   [ 00 00 00 00 00 00 00 00 ]\n"
                                    : "   [ 00 00 00 00 00 00 00 00 00 - ee ee ee ee ee ee ee ]\n";
        // The heading is part of the search text, so the row must follow directly below it and a
        // similar row elsewhere in the trace cannot satisfy the check.
        EXPECT_NE(trace.raw().find("RES_MGR_PAD_TO_UINT64(num_res) ]\n" + row), std::string::npos);
    }
}

// ---- The length argument -------------------------------------------------

TEST(InterleavedLength, BelowTheHeadOnlyTheEntryMarkerIsWritten)
{
    const std::vector<uint8_t> bytes = worked_example().bytes();
    // Starts at 1 because a length of 0 is accepted. Up to 46 bytes the head is incomplete, so no
    // header dump may appear either.
    for (size_t len = 1; len < 47; ++len) {
        SCOPED_TRACE(len);
        const ExactCopy msg(bytes, len);
        TraceCapture trace;
        Parsed p;
        p.run(msg);
        EXPECT_EQ(p.rc, RES_MGR_ERR_MALFORMED);
        EXPECT_EQ(p.reply, nullptr);
        EXPECT_EQ(p.interleaved, nullptr);
        EXPECT_EQ(trace.masked(), trace_line(kName, "enter"));
    }
}

TEST(InterleavedLength, ShorterThanTheCountsSayIsRejectedBeforeAnyAllocation)
{
    const ListMessage m = worked_example();
    const std::vector<uint8_t> bytes = m.bytes();
    // From a complete head with no payload up to one byte short of the full 89. The header dump
    // needs no more than the head, so it is written for each of these lengths.
    for (size_t len = 47; len < bytes.size(); ++len) {
        SCOPED_TRACE(len);
        const ExactCopy msg(bytes, len);
        TraceCapture trace;
        Parsed p;
        p.run(msg);
        EXPECT_EQ(p.rc, RES_MGR_ERR_MALFORMED);
        // Null here, although a bad operation magic leaves a summary behind: the length is checked
        // before the summary is allocated.
        EXPECT_EQ(p.reply, nullptr);
        EXPECT_EQ(p.interleaved, nullptr);
        EXPECT_EQ(trace.masked(), trace_line(kName, "enter") + header_dump(kName, m));
    }
}

// Counts whose extent passes 2^32, or whose sections together pass even
// 2^64, are rejected with the length unknown or given.
TEST(InterleavedLength, ExtentsBeyond32BitsAreRejectedWhateverTheLength)
{
    struct Counts {
        uint32_t num_res, key_siz, val_siz;
    };
    // In the notes K is the key section, P the padded flags and V the values. Each row targets a
    // sum that looks small once cut off: K = 2^32 becomes 0 in 32 bits, and the third row's 2^32 +
    // 55 becomes 55. In the last two rows K + V is 2^64 - 2^32 and P is 2^32, so even a 64-bit sum
    // wraps round to 63.
    const Counts cases[] = {
        {0x10000000, 0x10, 0},                 // K = 2^32
        {2, 1, 0x80000000},                    // V = 2^32
        {1, 0xfffffff0, 0},                    // K fits, K + P + 63 does not
        {0xffffffff, 0x80000000, 0x80000000},  // 47 + K + 16 + P + V = 2^64 + 63
        {0xffffffff, 0xffff0000, 0x00010000},  // the same sum, another way
    };
    for (const Counts &c : cases) {
        ListMessage m;
        m.num_res = c.num_res;
        m.key_siz = c.key_siz;
        m.val_siz = c.val_siz;
        std::vector<uint8_t> bytes = m.head();
        // Adds 16 zero bytes to the head, the size of a status block, giving the shortest message
        // a reply with no entries could have.
        bytes.resize(63);
        const ExactCopy msg(bytes);  // nothing past these 63 bytes may be read
        // 63 is exactly what the last two rows wrap round to, so a parser that trusted the wrapped
        // sum would find the length correct and go on. With 0 there is no length to compare, and
        // the counts alone must lead to rejection.
        for (const uint32_t len : {0u, 63u}) {
            SCOPED_TRACE(testing::Message()
                         << c.num_res << " " << c.key_siz << " " << c.val_siz << " len " << len);
            TraceCapture trace;
            Parsed p;
            p.run(msg, len);
            EXPECT_EQ(p.rc, RES_MGR_ERR_MALFORMED);
            EXPECT_EQ(p.reply, nullptr);
            EXPECT_EQ(p.interleaved, nullptr);
            EXPECT_EQ(trace.masked(), trace_line(kName, "enter") + header_dump(kName, m));
        }
    }
}

// 32 values of 0x7fffffc bytes: the reply's extent 0xffffffdf fits in 32
// bits, the block 4 + 32 * 0x8000000 does not. No short block is allocated;
// the summary is released as when the block cannot be allocated.
TEST(InterleavedLength, BlockBeyond32BitsFailsAsAnAllocation)
{
    ListMessage m;
    m.num_res = 32;
    m.key_siz = 0;
    // The stride is 4 + 0x7fffffc = 0x8000000, and 32 of those are 2^32. Cut to 32 bits, the block
    // size would be just the 4 bytes of the count.
    m.val_siz = 0x7fffffc;
    m.invalid.assign(32, 0);
    // Ends the message after the flags, 47 + 16 + 32 = 95 bytes, so the test does not have to
    // build the values its counts announce.
    m.with_values = false;
    const ExactCopy msg(m.bytes());
    ASSERT_EQ(msg.len(), 95u);
    TraceOff off;  // a dump would walk four gigabytes of values
    Parsed p;
    // The length has to be 0 here: the true 95 is less than the counts call for and would be
    // rejected before the block size mattered.
    p.run(msg, 0);
    EXPECT_EQ(p.rc, RES_MGR_ERR_NO_MEMORY);
    // Unlike a frame that fails after the summary's allocation, this failure leaves the caller
    // nothing to free.
    EXPECT_EQ(p.reply, nullptr);
    EXPECT_EQ(p.interleaved, nullptr);
}

}  // namespace
