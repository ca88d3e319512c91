/*
 * Checks the builder that lays out a suggested-value allocation request as a four-entry gather
 * list, and the sender that hands such a list to the transport. Builder tests call build() on a
 * pre-filled BuildTarget, so both written and untouched bytes can be checked. Sender tests call
 * send(), mostly with a TransportSpy in scope, and read the captured request from it. Both expect
 * a 47-byte head, the caller's keys, a stretch of the shared glue block and the caller's values.
 */
#include <gtest/gtest.h>

#include <sys/uio.h>

#include <cstddef>
#include <cstring>
#include <string>
#include <vector>

#include "list_message.h"
#include "res_mgr_intf.h"
#include "res_mgr_platform.h"
#include "trace_capture.h"
#include "transport_spy.h"

namespace {

const std::string kBuilder = "res_mgr_alloc_resource_with_suggested_value_build_iovec";

// The caller's storage for one build, filled beforehand with a pattern so
// that every byte the builder must not write can be checked.
struct BuildTarget {
    BuildTarget()
    {
        std::memset(hdr, 0x5a, sizeof hdr);
        std::memset(static_cast<void *>(iov), 0xa5, sizeof iov);
        // Taken after the fill, so iov_untouched() notices even a null base or a zero length
        // written over the 0xa5 bytes.
        std::memcpy(iov_before, static_cast<const void *>(iov), sizeof iov);
    }
    bool iov_untouched() const { return std::memcmp(iov_before, iov, sizeof iov) == 0; }
    std::vector<uint8_t> hdr_bytes(size_t from, size_t to) const
    {
        return std::vector<uint8_t>(hdr + from, hdr + to);
    }

    // The head takes 47 bytes; the 17 pattern bytes behind it show a write past its end.
    uint8_t hdr[64];
    struct iovec iov[4];
    uint8_t iov_before[sizeof(struct iovec) * 4];
};

quorin_t build(BuildTarget &t, resource_id_t res_id, uint32_t num_res, uint32_t key_siz,
               const uint8_t *keys, uint32_t val_siz, const uint8_t *values)
{
    return res_mgr_alloc_resource_with_suggested_value_build_iovec(res_id, num_res, key_siz, keys,
                                                                   val_siz, values, t.hdr, t.iov);
}

const void *base(const struct iovec &entry)
{
    return entry.iov_base;
}

TEST(SuggestedValueBuilder, WritesTheHeadAndPointsAtKeysGlueAndValues)
{
    // The upper half, 0x7777, must not reach the request: zel_id has room for ab cd alone.
    ZelContext ctxt(0x7777abcd);
    const uint8_t keys[12] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12};
    const uint8_t values[24] = {};
    BuildTarget t;
    ASSERT_EQ(build(t, 0x01020304, 3, 4, keys, 8, values), RES_MGR_OK);
    EXPECT_EQ(hex(t.hdr_bytes(0, 9)), "01 0a 02 0b 03 0d 4e 5f 01");
    EXPECT_EQ(hex(t.hdr_bytes(9, 13)), "5a 5a 5a 5a");  // resv left as it was
    EXPECT_EQ(hex(t.hdr_bytes(13, 47)),
              "00 00 00 01 "              // format 1
              "01 0a 02 0b 03 0d 4e 5f "  // list-op magic
              "00 00 00 00 01 02 03 04 "  // type, res_id
              "ab cd "                    // zel_id: low 16 bits of the context
              "00 00 00 03 00 00 00 04 00 00 00 08");
    EXPECT_EQ(t.hdr_bytes(47, 64), std::vector<uint8_t>(17, 0x5a));

    // Comparing addresses shows that the entries refer to the caller's arrays and not to copies,
    // so those arrays must outlive the use of the list.
    EXPECT_EQ(base(t.iov[0]), t.hdr);
    EXPECT_EQ(t.iov[0].iov_len, 47u);
    EXPECT_EQ(base(t.iov[1]), keys);
    EXPECT_EQ(t.iov[1].iov_len, 12u);
    EXPECT_EQ(base(t.iov[2]), glue);
    EXPECT_EQ(t.iov[2].iov_len, 24u);
    EXPECT_EQ(base(t.iov[3]), values);
    EXPECT_EQ(t.iov[3].iov_len, 24u);
}

