#include <gtest/gtest.h>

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

const std::string kReader = "res_mgr_free_resource_with_value_dissect_reply";

const uint8_t kNowhere = 0;

// The out-arguments, each starting with a value no reply delivers here.
struct Out {
    zel_id_t zel_id = 0xdead;
    resource_id_t res_id = 0xdeadbeef;
    uint32_t num_res = 0xdeadbeef;
    uint32_t key_siz = 0xdeadbeef;
    uint32_t num_successful_res = 0xdeadbeef;
    const uint8_t *res_key = &kNowhere;
    const uint8_t *invalid = &kNowhere;

    bool untouched() const
    {
        const Out fresh;
        return zel_id == fresh.zel_id && res_id == fresh.res_id && num_res == fresh.num_res &&
               key_siz == fresh.key_siz && num_successful_res == fresh.num_successful_res &&
               res_key == fresh.res_key && invalid == fresh.invalid;
    }
};

// Bits of `nulls`: 1 passes no zel_id, 2 no res_id, 4 no num_successful_res.
quorin_t dissect(const ExactCopy &msg, uint32_t len, Out &out, unsigned nulls = 0)
{
    return res_mgr_free_resource_with_value_dissect_reply(
        msg.data(), len, (nulls & 1u) != 0 ? nullptr : &out.zel_id,
        (nulls & 2u) != 0 ? nullptr : &out.res_id, &out.num_res, &out.key_siz,
        (nulls & 4u) != 0 ? nullptr : &out.num_successful_res, &out.res_key, &out.invalid);
}

struct DissectCase {
    const char *name;
    resource_id_t res_id;
    uint16_t zel_id;
    uint32_t num_res;
    uint32_t key_siz;
    quorin_t status;
    uint32_t num_successful_res;
    size_t invalid_offset;  // 63 + num_res * key_siz
};

class FreeDissect : public testing::TestWithParam<DissectCase> {};

// Counts, identity and pointers into the reply; the result is the status
// block's status; the trace is the entry marker and the dump up to the flag
// row. The length may be unknown (0), exact, or longer than the reply.
TEST_P(FreeDissect, DeliversCountsAndPointersAndReturnsTheStatus)
{
    const DissectCase &c = GetParam();
    const std::vector<uint8_t> bytes =
        free_reply(c.res_id, c.zel_id, c.num_res, c.key_siz, c.status, c.num_successful_res)
            .bytes();
    const auto exact = static_cast<uint32_t>(bytes.size());
    for (const uint32_t len : {0u, exact, exact + 5}) {
        SCOPED_TRACE("len " + std::to_string(len));
        const ExactCopy msg(bytes, len == 0 ? bytes.size() : len);
        TraceCapture trace;
        Out out;
        EXPECT_EQ(dissect(msg, len, out), c.status);
        EXPECT_EQ(out.zel_id, c.zel_id);
        EXPECT_EQ(out.res_id, c.res_id);
        EXPECT_EQ(out.num_res, c.num_res);
        EXPECT_EQ(out.key_siz, c.key_siz);
        EXPECT_EQ(out.num_successful_res, c.num_successful_res);
        EXPECT_EQ(out.res_key, msg.data() + 47);
        EXPECT_EQ(out.invalid, msg.data() + c.invalid_offset);
        EXPECT_EQ(trace.masked(), free_trace::complete(kReader, msg.data()));
    }
}

INSTANTIATE_TEST_SUITE_P(
    Replies, FreeDissect,
    testing::Values(DissectCase{"NoKeys", 7, 2, 0, 3, 0x11223344, 0x55667788, 63},
                    DissectCase{"FiveFourByteKeys", 9, 0x0102, 5, 4, 42, 3, 83},
                    DissectCase{"EightKeysNoPad", 1, 1, 8, 1, 0, 2, 71},
                    DissectCase{"NineKeys", 0xffffffff, 0xffff, 9, 2, 0xffffffff, 0xffffffff, 81},
                    DissectCase{"EmptyKeys", 0x80000000, 0x8000, 3, 0, 0x41740016, 0, 63}),
    CaseName{});

TEST(FreeDissectTrace, FlagRowSeparatesFiveFlagsFromThePad)
{
    TraceCapture trace;
    const ExactCopy msg(free_reply(9, 1, 5, 4, 0, 5).bytes());
    Out out;
    ASSERT_EQ(dissect(msg, msg.len(), out), 0u);
    const std::string text = trace.masked();
    const std::string tail =
        "   [ 20 21 22 23 ]\n"
        "L res_mgr_free_resource_with_value_dissect_reply:#         uint64 magic_endian        "
        "                          = 0x010a020b030d4e5f\n"
        "L res_mgr_free_resource_with_value_dissect_reply:#         quorin_t status            "
        "                          = 0\n"
        "L res_mgr_free_resource_with_value_dissect_reply:#         uint32 num_successful_res  "
        "                          = 5\n"
        "L res_mgr_free_resource_with_value_dissect_reply:#         uchar invalid [ "
        "RES_MGR_PAD_TO_UINT64(num_res) ]\n"
        "   [ 00 01 00 00 01 - a5 a6 a7 ]\n";
    ASSERT_GE(text.size(), tail.size());
    EXPECT_EQ(text.substr(text.size() - tail.size()), tail);
}

