// The daemon res-mgr-sim at its limits: small memory budgets, replies the
// budget cannot hold, sends that wait past their deadline, clients that
// trickle, idle or never read, floods of opcodes and of refused connections.
// Each test starts daemons of its own; clients are forked processes or raw
// connections of the framing.
#include <gtest/gtest.h>

#include <sys/socket.h>

#include <atomic>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "daemon_clients.h"
#include "daemon_harness.h"
#include "sim_client.h"

namespace {

using namespace daemon_harness;
using namespace daemon_clients;
namespace link = res_mgr::sim::link;

constexpr size_t kMiB = size_t{1} << 20;

// res-mgr-simctl's output for `args` (what went wrong when it failed).
std::string simctl(const Daemon &daemon, const std::vector<std::string> &args)
{
    std::vector<std::string> argv = command(setting("RES_MGR_SIM_CTL", RES_MGR_SIM_CTL));
    argv.insert(argv.end(), {"--socket", daemon.socket()});
    argv.insert(argv.end(), args.begin(), args.end());
    const Ran ran = run(argv, "", 10s);
    return ran.status == 0 ? ran.out
                           : "(failed " + std::to_string(ran.status) + ": " + ran.err + ")";
}

// The figure before the first word of the daemon's line of `stats` that
// starts with `word` ("connection" in "1 connection", "12 connections").
uint64_t figure(const std::string &stats, const std::string &word)
{
    const size_t line = stats.find("daemon: ");
    const size_t at = stats.find(" " + word, line);
    if (line == std::string::npos || at == std::string::npos) {
        return UINT64_MAX;
    }
    const size_t start = stats.rfind(' ', at - 1) + 1;
    return std::stoull(stats.substr(start, at - start));
}

// Whether `holds` comes true within `timeout`, asked every 10 ms.
bool comes_true(const std::function<bool()> &holds, std::chrono::milliseconds timeout = 20s)
{
    const auto deadline = Clock::now() + timeout;
    while (!holds()) {
        if (Clock::now() > deadline) {
            return false;
        }
        ::usleep(10000);
    }
    return true;
}

// A list request as partition 1 for resource 7: one 2-byte key and values
// of `val_siz` bytes, so that its reply is about val_siz long; 49 bytes.
std::vector<uint8_t> huge_reply_request(uint32_t val_siz)
{
    ListMessage m;
    m.res_id = 7;
    m.zel_id = 1;
    m.num_res = 1;
    m.key_siz = 2;
    m.val_siz = val_siz;
    m.keys = {0, 1};
    m.with_status_block = false;
    return m.bytes();
}

// The start of a send frame of `size` request bytes: what a client that
// never finishes it sends.
std::vector<uint8_t> frame_start(uint32_t size, size_t sent)
{
    std::vector<uint8_t> frame = raw_send(20, QOB_OPCODE_RES_MGR_LIST, std::vector<uint8_t>(size));
    frame.resize(sent);
    return frame;
}

bool send_all(int fd, const std::vector<uint8_t> &bytes)
{
    return ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL) ==
           static_cast<ssize_t>(bytes.size());
}

// A process that sends `request` with the given timeout: what qob_send
// returned, and how long it took when that was more than `answered_within`.
std::string send_with_timeout(const char *timeout_ms, uint32_t opcode,
                              const std::vector<uint8_t> &request,
                              std::chrono::milliseconds answered_within = 10s)
{
    ::setenv("RES_MGR_SIM_SEND_TIMEOUT_MS", timeout_ms, 1);
    Client sender([opcode, &request, answered_within](int) {
        AsPartition partition(1);
        const auto start = Clock::now();
        std::string said = std::to_string(send_bytes(opcode, request));
        const auto took =
            std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start);
        return took > answered_within ? said + " after " + std::to_string(took.count()) + " ms"
                                      : said;
    });
    ::unsetenv("RES_MGR_SIM_SEND_TIMEOUT_MS");
    return sender.join(30s);
}

