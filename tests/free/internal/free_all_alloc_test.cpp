/*
 * Checks that when its one allocation fails, the free-all request builder reports no memory, nulls
 * the caller's pointer, still stores the length and writes both trace markers.
 */
#include <gtest/gtest.h>

#include "allocation_failure.h"
#include "res_mgr_intf.h"
#include "trace_capture.h"

namespace {

TEST(FreeAllRequestAllocation, FailureLeavesNullAndLength18)
{
    TraceCapture trace;
    uint8_t sentinel = 0;
    // Pointing msg at a live byte first shows that the builder itself stores the null.
    uint8_t *msg = &sentinel;
    uint32_t len = 0;
    quorin_t rc = 0;
    int allocations = 0;
    {
        FailNthAllocation fail(1);
        rc = res_mgr_free_all_resources_build_qob(5, &msg, &len);
        allocations = fail.allocations();
    }
    EXPECT_EQ(rc, RES_MGR_ERR_NO_MEMORY);
    EXPECT_EQ(allocations, 1);
    EXPECT_EQ(msg, nullptr);
    EXPECT_EQ(len, 18u);
    EXPECT_EQ(trace.masked(), trace_line("res_mgr_free_all_resources_build_qob", "enter") +
                                  trace_line("res_mgr_free_all_resources_build_qob", "leave"));
}

}  // namespace
