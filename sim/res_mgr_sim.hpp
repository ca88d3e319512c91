/**
 * @file res_mgr_sim.hpp
 * The simulated service for a C++ client's own tests, over res_mgr_sim.h.
 *
 * Header-only, like res_mgr_intf.hpp, whose res_mgr::Result and
 * res_mgr::Status it uses: libres_mgr_sim exports nothing new for it.
 * Usable from C++17, C++20 and C++23, with or without exceptions, and with
 * any test framework or none: it asserts nothing itself.
 *
 * @code
 * // The service, made from a configuration text (e.g. one line,
 * // "resource 42 key_size 2 keys 64 pool 200 6") and attached as the
 * // transport, until `service` goes.
 * res_mgr::sim::ErrorText why;
 * res_mgr::Result<res_mgr::sim::InProcess> service =
 *     res_mgr::sim::InProcess::from_text(config_text, &why);
 * if (!service) { fail(why.c_str()); }  // "line N: what is wrong"
 *
 * run_the_client_scenario();  // qob_send() reaches the service
 *
 * // Fails, for instance, with "partition 1, resource 42: holds 1 key (3=202)".
 * const res_mgr::sim::HoldingsCheck left = service->check_released();
 * if (!left.ok()) { fail(left.description()); }
 * @endcode
 *
 * @par The transport
 * The host transport holds one service at a time. An InProcess attaches
 * its service when made and detaches it when it goes, if it is still the
 * one attached (a service attached later stays). Detaching leaves no
 * service: qob_send() then reaches the daemon that RES_MGR_SIM_SOCKET
 * names, if any, else returns QOB_ERR_NO_SERVICE. A service that was
 * attached before is not put back, for the host transport cannot tell
 * what was installed: a test that nests services calls attach() on the
 * outer one again.
 *
 * @par Threading
 * The service takes a lock of its own on every call: any number of threads
 * may call the members of one InProcess at once, and run client code
 * against it, as long as none moves or destroys it meanwhile.
 *
 * @par Memory
 * What the members copy out of the service (holdings, the journal, texts)
 * is in blocks from malloc, owned and released with free(); a block that
 * cannot be had is Status::no_memory, never an exception.
 */
#ifndef RES_MGR_SIM_HPP
#define RES_MGR_SIM_HPP

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <type_traits>
#include <utility>

#include "res_mgr_intf.hpp"
#include "res_mgr_sim.h"

/** The simulated service for a client's tests. */
namespace res_mgr::sim {

using Fault = res_mgr_sim_fault_t;                 ///< A fault on demand.
using Delay = res_mgr_sim_delay_t;                 ///< A delay of replies.
using Stats = res_mgr_sim_stats_t;                 ///< What the service has seen and done.
using Counts = res_mgr_sim_counts_t;               ///< Counts of the journal.
using JournalEntry = res_mgr_sim_journal_entry_t;  ///< A request, reply or notification.
using Holding = res_mgr_sim_holding_t;             ///< A key held or waited for.

/** Every partition, where a member takes a partition to look at. */
constexpr uint32_t all_partitions = RES_MGR_SIM_ALL_PARTITIONS;

/**
 * "RES_MGR_ERR_MALFORMED", "RES_MGR_SIM_ERR_CONFIG", "RES_MGR_SIM_STATUS_KEY_HELD",
 * ...: the name of a status of the library, of the service or of this
 * interface; nullptr for any other (a transport's).
 */
inline const char *status_name(Status status) noexcept
{
    const char *name = res_mgr::status_name(status);
    return name != nullptr ? name : res_mgr_sim_status_name(code_of(status));
}

/**
 * Why the service refused a configuration or a snapshot, as it says it:
 * "line N: what is wrong" for a configuration (line 0 for a limit of the
 * whole), cut to 255 bytes; empty when nothing was refused.
 */
struct ErrorText {
    char text[256] = {};  ///< The text, terminated.