// Defect: a request of 1.6 MB at a budget of 4M waited for room that never
// came, past its deadline, unlogged. Every send is answered in its time.
TEST(DaemonBudget, ALargeRequestIsServedAtTheSmallestBudget)
{
    ListMessage m;
    m.res_id = 7;
    m.num_res = 400000;  // more than a request may carry: a malformed one, answered
    m.key_siz = 4;
    m.val_siz = 4;
    m.keys.assign(size_t{m.num_res} * m.key_siz, 0);
    m.with_status_block = false;
    const std::vector<uint8_t> request = m.bytes();
    for (const auto &args : std::vector<std::vector<std::string>>{
             {"--memory-budget", "4M", "--max-output", "1M"},
             {"--memory-budget", "4M"},  // --max-output derived from the budget
         }) {
        SCOPED_TRACE(args.size());
        Daemon daemon(kConfig, launch_with(args));
        ASSERT_TRUE(daemon.ready()) << daemon.log();
        EXPECT_EQ(send_with_timeout("2000", QOB_OPCODE_RES_MGR_LIST, request, 5s), "0");
        EXPECT_EQ(daemon.stop(), 0);
        EXPECT_LE(held_at_most(daemon.log()), 4 * kMiB) << daemon.log();
    }
}

// Two connections hold half the budget with requests they never finish; a
// send whose reply needs more than is left waits, and once its deadline has
// passed it is answered as timed out, said in the log and in `stats`.
TEST(DaemonBudget, ASendThatWaitsForMemoryPastItsDeadlineIsToldSo)
{
    Daemon daemon(kConfig, launch_with({"--memory-budget", "8M", "--max-output", "4M"}));
    ASSERT_TRUE(daemon.ready());
    std::vector<int> claimers;
    for (int i = 0; i < 2; ++i) {
        claimers.push_back(raw_connect(daemon.socket()));
        ASSERT_TRUE(send_all(claimers.back(), frame_start(2 * kMiB - 8192, 100000)));
    }
    ASSERT_TRUE(
        comes_true([&] { return figure(simctl(daemon, {"stats"}), "byte") >= 4 * kMiB - 32768; }));
    // Soon after its deadline, not when something else wakes the daemon.
    EXPECT_EQ(send_with_timeout("500", QOB_OPCODE_RES_MGR_LIST, huge_reply_request(3 * kMiB), 3s),
              std::to_string(QOB_ERR_TIMEOUT));
    EXPECT_EQ(figure(simctl(daemon, {"stats"}), "send"), 1u);
    EXPECT_TRUE(daemon.logs("a send waited for memory past its deadline")) << daemon.log();
    for (int fd : claimers) {
        ::close(fd);
    }
    EXPECT_EQ(daemon.stop(), 0);
    EXPECT_LE(held_at_most(daemon.log()), 8 * kMiB) << daemon.log();
}

// A 49-byte request whose reply would be nearly 16 MiB: refused with a
// status when the budget could never hold it; where it could, the budget
// holds as many as fit, however many clients ask and never read.
TEST(DaemonBudget, AReplyTheBudgetCannotHoldIsRefusedBeforeItIsBuilt)
{
    const std::vector<uint8_t> request = huge_reply_request((16u << 20) - 256);
    ASSERT_EQ(request.size(), 49u);
    {
        Daemon daemon(kConfig, launch_with({"--memory-budget", "4M", "--max-output", "1M"}));
        ASSERT_TRUE(daemon.ready());
        EXPECT_EQ(send_with_timeout("5000", QOB_OPCODE_RES_MGR_LIST, request),
                  std::to_string(QOB_ERR_TOO_LARGE));
        EXPECT_TRUE(daemon.logs("refused as too large")) << daemon.log();
        EXPECT_EQ(daemon.stop(), 0);
        EXPECT_LE(held_at_most(daemon.log()), 4 * kMiB) << daemon.log();
    }
    Daemon daemon(kConfig, launch_with({"--memory-budget", "64M", "--max-output", "32M"}));
    ASSERT_TRUE(daemon.ready());
    std::vector<int> askers;
    for (int i = 0; i < 8; ++i) {
        askers.push_back(raw_connect(daemon.socket()));
        ASSERT_TRUE(send_all(askers.back(), raw_send(1, QOB_OPCODE_RES_MGR_LIST, request)));
    }
    // Three replies fit; the others wait, or their askers are dropped.
    EXPECT_TRUE(comes_true([&] { return figure(simctl(daemon, {"stats"}), "byte") >= 48 * kMiB; }));
    for (int fd : askers) {
        ::close(fd);
    }
    EXPECT_EQ(daemon.stop(), 0);
    EXPECT_LE(held_at_most(daemon.log()), 64 * kMiB) << daemon.log();
}

