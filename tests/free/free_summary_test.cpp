#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "case_name.h"
#include "exact_copy.h"
#include "free_replies.h"
#include "list_message.h"
#include "res_mgr_intf.h"
#include "trace_capture.h"

namespace {

using ::PrintTo;

const std::string kReader = "res_mgr_free_resource_with_value_parse_reply";

// The summary's fields, copied out of the packed record.
struct Fields {
    uint32_t res_id, num_res, status, reserved, key_siz, val_siz, num_successful_res, spare;
    uint16_t zel_id;
};

Fields fields_of(const res_mgr_reply_summary_t *s)
{
    return {s->res_id,
            s->num_res,
            s->status,
            s->reserved,
            s->key_siz,
            s->val_siz,
            s->num_successful_res,
            s->spare,
            s->zel_id};
}

struct Parsed {
    quorin_t rc = 0;
    bool untouched = false;  // the caller's variable kept its value
    Fields fields{};
};

// Parses a reply held in an exactly sized heap block; the caller's variable
// starts out pointing at a record of the test's own.
Parsed parse(const ExactCopy &msg, uint32_t len)
{
    res_mgr_reply_summary_t mine{};
    res_mgr_reply_summary_t *reply = &mine;
    Parsed out;
    out.rc = res_mgr_free_resource_with_value_parse_reply(msg.data(), len, &reply);
    out.untouched = reply == &mine;
    if (!out.untouched && reply != nullptr) {
        out.fields = fields_of(reply);
        std::free(reply);
    }
    return out;
}

struct SummaryCase {
    const char *name;
    resource_id_t res_id;
    uint16_t zel_id;
    uint32_t num_res;
    uint32_t key_siz;
    uint32_t val_siz;
    quorin_t status;
    uint32_t num_successful_res;
    uint32_t format = 0;
    uint32_t resv = 0;
    bool zero_status_magic = false;
};

class FreeSummary : public testing::TestWithParam<SummaryCase> {};

// Identity and counts from the head, status from the status block,
// num_successful_res = num_res, both spare fields zero; the trace is the
// entry marker and the dump up to the flag row. The length may be unknown
// (0), exact, or longer than the reply.
TEST_P(FreeSummary, FillsTheSummaryAndDumpsTheReply)
{
    const SummaryCase &c = GetParam();
    ListMessage m =
        free_reply(c.res_id, c.zel_id, c.num_res, c.key_siz, c.status, c.num_successful_res);
    m.val_siz = c.val_siz;
    m.format = c.format;
    m.resv = c.resv;
    if (c.zero_status_magic) {
        m.status_magic.assign(8, 0);
    }
    const std::vector<uint8_t> bytes = m.bytes();
    const auto exact = static_cast<uint32_t>(bytes.size());

    for (const uint32_t len : {0u, exact, exact + 3}) {
        SCOPED_TRACE("len " + std::to_string(len));
        const ExactCopy msg(bytes, len == 0 ? bytes.size() : len);
        for (const bool tracing : {true, false}) {
            SCOPED_TRACE(tracing ? "tracing on" : "tracing off");
            TraceCapture trace;
            if (!tracing) {
                libres_mgr_dbg_log_file = nullptr;
            }
            const Parsed p = parse(msg, len);
            ASSERT_EQ(p.rc, RES_MGR_OK);
            ASSERT_FALSE(p.untouched);
            EXPECT_EQ(p.fields.res_id, c.res_id);
            EXPECT_EQ(p.fields.zel_id, c.zel_id);
            EXPECT_EQ(p.fields.num_res, c.num_res);
            EXPECT_EQ(p.fields.status, c.status);
            EXPECT_EQ(p.fields.reserved, 0u);
            EXPECT_EQ(p.fields.key_siz, c.key_siz);
            EXPECT_EQ(p.fields.val_siz, c.val_siz);
            EXPECT_EQ(p.fields.num_successful_res, c.num_res);
            EXPECT_EQ(p.fields.spare, 0u);
            EXPECT_EQ(trace.masked(), tracing ? free_trace::complete(kReader, msg.data()) : "");
        }
    }
}

INSTANTIATE_TEST_SUITE_P(
    Replies, FreeSummary,
    testing::Values(
        SummaryCase{"ThreeKeysTwoSucceeded", 7, 2, 3, 4, 4, 0, 2},
        SummaryCase{"Status42OneSucceeded", 7, 2, 3, 4, 0, 42, 1},
        SummaryCase{"NoKeysStatus5", 0x01020304, 0x8001, 0, 6, 0, 5, 0},
        SummaryCase{"NineKeysMaximalFields", 0xffffffff, 0xffff, 9, 1, 0xffffffff, 0xffffffff, 0},
        SummaryCase{"EightKeysNoPad", 3, 4, 8, 2, 0, 0x41740016, 8},
        SummaryCase{"UncheckedFieldsAccepted", 5, 6, 2, 3, 9, 1, 2, 7, 0xffffffff, true}),
    CaseName{});

TEST(FreeSummaryTrace, KeyAndFlagRowsShowTheReplyBytes)
{
    TraceCapture trace;
    const ExactCopy msg(free_reply(9, 1, 3, 2, 0, 2).bytes());
    ASSERT_EQ(parse(msg, msg.len()).rc, RES_MGR_OK);
    const std::string text = trace.masked();
    const std::string tail =
        "   [ 10 11 ]\n"
        "   [ 12 13 ]\n"
        "   [ 14 15 ]\n"
        "L res_mgr_free_resource_with_value_parse_reply:#         uint64 magic_endian              "
        "                    = 0x010a020b030d4e5f\n"
        "L res_mgr_free_resource_with_value_parse_reply:#         quorin_t status                  "
        "                    = 0\n"
        "L res_mgr_free_resource_with_value_parse_reply:#         uint32 num_successful_res        "
        "                    = 2\n"
        "L res_mgr_free_resource_with_value_parse_reply:#         uchar invalid [ "
        "RES_MGR_PAD_TO_UINT64(num_res) ]\n"
        "   [ 00 01 00 - a3 a4 a5 a6 a7 ]\n";
    ASSERT_GE(text.size(), tail.size());
    EXPECT_EQ(text.substr(text.size() - tail.size()), tail);
}

class FreeSummaryHeaderFailure : public testing::TestWithParam<Corruption> {};

// A bad header magic or version is found before the summary is allocated:
// the caller's variable is untouched, even when the list op is bad too.
TEST_P(FreeSummaryHeaderFailure, LeavesTheCallersVariableAlone)
{
    for (const bool bad_type_too : {false, true}) {
        SCOPED_TRACE(bad_type_too ? "type 1 as well" : "header only");
        std::vector<uint8_t> bytes = free_reply(7, 2, 3, 4, 0, 2).bytes();
        bytes[GetParam().offset] = GetParam().value;
        if (bad_type_too) {
            bytes[28] = 1;
        }
        const ExactCopy msg(bytes);
        TraceCapture trace;
        const Parsed p = parse(msg, 0);
        EXPECT_EQ(p.rc, RES_MGR_ERR_MALFORMED);
        EXPECT_TRUE(p.untouched);
        EXPECT_EQ(trace.masked(), free_trace::up_to_counts(kReader, msg.data()));
    }
}

INSTANTIATE_TEST_SUITE_P(Corruptions, FreeSummaryHeaderFailure,
                         testing::ValuesIn(header_corruptions()), CaseName{});

class FreeSummaryListOpFailure : public testing::TestWithParam<Corruption> {};

// A bad list-op magic or type is found after the allocation: the caller
// holds the unfilled summary and frees it.
TEST_P(FreeSummaryListOpFailure, HandsOverTheAllocatedSummary)
{
    std::vector<uint8_t> bytes = free_reply(7, 2, 3, 4, 0, 2).bytes();
    bytes[GetParam().offset] = GetParam().value;
    const ExactCopy msg(bytes);
    TraceCapture trace;
    res_mgr_reply_summary_t mine{};
    res_mgr_reply_summary_t *reply = &mine;
    EXPECT_EQ(res_mgr_free_resource_with_value_parse_reply(msg.data(), msg.len(), &reply),
              RES_MGR_ERR_MALFORMED);
    EXPECT_NE(reply, &mine);
    EXPECT_NE(reply, nullptr);
    if (reply != &mine) {
        std::free(reply);
    }
    EXPECT_EQ(trace.masked(), free_trace::up_to_counts(kReader, msg.data()));
}

INSTANTIATE_TEST_SUITE_P(Corruptions, FreeSummaryListOpFailure,
                         testing::ValuesIn(list_op_corruptions()), CaseName{});

enum class Written { enter_only, up_to_counts, everything };

struct LengthCase {
    const char *name;
    uint32_t num_res;
    uint32_t key_siz;
    uint32_t len;     // also the size of the block holding the reply
    Written written;  // everything: accepted
    bool bad_list_op = false;
};

class FreeSummaryLength : public testing::TestWithParam<LengthCase> {};

// A non-zero length shorter than the head stops after the entry marker; one
// shorter than 63 + K + P stops after the counts, before the allocation (so
// even a bad list op leaves the caller's variable alone). No byte at or
// past the length is read.
TEST_P(FreeSummaryLength, RejectsShortRepliesBeforeAllocating)
{
    const LengthCase &c = GetParam();
    std::vector<uint8_t> bytes = free_reply(4, 5, c.num_res, c.key_siz, 6, 1).bytes();
    if (c.bad_list_op) {
        bytes[28] = 1;
    }
    const ExactCopy msg(bytes, c.len);
    TraceCapture trace;
    const Parsed p = parse(msg, c.len);
    if (c.written == Written::everything) {
        EXPECT_EQ(p.rc, RES_MGR_OK);
        EXPECT_EQ(p.fields.status, 6u);
        EXPECT_EQ(trace.masked(), free_trace::complete(kReader, msg.data()));
        return;
    }
    EXPECT_EQ(p.rc, RES_MGR_ERR_MALFORMED);
    EXPECT_TRUE(p.untouched);
    EXPECT_EQ(trace.masked(), c.written == Written::enter_only
                                  ? trace_line(kReader, "enter")
                                  : free_trace::up_to_counts(kReader, msg.data()));
}

INSTANTIATE_TEST_SUITE_P(
    Lengths, FreeSummaryLength,
    testing::Values(LengthCase{"OneByte", 3, 2, 1, Written::enter_only},
                    LengthCase{"OneShortOfTheHead", 3, 2, 46, Written::enter_only},
                    LengthCase{"HeadOnly", 3, 2, 47, Written::up_to_counts},
                    LengthCase{"OneShortOfTheFlags", 3, 2, 76, Written::up_to_counts},
                    LengthCase{"ShortWithBadListOp", 3, 2, 76, Written::up_to_counts, true},
                    LengthCase{"Exact", 3, 2, 77, Written::everything},
                    LengthCase{"Longer", 3, 2, 90, Written::everything},
                    LengthCase{"NoKeysOneShort", 0, 4, 62, Written::up_to_counts},
                    LengthCase{"NoKeysExact", 0, 4, 63, Written::everything},
                    LengthCase{"NineKeysOneShort", 9, 1, 87, Written::up_to_counts},
                    LengthCase{"NineKeysExact", 9, 1, 88, Written::everything}),
    CaseName{});

class FreeSummaryHugeCounts : public testing::TestWithParam<CountsCase> {};

// Counts whose extent does not fit in 32 bits are rejected, with the length
// unknown or given. Tracing is off: a dump of such counts would not end.
TEST_P(FreeSummaryHugeCounts, AreRejectedWithTheHeadAlone)
{
    const ExactCopy msg(head_with_counts(GetParam()));
    TraceOff off;
    for (const uint32_t len : {0u, 47u, 63u}) {
        SCOPED_TRACE("len " + std::to_string(len));
        const Parsed p = parse(msg, len);
        EXPECT_EQ(p.rc, RES_MGR_ERR_MALFORMED);
        EXPECT_TRUE(p.untouched);
    }
}

INSTANTIATE_TEST_SUITE_P(Counts, FreeSummaryHugeCounts, testing::ValuesIn(huge_counts()),
                         CaseName{});

}  // namespace