    /** The text. */
    const char *c_str() const noexcept { return text; }
    /** Whether there is none. */
    bool empty() const noexcept { return text[0] == '\0'; }
};

/**
 * Records copied out of the service, in a block from malloc, owned and
 * released with free(): a range of `const T`. Move-only; a moved-from or
 * empty Copies has none.
 *
 * @tparam T a record of res_mgr_sim.h (Holding, JournalEntry).
 */
template <class T>
class Copies {
    static_assert(std::is_trivially_copyable<T>::value, "records of the C interface");

public:
    using iterator = const T *;  ///< Iterator.

    /** No records. */
    Copies() noexcept = default;
    /** Takes over `count` records at `block`, from malloc. */
    Copies(T *block, uint32_t count) noexcept : block_(block), count_(block != nullptr ? count : 0)
    {
    }
    /** Takes over other's records; other is left empty. */
    Copies(Copies &&other) noexcept
        : block_(std::move(other.block_)), count_(std::exchange(other.count_, 0))
    {
    }
    /** Releases its records and takes over other's; other is left empty. */
    Copies &operator=(Copies &&other) noexcept
    {
        if (this != &other) {
            block_ = std::move(other.block_);
            count_ = std::exchange(other.count_, 0);
        }
        return *this;
    }
    Copies(const Copies &) = delete;
    Copies &operator=(const Copies &) = delete;
    ~Copies() = default;

    /** The number of records. */
    uint32_t size() const noexcept { return count_; }
    /** Whether there are none. */
    bool empty() const noexcept { return count_ == 0; }
    /** Record i, below size(). */
    const T &operator[](uint32_t i) const noexcept { return block_.get()[i]; }
    /** The first record, or nullptr when empty. */
    const T *data() const noexcept { return block_.get(); }
    /** The first record's iterator. */
    const T *begin() const noexcept { return block_.get(); }
    /** Past the last record. */
    const T *end() const noexcept { return block_.get() + count_; }
    /** The records. Lifetime: the Copies', until moved from. */
    Span<const T> span() const noexcept { return {block_.get(), count_}; }

private:
    std::unique_ptr<T, FreeDeleter> block_;
    uint32_t count_ = 0;
};

/** @cond RES_MGR_INTERNAL */
namespace detail {

// A block of `count` records (at least one, so that malloc says whether it
// failed), nullptr when there is no memory for it.
template <class T>
T *allocate(uint64_t count) noexcept
{
    if (count > SIZE_MAX / sizeof(T)) {
        return nullptr;
    }
    const std::size_t size = static_cast<std::size_t>(count == 0 ? 1 : count) * sizeof(T);
    return static_cast<T *>(std::malloc(size));
}

}  // namespace detail
/** @endcond */

/**
 * Whether the client released everything: what a test asserts after its
 * scenario (InProcess::check_released()). It passes when the service could
 * be asked and no key is held or waited for; else description() says what
 * is left, one line per partition and resource as the service words it:
 *
 *     partition 1, resource 7: holds 2 keys (1=100, 2=101), awaits 1 key (5)
 *
 * Move-only; a moved-from check fails, described as not made.
 */
class HoldingsCheck {
public:
    /** A check not made: it fails. */
    HoldingsCheck() noexcept { not_made(); }
    /** Takes over other's result; other is left as a check not made. */
    HoldingsCheck(HoldingsCheck &&other) noexcept { take(other); }
    /** Takes over other's result; other is left as a check not made. */
    HoldingsCheck &operator=(HoldingsCheck &&other) noexcept
    {
        if (this != &other) {
            take(other);
        }
        return *this;
    }
    HoldingsCheck(const HoldingsCheck &) = delete;
    HoldingsCheck &operator=(const HoldingsCheck &) = delete;
    ~HoldingsCheck() = default;

