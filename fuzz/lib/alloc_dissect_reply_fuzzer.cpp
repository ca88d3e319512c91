// res_mgr_alloc_resource_with_value_dissect_reply: an alloc-with-value
// reply validated and handed back as counts and pointers into it.
//
// Input: the reply. Every input is read three times, under each trace
// stream (null, the library's own, a captured file); the run under the
// library's own stream passes null for the two optional out-arguments.
#include "fuzz_support.h"
#include "list_reply.h"

namespace {

constexpr const char *kName = "res_mgr_alloc_resource_with_value_dissect_reply";

// Works out from the message alone what the call must return and write, then compares. Each
// out-argument starts at a value derived to differ from the reply's own field, so a skipped write
// cannot pass for a correct one.
void check(const fuzz::Message &msg, fuzz::TraceStream stream)
{
    using fuzz::ListReply;
    const ListReply reply(msg);
    const bool optional_wanted = stream != fuzz::TraceStream::library_default;
    const auto zel_sentinel = static_cast<zel_id_t>(ListReply::unlike(reply.zel_id()));
    zel_id_t zel_id = zel_sentinel;
    resource_id_t res_id = ListReply::unlike(reply.res_id());
    uint32_t num_res = ListReply::unlike(reply.num_res());
    uint32_t key_siz = ListReply::unlike(reply.key_siz());
    uint32_t val_siz = ListReply::unlike(reply.val_siz());
    const uint8_t *const untouched = fuzz::sentinel<const uint8_t>();
    const uint8_t *res_key = untouched;
    const uint8_t *invalid = untouched;
    const uint8_t *res_idx = untouched;

    fuzz::Call call(stream, {kName});
    const quorin_t result = call.run([&] {
        return res_mgr_alloc_resource_with_value_dissect_reply(
            msg.data(), msg.size(), optional_wanted ? &zel_id : nullptr,
            optional_wanted ? &res_id : nullptr, &num_res, &key_siz, &val_siz, &res_key, &invalid,
            &res_idx);
    });
    // The results are pointers into the message, so the call has no reason to allocate, whether it
    // accepts the reply or refuses it.
    call.expect_new_blocks({});

    // The frame must reach to the end of the values, since the call hands out pointers to all
    // three arrays.
    const bool accepted = reply.frame_ok(reply.values_extent()) && reply.list_op_ok();
    // On a refusal this shows that nothing was stored before validation finished; with null
    // passed, the call never had these two variables' addresses.
    if (!accepted || !optional_wanted) {
        FUZZ_CHECK(zel_id == zel_sentinel);
        FUZZ_CHECK(res_id == ListReply::unlike(reply.res_id()));
    }
    if (!accepted) {
        FUZZ_CHECK(result == RES_MGR_ERR_MALFORMED);
        FUZZ_CHECK(num_res == ListReply::unlike(reply.num_res()));
        FUZZ_CHECK(key_siz == ListReply::unlike(reply.key_siz()));
        FUZZ_CHECK(val_siz == ListReply::unlike(reply.val_siz()));
        FUZZ_CHECK(res_key == untouched && invalid == untouched && res_idx == untouched);
        return;
    }
    // An accepted reply returns its own status word, so the outputs below are expected to be
    // filled even when that status is not zero.
    FUZZ_CHECK(result == reply.status());
    if (optional_wanted) {
        FUZZ_CHECK(zel_id == reply.zel_id());
        FUZZ_CHECK(res_id == reply.res_id());
    }
    FUZZ_CHECK(num_res == reply.num_res());
    FUZZ_CHECK(key_siz == reply.key_siz());
    FUZZ_CHECK(val_siz == reply.val_siz());
    // Keys follow the head directly; the flags and values start at offsets the reply's counts and
    // sizes decide.
    FUZZ_CHECK(res_key == msg.data() + fuzz::kHeadSize);
    FUZZ_CHECK(invalid == msg.data() + reply.invalid_at());
    FUZZ_CHECK(res_idx == msg.data() + reply.values_at());
    // Matching addresses prove only where each array starts; these checks prove that its full
    // length stays inside the message too.
    FUZZ_CHECK(msg.contains(res_key, reply.key_bytes()));
    FUZZ_CHECK(msg.contains(invalid, reply.flag_bytes()));
    FUZZ_CHECK(msg.contains(res_idx, reply.value_bytes()));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    fuzz::for_each_stream(data, size, check);
    return 0;
}
