/*
 * Runs the reply dissector on built messages and checks its return value, its out-arguments and
 * its trace. A test shapes a ListMessage, turns it into bytes held by an ExactCopy, opens a
 * TraceCapture where the trace matters, and then calls Dissected::run. Accepted replies must
 * return their own status, give pointers into the message and produce the text of full_trace.
 * Rejected ones must return RES_MGR_ERR_MALFORMED, leave the out-arguments at their presets and
 * stop the trace early. A length of 0 stands for unknown, so the extent then rests on the counts
 * in the head alone.
 */
#include <gtest/gtest.h>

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

const std::string kName = "res_mgr_alloc_resource_with_value_dissect_reply";

// Only the address matters: the out-pointers start here, and no pointer into a reply can equal it,
// so one that still does was never written.
const uint8_t kUnset = 0;

// The out-arguments of one call, preset to values no reply here carries so
// that an unwritten one is seen.
struct Dissected {
    quorin_t rc = 0;
    zel_id_t zel_id = 0xeeee;
    resource_id_t res_id = 0xeeeeeeee;
    uint32_t num_res = 0xeeeeeeee;
    uint32_t key_siz = 0xeeeeeeee;
    uint32_t val_siz = 0xeeeeeeee;
    const uint8_t *res_key = &kUnset;
    const uint8_t *invalid = &kUnset;
    const uint8_t *res_idx = &kUnset;

    // With ids false, null goes in for zel_id and res_id only, and those two members keep their
    // presets.
    void run(const uint8_t *msg, uint32_t len, bool ids = true)
    {
        rc = res_mgr_alloc_resource_with_value_dissect_reply(
            msg, len, ids ? &zel_id : nullptr, ids ? &res_id : nullptr, &num_res, &key_siz,
            &val_siz, &res_key, &invalid, &res_idx);
    }

    // Leaves out rc, which run() assigns on every call, rejected or not.
    bool untouched() const
    {
        // A fresh object supplies the presets, so changing an initialiser above needs no change
        // here.
        const Dissected fresh;
        return zel_id == fresh.zel_id && res_id == fresh.res_id && num_res == fresh.num_res &&
               key_siz == fresh.key_siz && val_siz == fresh.val_siz && res_key == &kUnset &&
               invalid == &kUnset && res_idx == &kUnset;
    }
};

// Everything the dissector writes for a reply it accepts; it has no exit
// marker.
std::string full_trace(const ListMessage &m, const uint8_t *msg)
{
    // The tests compare this as one string, so the order of the terms is the order in which the
    // dissector must write.
    return trace_line(kName, "enter") + header_dump(kName, m) +
           summary_lines(kName, m.num_res, m.status) + count_lines(kName, m) +
           payload_dump(kName, m, false) + value_section(kName, m) + closing_lines(kName) +
           address_lines(kName, msg);
}

// With K = num_res * key_siz, the keys start at 47, the flags at 47 + K + 16, and the values after
// the flags, whose length is rounded up to a multiple of 8. For 9 resources, key_siz 1 and val_siz
// 2: flags at 47 + 9 + 16 = 72, values at 72 + 16 = 88, end at 88 + 18 = 106.
struct LayoutCase {
    uint32_t num_res, key_siz, val_siz;
    quorin_t status;
    uint32_t invalid_at, res_idx_at, extent;  // offsets into the reply
};

// googletest finds this by argument-dependent lookup, so it must stay in the namespace of
// LayoutCase.
void PrintTo(const LayoutCase &c, std::ostream *os)
{
    *os << "num_res " << c.num_res << ", key_siz " << c.key_siz << ", val_siz " << c.val_siz;
}

class DissectLayout : public testing::TestWithParam<LayoutCase> {};

TEST_P(DissectLayout, PointsIntoTheReplyAndReturnsItsStatus)
{
    const LayoutCase &c = GetParam();
    ListMessage m = reply_of(c.num_res, c.key_siz, c.val_siz, {0x01, 0x00, 0x01});
    m.status = c.status;
    m.num_successful_res = 1;
    const ExactCopy msg(m.bytes());
    // Checks the table against the built message first; if they disagree, the offsets below would
    // mean nothing, so the test stops.
    ASSERT_EQ(msg.len(), c.extent);
    // The exact length and the unknown length must give the same results and the same trace.
    for (const uint32_t len : {c.extent, uint32_t{0}}) {
        SCOPED_TRACE(len);
        TraceCapture trace;
        Dissected d;
        d.run(msg.data(), len);
        EXPECT_EQ(d.rc, c.status);
        // The bytes of the two ids all differ, so reading them in the wrong order or from the
        // wrong place gives another number.
        EXPECT_EQ(d.zel_id, 0x0506u);
        EXPECT_EQ(d.res_id, 0x01020304u);
        EXPECT_EQ(d.num_res, c.num_res);
        EXPECT_EQ(d.key_siz, c.key_siz);
        EXPECT_EQ(d.val_siz, c.val_siz);
        EXPECT_EQ(d.res_key, msg.data() + 47);
        // A section may be empty: with num_res 0 both this pointer and res_idx are the end of the
        // reply, 63, and must still be set, though not read through.
        EXPECT_EQ(d.invalid, msg.data() + c.invalid_at);
        EXPECT_EQ(d.res_idx, msg.data() + c.res_idx_at);
        EXPECT_EQ(trace.masked(), full_trace(m, msg.data()));
    }
}

