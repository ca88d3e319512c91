/*
 * Checks the current-state request builder and reply reader down to single bytes, return codes and
 * ownership of what they allocate. One parameterized suite compares built requests with expected
 * bytes, another cuts replies at chosen lengths, and a fixture feeds encoded replies to the
 * reader. A successful parse leaves a heap record in a state pointer, which take() reads, checks
 * and frees, so one take() must follow it before the next parse. When a reply is refused the
 * pointer must keep its old value, which a sentinel on the stack shows.
 */
#include <gtest/gtest.h>

#include <malloc.h>

#include <cstdlib>
#include <cstring>
#include <ostream>
#include <vector>

#include "case_name.h"
#include "exact_copy.h"
#include "query_replies.h"
#include "res_mgr_intf.h"
#include "trace_capture.h"
#include "transport_spy.h"

namespace {

using ::PrintTo;

const char kBuild[] = "res_mgr_get_current_state_build_qob";
const char kParse[] = "res_mgr_get_current_state_parse_reply";

// A call leaves an enter line, then a leave line and nothing else, so a return path that skips the
// leave line breaks the comparison. Tests making several calls join one pair per call.
std::string markers(const char *name)
{
    return trace_line(name, "enter") + trace_line(name, "leave");
}

// Under the address sanitizer malloc_usable_size() is the size asked for;
// elsewhere the heap may round it up.
void expect_block_of(const void *block, size_t size)
{
#if defined(__SANITIZE_ADDRESS__)
    EXPECT_EQ(malloc_usable_size(const_cast<void *>(block)), size);
#else
    EXPECT_GE(malloc_usable_size(const_cast<void *>(block)), size);
#endif
}

// ---- Request ------------------------------------------------------------

struct BuildCase {
    resource_id_t res_id;
    uint32_t query_type;
    uint32_t ctxt;
    // Ten big-endian bytes: 16-bit partition, 32-bit res_id, 32-bit query_type. Partition 3,
    // res_id 7 and query_type 2 give 00 03, 00 00 00 07, 00 00 00 02.
    std::vector<uint8_t> request;
    quorin_t result;
};

void PrintTo(const BuildCase &c, std::ostream *os)
{
    *os << "res_id " << c.res_id << " query_type " << c.query_type;
}

class CurrentStateRequest : public testing::TestWithParam<BuildCase> {};

TEST_P(CurrentStateRequest, IsBuiltCompleteAndOwnedByTheCaller)
{
    const BuildCase &c = GetParam();
    ZelContext ctxt(c.ctxt);
    TraceCapture trace;
    uint8_t *msg = nullptr;
    uint32_t len = 0;
    EXPECT_EQ(res_mgr_get_current_state_build_qob(c.res_id, c.query_type, &msg, &len), c.result);
    // Stops here on null, because the lines below read ten bytes through msg.
    ASSERT_NE(msg, nullptr);
    EXPECT_EQ(len, 10u);
    expect_block_of(msg, 10);
    EXPECT_EQ(std::vector<uint8_t>(msg, msg + 10), c.request);
    std::free(msg);
    EXPECT_EQ(trace.masked(), markers(kBuild));
}

INSTANTIATE_TEST_SUITE_P(
    QueryTypes, CurrentStateRequest,
    testing::Values(
        BuildCase{7, 2, 3, {0x00, 0x03, 0x00, 0x00, 0x00, 0x07, 0x00, 0x00, 0x00, 0x02}, 0},
        // Only the low 16 bits of the context are the partition.
        BuildCase{0x01020304,
                  1,
                  0xabcd8765,
                  {0x87, 0x65, 0x01, 0x02, 0x03, 0x04, 0x00, 0x00, 0x00, 0x01},
                  0},
        // Neither 1 nor 2: built all the same, and reported.
        BuildCase{7,
                  0,
                  3,
                  {0x00, 0x03, 0x00, 0x00, 0x00, 0x07, 0x00, 0x00, 0x00, 0x00},
                  RES_MGR_ERR_BAD_ARGUMENT},
        BuildCase{7,
                  3,
                  3,
                  {0x00, 0x03, 0x00, 0x00, 0x00, 0x07, 0x00, 0x00, 0x00, 0x03},
                  RES_MGR_ERR_BAD_ARGUMENT},
        BuildCase{0xffffffff,
                  0xffffffff,
                  0xffff,
                  {0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff},
                  RES_MGR_ERR_BAD_ARGUMENT}),
    PrintedName{});

// ---- Reply --------------------------------------------------------------

// Reads the record, checks what every record carries, and frees it.
struct Record {
    resource_id_t res_id = 0;
    zel_id_t zel_id = 0;
    // Taken from the record's head; it can be 3 while values stays empty, when the reply was read
    // without values.
    uint32_t count = 0;
    std::vector<uint32_t> values;
    std::vector<uint8_t> reserved;
};

// The values argument is how many entries the caller expects in the block, not the count in the
// head: a count-only record has count 3 and takes values 0. The block is freed here, so the
// caller's pointer dangles afterwards.
Record take(res_mgr_current_state_t *state, uint32_t values)
{
    Record r;
    const res_mgr_current_state_t head = state_head(state);
    r.res_id = head.res_id;
    r.zel_id = head.zel_id;
    r.count = head.count;
    for (uint32_t i = 0; i < values; ++i) {
        r.values.push_back(res_mgr_current_state_value(state, i));
    }
    const auto *bytes = reinterpret_cast<const uint8_t *>(state);
    r.reserved.assign(bytes + 6, bytes + 14);
    // The head takes 18 bytes and each value 4, so three values need 30 bytes and none needs 18.
    expect_block_of(state, 18 + 4 * size_t{values});
    std::free(state);
    return r;
}

const std::vector<uint8_t> kZeros8(8, 0);

class CurrentStateReply : public testing::Test {
protected:
    // Runs the reader over a heap copy of exactly `len` bytes of the reply
    // (all of it when len is 0).
    quorin_t parse(const std::vector<uint8_t> &reply, uint32_t len, uint32_t want_values)
    {
        ExactCopy copy(reply, len == 0 ? reply.size() : len);
        // These are the record sizes for no values and for three, so a reader that leaves the
        // reserved bytes uncleared is likely to show 0xa5 there.
        dirty_heap(18);
        dirty_heap(30);
        return res_mgr_get_current_state_parse_reply(copy.data(), len, want_values, &state);
    }

