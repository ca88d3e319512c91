// Fuzzes the reader of the configuration text, which is also the snapshot's
// (files a user names, not to be trusted). An input is the text. Promises:
//   - a refused text says which line and why, and a restore of it (or of
//     a text that gives no resource) leaves the state as it was;
//   - an accepted text, written again, reads back to the same state: the
//     text written reads and writes back to itself;
//   - a service created from it and one restored from it hold the same
//     state, and the restored one answers requests of every opcode.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "config_text.h"
#include "res_mgr_intf.h"
#include "res_mgr_platform.h"
#include "res_mgr_sim.h"
#include "service.h"
#include "wire.h"

namespace {

void require(bool promise)
{
    if (!promise) {
        std::abort();
    }
}

res_mgr::sim::Config fuzz_config()
{
    res_mgr::sim::Config config;
    config.num_nodes = 3;
    config.resources.push_back({7, 2, 16, 100, 8});
    config.seed = 1;
    return config;
}

// One request of each opcode for each resource held in the restored
// service, and for one more: whatever its faults make of them, the
// service reads its state within bounds.
void exercise(res_mgr::sim::Service &service)
{
    namespace wire = res_mgr::wire;
    std::vector<resource_id_t> resources;
    for (const res_mgr_sim_holding_t &h : service.holdings(RES_MGR_SIM_ALL_PARTITIONS)) {
        resources.push_back(h.res_id);
    }
    resources.push_back(7);
    for (resource_id_t res_id : resources) {
        std::vector<uint8_t> head(wire::head::kSize + 2, 0);
        std::copy(wire::kMagicBytes.begin(), wire::kMagicBytes.end(), head.begin());
        head[wire::head::kVersionAt] = wire::kVersion;
        std::copy(wire::kMagicBytes.begin(), wire::kMagicBytes.end(),
                  head.begin() + wire::head::kOpMagicAt);
        wire::store_be32(head.data() + wire::head::kResIdAt, res_id);
        wire::store_be16(head.data() + wire::head::kZelIdAt, 1);
        wire::store_be32(head.data() + wire::head::kNumResAt, 1);
        wire::store_be32(head.data() + wire::head::kKeySizAt, 2);
        wire::store_be32(head.data() + wire::head::kValSizAt, 4);
        std::vector<res_mgr::sim::Delivery> out;
        service.handle(QOB_OPCODE_RES_MGR_LIST, head.data(), static_cast<uint32_t>(head.size()), 1,
                       out);
        service.handle(QOB_OPCODE_RES_MGR_CONTENTION, head.data(), wire::head::kSize, 1, out);
        uint8_t state[wire::state_request::kSize] = {0, 1};
        wire::store_be32(state + wire::state_request::kResIdAt, res_id);
        wire::store_be32(state + wire::state_request::kQueryTypeAt, 1);
        service.handle(RES_MGR_SIM_OPCODE_CURRENT_STATE, state, sizeof state, 1, out);
        uint8_t free_all[wire::hix_msg::kSize] = {};
        std::copy(wire::kMagicBytes.begin(), wire::kMagicBytes.end(), free_all);
        wire::store_be32(free_all + wire::hix_msg::kResIdAt, res_id);
        wire::store_be16(free_all + wire::hix_msg::kZelIdAt, 1);
        service.handle(RES_MGR_SIM_OPCODE_FREE_ALL, free_all, sizeof free_all, 1, out);
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const std::string text(reinterpret_cast<const char *>(data), size);
    res_mgr::sim::Config config;
    std::string error;
    const bool accepted = res_mgr::sim::parse_config(text, config, error);
    res_mgr::sim::Service restored(fuzz_config());
    const std::string before = restored.snapshot();
    std::string refused;
    const bool taken = restored.restore(text, refused);
    require(taken == (accepted && !config.resources.empty()));
    if (!taken) {
        require(!accepted ? error.rfind("line ", 0) == 0 && error == refused : !refused.empty());
        require(restored.snapshot() == before);
        return 0;
    }
    const std::string written = res_mgr::sim::state_text(config);
    res_mgr::sim::Config again;
    require(res_mgr::sim::parse_config(written, again, error));
    require(res_mgr::sim::state_text(again) == written);

    // Created from it, with the seed and journal a restore keeps.
    config.seed = config.seed ? config.seed : 1;
    config.journal_size = 0;
    const res_mgr::sim::Service created(config);
    require(created.snapshot() == restored.snapshot());
    exercise(restored);
    return 0;
}