    /** Whether the holdings were read and nothing is held or waited for. */
    bool ok() const noexcept { return status_ == Status::ok && count_ == 0; }
    /** ok(). */
    explicit operator bool() const noexcept { return ok(); }
    /** Keys held plus keys waited for, by every partition checked. */
    uint32_t count() const noexcept { return count_; }
    /** Why the holdings could not be read; Status::ok when they were. */
    Status status() const noexcept { return status_; }
    /**
     * What is left, or why the holdings could not be read; empty when
     * ok(). Lifetime: the check's, until moved from.
     */
    const char *description() const noexcept
    {
        return listing_ != nullptr ? listing_.get() : summary_;
    }

private:
    /** @cond RES_MGR_INTERNAL */
    friend class InProcess;
    /** @endcond */

    // Counts what zel_id holds and awaits, then has the service describe it.
    HoldingsCheck(res_mgr_sim_t *sim, uint32_t zel_id) noexcept
    {
        const quorin_t rc = res_mgr_sim_holdings(sim, zel_id, nullptr, 0, &count_);
        if (rc != RES_MGR_OK) {
            fail(status_of(rc),
                 sim == nullptr ? "holdings not read: no service" : "holdings not read");
            return;
        }
        status_ = Status::ok;
        summary_[0] = '\0';
        if (count_ == 0) {
            return;
        }
        // The text may grow between the calls when the client still runs.
        uint32_t size = res_mgr_sim_describe_holdings(sim, zel_id, nullptr, 0) + 1;
        for (int attempt = 0; attempt < 4 && size > 1; ++attempt) {
            listing_.reset(detail::allocate<char>(size));
            if (listing_ == nullptr) {
                break;
            }
            const uint32_t length =
                res_mgr_sim_describe_holdings(sim, zel_id, listing_.get(), size);
            if (length < size) {
                return;
            }
            size = length + 1;
        }
        listing_.reset();
        static_cast<void>(std::snprintf(summary_, sizeof summary_,
                                        "%lu keys held or awaited (not described)\n",
                                        static_cast<unsigned long>(count_)));
    }

    void fail(Status why, const char *what) noexcept
    {
        status_ = why;
        count_ = 0;
        const char *name = sim::status_name(why);
        static_cast<void>(std::snprintf(summary_, sizeof summary_, "%s: %s\n", what,
                                        name != nullptr ? name : "a status of the transport"));
    }

    void take(HoldingsCheck &other) noexcept
    {
        status_ = other.status_;
        count_ = other.count_;
        listing_ = std::move(other.listing_);
        std::memcpy(summary_, other.summary_, sizeof summary_);
        other.not_made();
    }

    void not_made() noexcept
    {
        static const char text[] = "holdings check not made\n";
        status_ = status_of(RES_MGR_SIM_ERR_ARGUMENT);
        count_ = 0;
        listing_.reset();
        std::memcpy(summary_, text, sizeof text);
    }

    Status status_ = Status::ok;
    uint32_t count_ = 0;
    std::unique_ptr<char, FreeDeleter> listing_;  // the service's text, when there is one
    char summary_[96] = {};                       // else this one
};

/**
 * An in-process simulated service, attached as the host transport for the
 * length of its life: qob_send() hands it every request and
 * qob_host_receive() takes its replies. Made from a configuration text
 * (the daemon's format, see docs/simulator.md) or from res_mgr_sim_config_t;
 * destroyed, with everything still queued, when it goes.
 *
 * Move-only: moving hands the service over, still attached; a moved-from
 * or empty InProcess has no service, and its members fail with
 * RES_MGR_SIM_ERR_ARGUMENT (those that return a status) or do nothing.
 * get() gives the service itself for the C functions this class does not
 * wrap (res_mgr_sim_receive(), res_mgr_sim_record(), ...).
 */
class InProcess {
public:
    /** No service. */
    InProcess() noexcept = default;
    /** Takes over a service made by res_mgr_sim_create() and attaches it (nullptr: none). */
    explicit InProcess(res_mgr_sim_t *adopted) noexcept : sim_(adopted) { attach(); }
    /** Takes over other's service, attached or not; other is left empty. */
    InProcess(InProcess &&other) noexcept : sim_(std::exchange(other.sim_, nullptr)) {}
    /** Destroys its service and takes over other's; other is left empty. */
    InProcess &operator=(InProcess &&other) noexcept
    {
        if (this != &other) {
            res_mgr_sim_destroy(sim_);
            sim_ = std::exchange(other.sim_, nullptr);
        }
        return *this;
    }
    InProcess(const InProcess &) = delete;
    InProcess &operator=(const InProcess &) = delete;
    /** Detaches the service if it is still the one attached, and destroys it. */
    ~InProcess() { res_mgr_sim_destroy(sim_); }

