// res_mgr_future_rsvd_change_notif_dissect_reply: a fixed-size
// notification copied into the caller's block.
//
// Input: the notification. Every input is read three times, under each
// trace stream (null, the library's own, a captured file).
#include <cstring>
#include <memory>

#include "fuzz_support.h"

namespace {

constexpr uint8_t kUntouched = 0xa5;

void check(const fuzz::Message &msg, fuzz::TraceStream stream)
{
    // Exactly the notification's size, so that a write past it is caught.
    const std::unique_ptr<uint8_t[]> dst(new uint8_t[RES_MGR_NOTIF_SIZE]);
    std::memset(dst.get(), kUntouched, RES_MGR_NOTIF_SIZE);
    fuzz::Call call(stream, {});  // the notification reader traces nothing
    const quorin_t result = call.run([&] {
        return res_mgr_future_rsvd_change_notif_dissect_reply(msg.data(), msg.size(), dst.get());
    });
    call.expect_new_blocks({});
    if (!msg.holds(RES_MGR_NOTIF_SIZE)) {
        FUZZ_CHECK(result == RES_MGR_ERR_MALFORMED);
        for (uint32_t i = 0; i < RES_MGR_NOTIF_SIZE; ++i) {
            FUZZ_CHECK(dst[i] == kUntouched);
        }
        return;
    }
    FUZZ_CHECK(result == RES_MGR_OK);
    FUZZ_CHECK(std::memcmp(dst.get(), msg.data(), RES_MGR_NOTIF_SIZE) == 0);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    fuzz::for_each_stream(data, size, check);
    return 0;
}