// A send the daemon refuses unread, as too large for its budget, is
// reported so to the client, not as a missing service.
TEST(DaemonBudget, ASendRefusedAsTooLargeReachesTheClientAsTooLarge)
{
    Daemon daemon(kConfig, launch_with({"--memory-budget", "4M", "--max-output", "1M"}));
    ASSERT_TRUE(daemon.ready());
    EXPECT_EQ(send_with_timeout("5000", QOB_OPCODE_RES_MGR_LIST, std::vector<uint8_t>(3 * kMiB)),
              std::to_string(QOB_ERR_TOO_LARGE));
    EXPECT_TRUE(daemon.logs("refused as too large")) << daemon.log();
    // And the next send goes through on a new connection.
    EXPECT_EQ(take_keys(1, {1}), "{100}");
    EXPECT_EQ(daemon.stop(), 0);
}

// 20,000 distinct opcodes the service does not read are counted as one.
TEST(DaemonJournal, OpcodesTheServiceDoesNotReadShareOneCount)
{
    Daemon daemon(kConfig);
    ASSERT_TRUE(daemon.ready());
    const int fd = raw_connect(daemon.socket());
    ASSERT_GE(fd, 0);
    constexpr uint32_t kOpcodes = 20000;
    std::vector<uint8_t> all;
    for (uint32_t i = 0; i < kOpcodes; ++i) {
        const std::vector<uint8_t> one = raw_send(3, 0x10000u + i, {});
        all.insert(all.end(), one.begin(), one.end());
    }
    AckCounter counter;
    std::thread writer([fd, &all] { EXPECT_TRUE(send_all(fd, all)); });
    std::vector<uint8_t> chunk(1 << 16);
    while (counter.acks() < kOpcodes && readable(fd, 20s)) {
        const ssize_t n = ::recv(fd, chunk.data(), chunk.size(), 0);
        if (n <= 0) {
            break;
        }
        counter.feed(chunk.data(), static_cast<size_t>(n));
    }
    writer.join();
    EXPECT_EQ(counter.acks(), kOpcodes);
    const std::string stats = simctl(daemon, {"stats"});
    EXPECT_NE(stats.find("\nother opcodes: 20000 requests (0 failed sends, 0 faulted), 20000 "
                         "replies, 0 notifications (0 discarded)\n"),
              std::string::npos)
        << stats.substr(0, 2000);
    EXPECT_EQ(stats.find("opcode 0x"), std::string::npos) << stats.substr(0, 2000);
    ::close(fd);
    EXPECT_EQ(daemon.stop(), 0);
}

// 600 connections past the cap, opened and closed: one line says the
// first refusal, one more counts the rest.
TEST(DaemonRefusals, RefusalsOfOneUserAreCountedNotEachSaid)
{
    Daemon daemon(kConfig, launch_with({"--max-connections", "1", "--frame-timeout", "60"}));
    ASSERT_TRUE(daemon.ready());
    const int served = raw_connect(daemon.socket());
    ASSERT_GE(served, 0);
    ASSERT_TRUE(send_all(served, raw_send(1, 0x1234, {})));
    ASSERT_TRUE(readable(served, 10s));
    // The one kept for administration, answered.
    const int reserve = raw_connect(daemon.socket());
    std::vector<uint8_t> stats;
    ASSERT_TRUE(link::admin_frame(false, {"stats"}, stats));
    ASSERT_TRUE(send_all(reserve, stats));
    ASSERT_TRUE(readable(reserve, 10s));  // its answer
    constexpr int kTries = 600;
    for (int i = 0; i < kTries; ++i) {
        const int fd = raw_connect(daemon.socket());
        char byte = 0;
        // Closed by the daemon once refused.
        EXPECT_TRUE(fd >= 0 && readable(fd, 10s) && ::recv(fd, &byte, 1, 0) <= 0);
        ::close(fd);
    }
    ASSERT_TRUE(daemon.logs(" more of uid ", 20s)) << daemon.log().substr(0, 4000);
    const std::string log = daemon.log();
    size_t lines = 0;
    for (size_t at = log.find("served already"); at != std::string::npos;
         at = log.find("served already", at + 1)) {
        ++lines;
    }
    EXPECT_EQ(lines, 1u) << log.substr(0, 4000);
    // Every refusal is counted: the first said, the rest in one or more counts.
    uint64_t counted = 0;
    const std::string marker = "refused: the most connections served: ";
    for (size_t at = log.find(marker); at != std::string::npos; at = log.find(marker, at + 1)) {
        counted += std::stoull(log.substr(at + marker.size()));
    }
    EXPECT_EQ(counted + 1, static_cast<uint64_t>(kTries)) << log.substr(0, 4000);
    ::close(served);
    ::close(reserve);
    EXPECT_EQ(daemon.stop(), 0);
}