TEST(SuggestedValueBuilder, StatusBlockLengthFollowsThePadRule)
{
    struct Case {
        uint32_t num_res, key_siz, val_siz;
        size_t keys_len, glue_len, values_len;
    };
    // glue_len is 16 plus num_res rounded up to a multiple of 8: 1 and 8 entries both give 24, 9
    // give 16 + 16 = 32. A size of 0 is accepted and makes an empty piece.
    const Case cases[] = {{0, 4, 8, 0, 16, 0},
                          {1, 2, 3, 2, 24, 3},
                          {8, 1, 0, 8, 24, 0},
                          {9, 0, 2, 0, 32, 18},
                          {8192, 1, 1, 8192, 8208, 8192},
                          // The largest arrays a 32-bit size describes:
                          // 255 x 16843009 = 0xffffffff bytes each.
                          {255, 16843009, 16843009, 0xffffffffu, 272, 0xffffffffu}};
    // These 8192 bytes also stand behind lengths of 0xffffffff. That works only while the builder
    // records pointers and lengths without reading the arrays.
    const std::vector<uint8_t> bytes(8192, 0);
    for (const Case &c : cases) {
        SCOPED_TRACE(c.num_res);
        BuildTarget t;
        ASSERT_EQ(build(t, 1, c.num_res, c.key_siz, bytes.data(), c.val_siz, bytes.data()),
                  RES_MGR_OK);
        EXPECT_EQ(t.iov[0].iov_len, 47u);
        EXPECT_EQ(t.iov[1].iov_len, c.keys_len);
        EXPECT_EQ(base(t.iov[2]), glue);
        EXPECT_EQ(t.iov[2].iov_len, c.glue_len);
        EXPECT_EQ(t.iov[3].iov_len, c.values_len);
    }
}

TEST(SuggestedValueBuilder, WritesEnterAndLeaveOnly)
{
    const uint8_t bytes[2] = {};
    BuildTarget t;
    TraceCapture trace;
    EXPECT_EQ(build(t, 1, 1, 1, bytes, 1, bytes), RES_MGR_OK);
    EXPECT_EQ(trace.masked(), trace_line(kBuilder, "enter") + trace_line(kBuilder, "leave"));
}

// More entries than glue has flags, or arrays whose size does not fit in
// 32 bits: refused, and neither the head buffer nor the list is written.
TEST(SuggestedValueBuilder, RefusesWhatTheRequestCannotDescribe)
{
    struct Case {
        uint32_t num_res, key_siz, val_siz;
        quorin_t expected;
    };
    // The first two rows fail on the count: 8193 is one too many, and 0xffffffff is refused
    // although its arrays would be empty. The other two have an acceptable count but a product of
    // exactly 2^32: 2 x 0x80000000 for keys, 8192 x 0x80000 for values.
    const Case cases[] = {{8193, 1, 1, RES_MGR_ERR_BAD_ARGUMENT},
                          {0xffffffff, 0, 0, RES_MGR_ERR_BAD_ARGUMENT},
                          {2, 0x80000000, 1, RES_MGR_ERR_NO_MEMORY},
                          {8192, 1, 0x80000, RES_MGR_ERR_NO_MEMORY}};
    const uint8_t bytes[1] = {};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.num_res);
        BuildTarget t;
        TraceCapture trace;
        EXPECT_EQ(build(t, 1, c.num_res, c.key_siz, bytes, c.val_siz, bytes), c.expected);
        EXPECT_EQ(t.hdr_bytes(0, 64), std::vector<uint8_t>(64, 0x5a));
        EXPECT_TRUE(t.iov_untouched());
        // A refusal traces leave too, so these two lines do not tell failure from success.
        EXPECT_EQ(trace.masked(), trace_line(kBuilder, "enter") + trace_line(kBuilder, "leave"));
    }
}

// ---- The sender ---------------------------------------------------------

quorin_t send(uint32_t num_res, uint32_t key_siz, const uint8_t *keys, uint32_t val_siz,
              const uint8_t *values)
{
    // The fixed arguments differ from one another so that a swap would show: 0x11223344 arrives as
    // arg1, 0x66 as arg6, 0x77 as arg7 and 0x01020304 as res_id in the head.
    return res_mgr_alloc_res_with_suggested_val(0x11223344, 0x66, 0x77, 0x01020304, num_res,
                                                key_siz, keys, val_siz, values);
}

