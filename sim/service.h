// The simulated service: resource state, the reply to each request, the
// notifications of changed reservations, the faults and delays it is told
// to show, and what it keeps of its traffic (journal, capture).
// Not thread-safe: its users serialise calls.
#pragma once

#include <array>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "capture.h"
#include "journal.h"
#include "number.h"
#include "replay.h"
#include "request.h"
#include "res_mgr_sim.h"

namespace res_mgr::sim {

// A key held, a partition waiting for a key (the key's number, from 0).
struct Held {
    resource_id_t res_id;
    uint32_t key;
    zel_id_t holder;
    uint32_t value;
};
struct Waiting {
    resource_id_t res_id;
    uint32_t key;
    zel_id_t zel_id;
};
// What a fault has counted: requests it matched, and applied to.
struct FaultCounts {
    uint32_t seen = 0;
    uint32_t applied = 0;
};

// A configuration that owns its parts; with the state reached from it (a
// snapshot's), which a new configuration leaves empty.
struct Config {
    std::vector<res_mgr_sim_resource_t> resources;
    uint32_t num_nodes = 1;
    std::vector<res_mgr_sim_partition_t> partitions;
    std::vector<res_mgr_sim_fault_t> faults;
    std::vector<res_mgr_sim_delay_t> delays;
    std::optional<uint64_t> seed;
    uint32_t journal_size = 0;  // 0: Journal::kDefaultSize
    // Replies played from a trace instead of the model's, and the status
    // of the reply to a request the trace has none for.
    std::shared_ptr<const ReplaySource> replay;
    quorin_t replay_status = RES_MGR_SIM_STATUS_UNKNOWN_RESOURCE;

    std::vector<Held> held;
    std::vector<Waiting> waiting;           // in the order they began to wait
    std::vector<FaultCounts> fault_counts;  // one per fault, or none (all 0)
    uint64_t requests_drawn = 0;            // requests handled since creation or reset
    uint32_t notifications_sent = 0;        // the notification sequence so far
    res_mgr_sim_stats_t stats{};
};

// Limits of a configuration.
inline constexpr uint32_t kMaxNodes = 64;
inline constexpr uint32_t kMaxKeySize = 64;
inline constexpr uint32_t kMaxKeys = 65536;
inline constexpr uint32_t kMaxPool = 1u << 20;
inline constexpr uint32_t kMaxJournal = 1u << 24;
// Faults and delays in place at once: their state answer fits the channel.
inline constexpr uint32_t kMaxFaults = 1024;
inline constexpr uint32_t kMaxDelays = 1024;
// A corrupt fault's mask is a byte; its offset, truncate's length, within a reply.
inline constexpr uint32_t kMaxMask = 0xff;

// Environment variable with the seed of a configuration that gives none.
inline constexpr const char *kSeedVariable = "RES_MGR_SIM_SEED";
// Numbers of the configuration, the administration and the options.
using number::parse_unsigned;

// The number a C caller stored in an enum field, which need not name one
// of its values (reading it as the enum would then be undefined).
template <typename Enum>
uint32_t stored_kind(const Enum &kind)
{
    static_assert(sizeof(Enum) == sizeof(uint32_t));
    uint32_t value = 0;
    std::memcpy(&value, &kind, sizeof value);
    return value;
}

// What is wrong with a configuration, fault or delay, or "" when nothing is.
std::string check_config(const Config &config);
// What is wrong with the keys held and waited for of a configuration whose
// resources passed check_config(); `held`, `waiting` then give the first
// entry refused of config.held or config.waiting (the other its size).
std::string check_holdings(const Config &config, size_t &held, size_t &waiting);
std::string check_resource(const res_mgr_sim_resource_t &resource);
std::string check_fault(const res_mgr_sim_fault_t &fault);
std::string check_delay(const res_mgr_sim_delay_t &delay);

// A message for a partition: a reply or a notification.
struct Delivery {
    zel_id_t zel_id;
    bool reply;
    uint32_t opcode;
    uint32_t delay_ms;
    std::vector<uint8_t> bytes;
};

// How loading a snapshot went.
enum class Loaded : uint8_t { ok, unreadable, refused };

class Service {
public:
    // `config` must have passed check_config(). Prints the seed on
    // standard error when the configuration draws on it.
    explicit Service(const Config &config);

