/*
 * Covers both halves of a contention query: the request that res_mgr_get_resource_contention
 * sends, and the dissector that reads the node-bitmap reply. The sending tests put a TransportSpy
 * in place of the service and compare the bytes it recorded. The reply tests start from
 * accepted_reply(), spoil or shorten it, and pass it to the dissector through Outs. A captured
 * trace shows how far the dissector got: a reply shorter than its 47-byte head leaves no dump,
 * while later rejections come after the header dump. In each rejection the outputs must stay
 * untouched.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "case_name.h"
#include "exact_copy.h"
#include "expected_dump.h"
#include "list_message.h"
#include "query_replies.h"
#include "res_mgr_intf.h"
#include "trace_capture.h"
#include "transport_spy.h"

namespace {

using ::PrintTo;

// ---- Query --------------------------------------------------------------

const char kSend[] = "res_mgr_get_resource_contention";

TEST(ContentionQuery, IsTheBareHeadSentAsOnePiece)
{
    // The two halves of the context differ, so the expected zel_id of 12 34 shows that the low 16
    // bits are the ones sent.
    ZelContext ctxt(0xfffe1234);
    TransportSpy spy;
    TraceCapture trace;
    EXPECT_EQ(res_mgr_get_resource_contention(11, 66, 77, 0x0a0b0c0d), 0u);

    const SentRequest &s = spy.sent();
    ASSERT_EQ(s.calls, 1);
    EXPECT_EQ(s.arg1, 11u);
    EXPECT_EQ(s.arg6, 66u);
    EXPECT_EQ(s.arg7, 77u);
    EXPECT_EQ(s.opcode, 0x4c09u);
    EXPECT_EQ(s.address, (std::vector<uint8_t>{0xfe, 0x00, 0x00, 0x00, 0x00, 0x00, 0x01, 0x83}));
    EXPECT_FALSE(s.payload_null);
    EXPECT_EQ(s.len, 47u);
    // The comparison below forms iterators up to byte 13, so a shorter payload has to end the test
    // here.
    ASSERT_EQ(s.payload.size(), 47u);
    // resv (bytes 9..12) is not assigned, so it is not compared.
    std::vector<uint8_t> query = s.payload;
    std::fill(query.begin() + 9, query.begin() + 13, uint8_t{0});
    const std::vector<uint8_t> expected = {
        0x01, 0x0a, 0x02, 0x0b, 0x03, 0x0d, 0x4e, 0x5f,  // magic_endian
        0x01,                                            // version
        0x00, 0x00, 0x00, 0x00,                          // resv (masked)
        0x00, 0x00, 0x00, 0x01,                          // format
        0x01, 0x0a, 0x02, 0x0b, 0x03, 0x0d, 0x4e, 0x5f,  // first_op.magic_endian
        0x00, 0x00, 0x00, 0x00,                          // type
        0x0a, 0x0b, 0x0c, 0x0d,                          // res_id
        0x12, 0x34,                                      // zel_id
        0x00, 0x00, 0x00, 0x00,                          // num_res
        0x00, 0x00, 0x00, 0x00,                          // key_siz
        0x00, 0x00, 0x00, 0x00,                          // val_siz
    };
    EXPECT_EQ(query, expected) << hex(s.payload);

    // A descriptor of kind 1 without a gather list; nothing else set.
    EXPECT_EQ(s.desc_kind, 1u);
    EXPECT_TRUE(s.iov_null);
    EXPECT_EQ(s.iov_count, 0u);
    ASSERT_EQ(s.descriptor.size(), 80u);
    // The first four bytes are the kind checked above. Comparing the other 76 as raw bytes also
    // covers any padding, which a comparison by fields would miss.
    EXPECT_EQ(std::vector<uint8_t>(s.descriptor.begin() + 4, s.descriptor.end()),
              std::vector<uint8_t>(76, 0));

    EXPECT_EQ(trace.masked(), trace_line(kSend, "enter") + trace_line(kSend, "leave"));
}

TEST(ContentionQuery, ReturnsTheTransportStatusUnchanged)
{
    // The values include ones with the top bit set, which would show a status being treated as
    // signed or cut down on its way back. The single call checked below means that a failure is
    // not retried.
    for (quorin_t status : {0x00000001u, 0x41740016u, 0x80000000u, 0xffffffffu}) {
        SCOPED_TRACE(status);
        TransportSpy spy(status);
        TraceCapture trace;
        EXPECT_EQ(res_mgr_get_resource_contention(0, 0, 0, 5), status);
        EXPECT_EQ(spy.sent().calls, 1);
        EXPECT_EQ(trace.masked(), trace_line(kSend, "enter") + trace_line(kSend, "leave"));
    }
    // With no service reachable, the transport's own status.
    TraceCapture trace;
    // The spies were local to the loop body, so none of them answers this call.
    EXPECT_EQ(res_mgr_get_resource_contention(0, 0, 0, 5), QOB_ERR_NO_SERVICE);
    EXPECT_EQ(trace.masked(), trace_line(kSend, "enter") + trace_line(kSend, "leave"));
}

// ---- Node-bitmap reply --------------------------------------------------

const char kDissect[] = "res_mgr_get_resource_contention_node_bmp_dissect_reply";

// Out-parameters filled with a pattern no reply below produces.
struct Outs {
    resource_id_t res_id = 0x5a5a5a5a;
    uint8_t zel_id = 0x5a;
    uint32_t num_keys = 0x5a5a5a5a;
    uint32_t num_nodes = 0x5a5a5a5a;
    // An address that lies in no reply buffer and is not null, so both a stored bitmap address and
    // a stored null would be noticed. The object is static because expect_untouched compares with
    // a second Outs, which must start with the same address.
    const uint8_t *node_bmp = reinterpret_cast<const uint8_t *>(&untouched);
    static const int untouched;

    quorin_t dissect(const uint8_t *reply, uint32_t len)
    {
        return res_mgr_get_resource_contention_node_bmp_dissect_reply(
            reply, len, &res_id, &zel_id, &num_keys, &num_nodes, &node_bmp);
    }

    // Compares with a newly made Outs, so the fill pattern is written down only in the
    // initializers above. It is meaningful only on an object that no successful dissect has
    // filled.
    void expect_untouched() const
    {
        const Outs fresh;
        EXPECT_EQ(res_id, fresh.res_id);
        EXPECT_EQ(zel_id, fresh.zel_id);
        EXPECT_EQ(num_keys, fresh.num_keys);
        EXPECT_EQ(num_nodes, fresh.num_nodes);
        EXPECT_EQ(node_bmp, fresh.node_bmp);
    }
};
// Taking the member's address needs a definition outside the class as well as the declaration.
const int Outs::untouched = 0;

// A reply that every check accepts, with the fields no check looks at set
// to values a reader might stumble over.
NodeBitmapReply accepted_reply()
{
    NodeBitmapReply r;
    r.head.resv = 0xffffffff;
    r.head.format = 7;
    // With the top bit set, the id is returned as 0x80000001 but appears in the dump as the signed
    // number -2147483647.
    r.head.res_id = 0x80000001;
    // Two different bytes tell the outputs apart: the dump prints the whole value, 258, while the
    // dissector hands back only the low byte, 2.
    r.head.zel_id = 0x0102;
    r.head.num_res = 0xffffffff;
    r.head.key_siz = 0xffffffff;
    r.head.val_siz = 0xffffffff;
    r.num_keys = 3;
    r.num_nodes = 12;
    // Each key takes 12 bits rounded up to 2 bytes, so 3 keys need these 6 bytes. Changing either
    // count without the bitmap would break the tests that depend on the 61-byte total.
    r.node_bmp = {0xab, 0xc0, 0x80, 0x00, 0x00, 0x10};
    return r;
}

TEST(ContentionReply, HandsBackIdsCountsAndTheBitmapAddress)
{
    const NodeBitmapReply r = accepted_reply();
    const std::vector<uint8_t> bytes = r.bytes();
    // A length of 0 is accepted although 1 to 46 are too short for the head, so 0 does not mean an
    // empty reply. The result and the dump must be the same as with the real length.
    for (uint32_t len : {0u, static_cast<uint32_t>(bytes.size())}) {
        SCOPED_TRACE(len);
        ExactCopy reply(bytes);
        TraceCapture trace;
        Outs outs;
        EXPECT_EQ(outs.dissect(reply.data(), len), 0u);
        EXPECT_EQ(outs.res_id, 0x80000001u);
        EXPECT_EQ(outs.zel_id, 0x02u);  // the low byte of 01 02
        EXPECT_EQ(outs.num_keys, 3u);
        EXPECT_EQ(outs.num_nodes, 12u);
        // The bitmap follows the 47-byte head and two 4-byte counts, and 47 + 8 is 55. The pointer
        // goes into the caller's reply, not into a copy, so it is valid only as long as that
        // buffer.
        EXPECT_EQ(outs.node_bmp, reply.data() + 55);
        // What follows "L <name>:<line>" on each of the twelve lines.
        const char *const rest[] = {
            " {\n",
            "   uint64                        magic_endian                 = 0x010a020b030d4e5f\n",
            "   res_mgr_ha_sync_msg_version_t version               :  8   = 1\n",
            "   uint32                        resv                  : 20   = ffffffff\n",
            "   uint32                        format                :  4   = 7\n",
            "   res_mgr_list_op               first_op {\n",
            "     uint64                        magic_endian               = 0x010a020b030d4e5f\n",
            "     hix_id_t                      hix_id {\n",
            "       res_mgr_hix_type_t            type                              = 0\n",
            // One line, split only to fit the column limit.
            ("       resource_id_t                 res_id                            = "
             "-2147483647\n"),
            "       zel_id_t                      zel_id                            = 258\n",
            "     }\n",
        };
        // The lines are written out here instead of coming from header_dump, which the later tests
        // use. The masked trace has # for the line number, so moving code in the dissector does
        // not break the comparison.
        std::string expected;
        for (const char *line : rest) {
            expected += std::string("L ") + kDissect + ":#" + line;
        }
        EXPECT_EQ(trace.masked(), expected);
    }
}

TEST(ContentionReply, StoresOnlyTheBitmapAddressWhenTheRestIsNull)
{
    NodeBitmapReply r = accepted_reply();
    r.num_keys = 0;  // no key at all is a reply like any other
    r.num_nodes = 0;
    r.node_bmp.clear();
    const std::vector<uint8_t> bytes = r.bytes();
    ExactCopy reply(bytes);
    TraceOff off;
    const uint8_t *node_bmp = nullptr;
    // Without keys or nodes the bitmaps take no bytes, so 55 is the smallest length that passes.
    // The address handed back is then one past the end of the reply and must not be read.
    EXPECT_EQ(res_mgr_get_resource_contention_node_bmp_dissect_reply(
                  reply.data(), 55, nullptr, nullptr, nullptr, nullptr, &node_bmp),
              0u);
    EXPECT_EQ(node_bmp, reply.data() + 55);

    // The same reply with all outputs present: counts of 0 must be stored, not left at the fill
    // pattern.
    Outs outs;
    EXPECT_EQ(outs.dissect(reply.data(), 0), 0u);
    EXPECT_EQ(outs.num_keys, 0u);
    EXPECT_EQ(outs.num_nodes, 0u);
    EXPECT_EQ(outs.node_bmp, reply.data() + 55);
}

struct MalformedCase {
    const char *what;
    // Changes the head of an otherwise accepted reply, so a rejection can only come from that
    // change. A plain function pointer is enough because the lambdas capture nothing.
    void (*spoil)(ListMessage &);
};

class ContentionReplyMalformed : public testing::TestWithParam<MalformedCase> {};

TEST_P(ContentionReplyMalformed, IsRejectedAfterItsHeaderDumpWithNothingStored)
{
    NodeBitmapReply r = accepted_reply();
    // The head must be spoiled before bytes() builds the message, or the dissector would be given
    // the accepted reply.
    GetParam().spoil(r.head);
    const std::vector<uint8_t> bytes = r.bytes();
    ExactCopy reply(bytes);
    for (uint32_t len : {0u, static_cast<uint32_t>(bytes.size())}) {
        SCOPED_TRACE(len);
        TraceCapture trace;
        Outs outs;
        EXPECT_EQ(outs.dissect(reply.data(), len), RES_MGR_ERR_MALFORMED);
        outs.expect_untouched();
        // The dump is expected to show the spoiled values, since it is written before the fields
        // are checked.
        EXPECT_EQ(trace.masked(), header_dump(kDissect, r.head));
    }
}

// The magic is spoiled at its ends and, in the header, also at the fifth byte, because a check of
// only the first four bytes would miss the second half. A type of 0x01000000 would pass as 0 if
// only its low bytes were looked at.
INSTANTIATE_TEST_SUITE_P(
    Checks, ContentionReplyMalformed,
    testing::Values(
        MalformedCase{"version 2", [](ListMessage &m) { m.version = 2; }},
        MalformedCase{"version 0", [](ListMessage &m) { m.version = 0; }},
        MalformedCase{"type 1", [](ListMessage &m) { m.type = 1; }},
        MalformedCase{"type in the top byte", [](ListMessage &m) { m.type = 0x01000000; }},
        MalformedCase{"header magic, first byte", [](ListMessage &m) { m.magic[0] = 0x00; }},
        MalformedCase{"header magic, fifth byte", [](ListMessage &m) { m.magic[4] = 0x00; }},
        MalformedCase{"header magic, last byte", [](ListMessage &m) { m.magic[7] = 0x5e; }},
        MalformedCase{"list-op magic, first byte", [](ListMessage &m) { m.op_magic[0] = 0x00; }},
        MalformedCase{"list-op magic, last byte", [](ListMessage &m) { m.op_magic[7] = 0x00; }},
        MalformedCase{"other byte order",
                      [](ListMessage &m) {
                          m.magic = {0x5f, 0x4e, 0x0d, 0x03, 0x0b, 0x02, 0x0a, 0x01};
                          // Both magics are reversed together, so the reply is consistent in
                          // itself. It must still be rejected, not read with its bytes swapped.
                          m.op_magic = m.magic;
                      }}),
    PrintedName{});

TEST(ContentionReplyLength, BelowTheHeadIsRejectedWithoutADump)
{
    const std::vector<uint8_t> bytes = accepted_reply().bytes();
    // 46 is one byte short of the head. At 35 every field that the dump prints is present, as
    // zel_id ends there, yet nothing may be printed until the whole head fits.
    for (uint32_t len : {1u, 35u, 46u}) {
        SCOPED_TRACE(len);
        ExactCopy reply(bytes, len);
        TraceCapture trace;
        Outs outs;
        EXPECT_EQ(outs.dissect(reply.data(), len), RES_MGR_ERR_MALFORMED);
        outs.expect_untouched();
        EXPECT_EQ(trace.masked(), "");
    }
}

TEST(ContentionReplyLength, WithoutBothCountsIsRejectedAfterTheDump)
{
    const NodeBitmapReply r = accepted_reply();
    const std::vector<uint8_t> bytes = r.bytes();
    // 47 is the head alone, 51 adds the first count, and 54 lacks the last byte of the second. The
    // head is complete in each, so the dump appears before the rejection.
    for (uint32_t len : {47u, 51u, 54u}) {
        SCOPED_TRACE(len);
        ExactCopy reply(bytes, len);
        TraceCapture trace;
        Outs outs;
        EXPECT_EQ(outs.dissect(reply.data(), len), RES_MGR_ERR_MALFORMED);
        outs.expect_untouched();
        EXPECT_EQ(trace.masked(), header_dump(kDissect, r.head));
    }
    // A malformed head of 47 bytes is dumped and rejected as well.
    NodeBitmapReply bad = accepted_reply();
    bad.head.version = 2;
    ExactCopy reply(bad.bytes(), 47);
    TraceCapture trace;
    Outs outs;
    EXPECT_EQ(outs.dissect(reply.data(), 47), RES_MGR_ERR_MALFORMED);
    outs.expect_untouched();
    EXPECT_EQ(trace.masked(), header_dump(kDissect, bad.head));
}

TEST(ContentionReplyLength, BitmapsPastTheLengthAreRejected)
{
    // 3 keys over 12 nodes: 2 bytes each, the bitmaps end at byte 61. Every
    // shorter length is rejected after the header dump, before any
    // out-argument is written; the reserved-key reader would read them all.
    const NodeBitmapReply r = accepted_reply();
    const std::vector<uint8_t> bytes = r.bytes();
    ASSERT_EQ(bytes.size(), 61u);
    // At 55 both counts are readable but no bitmap byte is present. The reply without keys passes
    // at this same length, so the limit has to be worked out from the counts in the reply.
    for (uint32_t len = 55; len < 61; ++len) {
        SCOPED_TRACE(len);
        ExactCopy reply(bytes, len);
        TraceCapture trace;
        Outs outs;
        EXPECT_EQ(outs.dissect(reply.data(), len), RES_MGR_ERR_MALFORMED);
        outs.expect_untouched();
        EXPECT_EQ(trace.masked(), header_dump(kDissect, r.head));
    }
    // The full 61 bytes are the first length that passes, which pins the limit from the other side
    // and rules out a check that is one byte too strict.
    ExactCopy reply(bytes);
    TraceOff off;
    Outs outs;
    EXPECT_EQ(outs.dissect(reply.data(), reply.len()), 0u);
    EXPECT_EQ(outs.node_bmp, reply.data() + 55);
}

}  // namespace
