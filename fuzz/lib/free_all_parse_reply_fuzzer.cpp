// res_mgr_free_all_resources_parse_reply: the status at the start of a
// free-all reply.
//
// Input: the reply. Every input is read three times, under each trace
// stream (null, the library's own, a captured file).
#include "fuzz_support.h"

namespace {

constexpr const char *kName = "res_mgr_free_all_resources_parse_reply";
constexpr uint32_t kStatusSize = 4;

void check(const fuzz::Message &msg, fuzz::TraceStream stream)
{
    fuzz::Call call(stream, {kName});
    const quorin_t result =
        call.run([&] { return res_mgr_free_all_resources_parse_reply(msg.data(), msg.size()); });
    call.expect_new_blocks({});
    if (!msg.holds(kStatusSize)) {
        FUZZ_CHECK(result == RES_MGR_ERR_MALFORMED);
    } else {
        FUZZ_CHECK(result == fuzz::be32(msg.data()));
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    fuzz::for_each_stream(data, size, check);
    return 0;
}