// A client that declares 1 MiB and sends a byte now and then is dropped
// at the frame's deadline (1 s, and 1 s for its MiB), its memory freed.
TEST(DaemonDeadlines, ATricklingFrameIsDroppedAtItsWholeFrameDeadline)
{
    Daemon daemon(kConfig, launch_with({"--frame-timeout", "1"}));
    ASSERT_TRUE(daemon.ready());
    const int fd = raw_connect(daemon.socket());
    ASSERT_TRUE(send_all(fd, frame_start(kMiB, 70000)));
    std::atomic<bool> stop{false};
    std::thread trickle([fd, &stop] {
        const uint8_t byte = 0;
        while (!stop && ::send(fd, &byte, 1, MSG_NOSIGNAL) == 1 && !readable(fd, 100ms)) {
        }
    });
    EXPECT_TRUE(daemon.logs("bytes of a frame of 1048609 bytes in the 2 s it has", 10s))
        << daemon.log();
    stop = true;
    trickle.join();
    // Only what the stats request itself takes.
    EXPECT_LE(figure(simctl(daemon, {"stats"}), "byte"), 64u * 1024);
    ::close(fd);
    EXPECT_EQ(daemon.stop(), 0);
}

// The rest of a refused request, never sent: the daemon wakes by itself to
// drop the client at its deadline.
TEST(DaemonDeadlines, AClientStalledInTheRestOfARefusedRequestIsDropped)
{
    Daemon daemon(kConfig, launch_with({"--memory-budget", "4M", "--frame-timeout", "1"}));
    ASSERT_TRUE(daemon.ready());
    const int fd = raw_connect(daemon.socket());
    ASSERT_TRUE(send_all(fd, frame_start(3 * kMiB, 300000)));
    ASSERT_TRUE(daemon.logs("refused as too large", 10s));
    EXPECT_TRUE(daemon.logs("bytes of a refused request unsent after", 10s)) << daemon.log();
    ::close(fd);
    EXPECT_EQ(daemon.stop(), 0);
}

// Idle connections fill the cap: res-mgr-simctl is answered on the one
// kept for administration, and the idle ones are closed after their time.
TEST(DaemonDeadlines, IdleConnectionsAreClosedAndAdministrationIsAlwaysAnswered)
{
    Daemon daemon(kConfig, launch_with({"--max-connections", "8", "--idle-timeout", "1"}));
    ASSERT_TRUE(daemon.ready());
    std::vector<int> idle;
    for (int i = 0; i < 8; ++i) {
        idle.push_back(raw_connect(daemon.socket()));
        ASSERT_GE(idle.back(), 0);
    }
    const std::string stats = simctl(daemon, {"stats"});
    EXPECT_EQ(figure(stats, "connection"), 9u) << stats;
    // Closed by the daemon, each.
    for (int fd : idle) {
        char byte = 0;
        EXPECT_TRUE(readable(fd, 10s) && ::recv(fd, &byte, 1, 0) == 0);
        ::close(fd);
    }
    EXPECT_EQ(take_keys(1, {1}), "{100}");
    EXPECT_EQ(daemon.stop(), 0);
}

