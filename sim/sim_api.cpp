// The C API of the in-process service: a Service behind a lock, queues of
// what each partition is to receive, and the host transport's hooks.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <map>
#include <mutex>
#include <new>
#include <string>

#include "config_text.h"
#include "framing.h"
#include "res_mgr_sim.h"
#include "service.h"

using Clock = std::chrono::steady_clock;

struct res_mgr_sim {
    struct Queued {
        Clock::time_point due;
        uint64_t order;
        uint32_t opcode;
        std::vector<uint8_t> bytes;
    };

    explicit res_mgr_sim(const res_mgr::sim::Config &config) : service(config) {}

    std::mutex mutex;
    std::condition_variable arrived;
    res_mgr::sim::Service service;
    std::map<zel_id_t, std::deque<Queued>> queues;
    uint64_t next_order = 0;
};

namespace {

// More than this many messages waiting for one partition: later ones are
// not kept (a partition that never receives must not exhaust the heap).
constexpr size_t kMaxQueued = 65536;
constexpr uint8_t kServiceAddress[8] = RES_MGR_SIM_ADDRESS_INIT;

std::atomic<res_mgr_sim_t *> g_attached{nullptr};

quorin_t handle_send(void *user, uint32_t /*arg1*/, const void *addr, uint32_t opcode,
                     const void *payload, uint32_t len, uint32_t /*arg6*/, uint32_t /*arg7*/,
                     void *desc)
{
    auto *sim = static_cast<res_mgr_sim_t *>(user);
    if (addr == nullptr || std::memcmp(addr, kServiceAddress, sizeof kServiceAddress) != 0) {
        return QOB_ERR_NO_SERVICE;
    }
    try {
        std::vector<uint8_t> request;
        if (!res_mgr::sim::link::gather_request(payload, len, desc, request)) {
            return QOB_ERR_TOO_LARGE;
        }
        const uint32_t ctxt = tarvok_get_zel_ctxt();
        std::vector<res_mgr::sim::Delivery> out;
        const std::lock_guard<std::mutex> hold(sim->mutex);
        const quorin_t status = sim->service.handle(
            opcode, request.data(), static_cast<uint32_t>(request.size()), ctxt, out);
        const Clock::time_point now = Clock::now();
        for (res_mgr::sim::Delivery &d : out) {
            std::deque<res_mgr_sim::Queued> &queue = sim->queues[d.zel_id];
            if (queue.size() < kMaxQueued) {
                queue.push_back({now + std::chrono::milliseconds(d.delay_ms), sim->next_order++,
                                 d.opcode, std::move(d.bytes)});
            }
        }
        sim->arrived.notify_all();
        return status;
    } catch (const std::bad_alloc &) {
        return RES_MGR_SIM_ERR_NO_MEMORY;
    }
}

quorin_t receive_hook(void *user, uint32_t ctxt, uint8_t *buf, uint32_t size, uint32_t *len,
                      uint32_t *opcode, uint32_t timeout_ms)
{
    return res_mgr_sim_receive(static_cast<res_mgr_sim_t *>(user),
                               static_cast<zel_id_t>(ctxt & 0xffffu), timeout_ms, buf, size, len,
                               opcode);
}

quorin_t create(const res_mgr::sim::Config &config, res_mgr_sim_t **sim)
{
    auto *created = new (std::nothrow) res_mgr_sim(config);
    if (created == nullptr) {
        return RES_MGR_SIM_ERR_NO_MEMORY;
    }
    *sim = created;
    return RES_MGR_OK;
}

}  // namespace