// Any of zel_id, res_id and num_successful_res may be null: the rest is
// delivered, and the result and trace are the same.
TEST(FreeDissectNullable, EveryCombinationOfNullOutArguments)
{
    const ExactCopy msg(free_reply(9, 0x0102, 5, 4, 42, 3).bytes());
    for (unsigned nulls = 0; nulls < 8; ++nulls) {
        SCOPED_TRACE("nulls " + std::to_string(nulls));
        TraceCapture trace;
        Out out;
        const Out fresh;
        EXPECT_EQ(dissect(msg, msg.len(), out, nulls), 42u);
        EXPECT_EQ(out.zel_id, (nulls & 1u) != 0 ? fresh.zel_id : 0x0102);
        EXPECT_EQ(out.res_id, (nulls & 2u) != 0 ? fresh.res_id : 9u);
        EXPECT_EQ(out.num_successful_res, (nulls & 4u) != 0 ? fresh.num_successful_res : 3u);
        EXPECT_EQ(out.num_res, 5u);
        EXPECT_EQ(out.key_siz, 4u);
        EXPECT_EQ(out.res_key, msg.data() + 47);
        EXPECT_EQ(out.invalid, msg.data() + 83);
        EXPECT_EQ(trace.masked(), free_trace::complete(kReader, msg.data()));
    }
}

// format, resv, val_siz and the status block's magic are not checked.
TEST(FreeDissectUnchecked, FieldsNoCheckLooksAtAreAccepted)
{
    ListMessage m = free_reply(9, 3, 2, 2, 17, 1);
    m.format = 7;
    m.resv = 0xffffffff;
    m.val_siz = 9;
    m.status_magic.assign(8, 0);
    const ExactCopy msg(m.bytes());
    TraceCapture trace;
    Out out;
    EXPECT_EQ(dissect(msg, msg.len(), out), 17u);
    EXPECT_EQ(out.num_res, 2u);
    EXPECT_EQ(out.invalid, msg.data() + 67);
    EXPECT_EQ(trace.masked(), free_trace::complete(kReader, msg.data()));
}

class FreeDissectFailure : public testing::TestWithParam<Corruption> {};

TEST_P(FreeDissectFailure, WritesNoOutArgumentAndStopsAfterTheCounts)
{
    std::vector<uint8_t> bytes = free_reply(9, 3, 5, 4, 0, 5).bytes();
    bytes[GetParam().offset] = GetParam().value;
    const ExactCopy msg(bytes);
    TraceCapture trace;
    Out out;
    EXPECT_EQ(dissect(msg, msg.len(), out), RES_MGR_ERR_MALFORMED);
    EXPECT_TRUE(out.untouched());
    EXPECT_EQ(trace.masked(), free_trace::up_to_counts(kReader, msg.data()));
}

std::vector<Corruption> every_corruption()
{
    std::vector<Corruption> all = header_corruptions();
    all.insert(all.end(), list_op_corruptions().begin(), list_op_corruptions().end());
    return all;
}

INSTANTIATE_TEST_SUITE_P(Corruptions, FreeDissectFailure, testing::ValuesIn(every_corruption()),
                         CaseName{});

struct LengthCase {
    const char *name;
    uint32_t num_res;
    uint32_t key_siz;
    uint32_t len;  // also the size of the block holding the reply
    bool head_dumped;
};

class FreeDissectShort : public testing::TestWithParam<LengthCase> {};

// A non-zero length shorter than the head stops after the entry marker; one
// shorter than 63 + K + P stops after the counts. No out-argument is
// written and no byte at or past the length is read.
TEST_P(FreeDissectShort, IsRejectedWithoutWritingAnything)
{
    const LengthCase &c = GetParam();
    const ExactCopy msg(free_reply(4, 5, c.num_res, c.key_siz, 0, 0).bytes(), c.len);
    TraceCapture trace;
    Out out;
    EXPECT_EQ(dissect(msg, c.len, out), RES_MGR_ERR_MALFORMED);
    EXPECT_TRUE(out.untouched());
    EXPECT_EQ(trace.masked(), c.head_dumped ? free_trace::up_to_counts(kReader, msg.data())
                                            : trace_line(kReader, "enter"));
}

INSTANTIATE_TEST_SUITE_P(Lengths, FreeDissectShort,
                         testing::Values(LengthCase{"OneByte", 5, 4, 1, false},
                                         LengthCase{"OneShortOfTheHead", 5, 4, 46, false},
                                         LengthCase{"HeadOnly", 5, 4, 47, true},
                                         LengthCase{"OneShortOfTheStatus", 5, 4, 70, true},
                                         LengthCase{"OneShortOfTheFlags", 5, 4, 90, true},
                                         LengthCase{"NoKeysOneShort", 0, 4, 62, true},
                                         LengthCase{"EightKeysOneShort", 8, 1, 78, true}),
                         CaseName{});

class FreeDissectHugeCounts : public testing::TestWithParam<CountsCase> {};

// Counts whose extent does not fit in 32 bits are rejected, with the length
// unknown or given. Tracing is off: a dump of such counts would not end.
TEST_P(FreeDissectHugeCounts, AreRejectedWithoutWritingAnything)
{
    const ExactCopy msg(head_with_counts(GetParam()));
    TraceOff off;
    for (const uint32_t len : {0u, 47u, 63u}) {
        SCOPED_TRACE("len " + std::to_string(len));
        Out out;
        EXPECT_EQ(dissect(msg, len, out), RES_MGR_ERR_MALFORMED);
        EXPECT_TRUE(out.untouched());
    }
}

INSTANTIATE_TEST_SUITE_P(Counts, FreeDissectHugeCounts, testing::ValuesIn(huge_counts()),
                         CaseName{});

}  // namespace
