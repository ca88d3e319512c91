// res_mgr_get_resource_contention_node_bmp_dissect_reply: a node-bitmap
// reply validated and handed back as ids, counts and the bitmaps' address.
//
// Input: the reply. Every input is read three times, under each trace
// stream (null, the library's own, a captured file); the run under the
// library's own stream passes null for the four optional out-arguments.
#include "fuzz_support.h"
#include "node_bmp_reply.h"

namespace {

constexpr const char *kName = "res_mgr_get_resource_contention_node_bmp_dissect_reply";

void check(const fuzz::Message &msg, fuzz::TraceStream stream)
{
    using fuzz::ListReply;
    const fuzz::NodeBmpReply reply(msg);
    const bool optional_wanted = stream != fuzz::TraceStream::library_default;
    const resource_id_t res_sentinel = ListReply::unlike(reply.list().res_id());
    const auto zel_sentinel = static_cast<uint8_t>(~reply.list().zel_id());
    const uint32_t keys_sentinel = ListReply::unlike(reply.num_keys());
    const uint32_t nodes_sentinel = ListReply::unlike(reply.num_nodes());
    resource_id_t res_id = res_sentinel;
    uint8_t zel_id = zel_sentinel;
    uint32_t num_keys = keys_sentinel;
    uint32_t num_nodes = nodes_sentinel;
    const uint8_t *const untouched = fuzz::sentinel<const uint8_t>();
    const uint8_t *node_bmp = untouched;

    fuzz::Call call(stream, {kName});
    const quorin_t result = call.run([&] {
        return res_mgr_get_resource_contention_node_bmp_dissect_reply(
            msg.data(), msg.size(), optional_wanted ? &res_id : nullptr,
            optional_wanted ? &zel_id : nullptr, optional_wanted ? &num_keys : nullptr,
            optional_wanted ? &num_nodes : nullptr, &node_bmp);
    });
    call.expect_new_blocks({});

    // The counts describe num_keys bitmaps behind them; a reply that does
    // not hold them all is too short.
    const bool accepted = reply.counts_ok() && reply.bitmaps_ok();
    if (!accepted || !optional_wanted) {
        FUZZ_CHECK(res_id == res_sentinel);
        FUZZ_CHECK(zel_id == zel_sentinel);
        FUZZ_CHECK(num_keys == keys_sentinel);
        FUZZ_CHECK(num_nodes == nodes_sentinel);
    }
    if (!accepted) {
        FUZZ_CHECK(result == RES_MGR_ERR_MALFORMED);
        FUZZ_CHECK(node_bmp == untouched);
        return;
    }
    FUZZ_CHECK(result == RES_MGR_OK);
    if (optional_wanted) {
        FUZZ_CHECK(res_id == reply.list().res_id());
        FUZZ_CHECK(zel_id == static_cast<uint8_t>(reply.list().zel_id()));  // the low byte
        FUZZ_CHECK(num_keys == reply.num_keys());
        FUZZ_CHECK(num_nodes == reply.num_nodes());
    }
    FUZZ_CHECK(node_bmp == msg.data() + fuzz::NodeBmpReply::kBitmaps);
    FUZZ_CHECK(msg.contains(node_bmp, reply.bitmap_bytes()));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    fuzz::for_each_stream(data, size, check);
    return 0;
}