extern "C" {

const char *res_mgr_sim_status_name(quorin_t status)
{
    switch (status) {
        case RES_MGR_SIM_STATUS_KEY_HELD:
            return "RES_MGR_SIM_STATUS_KEY_HELD";
        case RES_MGR_SIM_STATUS_POOL_EXHAUSTED:
            return "RES_MGR_SIM_STATUS_POOL_EXHAUSTED";
        case RES_MGR_SIM_STATUS_UNKNOWN_KEY:
            return "RES_MGR_SIM_STATUS_UNKNOWN_KEY";
        case RES_MGR_SIM_STATUS_NOT_HELD:
            return "RES_MGR_SIM_STATUS_NOT_HELD";
        case RES_MGR_SIM_STATUS_UNKNOWN_RESOURCE:
            return "RES_MGR_SIM_STATUS_UNKNOWN_RESOURCE";
        case RES_MGR_SIM_STATUS_BAD_SIZE:
            return "RES_MGR_SIM_STATUS_BAD_SIZE";
        case RES_MGR_SIM_STATUS_MALFORMED_REQUEST:
            return "RES_MGR_SIM_STATUS_MALFORMED_REQUEST";
        case RES_MGR_SIM_STATUS_BAD_QUERY_TYPE:
            return "RES_MGR_SIM_STATUS_BAD_QUERY_TYPE";
        case RES_MGR_SIM_ERR_CONFIG:
            return "RES_MGR_SIM_ERR_CONFIG";
        case RES_MGR_SIM_ERR_NO_MEMORY:
            return "RES_MGR_SIM_ERR_NO_MEMORY";
        case RES_MGR_SIM_ERR_ARGUMENT:
            return "RES_MGR_SIM_ERR_ARGUMENT";
        default:
            return nullptr;
    }
}

quorin_t res_mgr_sim_create(const res_mgr_sim_config_t *config, res_mgr_sim_t **sim)
{
    if (config == nullptr || sim == nullptr) {
        return RES_MGR_SIM_ERR_ARGUMENT;
    }
    try {
        res_mgr::sim::Config owned;
        if (config->num_resources != 0) {
            owned.resources.assign(config->resources, config->resources + config->num_resources);
        }
        if (config->num_partitions != 0) {
            owned.partitions.assign(config->partitions,
                                    config->partitions + config->num_partitions);
        }
        if (config->num_faults != 0) {
            owned.faults.assign(config->faults, config->faults + config->num_faults);
        }
        owned.num_nodes = config->num_nodes;
        if (!res_mgr::sim::check_config(owned).empty()) {
            return RES_MGR_SIM_ERR_CONFIG;
        }
        return create(owned, sim);
    } catch (const std::bad_alloc &) {
        return RES_MGR_SIM_ERR_NO_MEMORY;
    }
}

quorin_t res_mgr_sim_create_from_text(const char *text, res_mgr_sim_t **sim, char *error,
                                      uint32_t error_size)
{
    if (text == nullptr || sim == nullptr) {
        return RES_MGR_SIM_ERR_ARGUMENT;
    }
    try {
        res_mgr::sim::Config config;
        std::string problem;
        if (!res_mgr::sim::parse_config(text, config, problem)) {
            if (error != nullptr && error_size != 0) {
                const size_t n = std::min<size_t>(problem.size(), error_size - 1);
                std::memcpy(error, problem.data(), n);
                error[n] = '\0';
            }
            return RES_MGR_SIM_ERR_CONFIG;
        }
        return create(config, sim);
    } catch (const std::bad_alloc &) {
        return RES_MGR_SIM_ERR_NO_MEMORY;
    }
}

void res_mgr_sim_destroy(res_mgr_sim_t *sim)
{
    if (sim != nullptr) {
        res_mgr_sim_detach(sim);
        delete sim;
    }
}

void res_mgr_sim_attach(res_mgr_sim_t *sim)
{
    g_attached.store(sim);
    qob_host_set_handler(handle_send, sim);
    qob_host_set_receiver(receive_hook, sim);
}

void res_mgr_sim_detach(res_mgr_sim_t *sim)
{
    res_mgr_sim_t *expected = sim;
    if (sim != nullptr && g_attached.compare_exchange_strong(expected, nullptr)) {
        qob_host_set_handler(nullptr, nullptr);
        qob_host_set_receiver(nullptr, nullptr);
    }
}

quorin_t res_mgr_sim_add_fault(res_mgr_sim_t *sim, const res_mgr_sim_fault_t *fault)
{
    if (sim == nullptr || fault == nullptr || !res_mgr::sim::check_fault(*fault).empty()) {
        return RES_MGR_SIM_ERR_ARGUMENT;
    }
    try {
        const std::lock_guard<std::mutex> hold(sim->mutex);
        sim->service.add_fault(*fault);
        return RES_MGR_OK;
    } catch (const std::bad_alloc &) {
        return RES_MGR_SIM_ERR_NO_MEMORY;
    }
}

void res_mgr_sim_clear_faults(res_mgr_sim_t *sim)
{
    if (sim != nullptr) {
        const std::lock_guard<std::mutex> hold(sim->mutex);
        sim->service.clear_faults();
    }
}

quorin_t res_mgr_sim_receive(res_mgr_sim_t *sim, zel_id_t zel_id, uint32_t timeout_ms, uint8_t *buf,
                             uint32_t size, uint32_t *len, uint32_t *opcode)
{
    if (sim == nullptr || len == nullptr || opcode == nullptr) {
        return RES_MGR_SIM_ERR_ARGUMENT;
    }
    const Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(timeout_ms);
    std::unique_lock<std::mutex> hold(sim->mutex);
    while (true) {
        const Clock::time_point now = Clock::now();
        std::deque<res_mgr_sim::Queued> &queue = sim->queues[zel_id];
        // The message due first (in the order sent among equals), and when
        // the next one falls due.
        auto first = queue.end();
        Clock::time_point next_due = Clock::time_point::max();
        for (auto it = queue.begin(); it != queue.end(); ++it) {
            if (it->due <= now && (first == queue.end() || it->due < first->due ||
                                   (it->due == first->due && it->order < first->order))) {
                first = it;
            }
            next_due = std::min(next_due, it->due);
        }
        if (first != queue.end()) {
            *len = static_cast<uint32_t>(first->bytes.size());
            if (first->bytes.size() > size) {
                return QOB_ERR_TOO_SMALL;
            }
            if (!first->bytes.empty()) {
                std::memcpy(buf, first->bytes.data(), first->bytes.size());
            }
            *opcode = first->opcode;
            queue.erase(first);
            return RES_MGR_OK;
        }
        if (now >= deadline) {
            return QOB_ERR_TIMEOUT;
        }
        sim->arrived.wait_until(hold, std::min(deadline, next_due));
    }
}

void res_mgr_sim_get_stats(res_mgr_sim_t *sim, res_mgr_sim_stats_t *stats)
{
    if (sim != nullptr && stats != nullptr) {
        const std::lock_guard<std::mutex> hold(sim->mutex);
        *stats = sim->service.stats();
    }
}

}  // extern "C"
