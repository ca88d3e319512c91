/*
 * Checks how res_mgr_resource_alloc_iterator calls the TLV service, by defining tlv_list_get_next
 * in the test program itself. That definition records its arguments in the shared g_call, writes
 * to the words it was given and returns the result the test chose. A test therefore resets g_call
 * first, calls the iterator, then inspects g_call. The iterator is expected to return RES_MGR_OK
 * whatever the service answers, and to hand over a copy of the caller's cursor.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "case_name.h"
#include "res_mgr_host.h"
#include "res_mgr_intf.h"
#include "res_mgr_platform.h"
#include "trace_capture.h"

namespace {

// What the library handed the TLV service, and what the service answers.
struct ServiceCall {
    int calls = 0;
    tlv_list_t *list = nullptr;
    uint32_t *type = nullptr;
    uint32_t *length = nullptr;
    uint32_t *value_offset = nullptr;
    uint32_t flags = 0xeeeeeeee;
    uint32_t *cursor = nullptr;
    // Holds *cursor as it was on entry. The saved pointers are only compared afterwards, since
    // what they point to may be gone once the call returns.
    uint32_t cursor_value = 0xeeeeeeee;
    quorin_t result = 0;
};

ServiceCall g_call;

}  // namespace

// This executable's definition is the one the library binds.
extern "C" quorin_t tlv_list_get_next(tlv_list_t *list, uint32_t *type, uint32_t *length,
                                      uint32_t *value_offset, uint32_t flags, uint32_t *cursor)
{
    ++g_call.calls;
    g_call.list = list;
    g_call.type = type;
    g_call.length = length;
    g_call.value_offset = value_offset;
    g_call.flags = flags;
    g_call.cursor = cursor;
    g_call.cursor_value = *cursor;
    // Behave like a service that found an element: write every word and
    // move the cursor on.
    *type = 0x01010101;
    *length = 0x02020202;
    *value_offset = 0x03030303;
    *cursor += 100;
    return g_call.result;
}

namespace {

const std::string kName = "res_mgr_resource_alloc_iterator";

class IteratorService : public testing::TestWithParam<quorin_t> {};

TEST_P(IteratorService, PassesItsOwnWordsAndACursorCopyAndReturnsZero)
{
    g_call = ServiceCall{};
    // Must follow the reset, which puts result back to 0.
    g_call.result = GetParam();
    uint8_t storage[8] = {};
    tlv_list_t list{storage, sizeof storage};
    TraceCapture trace;
    EXPECT_EQ(res_mgr_resource_alloc_iterator(&list, 12), RES_MGR_OK);
    ASSERT_EQ(g_call.calls, 1);
    EXPECT_EQ(g_call.list, &list);
    ASSERT_NE(g_call.type, nullptr);
    ASSERT_NE(g_call.length, nullptr);
    ASSERT_NE(g_call.value_offset, nullptr);
    ASSERT_NE(g_call.cursor, nullptr);
    // The service writes each word separately, so two sharing an address would overwrite one
    // another.
    EXPECT_NE(g_call.type, g_call.length);
    EXPECT_NE(g_call.type, g_call.value_offset);
    EXPECT_NE(g_call.length, g_call.value_offset);
    for (const uint32_t *word : {g_call.type, g_call.length, g_call.value_offset}) {
        EXPECT_NE(word, g_call.cursor);
    }
    EXPECT_EQ(g_call.flags, 0u);
    EXPECT_EQ(g_call.cursor_value, 12u);
    // The list itself is handed on, not read or changed.
    EXPECT_EQ(list.data, storage);
    EXPECT_EQ(list.size, 8u);
    EXPECT_EQ(trace.masked(), trace_line(kName, "enter") + trace_line(kName, "leave"));
}

// Error codes and an arbitrary value are included to show that the answer is not passed on.
INSTANTIATE_TEST_SUITE_P(Results, IteratorService,
                         testing::Values(quorin_t{0}, TLV_ERR_END, TLV_ERR_MALFORMED,
                                         quorin_t{0xffffffff}),
                         PrintedName{});

TEST(IteratorCursor, EachCallStartsFromTheCallersValue)
{
    g_call = ServiceCall{};
    tlv_list_t list{nullptr, 0};
    // The service adds 100 on each call, so a cursor kept between calls would make the second one
    // start at 100 instead of 7.
    for (const uint32_t cursor : {0u, 7u, 0xffffffffu}) {
        EXPECT_EQ(res_mgr_resource_alloc_iterator(&list, cursor), RES_MGR_OK);
        EXPECT_EQ(g_call.cursor_value, cursor);
    }
    EXPECT_EQ(g_call.calls, 3);
}

}  // namespace
