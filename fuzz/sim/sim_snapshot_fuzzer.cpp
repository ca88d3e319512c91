// Fuzzes the reading of snapshots, which come from files and are not to be
// trusted. An input is one flag byte, then the file's bytes; with the
// flag's low bit set, the head's length and checksum are made to fit the
// body first, so that the fuzzer reaches the body's checks. Promises:
//   - a refused snapshot leaves the state as it was, and says why;
//   - an accepted one gives back the same bytes when taken again, and a
//     service restored from it answers requests of every opcode.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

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

uint32_t crc32(const uint8_t *data, size_t size)
{
    uint32_t crc = 0xffffffffu;
    for (size_t i = 0; i < size; ++i) {
        crc ^= data[i];
        for (int bit = 0; bit < 8; ++bit) {
            crc = (crc >> 1) ^ ((crc & 1u) != 0 ? 0xedb88320u : 0u);
        }
    }
    return crc ^ 0xffffffffu;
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
    if (size == 0) {
        return 0;
    }
    std::vector<uint8_t> file(data + 1, data + size);
    if ((data[0] & 1u) != 0 && file.size() >= 24) {
        const uint64_t body = file.size() - 24;
        res_mgr::wire::store_be32(file.data() + 16, static_cast<uint32_t>(body >> 32));
        res_mgr::wire::store_be32(file.data() + 20, static_cast<uint32_t>(body));
        res_mgr::wire::store_be32(file.data() + 12, crc32(file.data() + 24, file.size() - 24));
    }
    res_mgr::sim::Service service(fuzz_config());
    const std::vector<uint8_t> before = service.snapshot();
    std::string error;
    if (!service.restore(file.data(), file.size(), error)) {
        require(!error.empty());
        require(service.snapshot() == before);
        return 0;
    }
    const std::vector<uint8_t> taken = service.snapshot();
    res_mgr::sim::Service again(fuzz_config());
    require(again.restore(taken.data(), taken.size(), error));
    require(again.snapshot() == taken);
    exercise(again);
    return 0;
}
