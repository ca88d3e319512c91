/*
 * Feeds hand-built replies to res_mgr_alloc_resource_with_value_parse_reply and checks the return
 * code, the caller's pointer, the summary and the trace. A test shapes a ListMessage, serialises
 * it, places the bytes in an ExactCopy and passes them to a Summarised, which makes the call and
 * owns the result. The expectations fix a narrow contract: the summary repeats the message head,
 * its status is zero and its success count equals num_res, whatever the status block holds.
 * Lengths 1 and 46 are refused, while length 0 is accepted.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "alloc_replies.h"
#include "case_name.h"
#include "exact_copy.h"
#include "list_message.h"
#include "res_mgr_intf.h"
#include "trace_capture.h"

namespace {

using ::PrintTo;

const std::string kName = "res_mgr_alloc_resource_with_value_parse_reply";

// Only the address matters: a pointer still equal to it after the call shows that the parser did
// not write the caller's variable. It has static storage, so it must not reach free.
res_mgr_reply_summary_t g_untouched;

// One call; the variable starts at a sentinel so that "untouched" is seen.
struct Summarised {
    Summarised() = default;
    // A copy would hold the same allocated summary, and both destructors would free it.
    Summarised(const Summarised &) = delete;
    Summarised &operator=(const Summarised &) = delete;
    ~Summarised()
    {
        // Skips the static sentinel; a null pointer may go to free, which ignores it.
        if (reply != &g_untouched) {
            std::free(reply);
        }
    }
    void run(const uint8_t *msg, uint32_t len)
    {
        // Overwrites the pointer without freeing it, so use a fresh object for each call, or an
        // earlier summary is lost.
        reply = &g_untouched;
        rc = res_mgr_alloc_resource_with_value_parse_reply(msg, len, &reply);
    }

    quorin_t rc = 0;
    res_mgr_reply_summary_t *reply = nullptr;
};

uint32_t host32_at(const void *p, size_t offset)
{
    uint32_t v = 0;
    // Offsets such as 6 and 10 are not multiples of four in the packed record, so the value is
    // copied out rather than read through a uint32_t pointer.
    std::memcpy(&v, static_cast<const uint8_t *>(p) + offset, sizeof v);
    return v;
}

// Three entries with the middle one flagged, so the status block counts 2 successes against
// num_res 3. The two numbers differ on purpose: a test can tell which of them ended up in the
// summary.
ListMessage reply_7()
{
    ListMessage m = reply_of(3, 4, 4, {0x00, 0x01, 0x00});
    m.res_id = 7;
    m.zel_id = 2;
    m.status = 0;
    m.num_successful_res = 2;
    return m;
}

TEST(AllocSummary, CopiesTheHeadWithStatusZeroAndEveryEntrySuccessful)
{
    const ListMessage m = reply_7();
    const ExactCopy msg(m.bytes());
    Summarised s;
    s.run(msg.data(), msg.len());
    ASSERT_EQ(s.rc, RES_MGR_OK);
    ASSERT_NE(s.reply, nullptr);
    // The packed record at its fixed offsets, in host order.
    EXPECT_EQ(host32_at(s.reply, 0), 7u);
    uint16_t zel = 0;
    std::memcpy(&zel, reinterpret_cast<const uint8_t *>(s.reply) + 4, sizeof zel);
    EXPECT_EQ(zel, 2u);
    EXPECT_EQ(host32_at(s.reply, 6), 3u);
    EXPECT_EQ(host32_at(s.reply, 10), 0u);
    EXPECT_EQ(host32_at(s.reply, 14), 0u);
    EXPECT_EQ(host32_at(s.reply, 18), 4u);
    EXPECT_EQ(host32_at(s.reply, 22), 4u);
    EXPECT_EQ(host32_at(s.reply, 26), 3u);  // num_res again, not the block's 2
    EXPECT_EQ(host32_at(s.reply, 30), 0u);
}

TEST(AllocSummary, NeverReadsThePayload)
{
    // The keys alone would span 0x7fffffff * 0x10 bytes, yet the call must succeed on a 47-byte
    // buffer. A parser that checked the counts against the length would fail here.
    ListMessage m;  // counts far past the message
    m.num_res = 0x7fffffff;
    m.key_siz = 0x10;
    m.res_id = 0xffffffff;
    m.zel_id = 0xffff;
    m.val_siz = 0x12345678;
    const ExactCopy head(m.head());  // exactly 47 bytes
    // Length 0 gives the same result as the true 47, so it does not count as a short message.
    for (const uint32_t len : {uint32_t{47}, uint32_t{0}}) {
        SCOPED_TRACE(len);
        Summarised s;
        s.run(head.data(), len);
        ASSERT_EQ(s.rc, RES_MGR_OK);
        EXPECT_EQ(field(s.reply->res_id), 0xffffffffu);
        EXPECT_EQ(field(s.reply->zel_id), 0xffffu);
        EXPECT_EQ(field(s.reply->num_res), 0x7fffffffu);
        EXPECT_EQ(field(s.reply->status), 0u);
        EXPECT_EQ(field(s.reply->key_siz), 0x10u);
        EXPECT_EQ(field(s.reply->val_siz), 0x12345678u);
        EXPECT_EQ(field(s.reply->num_successful_res), 0x7fffffffu);
    }
}

TEST(AllocSummary, StatusBlockStatusIsNotCopied)
{
    ListMessage m = reply_7();
    // The block now says 5 and 2 successes; the summary must still say 0 and 3.
    m.status = 5;
    const ExactCopy msg(m.bytes());
    Summarised s;
    s.run(msg.data(), msg.len());
    ASSERT_EQ(s.rc, RES_MGR_OK);
    EXPECT_EQ(field(s.reply->status), 0u);
    EXPECT_EQ(field(s.reply->num_successful_res), 3u);
}

TEST(AllocSummary, NoEntriesAreAcceptedLikeAnyCount)
{
    const ExactCopy msg(reply_of(0, 2, 4).bytes());
    Summarised s;
    s.run(msg.data(), msg.len());
    ASSERT_EQ(s.rc, RES_MGR_OK);
    EXPECT_EQ(field(s.reply->num_res), 0u);
    EXPECT_EQ(field(s.reply->num_successful_res), 0u);
    EXPECT_EQ(field(s.reply->key_siz), 2u);
}

struct FrameCase {
    const char *name;
    void (*spoil)(ListMessage &);
    // True when the failing check comes after the allocation: the first magic and the version are
    // checked before it, the operation's magic and type after it.
    bool summary_allocated;
};

class AllocSummaryFrame : public testing::TestWithParam<FrameCase> {};

// Before the summary is allocated the caller's variable is left alone;
// after it, the caller holds an allocated, unfilled summary.
TEST_P(AllocSummaryFrame, IsRejected)
{
    const FrameCase &c = GetParam();
    ListMessage m = reply_7();
    c.spoil(m);
    const ExactCopy msg(m.bytes());
    TraceCapture trace;
    Summarised s;
    s.run(msg.data(), msg.len());
    EXPECT_EQ(s.rc, RES_MGR_ERR_MALFORMED);
    if (c.summary_allocated) {
        EXPECT_NE(s.reply, &g_untouched);
        EXPECT_NE(s.reply, nullptr);
    } else {
        EXPECT_EQ(s.reply, &g_untouched);
    }
    // A rejected call leaves the same single trace line as a successful one, with neither a dump
    // nor a closing marker.
    EXPECT_EQ(trace.masked(), trace_line(kName, "enter"));
}

INSTANTIATE_TEST_SUITE_P(
    Spoilt, AllocSummaryFrame,
    testing::Values(FrameCase{"magic1", [](ListMessage &m) { m.magic[1] = 0x0b; }, false},
                    FrameCase{"magic6", [](ListMessage &m) { m.magic[6] = 0x00; }, false},
                    FrameCase{"version2", [](ListMessage &m) { m.version = 2; }, false},
                    FrameCase{"opmagic0", [](ListMessage &m) { m.op_magic[0] = 0x00; }, true},
                    FrameCase{"opmagic7", [](ListMessage &m) { m.op_magic[7] = 0x5e; }, true},
                    FrameCase{"type1", [](ListMessage &m) { m.type = 1; }, true}),
    CaseName{});

TEST(AllocSummary, UncheckedFieldsAreAccepted)
{
    ListMessage m = reply_7();
    m.format = 7;
    m.resv = 0xffffffff;
    // The status block's own magic is wiped as well, unlike the two magics in the head, whose
    // damage is an error.
    m.status_magic.assign(8, 0x00);
    const ExactCopy msg(m.bytes());
    Summarised s;
    s.run(msg.data(), msg.len());
    EXPECT_EQ(s.rc, RES_MGR_OK);
}

TEST(AllocSummary, WritesOnlyTheEntryMarker)
{
    const ExactCopy msg(reply_7().bytes());
    TraceCapture trace;
    Summarised s;
    s.run(msg.data(), msg.len());
    EXPECT_EQ(s.rc, RES_MGR_OK);
    EXPECT_EQ(trace.masked(), trace_line(kName, "enter"));
}

TEST(AllocSummary, BehavesTheSameWithTracingOff)
{
    const ExactCopy msg(reply_7().bytes());
    TraceOff off;
    Summarised s;
    s.run(msg.data(), msg.len());
    ASSERT_EQ(s.rc, RES_MGR_OK);
    EXPECT_EQ(field(s.reply->res_id), 7u);
    EXPECT_EQ(field(s.reply->num_successful_res), 3u);
}

TEST(AllocSummaryLength, BelowTheHeadIsRejectedWithTheVariableUntouched)
{
    const std::vector<uint8_t> bytes = reply_7().bytes();
    // The smallest non-zero length and the one just short of the 47-byte head. Zero is left out
    // because it is accepted.
    for (const size_t len : {size_t{1}, size_t{46}}) {
        SCOPED_TRACE(len);
        const ExactCopy msg(bytes, len);
        TraceCapture trace;
        Summarised s;
        s.run(msg.data(), msg.len());
        EXPECT_EQ(s.rc, RES_MGR_ERR_MALFORMED);
        EXPECT_EQ(s.reply, &g_untouched);
        EXPECT_EQ(trace.masked(), trace_line(kName, "enter"));
    }
}

}  // namespace