    // Handles one request of a process whose partition context is ctxt:
    // appends what is to be delivered, returns the transport's status.
    quorin_t handle(uint32_t opcode, const uint8_t *bytes, uint32_t len, uint32_t ctxt,
                    std::vector<Delivery> &out);

    // The most that handle() can deliver as replies to this request, before
    // it is handled: what the daemon must have room for.
    size_t reply_bound(uint32_t opcode, const uint8_t *bytes, uint32_t len) const;

    // A request that the transport in front of the service refused with
    // `status` before the service saw it: journaled and recorded, not handled.
    // A request of `whole` bytes (0: len) of which only the first len are at
    // hand needs at least the first RES_MGR_SIM_CAPTURE_SNAPLEN -
    // RES_MGR_SIM_CAPTURE_HEAD_SIZE of them, what a capture keeps.
    void refuse(uint32_t opcode, const uint8_t *bytes, uint32_t len, uint32_t ctxt, quorin_t status,
                uint32_t whole = 0);

    // Whether a process of the partition is there to take notifications:
    // from partition_present() or a request sent in its context, until
    // partition_absent() (its last process gone).
    void partition_present(zel_id_t zel_id);
    void partition_absent(zel_id_t zel_id);
    bool present(zel_id_t zel_id) const;
    // The last process of the partition went (the daemon: the last
    // connection that spoke for it closed): absent from now on. Returns
    // what it still holds and awaits, holdings_report()'s lines, for the log.
    std::string partition_left(zel_id_t zel_id);
    // Whether a partition can take one more message now: a request whose
    // reply it cannot take is refused with RES_MGR_SIM_ERR_BACKLOG, unhandled,
    // and a notification it cannot take is discarded. Unset: always.
    void set_room_check(std::function<bool(zel_id_t)> has_room);

    // `fault` and `delay` must have passed check_fault() and check_delay().
    // "" when added; else why not (kMaxFaults, kMaxDelays in place).
    std::string add_fault(const res_mgr_sim_fault_t &fault);
    void clear_faults();
    std::string add_delay(const res_mgr_sim_delay_t &delay);
    void clear_delays();
    // A fault with what it has counted so far.
    struct ActiveFault {
        res_mgr_sim_fault_t fault;
        uint32_t seen;
        uint32_t applied;
    };
    const std::vector<ActiveFault> &faults() const { return state_.faults; }
    const std::vector<res_mgr_sim_delay_t> &delays() const { return state_.delays; }
    // The configuration's resources, nodes and partitions placed on a node.
    std::vector<res_mgr_sim_resource_t> resources() const;
    uint32_t num_nodes() const { return state_.num_nodes; }
    const std::vector<res_mgr_sim_partition_t> &partitions() const { return state_.partitions; }
    uint64_t seed() const { return state_.seed; }
    // Restarts the draws too: requests are numbered from 1 again and the
    // faults' counts start from 0, so that what follows replays.
    void set_seed(uint64_t seed);
    // "res-mgr-sim: seed 0x... (RES_MGR_SIM_SEED replays this run)".
    std::string seed_line() const;

    const res_mgr_sim_stats_t &stats() const { return state_.stats; }
    const Journal &journal() const { return journal_; }
    // For a reply played from a trace: which recorded reply it was, or
    // that the trace had none; "" for any other entry.
    std::string replayed(uint64_t sequence) const;

    // What partition zel_id (RES_MGR_SIM_ALL_PARTITIONS: all) holds and
    // awaits, in the order res_mgr_sim_holdings() gives.
    std::vector<res_mgr_sim_holding_t> holdings(uint32_t zel_id) const;
    // The same as lines of text, "" when nothing is held or awaited.
    std::string holdings_report(uint32_t zel_id) const;

    // Keys, waits, counters, journal and sequence as when created; faults,
    // delays, seed, presence and recording stay.
    void reset();

