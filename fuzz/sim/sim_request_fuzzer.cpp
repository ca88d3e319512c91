// Fuzzes the service's request parser and what it answers. An input is a
// run of requests, each
//   opcode selector (1 byte), partition (1 byte), length (2 bytes, big-endian), bytes
// handled in order by one service, so that later requests meet the state
// earlier ones left. Promises checked, for every request:
//   - a recognised request's sections lie inside its bytes and its length
//     is exactly that of its kind;
//   - the transport accepts it and exactly one reply comes back, with the
//     request's opcode, for the request's partition (the sender's when it
//     could not be read), and the library's reader of that reply takes it
//     at its true length;
//   - notifications are 1032 bytes with at most 125 events.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "request.h"
#include "res_mgr_intf.h"
#include "res_mgr_platform.h"
#include "res_mgr_sim.h"
#include "service.h"
#include "wire.h"

namespace {

using res_mgr::sim::Kind;
using res_mgr::sim::Request;

constexpr uint32_t kOpcodes[] = {QOB_OPCODE_RES_MGR_LIST, RES_MGR_SIM_OPCODE_FREE_ALL,
                                 RES_MGR_SIM_OPCODE_CURRENT_STATE, QOB_OPCODE_RES_MGR_CONTENTION,
                                 0x4c00};

void require(bool promise)
{
    if (!promise) {
        std::abort();
    }
}

res_mgr::sim::Config fuzz_config()
{
    res_mgr::sim::Config config;
    config.num_nodes = 12;  // two bytes of flags per key
    config.resources.push_back({7, 2, 64, 100, 16});
    config.resources.push_back({9, 1, 200, 0xfffffff0u, 16});
    config.partitions.push_back({3, 11});
    return config;
}

bool inside(const uint8_t *p, uint64_t n, const uint8_t *bytes, uint32_t len)
{
    return p >= bytes && static_cast<uint64_t>(p - bytes) + n <= len;
}

void check_parse(uint32_t opcode, const uint8_t *bytes, uint32_t len, const Request &req)
{
    namespace wire = res_mgr::wire;
    if (req.kind == Kind::malformed) {
        return;
    }
    require(req.ids_known);
    const uint64_t keys = uint64_t{req.num_res} * req.key_siz;
    const uint64_t values = uint64_t{req.num_res} * req.val_siz;
    switch (req.kind) {
        case Kind::alloc:
        case Kind::free:
            require(opcode == QOB_OPCODE_RES_MGR_LIST && req.num_res <= 8192);
            require((req.kind == Kind::free) == (req.val_siz == 0));
            require(len == wire::head::kSize + keys && inside(req.keys, keys, bytes, len));
            break;
        case Kind::alloc_suggested:
            require(opcode == QOB_OPCODE_RES_MGR_LIST && req.num_res <= 8192);
            require(len == wire::head::kSize + keys + 16 + wire::flag_bytes(req.num_res) + values);
            require(inside(req.keys, keys, bytes, len) && inside(req.values, values, bytes, len));
            break;
        case Kind::free_all:
            require(opcode == RES_MGR_SIM_OPCODE_FREE_ALL && len == wire::hix_msg::kSize);
            break;
        case Kind::current_state:
            require(opcode == RES_MGR_SIM_OPCODE_CURRENT_STATE &&
                    len == wire::state_request::kSize);
            break;
        case Kind::contention:
            require(opcode == QOB_OPCODE_RES_MGR_CONTENTION && len == wire::head::kSize);
            break;
        case Kind::malformed:
            break;
    }
}

// The reader a client uses for this reply takes it at its length.
void check_reply(const Request &req, const std::vector<uint8_t> &reply)
{
    const auto len = static_cast<uint32_t>(reply.size());
    const uint8_t *data = reply.data();
    switch (req.opcode) {
        case QOB_OPCODE_RES_MGR_LIST: {
            uint32_t num_res = 0, key_siz = 0, val_siz = 0;
            const uint8_t *keys = nullptr, *flags = nullptr, *values = nullptr;
            const quorin_t status = res_mgr_alloc_resource_with_value_dissect_reply(
                data, len, nullptr, nullptr, &num_res, &key_siz, &val_siz, &keys, &flags, &values);
            require(status != RES_MGR_ERR_MALFORMED);
            require(num_res == (req.kind == Kind::malformed ? 0 : req.num_res));
            uint32_t successful = 0;
            for (uint32_t i = 0; i < num_res; ++i) {
                successful += flags[i] == 0 ? 1 : 0;
            }
            uint32_t told = 0;
            require(res_mgr_free_resource_with_value_dissect_reply(data, len, nullptr, nullptr,
                                                                   &num_res, &key_siz, &told, &keys,
                                                                   &flags) == status);
            require(told == successful);
            require(successful == num_res || status != RES_MGR_OK);  // a flagged entry is told
            break;
        }
        case QOB_OPCODE_RES_MGR_CONTENTION: {
            uint32_t num_keys = 0;
            const uint8_t *bmp = nullptr;
            require(res_mgr_get_resource_contention_node_bmp_dissect_reply(
                        data, len, nullptr, nullptr, &num_keys, nullptr, &bmp) == RES_MGR_OK);
            require(res_mgr_easy_get_resv_key_bmp(data, len, 0, 0, nullptr) == RES_MGR_OK);
            break;
        }
        case RES_MGR_SIM_OPCODE_CURRENT_STATE: {
            res_mgr_current_state_t *state = nullptr;
            const quorin_t status = res_mgr_get_current_state_parse_reply(data, len, 1, &state);
            require(status != RES_MGR_ERR_MALFORMED);
            std::free(state);
            break;
        }
        case RES_MGR_SIM_OPCODE_FREE_ALL:
            require(len == 8 &&
                    res_mgr_free_all_resources_parse_reply(data, len) != RES_MGR_ERR_MALFORMED);
            break;
        default:
            require(len == 4);
            break;
    }
}

void check_notification(const std::vector<uint8_t> &n)
{
    namespace wire = res_mgr::wire;
    require(n.size() == RES_MGR_NOTIF_SIZE && wire::magic_at(n.data()));
    require(wire::load_be32(n.data() + RES_MGR_SIM_NOTIF_NUM_EVENTS) <=
            RES_MGR_SIM_NOTIF_MAX_EVENTS);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    libres_mgr_dbg_log_file = nullptr;  // the readers' dumps are not what is tested
    res_mgr::sim::Service service(fuzz_config());
    size_t at = 0;
    while (size - at >= 4) {
        const uint32_t opcode = kOpcodes[data[at] % std::size(kOpcodes)];
        const uint32_t ctxt = data[at + 1];
        const size_t wanted = (size_t{data[at + 2]} << 8) | data[at + 3];
        at += 4;
        const auto len = static_cast<uint32_t>(wanted < size - at ? wanted : size - at);
        // An exact copy, so that a read past its end is caught.
        std::vector<uint8_t> bytes(data + at, data + at + len);
        at += len;

        const Request req = res_mgr::sim::parse_request(opcode, bytes.data(), len);
        check_parse(opcode, bytes.data(), len, req);
        std::vector<res_mgr::sim::Delivery> out;
        require(service.handle(opcode, bytes.data(), len, ctxt, out) == 0);
        size_t replies = 0;
        for (const res_mgr::sim::Delivery &d : out) {
            if (d.reply) {
                ++replies;
                require(d.opcode == opcode);
                require(d.zel_id == (req.ids_known ? req.zel_id : ctxt));
                check_reply(req, d.bytes);
            } else {
                check_notification(d.bytes);
            }
        }
        require(replies == 1);
    }
    return 0;
}
