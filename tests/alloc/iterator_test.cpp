#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "res_mgr_host.h"
#include "res_mgr_intf.h"
#include "res_mgr_platform.h"
#include "trace_capture.h"

namespace {

const std::string kName = "res_mgr_resource_alloc_iterator";

// Through the platform's own TLV service: an element, the end of the list
// and a malformed element all give 0 and the same two trace lines.
TEST(AllocIterator, ReturnsZeroWhateverThePlatformServiceFinds)
{
    // One element (type 1, length 2, value aa bb), then one whose length
    // runs past the end.
    const std::vector<uint8_t> bytes = {0, 0, 0, 1, 0, 0, 0, 2, 0xaa, 0xbb,
                                        0, 0, 0, 3, 0, 0, 0, 9, 0xcc};
    tlv_list_t list{bytes.data(), static_cast<uint32_t>(bytes.size())};
    for (const uint32_t cursor : {0u, 10u, 19u}) {
        SCOPED_TRACE(cursor);
        TraceCapture trace;
        EXPECT_EQ(res_mgr_resource_alloc_iterator(&list, cursor), RES_MGR_OK);
        EXPECT_EQ(trace.masked(), trace_line(kName, "enter") + trace_line(kName, "leave"));
    }
}

}  // namespace
