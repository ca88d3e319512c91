// The C API of the in-process service: a Service behind a lock, queues of
// what each partition is to receive (in the order they fall due), and the
// host transport's hooks.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <deque>
#include <iterator>
#include <map>
#include <mutex>
#include <new>
#include <string>
#include <vector>

#include "config_text.h"
#include "framing.h"
#include "request_pieces.h"
#include "res_mgr_sim.h"
#include "service.h"

using Clock = std::chrono::steady_clock;

// Joins the host transport to one Service within the process. handle_send gathers a request, has
// the service handle it and queues the resulting messages by partition. res_mgr_sim_receive,
// called directly or through receive_hook, takes them out once they fall due. The service and the
// queues share one mutex, because the service does no locking of its own. The remaining C
// functions mostly check their arguments, take that mutex and forward to the service, with
// exceptions turned into statuses where memory may run out.
struct res_mgr_sim {
    struct Queued {
        Clock::time_point due;
        uint32_t opcode;
        std::vector<uint8_t> bytes;
    };

    explicit res_mgr_sim(const res_mgr::sim::Config &config) : service(config)
    {
        // Called by the service with the lock held.
        service.set_room_check([this](zel_id_t zel_id) {
            // Looked up with find, not operator[], so that asking about a partition does not
            // create a queue for it. A partition without a queue has room.
            const auto it = queues.find(zel_id);
            // Messages not yet due count towards the limit too. enqueue does not check it, so this
            // answer to the service is what bounds a queue.
            return it == queues.end() || it->second.size() < RES_MGR_SIM_MAX_QUEUED;
        });
    }

    // Queues a message, behind every one due no later than it.
    void enqueue(zel_id_t zel_id, Clock::time_point due, uint32_t opcode,
                 std::vector<uint8_t> bytes)
    {
        // The first message for a partition creates its queue.
        std::deque<Queued> &queue = queues[zel_id];
        auto at = queue.end();
        // Walks back from the end past messages due strictly later. With messages due at 10, 20
        // and 30, a new one due at 20 goes between 20 and 30. Comparing with >= would put it ahead
        // of the earlier 20 and reverse messages that fall due together.
        while (at != queue.begin() && std::prev(at)->due > due) {
            --at;
        }
        queue.insert(at, {due, opcode, std::move(bytes)});
    }

    // Guards service and queues, and is the mutex that receivers release while they wait on
    // arrived.
    std::mutex mutex;
    // One condition for the receivers of every partition, so a wake-up does not say whose message
    // came; each receiver looks at its own queue again.
    std::condition_variable arrived;
    res_mgr::sim::Service service;
    // A queue emptied by receiving stays in the map, so "no messages" means either no entry or an
    // empty one.
    std::map<zel_id_t, std::deque<Queued>> queues;
};

namespace {

// One limit of a request's size in both modes.
static_assert(res_mgr::sim::link::kMaxRequest == RES_MGR_SIM_MAX_MESSAGE);
constexpr uint8_t kServiceAddress[8] = RES_MGR_SIM_ADDRESS_INIT;

// The instance whose hooks were installed last, or null. Detaching compares against it, so that
// one instance does not remove the hooks of another.
std::atomic<res_mgr_sim_t *> g_attached{nullptr};

// The value returned is only the transport's status. The service's reply, which carries a status
// of its own, goes through the queue and is fetched by a later receive.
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
        // The request is joined into one contiguous buffer before the lock is taken, so copying it
        // does not hold up other threads.
        if (!res_mgr::sim::link::gather_request(res_mgr::host::RequestPieces{payload, len, desc},
                                                request)) {
            return QOB_ERR_TOO_LARGE;
        }
        const uint32_t ctxt = tarvok_get_zel_ctxt();
        const auto size = static_cast<uint32_t>(request.size());
        std::vector<res_mgr::sim::Delivery> out;
        const std::lock_guard<std::mutex> hold(sim->mutex);
        // The service calls the room check from in here, which reads the queues; the lock must
        // therefore already be held.
        const quorin_t status = sim->service.handle(opcode, request.data(), size, ctxt, out);
        // One reading of the clock serves the whole batch. Deliveries with equal delays then get
        // the same due time and keep the order the service gave them; with delays of 0 and 50 ms,
        // the second falls due exactly 50 ms after the first.
        const Clock::time_point now = Clock::now();
        for (res_mgr::sim::Delivery &d : out) {
            sim->enqueue(d.zel_id, now + std::chrono::milliseconds(d.delay_ms), d.opcode,
                         std::move(d.bytes));
        }
        // Wakes all waiters, as they may wait for different partitions. One already sleeping until
        // a later message also has to work out its wait again when an earlier one is queued.
        sim->arrived.notify_all();
        return status;
    } catch (const std::bad_alloc &) {
        return RES_MGR_SIM_ERR_NO_MEMORY;
    }
}

