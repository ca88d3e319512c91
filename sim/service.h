// The simulated service: resource state, the reply to each request, the
// notifications of changed reservations and the faults it is told to show.
// Not thread-safe: its users serialise calls.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "request.h"
#include "res_mgr_sim.h"

namespace res_mgr::sim {

// A configuration that owns its parts.
struct Config {
    std::vector<res_mgr_sim_resource_t> resources;
    uint32_t num_nodes = 1;
    std::vector<res_mgr_sim_partition_t> partitions;
    std::vector<res_mgr_sim_fault_t> faults;
};

// Limits of a configuration.
inline constexpr uint32_t kMaxNodes = 64;
inline constexpr uint32_t kMaxKeySize = 64;
inline constexpr uint32_t kMaxKeys = 65536;
inline constexpr uint32_t kMaxPool = 1u << 20;

// What is wrong with a configuration or fault, or "" when nothing is.
std::string check_config(const Config &config);
std::string check_fault(const res_mgr_sim_fault_t &fault);

// A message for a partition: a reply or a notification.
struct Delivery {
    zel_id_t zel_id;
    bool reply;
    uint32_t opcode;
    uint32_t delay_ms;
    std::vector<uint8_t> bytes;
};

class Service {
public:
    // `config` must have passed check_config().
    explicit Service(const Config &config);

    // Handles one request of a process whose partition context is ctxt:
    // appends what is to be delivered, returns the transport's status.
    quorin_t handle(uint32_t opcode, const uint8_t *bytes, uint32_t len, uint32_t ctxt,
                    std::vector<Delivery> &out);

    // `fault` must have passed check_fault().
    void add_fault(const res_mgr_sim_fault_t &fault);
    void clear_faults();
    const res_mgr_sim_stats_t &stats() const { return stats_; }

private:
    struct KeyState {
        bool held = false;
        zel_id_t holder = 0;
        uint32_t value = 0;
        std::vector<zel_id_t> waiters;  // in the order they began to wait
    };
    struct Resource {
        res_mgr_sim_resource_t config;
        std::vector<KeyState> keys;
        std::vector<bool> in_use;  // one per pool value
        uint32_t lowest_free = 0;  // no pool value below it is free
    };
    struct Event {
        zel_id_t to;
        uint8_t kind;
        zel_id_t other;
        uint32_t key;
    };
    struct ActiveFault {
        res_mgr_sim_fault_t fault;
        uint32_t seen;
        uint32_t applied;
    };

    Resource *find(resource_id_t res_id);
    uint32_t node_of(zel_id_t zel_id) const;
    const res_mgr_sim_fault_t *fault_for(const Request &req);

    std::vector<uint8_t> apply(const Request &req, std::vector<Event> &events);
    std::vector<uint8_t> allocate(const Request &req, std::vector<Event> &events);
    std::vector<uint8_t> release(const Request &req, std::vector<Event> &events);
    std::vector<uint8_t> release_all(const Request &req, std::vector<Event> &events);
    std::vector<uint8_t> current_state(const Request &req);
    std::vector<uint8_t> contention(const Request &req);

    uint8_t take(Resource &r, uint32_t key, zel_id_t zel_id, const uint8_t *suggested,
                 uint32_t *value, std::vector<Event> &events);
    void give_back(Resource &r, uint32_t key, zel_id_t zel_id, std::vector<Event> &events);
    void stop_waiting(Resource &r, uint32_t key, zel_id_t zel_id, std::vector<Event> &events);

    void notify(const Request &req, std::vector<Event> &events, std::vector<Delivery> &out);

    std::vector<Resource> resources_;
    uint32_t num_nodes_;
    std::vector<res_mgr_sim_partition_t> partitions_;
    std::vector<ActiveFault> faults_;
    uint32_t notifications_sent_ = 0;
    res_mgr_sim_stats_t stats_{};
};

// The reply the service gives a request it cannot read, in the layout of
// the request's opcode.
std::vector<uint8_t> malformed_reply(uint32_t opcode, const uint8_t *bytes, uint32_t len,
                                     zel_id_t zel_id);

}  // namespace res_mgr::sim
