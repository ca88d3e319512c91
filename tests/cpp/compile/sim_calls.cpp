// Every type and member of the simulator's C++ header (res_mgr_sim.hpp),
// instantiated: compiled in each language mode with each compiler,
// warnings as errors and without exceptions, with the simulator's macros
// in use, and checked by clang-tidy (see tests/cpp/CMakeLists.txt).
// Nothing here runs.
#include <cstdint>
#include <utility>

#include "res_mgr_sim.hpp"

namespace {

// Takes a simulated service through its interface and adds what comes back to one total, so the
// values count as used. The service is made from text, from a configuration or from an existing
// handle, and ownership is then moved into a single object on which the remaining calls are made.
// Those cover checks, copied holdings and journal entries, counters, faults, delays, connections
// and snapshots.
uint64_t g_sink = 0;

void sink(uint64_t value)
{
    g_sink += value;
}

template <class T>
void sink_result(const res_mgr::Result<T> &result)
{
    sink(res_mgr::code_of(result.error()) + (result.has_value() ? 1u : 0u));
}

void sink_holdings(const res_mgr::sim::Copies<res_mgr::sim::Holding> &holdings)
{
    for (const res_mgr::sim::Holding &h : holdings) {
        sink(h.res_id + h.key + h.value + h.zel_id + h.awaited);
    }
    sink(holdings.size() + (holdings.empty() ? 1u : 0u) + holdings.span().size() +
         (holdings.data() == nullptr ? 1u : 0u));
}

}  // namespace

void sim_calls(const res_mgr_sim_config_t &config, res_mgr_sim_t *adopted)
{
    // One error text serves both from_text and restore; the second restore call leaves the
    // argument out, so it must stay optional.
    res_mgr::sim::ErrorText why;
    res_mgr::Result<res_mgr::sim::InProcess> made =
        res_mgr::sim::InProcess::from_text("nodes 1\n", &why);
    sink_result(made);
    sink(why.empty() ? 1u : 0u);
    sink(why.c_str()[0] == '\0' ? 1u : 0u);
    sink_result(res_mgr::sim::InProcess::from_config(config));

    res_mgr::sim::InProcess service = std::move(made).value();
    res_mgr::sim::InProcess other(adopted);
    // From here other holds what service held, and service is not used again.
    other = std::move(service);
    sink(other.empty() ? 1u : 0u);
    sink(other.get() == nullptr ? 1u : 0u);
    other.attach();
    other.detach();

    res_mgr::sim::HoldingsCheck check = other.check_released();
    const res_mgr::sim::HoldingsCheck moved = std::move(check);
    sink((moved.ok() ? 1u : 0u) + (static_cast<bool>(moved) ? 1u : 0u) + moved.count() +
         res_mgr::code_of(moved.status()) + (moved.description()[0] == '\0' ? 1u : 0u));
    // check was moved from above; it gets a new value here before it is read again.
    check = other.check_released(res_mgr::sim::all_partitions);
    sink(check.count());

    const res_mgr::Result<res_mgr::sim::Copies<res_mgr::sim::Holding>> holdings = other.holdings(3);
    sink_result(holdings);
    sink_holdings(*holdings);
    res_mgr::Result<res_mgr::sim::Copies<res_mgr::sim::JournalEntry>> journal = other.journal(2);
    sink_result(journal);
    // Moving the entries out is why journal is not const while holdings is.
    const res_mgr::sim::Copies<res_mgr::sim::JournalEntry> entries = std::move(*journal);
    for (const res_mgr::sim::JournalEntry &e : entries) {
        sink(e.sequence + e.what + e.opcode + e.status);
    }
    // Index 0 exists only when there is at least one entry.
    sink(entries.size() > 0 ? entries[0].request : 0u);

    const res_mgr::Result<res_mgr::sim::Counts> counts = other.counts(RES_MGR_SIM_OPCODE_NOTIFY, 1);
    sink_result(counts);
    sink(counts->discarded);
    const res_mgr::sim::Stats stats = other.stats();
    sink(stats.requests);

    // The empty braces initialise the members that are not assigned below, which would otherwise
    // be indeterminate for a plain struct.
    res_mgr::sim::Fault fault{};
    fault.kind = RES_MGR_SIM_FAULT_TRANSPORT;
    fault.arg = RES_MGR_SIM_STATUS_KEY_HELD;
    sink_result(other.add_fault(fault));
    other.clear_faults();
    res_mgr::sim::Delay delay{};
    delay.kind = RES_MGR_SIM_DELAY_FIXED;
    sink_result(other.add_delay(delay));
    other.clear_delays();
    // Writes back the seed just read, which compiles getter and setter against each other's type.
    other.set_seed(other.seed());
    other.connect(1);
    other.disconnect(1);
    other.reset();
    sink_result(other.snapshot("/dev/null"));
    sink_result(other.restore("/dev/null", &why));
    sink_result(other.restore("/dev/null"));

    // The simulator's constant is a plain number, so status_of turns it into the Status that
    // status_name takes.
    const char *name = res_mgr::sim::status_name(res_mgr::status_of(RES_MGR_SIM_ERR_CONFIG));
    sink(name == nullptr ? 0u : 1u);
    sink(RES_MGR_SIM_ERR_BACKLOG + RES_MGR_SIM_STATUS_BAD_QUERY_TYPE);
}