// Copies `text` to a caller's buffer of `size` bytes, cut and terminated.
void copy_text(const std::string &text, char *buf, uint32_t size)
{
    // With size 4, "abcdef" becomes "abc" and a terminator. A null buffer or size 0 is left alone,
    // which also keeps size - 1 from wrapping around.
    if (buf != nullptr && size != 0) {
        const size_t n = std::min<size_t>(text.size(), size - 1);
        std::memcpy(buf, text.data(), n);
        buf[n] = '\0';
    }
}

// Adapts the transport's argument order to res_mgr_sim_receive. Only the low 16 bits of the
// context name the partition: 0x00010005 receives for 5.
quorin_t receive_hook(void *user, uint32_t ctxt, uint8_t *buf, uint32_t size, uint32_t *len,
                      uint32_t *opcode, uint32_t timeout_ms)
{
    return res_mgr_sim_receive(static_cast<res_mgr_sim_t *>(user),
                               static_cast<zel_id_t>(ctxt & 0xffffu), timeout_ms, buf, size, len,
                               opcode);
}

quorin_t create(const res_mgr::sim::Config &config, res_mgr_sim_t **sim)
{
    // nothrow covers only the allocation of the object itself. A bad_alloc thrown while its
    // members are built still leaves this function, so callers need their own catch. *sim is
    // written only on success.
    auto *created = new (std::nothrow) res_mgr_sim(config);
    if (created == nullptr) {
        return RES_MGR_SIM_ERR_NO_MEMORY;
    }
    *sim = created;
    return RES_MGR_OK;
}

}  // namespace

extern "C" {

// Gives a string literal that the caller must not free, or null for a status without a case here;
// check for null before printing it.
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
        case RES_MGR_SIM_ERR_IO:
            return "RES_MGR_SIM_ERR_IO";
        case RES_MGR_SIM_ERR_SNAPSHOT:
            return "RES_MGR_SIM_ERR_SNAPSHOT";
        case RES_MGR_SIM_ERR_BACKLOG:
            return "RES_MGR_SIM_ERR_BACKLOG";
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
        // A count of 0 means the pointer is not read, so it may be null. The entries are copied
        // into owned, so the caller's arrays need not outlive the call. The same goes for the
        // three lists below.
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
        if (config->num_delays != 0) {
            owned.delays.assign(config->delays, config->delays + config->num_delays);
        }
        // Without a given seed the optional stays empty, which keeps "none given" distinct from a
        // seed of 0.
        if (config->seed_given != 0) {
            owned.seed = config->seed;
        }
        owned.journal_size = config->journal_size;
        owned.num_nodes = config->num_nodes;
        // Service requires a configuration that passed this check. The text of the problem is
        // dropped here; the caller gets only the status.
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
        // The error buffer is written only when the text is refused; on the other outcomes it
        // keeps what the caller had in it.
        if (!res_mgr::sim::parse_config(text, config, problem)) {
            copy_text(problem, error, error_size);
            return RES_MGR_SIM_ERR_CONFIG;
        }
        return create(config, sim);
    } catch (const std::bad_alloc &) {
        return RES_MGR_SIM_ERR_NO_MEMORY;
    }
}

// Null is accepted. The hooks go first, since they carry a pointer to the instance about to be
// deleted. No other thread may still be inside a call on it, as its mutex is destroyed with it.
void res_mgr_sim_destroy(res_mgr_sim_t *sim)
{
    if (sim != nullptr) {
        res_mgr_sim_detach(sim);
        delete sim;
    }
}

