// Load on the daemon: clients that behave, alone and then beside a client
// that floods it and one that reads slowly, all separate processes. The
// clients that behave must keep a p99 round trip under 50 ms and get every
// reply, their own only; the daemon must stay within its memory budget.
// Labelled `load`: CI runs it on its own, on a machine not otherwise busy.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "daemon_clients.h"
#include "daemon_harness.h"

namespace {

using namespace daemon_harness;
using namespace daemon_clients;

constexpr int kClients = 6;
constexpr int kMostRoundTrips = 100000;  // each, in at most kPhase
constexpr auto kPhase = 3s;
constexpr size_t kBudget = size_t{64} << 20;

struct Phase {
    std::vector<double> ms;  // every round trip of every client
    double seconds = 0;
    std::string problems;
};

// kClients processes making round trips for kPhase, all at once.
Phase behave_all(const std::string &dir)
{
    Phase phase;
    const auto start = Clock::now();
    const auto until = start + kPhase;
    std::vector<std::unique_ptr<Client>> clients;
    for (int c = 0; c < kClients; ++c) {
        const std::string samples = dir + "/samples." + std::to_string(c);
        clients.push_back(std::make_unique<Client>([c, samples, until](int) {
            std::vector<double> ms;
            const std::string problems =
                behave(static_cast<zel_id_t>(10 + c), kMostRoundTrips, ms, until);
            std::ofstream(samples) << samples_text(ms);
            return problems;
        }));
    }
    for (int c = 0; c < kClients; ++c) {
        phase.problems += clients[static_cast<size_t>(c)]->join(120s);
        const std::string samples = dir + "/samples." + std::to_string(c);
        const std::vector<double> ms = samples_of(read_file(samples));
        phase.ms.insert(phase.ms.end(), ms.begin(), ms.end());
        ::unlink(samples.c_str());
    }
    phase.seconds = std::chrono::duration<double>(Clock::now() - start).count();
    return phase;
}

void show(const char *name, const Phase &phase)
{
    // Flushed at once: forked clients would print it again.
    std::printf("%s: %zu round trips in %.3f s (%.0f/s), p50 %.3f ms, p99 %.3f ms, worst %.3f ms\n",
                name, phase.ms.size(), phase.seconds,
                static_cast<double>(phase.ms.size()) / phase.seconds, percentile(phase.ms, 0.5),
                percentile(phase.ms, 0.99), percentile(phase.ms, 1.0));
    static_cast<void>(std::fflush(stdout));
}

TEST(DaemonLoad, ClientsThatBehaveAreServedBesideAFloodAndASlowReader)
{
    Daemon daemon(kConfig, launch_with({"--memory-budget", "64M", "--max-output", "8M"}));
    ASSERT_TRUE(daemon.ready());
    const size_t base = daemon.memory("VmRSS");

    const Phase alone = behave_all(daemon.dir());
    EXPECT_EQ(alone.problems, "");
    show("alone", alone);

    const std::string path = daemon.socket();
    Client flooder([&path](int ready) { return flood(path, ready); });
    ASSERT_TRUE(flooder.wait_ready());
    int stop[2];
    ASSERT_EQ(::pipe(stop), 0);
    const int stop_reading = stop[0];
    Client reader([&path, stop_reading](int) {
        return read_slowly(path, 48, size_t{20} << 20,
                           [stop_reading] { return !readable(stop_reading, 0ms); });
    });
    const Phase abused = behave_all(daemon.dir());
    EXPECT_EQ(abused.problems, "");
    show("beside a flood and a slow reader", abused);
    EXPECT_LT(percentile(abused.ms, 0.99), 50.0);
    static_cast<void>(::write(stop[1], "x", 1));
    EXPECT_EQ(reader.join(), "");
    ::close(stop[0]);
    ::close(stop[1]);

    const size_t peak = daemon.memory("VmHWM");
    std::printf("daemon: %zu KiB at start, at most %zu KiB; budget %zu KiB\n", base >> 10,
                peak >> 10, kBudget >> 10);
    if (resident_size_is_telling()) {
        EXPECT_LT(peak - base, kBudget);
    }
    EXPECT_EQ(daemon.stop(), 0);
    const std::string log = daemon.log();
    EXPECT_LE(held_at_most(log), kBudget) << log;
    std::printf("%s", log.substr(log.rfind("res-mgr-sim: stopped")).c_str());
}

}  // namespace