// Status read at 55 and at 67; values ending where the flags do; keys of no
// byte; pad bytes after the ninth flag.
INSTANTIATE_TEST_SUITE_P(Counts, DissectLayout,
                         testing::Values(LayoutCase{0, 4, 4, 0, 63, 63, 63},
                                         LayoutCase{3, 4, 4, 5, 75, 83, 95},
                                         LayoutCase{2, 3, 0, 0xfffffffe, 69, 77, 77},
                                         LayoutCase{2, 0, 1, 1, 63, 71, 73},
                                         LayoutCase{9, 1, 2, 0x41740016, 72, 88, 106}),
                         PrintedName{});

// The same 32 bits are printed twice, as signed decimal in the summary and as hex in the dump:
// 0xfffffffe gives -2 and fffffffe. The return value stays unsigned.
TEST(DissectReply, StatusWithTheTopBitSetPrintsNegativeInTheSummaryLine)
{
    ListMessage m = reply_of(1, 1, 1);
    m.status = 0xfffffffe;
    const ExactCopy msg(m.bytes());
    TraceCapture trace;
    Dissected d;
    d.run(msg.data(), msg.len());
    EXPECT_EQ(d.rc, 0xfffffffeu);
    const std::string text = trace.masked();
    EXPECT_EQ(
        lines_with(text, "status"),
        (std::vector<std::string>{
            "L " + kName + ":#     (*reply)->status = -2\n",
            "L " + kName +
                ":#         quorin_t status                                      = fffffffe\n"}));
}

TEST(DissectReply, NullIdentityArgumentsChangeNothingElse)
{
    const ListMessage m = worked_example();
    const ExactCopy msg(m.bytes());
    Dissected with_ids;
    Dissected without_ids;
    std::string with_trace;
    std::string without_trace;
    {
        // Each run has its own scope, so the first capture ends before the second begins and the
        // two texts don't mix.
        TraceCapture trace;
        with_ids.run(msg.data(), msg.len());
        with_trace = trace.masked();
    }
    {
        TraceCapture trace;
        without_ids.run(msg.data(), msg.len(), false);
        without_trace = trace.masked();
    }
    EXPECT_EQ(with_ids.rc, 5u);
    EXPECT_EQ(without_ids.rc, 5u);
    EXPECT_EQ(without_ids.zel_id, 0xeeeeu);
    EXPECT_EQ(without_ids.res_id, 0xeeeeeeeeu);
    EXPECT_EQ(without_ids.num_res, 3u);
    EXPECT_EQ(without_ids.key_siz, 2u);
    EXPECT_EQ(without_ids.val_siz, 4u);
    EXPECT_EQ(without_ids.res_key, msg.data() + 47);
    // Three keys of 2 bytes put the flags at 47 + 6 + 16 = 69; three flags padded to 8 put the
    // values at 77.
    EXPECT_EQ(without_ids.invalid, msg.data() + 69);
    EXPECT_EQ(without_ids.res_idx, msg.data() + 77);
    // Null ids must not drop or alter a trace line; the next check ties both texts to the expected
    // one.
    EXPECT_EQ(without_trace, with_trace);
    EXPECT_EQ(with_trace, full_trace(m, msg.data()));
}

TEST(DissectReply, ResultDoesNotDependOnTheTraceStream)
{
    const ExactCopy msg(worked_example().bytes());
    Dissected silent;
    {
        // In force for this block only; the second run below goes without either TraceOff or
        // TraceCapture.
        TraceOff off;
        silent.run(msg.data(), msg.len());
    }
    Dissected discarded;
    discarded.run(msg.data(), msg.len());
    for (const Dissected *d : {&silent, &discarded}) {
        EXPECT_EQ(d->rc, 5u);
        EXPECT_EQ(d->zel_id, 2u);
        EXPECT_EQ(d->res_id, 7u);
        EXPECT_EQ(d->res_idx, msg.data() + 77);
    }
}

TEST(DissectReply, FieldsNoReaderChecksAreAccepted)
{
    ListMessage m = worked_example();
    m.format = 7;
    m.resv = 0xffffffff;
    m.status_magic.assign(8, 0x00);
    // More successes than the 3 resources in the reply, yet still accepted.
    m.num_successful_res = 99;
    const ExactCopy msg(m.bytes());
    TraceCapture trace;
    Dissected d;
    d.run(msg.data(), msg.len());
    EXPECT_EQ(d.rc, 5u);
    // The expected text is built from the altered message, so the odd values must show up in the
    // trace as they are.
    EXPECT_EQ(trace.masked(), full_trace(m, msg.data()));
}

struct SpoilCase {
    const char *name;
    // Changes the message in place before it is turned into bytes; a lambda without captures
    // converts to this pointer type.
    void (*spoil)(ListMessage &);
};

class DissectFrame : public testing::TestWithParam<SpoilCase> {};

