/*
 * Makes the first allocation in the request builder and in the reply reader fail, and checks
 * return code, allocation count, trace and output variables. On this failure the builder leaves
 * the caller's pointer and length as they were, while the reader stores null in its pointer. Both
 * must still write the leave marker.
 */
#include <gtest/gtest.h>

#include <cstdlib>

#include "allocation_failure.h"
#include "res_mgr_intf.h"
#include "trace_capture.h"

namespace {

const char kBuilder[] = "res_mgr_get_current_state_build_qob";
const char kReader[] = "res_mgr_get_current_state_parse_reply";

TEST(CurrentStateAllocation, BuilderFailureLeavesTheCallersVariablesAlone)
{
    // Query type 7 is not an accepted one, yet running out of memory is what gets reported.
    for (const uint32_t query_type : {1u, 7u}) {
        TraceCapture trace;
        uint8_t sentinel = 0;
        uint8_t *msg = &sentinel;
        uint32_t len = 12345;
        quorin_t rc = 0;
        int allocations = 0;
        {
            // The inner block ends the injection before the checks, which may allocate themselves.
            FailNthAllocation fail(1);
            rc = res_mgr_get_current_state_build_qob(7, query_type, &msg, &len);
            allocations = fail.allocations();
        }
        EXPECT_EQ(rc, RES_MGR_ERR_NO_MEMORY) << query_type;
        EXPECT_EQ(allocations, 1);
        EXPECT_EQ(msg, &sentinel);
        EXPECT_EQ(len, 12345u);
        EXPECT_EQ(trace.masked(), trace_line(kBuilder, "enter") + trace_line(kBuilder, "leave"));
    }
}

TEST(CurrentStateAllocation, ReaderFailureLeavesNullAndWritesTheExitMarker)
{
    // Status 0, base 100, a 16-bit set holding bits 0, 5 and 9.
    const uint8_t reply[26] = {0x00, 0x03, 0x00, 0x00, 0x00, 0x07, 0, 0, 0, 0, 0,  0,    0,
                               0x64, 0,    0,    0,    0,    0,    0, 0, 0, 0, 16, 0x84, 0x40};
    for (const uint32_t want_values : {0u, 1u}) {
        TraceCapture trace;
        res_mgr_current_state_t dummy{};
        res_mgr_current_state_t *state = &dummy;
        quorin_t rc = 0;
        int allocations = 0;
        {
            FailNthAllocation fail(1);
            rc = res_mgr_get_current_state_parse_reply(reply, sizeof reply, want_values, &state);
            allocations = fail.allocations();
        }
        EXPECT_EQ(rc, RES_MGR_ERR_NO_MEMORY);
        EXPECT_EQ(allocations, 1);
        EXPECT_EQ(state, nullptr);
        EXPECT_EQ(trace.masked(), trace_line(kReader, "enter") + trace_line(kReader, "leave"));
    }
}

}  // namespace
