/*
 * Checks how tlv_list_get_next walks a list whose elements are a 4-byte type, a 4-byte length,
 * both big-endian, and then the value. The helper next() makes one step over a HeapList, with an
 * Element for the outputs and a cursor owned by the test. The step starts at the cursor, and
 * success moves it past the value, so feeding the same cursor back walks the list. The end of the
 * list and a malformed element have separate statuses, and both must leave the cursor and the
 * outputs as they were.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "case_name.h"
#include "res_mgr_host.h"
#include "res_mgr_platform.h"

namespace {

using ::PrintTo;

// Starting value of the outputs. No element in these tests carries it, so finding it after a call
// shows that nothing was written there.
constexpr uint32_t kUnset = 0xdeadbeef;

// A TLV list over a heap copy of exactly its bytes, so that the address
// sanitizer reports a read past the end.
class HeapList {
public:
    explicit HeapList(const std::vector<uint8_t> &bytes)
        : data_(static_cast<uint8_t *>(std::malloc(bytes.empty() ? 1 : bytes.size())))
    {
        // An empty vector may return a null data(), which memcpy must not be given even for a
        // length of 0.
        if (!bytes.empty()) {
            std::memcpy(data_, bytes.data(), bytes.size());
        }
        list_.data = data_;
        list_.size = static_cast<uint32_t>(bytes.size());
    }
    ~HeapList() { std::free(data_); }
    // A copy would hold the same pointer, and both destructors would free it.
    HeapList(const HeapList &) = delete;
    HeapList &operator=(const HeapList &) = delete;

    tlv_list_t *list() { return &list_; }
    const uint8_t *data() const { return data_; }

private:
    uint8_t *data_;
    tlv_list_t list_{};
};

struct Element {
    uint32_t type = kUnset, length = kUnset, value_offset = kUnset;
};

// Makes one step and returns its status. The cursor is read and, on success, advanced, so the
// caller must pass the same variable on to the next step.
quorin_t next(HeapList &list, Element &e, uint32_t &cursor)
{
    return tlv_list_get_next(list.list(), &e.type, &e.length, &e.value_offset, 0, &cursor);
}

TEST(TlvList, StepsThroughEveryElementThenReportsTheEnd)
{
    HeapList list({
        0x00, 0x00, 0x00, 0x01, 0x00, 0x00, 0x00, 0x03, 'a',  'b',  'c',  // type 1, "abc"
        0x01, 0x02, 0x03, 0x04, 0x00, 0x00, 0x00, 0x00,                   // empty value
        0xff, 0xff, 0xff, 0xfe, 0x00, 0x00, 0x00, 0x02, 0x10, 0x20,       // last element
    });
    uint32_t cursor = 0;
    Element e;

    ASSERT_EQ(next(list, e, cursor), 0u);
    EXPECT_EQ(e.type, 1u);
    EXPECT_EQ(e.length, 3u);
    EXPECT_EQ(e.value_offset, 8u);
    EXPECT_EQ(std::memcmp(list.data() + e.value_offset, "abc", 3), 0);
    EXPECT_EQ(cursor, 11u);

    ASSERT_EQ(next(list, e, cursor), 0u);
    EXPECT_EQ(e.type, 0x01020304u);
    EXPECT_EQ(e.length, 0u);
    EXPECT_EQ(e.value_offset, 19u);
    // With a length of 0 the cursor stops at value_offset itself: the head takes bytes 11 to 18,
    // and the next one begins at 19.
    EXPECT_EQ(cursor, 19u);

    ASSERT_EQ(next(list, e, cursor), 0u);
    EXPECT_EQ(e.type, 0xfffffffeu);
    EXPECT_EQ(e.length, 2u);
    EXPECT_EQ(e.value_offset, 27u);
    EXPECT_EQ(cursor, 29u);

    // e still holds the third element's values and could not show a stray write, so this step gets
    // a fresh Element.
    Element after;
    EXPECT_EQ(next(list, after, cursor), TLV_ERR_END);
    EXPECT_EQ(cursor, 29u);
    EXPECT_EQ(after.type, kUnset);
    EXPECT_EQ(after.length, kUnset);
    EXPECT_EQ(after.value_offset, kUnset);
}

TEST(TlvList, EmptyListIsAtItsEnd)
{
    HeapList list({});
    uint32_t cursor = 0;
    Element e;
    EXPECT_EQ(next(list, e, cursor), TLV_ERR_END);
    EXPECT_EQ(cursor, 0u);
    EXPECT_EQ(e.type, kUnset);
}

TEST(TlvList, ReadsTheElementAtTheCursorWithABigEndianLength)
{
    // An empty element, then one whose 0x102-byte value starts at 16.
    std::vector<uint8_t> bytes = {0x00, 0x00, 0x00, 0x01, 0x00, 0x00, 0x00, 0x00,
                                  0x00, 0x00, 0x00, 0x07, 0x00, 0x00, 0x01, 0x02};
    // The 16 bytes above stay, and 258 value bytes follow, 274 in all. Read in the other byte
    // order, the length would be 0x02010000 and run far past the end.
    bytes.resize(16 + 0x102, 0x5a);
    HeapList list(bytes);
    uint32_t cursor = 8;
    Element e;
    ASSERT_EQ(next(list, e, cursor), 0u);
    EXPECT_EQ(e.type, 7u);
    EXPECT_EQ(e.length, 0x102u);
    EXPECT_EQ(e.value_offset, 16u);
    EXPECT_EQ(cursor, 16u + 0x102u);
    EXPECT_EQ(next(list, e, cursor), TLV_ERR_END);
}

struct MalformedCase {
    const char *what;
    std::vector<uint8_t> bytes;
    uint32_t cursor;
};

class TlvListMalformed : public testing::TestWithParam<MalformedCase> {};

TEST_P(TlvListMalformed, IsReportedWithNothingWritten)
{
    const MalformedCase &c = GetParam();
    HeapList list(c.bytes);
    uint32_t cursor = c.cursor;
    Element e;
    EXPECT_EQ(next(list, e, cursor), TLV_ERR_MALFORMED);
    EXPECT_EQ(cursor, c.cursor);
    EXPECT_EQ(e.type, kUnset);
    EXPECT_EQ(e.length, kUnset);
    EXPECT_EQ(e.value_offset, kUnset);
}

// The wrapping case has a value at offset 8 and a length of 0xfffffffc, whose 32-bit sum is 4.
// That lies inside the 10-byte list, so comparing the sum with the size would accept it. In the
// last case the head at 8 is complete, but only one of its five value bytes is left.
INSTANTIATE_TEST_SUITE_P(
    Elements, TlvListMalformed,
    testing::Values(MalformedCase{"head cut short", {0x00, 0x00, 0x00, 0x01, 0x00, 0x00, 0x00}, 0},
                    MalformedCase{"value one byte short",
                                  {0x00, 0x00, 0x00, 0x01, 0x00, 0x00, 0x00, 0x03, 'a', 'b'},
                                  0},
                    MalformedCase{"length that wraps an offset",
                                  {0x00, 0x00, 0x00, 0x01, 0xff, 0xff, 0xff, 0xfc, 'a', 'b'},
                                  0},
                    MalformedCase{"second element cut short",
                                  {0x00, 0x00, 0x00, 0x01, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,
                                   0x02, 0x00, 0x00, 0x00, 0x05, 'x'},
                                  8}),
    [](const testing::TestParamInfo<MalformedCase> &param) {
        // Test names may hold only letters, digits and underscores, so the spaces of the
        // description are replaced.
        std::string name = param.param.what;
        for (char &ch : name) {
            if (ch == ' ') {
                ch = '_';
            }
        }
        return name;
    });

}  // namespace