    // The state as a configuration that gives it again (resources, nodes,
    // partitions, faults with their counts, delays, seed, keys held and
    // waited for, counters), and as its text, a snapshot.
    Config state() const;
    std::string snapshot() const;
    // Replaces the state with a configuration's: a snapshot, or a new
    // configuration (no key held then). The journal stays, and the seed
    // when none is given. `replaced` (may be null) gets the configuration
    // statements that went ("- nodes 4") and came ("+ nodes 2"), when the
    // configuration differs. A text that does not read, or gives no
    // resource, changes nothing and says why ("line N: ...") in `error`.
    bool restore(const std::string &text, std::string &error,
                 std::vector<std::string> *replaced = nullptr);
    // The same to and from a file (written whole or not at all, mode 0600;
    // read only when a regular file).
    bool save(const std::string &path, std::string &error) const;
    Loaded load(const std::string &path, std::string &error,
                std::vector<std::string> *replaced = nullptr);

    // Records every message to a pcapng file from now on; "" stops.
    bool record(const std::string &path, std::string &error);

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
    // Everything a snapshot holds.
    struct State {
        std::vector<Resource> resources;
        uint32_t num_nodes = 1;
        std::vector<res_mgr_sim_partition_t> partitions;
        std::vector<ActiveFault> faults;
        std::vector<res_mgr_sim_delay_t> delays;
        uint64_t seed = 0;
        uint64_t requests_drawn = 0;  // requests handled since creation or reset
        uint32_t notifications_sent = 0;
        res_mgr_sim_stats_t stats{};
    };
    struct Traffic;  // one request's entries, see service.cpp

    static Resource make_resource(const res_mgr_sim_resource_t &config);
    // The state a checked configuration gives; its seed unset.
    static State state_of(const Config &config);
    Resource *find(resource_id_t res_id);
    uint32_t node_of(zel_id_t zel_id) const;
    const res_mgr_sim_fault_t *fault_for(const Request &req, uint64_t number);
    uint32_t drawn_delay(uint32_t opcode, uint64_t number) const;
    bool uses_chance() const;
    void announce_seed();

    std::vector<uint8_t> apply(const Request &req, std::vector<Event> &events);
    std::vector<uint8_t> play(const Request &req, std::string &note);
    void note_replayed(uint64_t sequence, std::string note);
    std::vector<uint8_t> allocate(const Request &req, std::vector<Event> &events);
    std::vector<uint8_t> release(const Request &req, std::vector<Event> &events);
    std::vector<uint8_t> release_all(const Request &req, std::vector<Event> &events);
    std::vector<uint8_t> current_state(const Request &req);
    std::vector<uint8_t> contention(const Request &req);

    uint8_t take(Resource &r, uint32_t key, zel_id_t zel_id, const uint8_t *suggested,
                 uint32_t *value, std::vector<Event> &events);
    void give_back(Resource &r, uint32_t key, zel_id_t zel_id, std::vector<Event> &events);
    void stop_waiting(Resource &r, uint32_t key, zel_id_t zel_id, std::vector<Event> &events);

    void notify(const Request &req, std::vector<Event> &events, Traffic &traffic,
                std::vector<Delivery> &out);

    // The journal's entry for a message (entry.length bytes at `bytes`),
    // stamped now; recorded too when it went on the wire. Returns its number.
    uint64_t log(res_mgr_sim_journal_entry_t entry, const uint8_t *bytes, bool on_wire = true);
    uint64_t now_ns() const;

    State state_;
    Journal journal_;
    Capture capture_;
    std::vector<bool> present_ = std::vector<bool>(65536, false);
    std::function<bool(zel_id_t)> has_room_;
    std::chrono::steady_clock::time_point epoch_ = std::chrono::steady_clock::now();
    bool seed_announced_ = false;
    // Replaying: the trace, the next reply of each kind, and what each
    // reply sent was (by its journal sequence, as far as the journal keeps).
    std::shared_ptr<const ReplaySource> replay_;
    quorin_t replay_status_ = 0;
    std::array<size_t, kReplayKinds> replay_next_{};
    std::map<uint64_t, std::string> replayed_;
};

// The reply the service gives a request it cannot read, in the layout of
// the request's opcode.
std::vector<uint8_t> malformed_reply(uint32_t opcode, const uint8_t *bytes, uint32_t len,
                                     zel_id_t zel_id);

// The service's status that a reply of the opcode carries, or 0 when it
// is too short to carry one.
quorin_t reply_status(uint32_t opcode, const std::vector<uint8_t> &reply);

}  // namespace res_mgr::sim
