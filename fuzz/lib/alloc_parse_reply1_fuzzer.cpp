// res_mgr_alloc_resource_with_value_parse_reply1: an alloc-with-value reply
// read into a summary and an interleaved reply of one record per key.
//
// Input: the reply. Every input is read three times, under each trace
// stream (null, the library's own, a captured file).
#include <cstdlib>
#include <cstring>

#include "fuzz_support.h"
#include "list_reply.h"

namespace {

constexpr const char *kName = "res_mgr_alloc_resource_with_value_parse_reply1";

// Record stride: the status word, then key and value rounded up to words.
uint64_t stride_of(uint32_t key_siz, uint32_t val_siz)
{
    return (uint64_t{key_siz} + val_siz + 7) & ~uint64_t{3};
}

void check_records(const uint8_t *block, const fuzz::ListReply &reply)
{
    uint32_t count = 0;
    std::memcpy(&count, block, sizeof count);
    FUZZ_CHECK(count == reply.num_res());
    const uint64_t stride = stride_of(reply.key_siz(), reply.val_siz());
    for (uint32_t i = 0; i < reply.num_res(); ++i) {
        const uint8_t *record = block + 4 + i * stride;
        uint32_t status = 0;
        std::memcpy(&status, record, sizeof status);
        FUZZ_CHECK(status == reply.flag(i));
        FUZZ_CHECK(fuzz::same_bytes(record + 4, reply.key(i), reply.key_siz()));
        // The value is present only where the flag says so.
        if (reply.flag(i) == 0) {
            FUZZ_CHECK(
                fuzz::same_bytes(record + 4 + reply.key_siz(), reply.value(i), reply.val_siz()));
        }
    }
}

void check(const fuzz::Message &msg, fuzz::TraceStream stream)
{
    const fuzz::ListReply reply(msg);
    auto *summary = fuzz::sentinel<res_mgr_reply_summary_t>();
    auto *interleaved = fuzz::sentinel<res_mgr_interleaved_reply_t>();
    fuzz::Call call(stream, {kName});
    const quorin_t result = call.run([&] {
        return res_mgr_alloc_resource_with_value_parse_reply1(msg.data(), msg.size(), &summary,
                                                              &interleaved);
    });

    // Both out-pointers are nulled on entry. A wrong header or a reply
    // shorter than its head, keys, status block and values: nothing more.
    if (!reply.frame_ok(reply.values_extent())) {
        FUZZ_CHECK(result == RES_MGR_ERR_MALFORMED);
        FUZZ_CHECK(summary == nullptr);
        FUZZ_CHECK(interleaved == nullptr);
        call.expect_new_blocks({});
        return;
    }
    FUZZ_CHECK(summary != nullptr);
    if (!reply.list_op_ok()) {
        // An allocated, unfilled summary and no records.
        FUZZ_CHECK(result == RES_MGR_ERR_MALFORMED);
        FUZZ_CHECK(interleaved == nullptr);
        call.expect_new_blocks({{summary, sizeof *summary}});
        std::free(summary);
        return;
    }
    FUZZ_CHECK(result == RES_MGR_OK);
    FUZZ_CHECK(interleaved != nullptr);
    const uint64_t block_size = 4 + reply.num_res() * stride_of(reply.key_siz(), reply.val_siz());
    call.expect_new_blocks(
        {{summary, sizeof *summary}, {interleaved, static_cast<size_t>(block_size)}});
    fuzz::check_summary(*summary, reply, reply.status(), reply.num_successful());
    check_records(reinterpret_cast<const uint8_t *>(interleaved), reply);
    std::free(summary);
    std::free(interleaved);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    fuzz::for_each_stream(data, size, check);
    return 0;
}
