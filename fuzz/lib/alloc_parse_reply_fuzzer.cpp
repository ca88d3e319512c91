// res_mgr_alloc_resource_with_value_parse_reply: the head of an
// alloc-with-value reply copied into a new summary.
//
// Input: the reply. Every input is read three times, under each trace
// stream (null, the library's own, a captured file).
#include <cstdlib>

#include "fuzz_support.h"
#include "list_reply.h"

namespace {

constexpr const char *kName = "res_mgr_alloc_resource_with_value_parse_reply";

void check(const fuzz::Message &msg, fuzz::TraceStream stream)
{
    const fuzz::ListReply reply(msg);
    res_mgr_reply_summary_t *const untouched = fuzz::sentinel<res_mgr_reply_summary_t>();
    res_mgr_reply_summary_t *summary = untouched;
    fuzz::Call call(stream, {kName});
    const quorin_t result = call.run([&] {
        return res_mgr_alloc_resource_with_value_parse_reply(msg.data(), msg.size(), &summary);
    });

    // Too short for its head, or a wrong header: nothing allocated, the
    // out-argument as it was.
    if (!reply.frame_ok(fuzz::ListReply::head_extent())) {
        FUZZ_CHECK(result == RES_MGR_ERR_MALFORMED);
        FUZZ_CHECK(summary == untouched);
        call.expect_new_blocks({});
        return;
    }
    FUZZ_CHECK(summary != untouched && summary != nullptr);
    call.expect_new_blocks({{summary, sizeof *summary}});
    if (!reply.list_op_ok()) {
        // The caller owns an unfilled summary.
        FUZZ_CHECK(result == RES_MGR_ERR_MALFORMED);
    } else {
        FUZZ_CHECK(result == RES_MGR_OK);
        // Only the head is read: status 0, every entry counted as done.
        fuzz::check_summary(*summary, reply, 0, reply.num_res());
    }
    std::free(summary);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    fuzz::for_each_stream(data, size, check);
    return 0;
}
