/*
 * Checks that a 1032-byte notification is copied whole into the caller's buffer, without a trace,
 * and that a shorter stated length is rejected with the buffer untouched. A length of 0 is
 * accepted, as are 1032 and 4096.
 */
#include <gtest/gtest.h>

#include <vector>

#include "exact_copy.h"
#include "res_mgr_intf.h"
#include "trace_capture.h"

namespace {

constexpr size_t kNotification = 1032;

std::vector<uint8_t> notification()
{
    std::vector<uint8_t> bytes(kNotification);
    for (size_t i = 0; i < bytes.size(); ++i) {
        // The i / 256 term makes each run of 256 bytes differ from the others: byte 0 is 3 and
        // byte 256 is 4, so a copy from the wrong run shows.
        bytes[i] = static_cast<uint8_t>(i * 7 + 3 + i / 256);
    }
    return bytes;
}

TEST(Notification, IsCopiedWholeAndNothingBeyond)
{
    const std::vector<uint8_t> source = notification();
    for (uint32_t len : {0u, 1032u, 4096u}) {
        SCOPED_TRACE(len);
        ExactCopy message(source, len == 0 ? source.size() : len);
        // The last 16 bytes are a guard that reveals writes past the message.
        std::vector<uint8_t> dst(kNotification + 16, 0xee);
        TraceCapture trace;
        EXPECT_EQ(res_mgr_future_rsvd_change_notif_dissect_reply(message.data(), len, dst.data()),
                  0u);
        EXPECT_EQ(std::vector<uint8_t>(dst.begin(), dst.begin() + kNotification), source);
        EXPECT_EQ(std::vector<uint8_t>(dst.begin() + kNotification, dst.end()),
                  std::vector<uint8_t>(16, 0xee));
        EXPECT_EQ(trace.raw(), "");
    }
}

TEST(Notification, ShortLengthIsRejectedWithNothingCopied)
{
    const std::vector<uint8_t> source = notification();
    for (uint32_t len : {1u, 1031u}) {
        SCOPED_TRACE(len);
        ExactCopy message(source, len);
        std::vector<uint8_t> dst(kNotification, 0xee);
        TraceCapture trace;
        EXPECT_EQ(res_mgr_future_rsvd_change_notif_dissect_reply(message.data(), len, dst.data()),
                  RES_MGR_ERR_MALFORMED);
        EXPECT_EQ(dst, std::vector<uint8_t>(kNotification, 0xee));
        EXPECT_EQ(trace.raw(), "");
    }
}

}  // namespace