    TraceCapture trace;
    res_mgr_current_state_t *state = nullptr;
};

TEST_F(CurrentStateReply, ListsBasePlusTheIndexOfEverySetBit)
{
    const auto reply =
        current_state_reply(0x0102, 0x0a0b0c0d, 100, 0, BitSet(16, {0, 5, 9}).bytes());
    for (uint32_t len : {0u, static_cast<uint32_t>(reply.size())}) {
        SCOPED_TRACE(len);
        ASSERT_EQ(parse(reply, len, 1), 0u);
        ASSERT_NE(state, nullptr);
        const Record r = take(state, 3);
        EXPECT_EQ(r.res_id, 0x0a0b0c0du);
        EXPECT_EQ(r.zel_id, 0x0102u);
        EXPECT_EQ(r.count, 3u);
        EXPECT_EQ(r.reserved, kZeros8);
        EXPECT_EQ(r.values, (std::vector<uint32_t>{100, 105, 109}));
    }
    EXPECT_EQ(trace.masked(), markers(kParse) + markers(kParse));
}

TEST_F(CurrentStateReply, WithoutValuesCarriesOnlyTheCount)
{
    const auto reply = current_state_reply(0x0102, 77, 100, 0, BitSet(16, {0, 5, 9}).bytes());
    ASSERT_EQ(parse(reply, 0, 0), 0u);
    const Record r = take(state, 0);
    EXPECT_EQ(r.res_id, 77u);
    EXPECT_EQ(r.zel_id, 0x0102u);
    EXPECT_EQ(r.count, 3u);
    EXPECT_EQ(r.reserved, kZeros8);
    EXPECT_EQ(trace.masked(), markers(kParse));
}

TEST_F(CurrentStateReply, NoBitSetGivesAnEmptyRecordEitherWay)
{
    const auto reply = current_state_reply(9, 8, 100, 0, BitSet(40).bytes());
    // Zero asks for the count alone and a non-zero number asks for values; with no bit set both
    // give the same 18-byte block.
    for (uint32_t want_values : {0u, 1u, 0xffffffffu}) {
        SCOPED_TRACE(want_values);
        ASSERT_EQ(parse(reply, 0, want_values), 0u);
        const Record r = take(state, 0);
        EXPECT_EQ(r.count, 0u);
        EXPECT_EQ(r.res_id, 8u);
        EXPECT_EQ(r.reserved, kZeros8);
    }
}

// Base plus index is taken modulo 2^32: 0xffffffff + 0 stays, + 1 gives 0 and + 7 gives 6.
TEST_F(CurrentStateReply, ValuesWrapAtTwoToThe32)
{
    const auto reply = current_state_reply(0, 1, 0xffffffff, 0, BitSet(8, {0, 1, 7}).bytes());
    ASSERT_EQ(parse(reply, 0, 1), 0u);
    const Record r = take(state, 3);
    EXPECT_EQ(r.values, (std::vector<uint32_t>{0xffffffff, 0, 6}));
}

TEST_F(CurrentStateReply, NonZeroStatusIsReturnedAndNothingAllocated)
{
    res_mgr_current_state_t sentinel{};
    for (quorin_t status : {0x00000001u, 0x41740016u, 0xdeadbeefu}) {
        SCOPED_TRACE(status);
        const auto reply = current_state_reply(1, 2, 3, status, BitSet(8, {1}).bytes());
        state = &sentinel;
        EXPECT_EQ(parse(reply, 0, 1), status);
        EXPECT_EQ(state, &sentinel);
        // The status lies within the first 18 bytes: a reply cut there says it.
        EXPECT_EQ(parse(reply, 18, 1), status);
        EXPECT_EQ(state, &sentinel);
    }
    EXPECT_EQ(trace.masked(), markers(kParse) + markers(kParse) + markers(kParse) +
                                  markers(kParse) + markers(kParse) + markers(kParse));
}

struct LengthCase {
    const char *what;
    std::vector<uint8_t> bit_set;
    // Both the size of the heap copy and the length passed to the reader, so the two agree.
    uint32_t len;
    quorin_t result;
};

class CurrentStateReplyLength : public testing::TestWithParam<LengthCase> {};

TEST_P(CurrentStateReplyLength, RejectsARecordTheLengthCannotHold)
{
    const LengthCase &c = GetParam();
    const auto reply = current_state_reply(5, 6, 1000, 0, c.bit_set);
    TraceCapture trace;
    ExactCopy copy(reply, c.len);
    res_mgr_current_state_t sentinel{};
    res_mgr_current_state_t *state = &sentinel;
    EXPECT_EQ(res_mgr_get_current_state_parse_reply(copy.data(), c.len, 1, &state), c.result);
    if (c.result == 0) {
        // A sentinel left in place would be a stack address handed to free() in take().
        ASSERT_NE(state, &sentinel);
        const uint32_t count = state_head(state).count;
        const Record r = take(state, count);
        EXPECT_EQ(r.res_id, 6u);
        // Base 1000 plus bit 3 gives 1003; the empty set has count 0 and compares with an empty
        // vector.
        EXPECT_EQ(r.values, std::vector<uint32_t>(count, 1003));
    } else {
        EXPECT_EQ(state, &sentinel);
    }
    EXPECT_EQ(trace.masked(), markers(kParse));
}

// Capacity 0 holds its 4-byte capacity word only; capacity 10 needs 6 bytes.
const std::vector<uint8_t> kEmptySet = {0x00, 0x00, 0x00, 0x00};
const std::vector<uint8_t> kTenBits = {0x00, 0x00, 0x00, 0x0a, 0x10, 0x00};  // bit 3
// A capacity of 0xffffffff needs 536870912 bytes of bits, and 6 are present. Rounding up in 32
// bits would wrap, (0xffffffff + 7) / 8 giving 0, and the set would seem to need its capacity word
// alone.
const std::vector<uint8_t> kHugeCapacity = {0xff, 0xff, 0xff, 0xff, 0x00,
                                            0x00, 0x00, 0x00, 0x00, 0x00};

// The bit set starts at byte 20, its capacity word ends at 24 and the two bytes for ten bits end
// at 26. So 23 cuts the word, 24 is enough for capacity 0, and 25 is one byte short for capacity
// 10.
INSTANTIATE_TEST_SUITE_P(
    Lengths, CurrentStateReplyLength,
    testing::Values(
        LengthCase{"below the 18 bytes of the head", kTenBits, 17, RES_MGR_ERR_MALFORMED},
        LengthCase{"one byte", kTenBits, 1, RES_MGR_ERR_MALFORMED},
        LengthCase{"head only", kTenBits, 18, RES_MGR_ERR_MALFORMED},
        LengthCase{"capacity word cut short", kTenBits, 23, RES_MGR_ERR_MALFORMED},
        LengthCase{"empty set, exact", kEmptySet, 24, 0},
        LengthCase{"bits cut short", kTenBits, 25, RES_MGR_ERR_MALFORMED},
        LengthCase{"exact", kTenBits, 26, 0},
        LengthCase{"capacity past every 32-bit size", kHugeCapacity, 30, RES_MGR_ERR_MALFORMED}),
    PrintedName{});

}  // namespace