TEST(SuggestedValueSender, SendsTheFourPiecesWithOpcode4c05)
{
    ZelContext ctxt(0x00050009);
    const uint8_t keys[6] = {0xa1, 0xa2, 0xb1, 0xb2, 0xc1, 0xc2};
    const uint8_t values[12] = {0, 0, 0, 0x11, 0, 0, 0, 0x22, 0, 0, 0, 0x33};
    TransportSpy spy;
    EXPECT_EQ(send(3, 2, keys, 4, values), RES_MGR_OK);
    const SentRequest &s = spy.sent();
    ASSERT_EQ(s.calls, 1);
    EXPECT_EQ(s.arg1, 0x11223344u);
    EXPECT_EQ(s.arg6, 0x66u);
    EXPECT_EQ(s.arg7, 0x77u);
    EXPECT_EQ(hex(s.address), "fe 00 00 00 00 00 01 83");
    EXPECT_EQ(s.opcode, 0x4c05u);
    EXPECT_TRUE(s.payload_null);
    EXPECT_EQ(s.len, 0u);

    // The descriptor: kind 1, the gather list and its count, zeros elsewhere.
    static_assert(sizeof(qob_msg_desc_t) == 80);
    static_assert(offsetof(qob_msg_desc_t, iov) == 24);
    static_assert(offsetof(qob_msg_desc_t, iov_count) == 24 + sizeof(void *));
    EXPECT_EQ(s.desc_kind, 1u);
    EXPECT_FALSE(s.iov_null);
    EXPECT_EQ(s.iov_count, 4u);
    ASSERT_EQ(s.descriptor.size(), 80u);
    // With 8-byte pointers the count occupies bytes 32 to 35, so bytes 4 to 23 and 36 to 79 must
    // be zero.
    const size_t count_end = offsetof(qob_msg_desc_t, iov_count) + 4;
    EXPECT_EQ(std::vector<uint8_t>(s.descriptor.begin() + 4, s.descriptor.begin() + 24),
              std::vector<uint8_t>(20, 0));
    EXPECT_EQ(std::vector<uint8_t>(s.descriptor.begin() + static_cast<std::ptrdiff_t>(count_end),
                                   s.descriptor.end()),
              std::vector<uint8_t>(80 - count_end, 0));

    ASSERT_EQ(s.pieces.size(), 4u);
    ASSERT_EQ(s.pieces[0].size(), 47u);
    const std::vector<uint8_t> &head = s.pieces[0];
    // The sender's own head goes out with resv zero, not stack contents.
    EXPECT_EQ(hex(head),
              "01 0a 02 0b 03 0d 4e 5f 01 00 00 00 00 "
              "00 00 00 01 01 0a 02 0b 03 0d 4e 5f 00 00 00 00 01 02 03 04 00 09 "
              "00 00 00 03 00 00 00 02 00 00 00 04");
    // Equal addresses show that the caller's keys go out in place. The head has no such check
    // because it lies in the sender's own storage.
    EXPECT_EQ(s.piece_bases[1], keys);
    EXPECT_EQ(hex(s.pieces[1]), "a1 a2 b1 b2 c1 c2");
    EXPECT_EQ(s.piece_bases[2], glue);
    // 16 bytes, then 3 flags padded to 8. The padding reads 01 as well, since it comes straight
    // from glue.
    EXPECT_EQ(hex(s.pieces[2]),
              "01 0a 02 0b 03 0d 4e 5f 00 00 00 00 00 00 00 00 01 01 01 01 01 01 01 01");
    EXPECT_EQ(s.piece_bases[3], values);
    EXPECT_EQ(hex(s.pieces[3]), "00 00 00 11 00 00 00 22 00 00 00 33");
}

TEST(SuggestedValueSender, ReturnsTheTransportStatusUnchanged)
{
    const uint8_t bytes[1] = {7};
    // RES_MGR_ERR_MALFORMED is also a code of the library itself; coming from the transport, it
    // must pass through like the others.
    for (const quorin_t status : {quorin_t{0xdeadbeef}, RES_MGR_ERR_MALFORMED, quorin_t{1}}) {
        // Each spy ends with its turn of the loop, so the send after the loop meets none.
        TransportSpy spy(status);
        EXPECT_EQ(send(1, 1, bytes, 1, bytes), status);
        EXPECT_EQ(spy.sent().calls, 1);
    }
    // The stand-in's own transport reaches no service.
    EXPECT_EQ(send(1, 1, bytes, 1, bytes), QOB_ERR_NO_SERVICE);
}

TEST(SuggestedValueSender, TraceIsTheBuildersTwoLines)
{
    const uint8_t bytes[1] = {7};
    TransportSpy spy;
    TraceCapture trace;
    EXPECT_EQ(send(1, 1, bytes, 1, bytes), RES_MGR_OK);
    EXPECT_EQ(trace.masked(), trace_line(kBuilder, "enter") + trace_line(kBuilder, "leave"));
}

TEST(SuggestedValueSender, BuilderRefusalIsReturnedWithoutSending)
{
    struct Case {
        uint32_t num_res, key_siz, val_siz;
        quorin_t expected;
    };
    // Writing the codes as numbers pins the values a caller sees, not just their names.
    const Case cases[] = {{8193, 1, 1, 0x41740003}, {2, 1, 0x80000000, 0x41740002}};
    const uint8_t bytes[1] = {};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.num_res);
        TransportSpy spy;
        TraceCapture trace;
        EXPECT_EQ(send(c.num_res, c.key_siz, bytes, c.val_siz, bytes), c.expected);
        EXPECT_EQ(spy.sent().calls, 0);
        EXPECT_EQ(trace.masked(), trace_line(kBuilder, "enter") + trace_line(kBuilder, "leave"));
    }
}

}  // namespace
