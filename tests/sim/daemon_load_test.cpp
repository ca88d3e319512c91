// Load on the daemon: clients that behave, alone and then beside a client
// that floods it, one that reads slowly, one that trickles its frames and
// 1,000 idle connections, all separate processes. The clients that behave
// must keep a p99 round trip under 50 ms and get every reply, their own
// only; res-mgr-simctl stats must answer within 1 s throughout; the daemon
// must stay within its memory budget. Labelled `load`: CI runs it on its
// own, on a machine not otherwise busy.
#include <gtest/gtest.h>

#include <sys/resource.h>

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
constexpr int kIdle = 1000;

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
            std::string problems =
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

// Declares requests of 1 MiB, sends 70 KB of each, then a byte every 100
// ms until the daemon drops it at the frame's deadline, over and over.
[[noreturn]] void trickle(const std::string &path, int ready)
{
    std::vector<uint8_t> start =
        raw_send(42, QOB_OPCODE_RES_MGR_LIST, std::vector<uint8_t>(1u << 20));
    start.resize(70000);
    for (bool told = false;; told = true) {
        const int fd = raw_connect(path);
        if (fd >= 0 && ::send(fd, start.data(), start.size(), MSG_NOSIGNAL) > 0) {
            if (!told) {
                Client::signal_ready(ready);
            }
            const uint8_t byte = 0;
            while (::send(fd, &byte, 1, MSG_NOSIGNAL) == 1 && !readable(fd, 100ms)) {
            }
        }
        ::close(fd);
    }
}

// Runs res-mgr-simctl stats over and over until `stop` is readable; the
// time each took (ms, one a line), -1 for one that failed.
std::string watch_stats(const std::string &socket, int stop)
{
    std::string times;
    while (!readable(stop, 50ms)) {
        const auto start = Clock::now();
        std::vector<std::string> argv = command(setting("RES_MGR_SIM_CTL", RES_MGR_SIM_CTL));
        argv.insert(argv.end(), {"--socket", socket, "stats"});
        const Ran ran = run(argv, "", 5s);
        const double ms = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
        times += std::to_string(ran.status == 0 ? ms : -1.0) + "\n";
    }
    return times;
}

TEST(DaemonLoad, ClientsThatBehaveAreServedBesideAFloodASlowReaderATrickleAndIdlers)
{
    // The idle connections and the daemon's own take more descriptors than
    // the usual limit of 1024.
    rlimit files{};
    ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &files), 0);
    const rlim_t wanted = std::min<rlim_t>(files.rlim_max, 4096);
    files.rlim_cur = wanted;
    ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &files), 0);
    if (wanted < 2 * kIdle + 100) {
        GTEST_SKIP() << "the descriptor limit " << wanted << " is too low";
    }
    Launch launch =
        launch_with({"--memory-budget", "64M", "--max-output", "8M", "--frame-timeout", "1"});
    launch.max_files = wanted;
    Daemon daemon(kConfig, launch);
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
    Client trickler([&path](int ready) -> std::string { trickle(path, ready); });
    ASSERT_TRUE(trickler.wait_ready());
    std::vector<int> idle;
    for (int i = 0; i < kIdle; ++i) {
        idle.push_back(raw_connect(path));
        ASSERT_GE(idle.back(), 0);
    }
    const std::string stats_times = daemon.dir() + "/stats-times";
    Client watcher([&path, stop_reading, &stats_times](int) {
        std::ofstream(stats_times) << watch_stats(path, stop_reading);
        return std::string();
    });
    const Phase abused = behave_all(daemon.dir());
    EXPECT_EQ(abused.problems, "");
    show("beside a flood, a slow reader, a trickle and 1000 idle connections", abused);
    EXPECT_LT(percentile(abused.ms, 0.99), 50.0);
    static_cast<void>(::write(stop[1], "x", 1));
    EXPECT_EQ(reader.join(), "");
    EXPECT_EQ(watcher.join(), "");
    const std::vector<double> stats_ms = samples_of(read_file(stats_times));
    ::unlink(stats_times.c_str());
    ::close(stop[0]);
    ::close(stop[1]);
    std::printf("res-mgr-simctl stats: %zu answers, worst %.3f ms\n", stats_ms.size(),
                percentile(stats_ms, 1.0));
    EXPECT_FALSE(stats_ms.empty());
    for (double ms : stats_ms) {
        EXPECT_GE(ms, 0.0);  // answered
        EXPECT_LT(ms, 1000.0);
    }
    for (int fd : idle) {
        ::close(fd);
    }

    const size_t peak = daemon.memory("VmHWM");
    std::printf("daemon: %zu KiB at start, at most %zu KiB (RSS %zu KiB now); budget %zu KiB\n",
                base >> 10, peak >> 10, daemon.memory("VmRSS") >> 10, kBudget >> 10);
    if (resident_size_is_telling()) {
        EXPECT_LT(peak - base, kBudget);
    }
    EXPECT_EQ(daemon.stop(), 0);
    const std::string log = daemon.log();
    EXPECT_LE(held_at_most(log), kBudget) << log;
    std::printf("%s", log.substr(log.rfind("res-mgr-sim: stopped")).c_str());
}

}  // namespace