// Clients hold all the budget they may with frames they never finish:
// res-mgr-simctl is answered at once from the memory kept for it.
TEST(DaemonMemory, AdministrationIsAnsweredWhenClientsHaveSpentTheBudget)
{
    Daemon daemon(kConfig, launch_with({"--memory-budget", "8M", "--max-output", "1M",
                                        "--frame-timeout", "60"}));
    ASSERT_TRUE(daemon.ready());
    std::vector<int> claimers;
    // Two of 2 MiB, half the budget; then ones of 60 KB, until they wait.
    for (int i = 0; i < 2; ++i) {
        claimers.push_back(raw_connect(daemon.socket()));
        ASSERT_TRUE(send_all(claimers.back(), frame_start(2 * kMiB - 8192, 100000)));
    }
    for (int i = 0; i < 80; ++i) {
        claimers.push_back(raw_connect(daemon.socket()));
        ASSERT_TRUE(send_all(claimers.back(), frame_start(61000, 60000)));
    }
    // All that clients may take: 8 MiB less the reserve.
    ASSERT_TRUE(comes_true([&] {
        return figure(simctl(daemon, {"stats"}), "byte") >= 7 * kMiB - size_t{128} * 1024;
    }));
    const std::string answered = simctl(daemon, {"--timeout", "2000", "stats"});
    EXPECT_NE(figure(answered, "byte"), UINT64_MAX) << answered;
    for (int fd : claimers) {
        ::close(fd);
    }
    EXPECT_EQ(daemon.stop(), 0);
    EXPECT_LE(held_at_most(daemon.log()), 8 * kMiB) << daemon.log();
}

// A client pipelines small requests and never reads: what the daemon
// holds for it stays within its --max-output, and res-mgr-simctl is answered.
TEST(DaemonMemory, AClientThatNeverReadsHoldsNoMoreThanItsCap)
{
    Daemon daemon(kConfig, launch_with({"--memory-budget", "16M", "--max-output", "4M"}));
    ASSERT_TRUE(daemon.ready());
    const std::string path = daemon.socket();
    Client pipeliner([&path](int ready) -> std::string {
        write_without_reading(raw_connect(path), raw_send(40, 0x1234, {}), ready);
    });
    ASSERT_TRUE(pipeliner.wait_ready());
    // Once its requests wait, what is held stays as it is.
    uint64_t held = 0;
    EXPECT_TRUE(comes_true([&] {
        ::usleep(300000);
        const uint64_t now = figure(simctl(daemon, {"stats"}), "byte");
        const bool steady = now == held;
        held = now;
        return steady;
    }));
    std::printf("held for a client that never reads: %llu bytes\n",
                static_cast<unsigned long long>(held));
    EXPECT_GT(held, 0u);
    EXPECT_LE(held, 4 * kMiB);
    EXPECT_EQ(daemon.stop(), 0);
    EXPECT_LE(held_at_most(daemon.log()), 4 * kMiB + size_t{64} * 1024) << daemon.log();
}

// A peer that shut its reading side: the daemon's write fails, and it
// closes the connection, the partition leaving with it.
TEST(DaemonOutcome, APeerWhoseReadsAreShutIsClosed)
{
    Daemon daemon(kConfig);
    ASSERT_TRUE(daemon.ready());
    const int fd = raw_connect(daemon.socket());
    ListMessage m;
    m.res_id = 7;
    m.zel_id = 70;
    m.num_res = 1;
    m.key_siz = 2;
    m.val_siz = 4;
    m.keys = {0, 9};
    m.with_status_block = false;
    ASSERT_TRUE(send_all(fd, raw_send(70, QOB_OPCODE_RES_MGR_LIST, m.bytes())));
    AckCounter counter;
    std::vector<uint8_t> chunk(4096);
    while (counter.acks() == 0 && readable(fd, 10s)) {
        const ssize_t n = ::recv(fd, chunk.data(), chunk.size(), 0);
        ASSERT_GT(n, 0);
        counter.feed(chunk.data(), static_cast<size_t>(n));
    }
    ASSERT_EQ(::shutdown(fd, SHUT_RD), 0);
    ASSERT_TRUE(send_all(fd, raw_send(70, QOB_OPCODE_RES_MGR_LIST, m.bytes())));
    EXPECT_TRUE(daemon.logs("partition 70: its last connection closed, leaving", 10s))
        << daemon.log();
    ::close(fd);
    EXPECT_EQ(daemon.stop(), 0);
}

}  // namespace