// Attaching a second instance replaces the first in the transport; the first stays usable through
// direct calls.
void res_mgr_sim_attach(res_mgr_sim_t *sim)
{
    g_attached.store(sim);
    qob_host_set_handler(handle_send, sim);
    qob_host_set_receiver(receive_hook, sim);
}

void res_mgr_sim_detach(res_mgr_sim_t *sim)
{
    // A failed exchange overwrites expected with the current value, hence a copy of sim. If A was
    // attached and then B, detaching A finds B here and leaves B's hooks in place.
    res_mgr_sim_t *expected = sim;
    if (sim != nullptr && g_attached.compare_exchange_strong(expected, nullptr)) {
        qob_host_set_handler(nullptr, nullptr);
        qob_host_set_receiver(nullptr, nullptr);
    }
}

quorin_t res_mgr_sim_add_fault(res_mgr_sim_t *sim, const res_mgr_sim_fault_t *fault)
{
    // The check reads only the caller's structure, so it needs no lock.
    if (sim == nullptr || fault == nullptr || !res_mgr::sim::check_fault(*fault).empty()) {
        return RES_MGR_SIM_ERR_ARGUMENT;
    }
    try {
        const std::lock_guard<std::mutex> hold(sim->mutex);
        // Text from add_fault means the limit on faults in place was reached. The caller sees the
        // same status as for an invalid fault.
        return sim->service.add_fault(*fault).empty() ? RES_MGR_OK : RES_MGR_SIM_ERR_ARGUMENT;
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
    // Fixed once, so that repeated wake-ups do not lengthen the wait. A timeout of 0 makes the
    // call a poll: it returns a message already due or times out at once.
    const Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(timeout_ms);
    std::unique_lock<std::mutex> hold(sim->mutex);
    // Receiving marks the partition as present before any waiting, so notifications sent during
    // the wait can reach it.
    sim->service.partition_present(zel_id);
    while (true) {
        const Clock::time_point now = Clock::now();
        // Looked up again in each round: the wait releases the lock, and meanwhile a disconnect,
        // reset or restore may have removed the queue.
        const auto queue = sim->queues.find(zel_id);
        const bool any = queue != sim->queues.end() && !queue->second.empty();
        // The queue is in the order messages fall due: its first is next.
        if (any && queue->second.front().due <= now) {
            res_mgr_sim::Queued &first = queue->second.front();
            *len = static_cast<uint32_t>(first.bytes.size());
            // *len already holds the size needed and the message stays at the front, so the caller
            // can retry with a larger buffer. *opcode is not set in this case.
            if (first.bytes.size() > size) {
                return QOB_ERR_TOO_SMALL;
            }
            // An empty message copies nothing, so buf may then be null.
            if (!first.bytes.empty()) {
                std::memcpy(buf, first.bytes.data(), first.bytes.size());
            }
            *opcode = first.opcode;
            // Removed last, because first refers into the queue.
            queue->second.pop_front();
            return RES_MGR_OK;
        }
        // Tested after the queue, so a message that is due wins over an expired deadline.
        if (now >= deadline) {
            return QOB_ERR_TIMEOUT;
        }
        // Sleeps until the deadline or the first message's due time, whichever is earlier: with a
        // timeout of 100 ms and a message due in 30, about 30 ms. An early wake-up just runs the
        // loop again.
        sim->arrived.wait_until(hold,
                                any ? std::min(deadline, queue->second.front().due) : deadline);
    }
}

void res_mgr_sim_get_stats(res_mgr_sim_t *sim, res_mgr_sim_stats_t *stats)
{
    if (sim != nullptr && stats != nullptr) {
        const std::lock_guard<std::mutex> hold(sim->mutex);
        *stats = sim->service.stats();
    }
}

quorin_t res_mgr_sim_add_delay(res_mgr_sim_t *sim, const res_mgr_sim_delay_t *delay)
{
    if (sim == nullptr || delay == nullptr || !res_mgr::sim::check_delay(*delay).empty()) {
        return RES_MGR_SIM_ERR_ARGUMENT;
    }
    try {
        const std::lock_guard<std::mutex> hold(sim->mutex);
        // As with faults, reaching the limit on delays gives the same status as an invalid delay.
        return sim->service.add_delay(*delay).empty() ? RES_MGR_OK : RES_MGR_SIM_ERR_ARGUMENT;
    } catch (const std::bad_alloc &) {
        return RES_MGR_SIM_ERR_NO_MEMORY;
    }
}

void res_mgr_sim_clear_delays(res_mgr_sim_t *sim)
{
    if (sim != nullptr) {
        const std::lock_guard<std::mutex> hold(sim->mutex);
        sim->service.clear_delays();
    }
}

// Gives 0 for a null instance, which a caller cannot tell from a seed of 0.
uint64_t res_mgr_sim_seed(res_mgr_sim_t *sim)
{
    if (sim == nullptr) {
        return 0;
    }
    const std::lock_guard<std::mutex> hold(sim->mutex);
    return sim->service.seed();
}

void res_mgr_sim_set_seed(res_mgr_sim_t *sim, uint64_t seed)
{
    if (sim != nullptr) {
        const std::lock_guard<std::mutex> hold(sim->mutex);
        sim->service.set_seed(seed);
    }
}

// Lets a partition be notified before it has sent or received anything.
void res_mgr_sim_connect(res_mgr_sim_t *sim, zel_id_t zel_id)
{
    if (sim != nullptr) {
        const std::lock_guard<std::mutex> hold(sim->mutex);
        sim->service.partition_present(zel_id);
    }
}

void res_mgr_sim_disconnect(res_mgr_sim_t *sim, zel_id_t zel_id)
{
    if (sim != nullptr) {
        const std::lock_guard<std::mutex> hold(sim->mutex);
        sim->service.partition_absent(zel_id);
        // Undelivered messages go too, so a partition that connects again does not receive what
        // was meant for its earlier processes.
        sim->queues.erase(zel_id);
    }
}

quorin_t res_mgr_sim_journal(res_mgr_sim_t *sim, uint64_t first,
                             res_mgr_sim_journal_entry_t *entries, uint32_t capacity,
                             uint32_t *count)
{
    // A null entries is allowed only with capacity 0, where there is nothing to write.
    if (sim == nullptr || count == nullptr || (entries == nullptr && capacity != 0)) {
        return RES_MGR_SIM_ERR_ARGUMENT;
    }
    const std::lock_guard<std::mutex> hold(sim->mutex);
    *count = sim->service.journal().copy(first, entries, capacity);
    return RES_MGR_OK;
}

quorin_t res_mgr_sim_get_counts(res_mgr_sim_t *sim, uint32_t opcode, uint32_t zel_id,
                                res_mgr_sim_counts_t *counts)
{
    if (sim == nullptr || counts == nullptr) {
        return RES_MGR_SIM_ERR_ARGUMENT;
    }
    const std::lock_guard<std::mutex> hold(sim->mutex);
    *counts = sim->service.journal().counts(opcode, zel_id);
    return RES_MGR_OK;
}

// *count is the full number, not the number copied: with 5 holdings and capacity 2, two are
// written and *count is 5. A call with capacity 0 thus gives the size to allocate, though the
// number may change before the next call, as the lock is released in between.
quorin_t res_mgr_sim_holdings(res_mgr_sim_t *sim, uint32_t zel_id, res_mgr_sim_holding_t *holdings,
                              uint32_t capacity, uint32_t *count)
{
    if (sim == nullptr || count == nullptr || (holdings == nullptr && capacity != 0)) {
        return RES_MGR_SIM_ERR_ARGUMENT;
    }
    try {
        const std::lock_guard<std::mutex> hold(sim->mutex);
        const std::vector<res_mgr_sim_holding_t> all = sim->service.holdings(zel_id);
        std::copy_n(all.begin(), std::min<size_t>(all.size(), capacity), holdings);
        *count = static_cast<uint32_t>(all.size());
        return RES_MGR_OK;
    } catch (const std::bad_alloc &) {
        return RES_MGR_SIM_ERR_NO_MEMORY;
    }
}

uint32_t res_mgr_sim_describe_holdings(res_mgr_sim_t *sim, uint32_t zel_id, char *text,
                                       uint32_t size)
{
    // Emptied first, so that the early return and running out of memory also leave a terminated
    // string.
    copy_text("", text, size);
    if (sim == nullptr) {
        return 0;
    }
    try {
        const std::lock_guard<std::mutex> hold(sim->mutex);
        const std::string report = sim->service.holdings_report(zel_id);
        copy_text(report, text, size);
        // The length of the whole report without its terminator, even if it was cut. For 120
        // characters and size 100, the buffer gets 99 and the result is 120; a buffer of 121 would
        // hold it all.
        return static_cast<uint32_t>(report.size());
    } catch (const std::bad_alloc &) {
        return 0;
    }
}

void res_mgr_sim_reset(res_mgr_sim_t *sim)
{
    if (sim != nullptr) {
        const std::lock_guard<std::mutex> hold(sim->mutex);
        sim->service.reset();
        // Queued replies and notifications belong to the state just discarded; left in place, they
        // would be received as if they came from the new one.
        sim->queues.clear();
    }
}

quorin_t res_mgr_sim_snapshot(res_mgr_sim_t *sim, const char *path)
{
    if (sim == nullptr || path == nullptr) {
        return RES_MGR_SIM_ERR_ARGUMENT;
    }
    try {
        const std::lock_guard<std::mutex> hold(sim->mutex);
        std::string error;
        // The lock is held while the file is written, so requests wait until the save ends. The
        // reason for a failure is dropped.
        return sim->service.save(path, error) ? RES_MGR_OK : RES_MGR_SIM_ERR_IO;
    } catch (const std::bad_alloc &) {
        return RES_MGR_SIM_ERR_NO_MEMORY;
    }
}

quorin_t res_mgr_sim_restore(res_mgr_sim_t *sim, const char *path, char *error, uint32_t error_size)
{
    // Emptied before anything can fail, so a caller may print it whatever the result.
    copy_text("", error, error_size);
    if (sim == nullptr || path == nullptr) {
        return RES_MGR_SIM_ERR_ARGUMENT;
    }
    try {
        const std::lock_guard<std::mutex> hold(sim->mutex);
        std::string problem;
        std::vector<std::string> replaced;
        switch (sim->service.load(path, problem, &replaced)) {
            case res_mgr::sim::Loaded::ok: {
                // Only a successful load drops queued messages; after a failure they can still be
                // received.
                sim->queues.clear();
                // Said as the seed is: a test that restored the wrong file sees it.
                std::string said = "res-mgr-sim: restored from " + std::string(path) +
                                   ", in place of another configuration:";
                for (const std::string &statement : replaced) {
                    said += "\nres-mgr-sim:   " + statement;
                }
                // replaced is empty when the configuration is the same as before, and nothing is
                // printed then.
                if (!replaced.empty()) {
                    static_cast<void>(std::fprintf(stderr, "%s\n", said.c_str()));
                }
                return RES_MGR_OK;
            }
            case res_mgr::sim::Loaded::unreadable:
                copy_text(problem, error, error_size);
                return RES_MGR_SIM_ERR_IO;
            case res_mgr::sim::Loaded::refused:
                // Leaves the switch for the shared ending below, which reports a snapshot that was
                // read but not accepted. A file that could not be read returns above with an I/O
                // status, so callers can tell the two apart.
                break;
        }
        copy_text(problem, error, error_size);
        return RES_MGR_SIM_ERR_SNAPSHOT;
    } catch (const std::bad_alloc &) {
        return RES_MGR_SIM_ERR_NO_MEMORY;
    }
}

quorin_t res_mgr_sim_record(res_mgr_sim_t *sim, const char *path)
{
    if (sim == nullptr) {
        return RES_MGR_SIM_ERR_ARGUMENT;
    }
    try {
        const std::lock_guard<std::mutex> hold(sim->mutex);
        std::string error;
        // A null path becomes "", which stops the recording.
        return sim->service.record(path != nullptr ? path : "", error) ? RES_MGR_OK
                                                                       : RES_MGR_SIM_ERR_IO;
    } catch (const std::bad_alloc &) {
        return RES_MGR_SIM_ERR_NO_MEMORY;
    }
}

}  // extern "C"