    /**
     * A service made from a configuration text (res_mgr_sim_create_from_text()),
     * attached. A refused text is RES_MGR_SIM_ERR_CONFIG, and `why` (may be
     * nullptr) receives "line N: what is wrong"; it is emptied otherwise.
     */
    static Result<InProcess> from_text(const char *config, ErrorText *why = nullptr) noexcept
    {
        if (why != nullptr) {
            why->text[0] = '\0';
        }
        res_mgr_sim_t *made = nullptr;
        const quorin_t rc =
            res_mgr_sim_create_from_text(config, &made, why != nullptr ? why->text : nullptr,
                                         why != nullptr ? sizeof why->text : 0);
        if (rc != RES_MGR_OK) {
            return Unexpected{status_of(rc)};
        }
        return InProcess(made);
    }

    /**
     * A service made from a configuration's records (res_mgr_sim_create()),
     * attached. RES_MGR_SIM_ERR_CONFIG for one outside the limits.
     */
    static Result<InProcess> from_config(const res_mgr_sim_config_t &config) noexcept
    {
        res_mgr_sim_t *made = nullptr;
        const quorin_t rc = res_mgr_sim_create(&config, &made);
        if (rc != RES_MGR_OK) {
            return Unexpected{status_of(rc)};
        }
        return InProcess(made);
    }

    /** Whether it has no service. */
    bool empty() const noexcept { return sim_ == nullptr; }
    /** The service, or nullptr. Lifetime: the InProcess's, until moved from. */
    res_mgr_sim_t *get() const noexcept { return sim_; }

    /** Attaches the service again, in place of whatever is attached. */
    void attach() noexcept
    {
        if (sim_ != nullptr) {
            res_mgr_sim_attach(sim_);
        }
    }
    /** Detaches the service if it is the one attached. */
    void detach() noexcept { res_mgr_sim_detach(sim_); }

    /**
     * Whether partition zel_id (all_partitions: every one) released every
     * key and stopped waiting for every key: the check for the end of a
     * client's scenario.
     */
    HoldingsCheck check_released(uint32_t zel_id = all_partitions) const noexcept
    {
        return {sim_, zel_id};
    }

    /**
     * What partition zel_id (all_partitions: every one) holds and waits
     * for, by resource in the order configured, then by key, the holder
     * before those waiting (res_mgr_sim_holdings()).
     */
    Result<Copies<Holding>> holdings(uint32_t zel_id = all_partitions) const noexcept
    {
        uint32_t count = 0;
        quorin_t rc = res_mgr_sim_holdings(sim_, zel_id, nullptr, 0, &count);
        // Keys taken meanwhile by a client still running need a larger block.
        while (rc == RES_MGR_OK && count != 0) {
            const uint32_t capacity = count;
            std::unique_ptr<Holding, FreeDeleter> block(detail::allocate<Holding>(capacity));
            if (block == nullptr) {
                return Unexpected{Status::no_memory};
            }
            rc = res_mgr_sim_holdings(sim_, zel_id, block.get(), capacity, &count);
            if (rc == RES_MGR_OK && count <= capacity) {
                return Copies<Holding>(block.release(), count);
            }
        }
        if (rc != RES_MGR_OK) {
            return Unexpected{status_of(rc)};
        }
        return Copies<Holding>();
    }