TEST_P(DissectFrame, IsRejectedWithNothingWrittenAfterTheHeaderDump)
{
    ListMessage m = worked_example();
    GetParam().spoil(m);
    const ExactCopy msg(m.bytes());
    TraceCapture trace;
    Dissected d;
    d.run(msg.data(), msg.len());
    EXPECT_EQ(d.rc, RES_MGR_ERR_MALFORMED);
    EXPECT_TRUE(d.untouched());
    // The dump is expected to show the spoilt values, so the header is traced before it is
    // checked, and nothing may follow it.
    EXPECT_EQ(trace.masked(), trace_line(kName, "enter") + header_dump(kName, m));
}

INSTANTIATE_TEST_SUITE_P(
    Spoilt, DissectFrame,
    testing::Values(SpoilCase{"magic0", [](ListMessage &m) { m.magic[0] = 0x11; }},
                    SpoilCase{"magic5", [](ListMessage &m) { m.magic[5] = 0x0e; }},
                    SpoilCase{"version2", [](ListMessage &m) { m.version = 2; }},
                    SpoilCase{"opmagic2", [](ListMessage &m) { m.op_magic[2] = 0x03; }},
                    SpoilCase{"opmagic6", [](ListMessage &m) { m.op_magic[6] = 0x4f; }},
                    SpoilCase{"type1", [](ListMessage &m) { m.type = 1; }},
                    SpoilCase{"swapped",
                              [](ListMessage &m) {
                                  // The right bytes in reverse order. Both iterators must come
                                  // from one container, so magic_bytes() has to give the same
                                  // object on each call.
                                  m.magic.assign(magic_bytes().rbegin(), magic_bytes().rend());
                              }}),
    CaseName{});

TEST(DissectLength, BelowTheHeadOnlyTheEntryMarkerIsWritten)
{
    const std::vector<uint8_t> bytes = worked_example().bytes();
    // Starts at 1 because 0 means an unknown length, and ends at 46, one byte short of the 47-byte
    // head that the header dump needs.
    for (size_t len = 1; len < 47; ++len) {
        SCOPED_TRACE(len);
        const ExactCopy msg(bytes, len);
        TraceCapture trace;
        Dissected d;
        d.run(msg.data(), msg.len());
        EXPECT_EQ(d.rc, RES_MGR_ERR_MALFORMED);
        EXPECT_TRUE(d.untouched());
        EXPECT_EQ(trace.masked(), trace_line(kName, "enter"));
    }
}

TEST(DissectLength, ShorterThanTheCountsSayIsRejectedAfterTheHeaderDump)
{
    const ListMessage m = worked_example();
    const std::vector<uint8_t> bytes = m.bytes();
    // Covers 47 to 88: the full reply is 77 + 3 * 4 = 89 bytes, so even one missing value byte
    // must be rejected.
    for (size_t len = 47; len < bytes.size(); ++len) {
        SCOPED_TRACE(len);
        const ExactCopy msg(bytes, len);
        TraceCapture trace;
        Dissected d;
        d.run(msg.data(), msg.len());
        EXPECT_EQ(d.rc, RES_MGR_ERR_MALFORMED);
        EXPECT_TRUE(d.untouched());
        EXPECT_EQ(trace.masked(), trace_line(kName, "enter") + header_dump(kName, m));
    }
}

// Counts whose extent passes 2^32, or whose sections together pass even
// 2^64, are rejected with the length unknown or given.
TEST(DissectLength, ExtentsBeyond32BitsAreRejectedWhateverTheLength)
{
    struct Counts {
        uint32_t num_res, key_siz, val_siz;
    };
    // In the last two rows a sum kept in 64 bits would wrap to 63, exactly the size of the buffer
    // below, and pass for a complete reply. The sections have to be checked without relying on
    // that sum.
    const Counts cases[] = {
        {0x01000000, 0x100, 0},                // K = 2^32
        {0xffffffff, 0x80000000, 0x80000000},  // 47 + K + 16 + P + V = 2^64 + 63
        {0xffffffff, 0xffff0000, 0x00010000},  // the same sum, another way
    };
    for (const Counts &c : cases) {
        ListMessage m;
        m.num_res = c.num_res;
        m.key_siz = c.key_siz;
        m.val_siz = c.val_siz;
        std::vector<uint8_t> bytes = m.head();
        // Zero-fills up to 47 + 16, the extent of a reply with no resources; the counts claim far
        // more than is there.
        bytes.resize(63);
        const ExactCopy msg(bytes);
        // With 0 the counts alone must cause the rejection; with 63 the given length equals the
        // wrapped sum.
        for (const uint32_t len : {0u, 63u}) {
            SCOPED_TRACE(testing::Message()
                         << c.num_res << " " << c.key_siz << " " << c.val_siz << " len " << len);
            TraceCapture trace;
            Dissected d;
            d.run(msg.data(), len);
            EXPECT_EQ(d.rc, RES_MGR_ERR_MALFORMED);
            EXPECT_TRUE(d.untouched());
            EXPECT_EQ(trace.masked(), trace_line(kName, "enter") + header_dump(kName, m));
        }
    }
}

}  // namespace