    /**
     * The journal's entries from number `first` on, or from the oldest kept
     * when those are gone (res_mgr_sim_journal()).
     */
    Result<Copies<JournalEntry>> journal(uint64_t first = 1) const noexcept
    {
        for (uint64_t capacity = 256;; capacity *= 2) {
            const uint32_t room =
                capacity > UINT32_MAX ? UINT32_MAX : static_cast<uint32_t>(capacity);
            std::unique_ptr<JournalEntry, FreeDeleter> block(detail::allocate<JournalEntry>(room));
            if (block == nullptr) {
                return Unexpected{Status::no_memory};
            }
            uint32_t count = 0;
            const quorin_t rc = res_mgr_sim_journal(sim_, first, block.get(), room, &count);
            if (rc != RES_MGR_OK) {
                return Unexpected{status_of(rc)};
            }
            // A full block may have left entries out.
            if (count < room || room == UINT32_MAX) {
                return Copies<JournalEntry>(block.release(), count);
            }
        }
    }

    /**
     * The journal's counts of opcode (0: any; RES_MGR_SIM_OPCODE_NOTIFY:
     * notifications) and partition zel_id (all_partitions: any).
     */
    Result<Counts> counts(uint32_t opcode = 0, uint32_t zel_id = all_partitions) const noexcept
    {
        Counts out{};
        const quorin_t rc = res_mgr_sim_get_counts(sim_, opcode, zel_id, &out);
        if (rc != RES_MGR_OK) {
            return Unexpected{status_of(rc)};
        }
        return out;
    }

    /** What the service has seen and done; all 0 without a service. */
    Stats stats() const noexcept
    {
        Stats out{};
        res_mgr_sim_get_stats(sim_, &out);
        return out;
    }

    /** Adds a fault on demand (res_mgr_sim_add_fault()). */
    Result<void> add_fault(const Fault &fault) noexcept
    {
        return res_mgr::detail::void_result(res_mgr_sim_add_fault(sim_, &fault));
    }
    /** Removes every fault. */
    void clear_faults() noexcept { res_mgr_sim_clear_faults(sim_); }
    /** Adds a delay of replies (res_mgr_sim_add_delay()). */
    Result<void> add_delay(const Delay &delay) noexcept
    {
        return res_mgr::detail::void_result(res_mgr_sim_add_delay(sim_, &delay));
    }
    /** Removes every delay. */
    void clear_delays() noexcept { res_mgr_sim_clear_delays(sim_); }

    /** The seed of every draw; 0 without a service. */
    uint64_t seed() const noexcept { return res_mgr_sim_seed(sim_); }
    /** Sets the seed and restarts the draws (res_mgr_sim_set_seed()). */
    void set_seed(uint64_t seed) noexcept { res_mgr_sim_set_seed(sim_, seed); }

    /** A process of partition zel_id arrives: notifications reach it from now on. */
    void connect(zel_id_t zel_id) noexcept { res_mgr_sim_connect(sim_, zel_id); }
    /** The partition's last process leaves: what is queued for it goes; what it holds stays. */
    void disconnect(zel_id_t zel_id) noexcept { res_mgr_sim_disconnect(sim_, zel_id); }

    /** Back to the state of a new service (res_mgr_sim_reset()). */
    void reset() noexcept { res_mgr_sim_reset(sim_); }

    /** Writes the service's state to the file at `path` (res_mgr_sim_snapshot()). */
    Result<void> snapshot(const char *path) const noexcept
    {
        return res_mgr::detail::void_result(res_mgr_sim_snapshot(sim_, path));
    }

    /**
     * Replaces the service's state with the snapshot at `path`
     * (res_mgr_sim_restore()). A file not to trust is RES_MGR_SIM_ERR_SNAPSHOT,
     * one that cannot be read RES_MGR_SIM_ERR_IO; either changes nothing, and
     * `why` (may be nullptr) says why.
     */
    Result<void> restore(const char *path, ErrorText *why = nullptr) noexcept
    {
        return res_mgr::detail::void_result(
            res_mgr_sim_restore(sim_, path, why != nullptr ? why->text : nullptr,
                                why != nullptr ? sizeof why->text : 0));
    }

private:
    res_mgr_sim_t *sim_ = nullptr;
};

}  // namespace res_mgr::sim

#endif /* RES_MGR_SIM_HPP */
