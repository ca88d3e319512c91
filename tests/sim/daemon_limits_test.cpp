// The daemon res-mgr-sim among clients that misbehave and at the edges of
// what it allows: a flood, a slow reader, requests left unfinished, clients
// that never read, the descriptor limit, other users, its socket's path and
// its command line. Each test starts daemons of its own; clients are forked
// processes, raw connections of the framing, or another user's process.
#include <gtest/gtest.h>

#include <sys/file.h>

#include <ctime>
#include <memory>
#include <string>
#include <vector>

#include "daemon_clients.h"
#include "daemon_harness.h"
#include "query_replies.h"
#include "sim_client.h"

namespace {

using namespace daemon_harness;
using namespace daemon_clients;
namespace link = res_mgr::sim::link;

constexpr size_t kMiB = size_t{1} << 20;

TEST(DaemonFairness, AFloodDoesNotStarveOthers)
{
    Daemon daemon(kConfig);
    ASSERT_TRUE(daemon.ready());
    const std::string path = daemon.socket();
    Client flooder([&path](int ready) { return flood(path, ready); });
    ASSERT_TRUE(flooder.wait_ready());
    Client polite([](int) {
        std::vector<double> ms;
        Report r;
        r.expect(behave(20, 100, ms).empty(), "round trips failed");
        const double worst = percentile(ms, 1.0);
        std::printf("beside a flood: p50 %.3f ms, p99 %.3f ms, worst %.3f ms\n",
                    percentile(ms, 0.5), percentile(ms, 0.99), worst);
        static_cast<void>(std::fflush(stdout));  // the process ends with _exit
        r.expect(worst < 2000, "a round trip took " + std::to_string(worst) + " ms");
        return r.text();
    });
    EXPECT_EQ(polite.join(), "");
    EXPECT_EQ(daemon.stop(), 0);
    // The flood was one: it was served too, many times over.
    const std::string log = daemon.log();
    const size_t at = log.find("stopped: ");
    ASSERT_NE(at, std::string::npos) << log;
    EXPECT_GT(std::stoull(log.substr(at + 9)), 10000u) << log;
}

// A send is reported failed only when the daemon did not take the request
// and never will: here the daemon is stopped while the send's timeout runs
// out, then goes on; the key asked for is then checked from another
// partition.
TEST(DaemonOutcome, ASendReportedFailedNeverTakesEffect)
{
    struct Case {
        const char *name;
        resource_id_t res_id;
        uint32_t num_keys;
        uint32_t key_siz;
    };
    const Case cases[] = {
        // Written whole at once: reached past its deadline.
        {"small request", 7, 1, 2},
        // Larger than the socket takes: not written whole in time.
        {"512 KiB request", 11, 8192, 64},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        Daemon daemon(kConfig);
        ASSERT_TRUE(daemon.ready());
        daemon.pause();
        ::setenv("RES_MGR_SIM_SEND_TIMEOUT_MS", "300", 1);
        Client sender([&c](int ready) {
            AsPartition partition(1);
            std::vector<uint8_t> keys(size_t{c.num_keys} * c.key_siz, 0);
            uint8_t *msg = nullptr;
            uint32_t len = 0;
            quorin_t sent = res_mgr_alloc_resource_with_value_build_qob(
                c.res_id, c.num_keys, keys.data(), c.key_siz, &msg, &len);
            // The send's deadline comes no earlier than 300 ms from now.
            const uint64_t now = link::monotonic_ns();
            static_cast<void>(::write(ready, &now, sizeof now));
            if (sent == RES_MGR_OK) {
                sent = send_built(QOB_OPCODE_RES_MGR_LIST, msg, len);
            }
            free(msg);
            return std::to_string(sent);
        });
        ::unsetenv("RES_MGR_SIM_SEND_TIMEOUT_MS");
        const uint64_t started = sender.read_value();
        ASSERT_NE(started, 0u);
        // Resumed once the deadline has passed, with room for the send to
        // begin on a busy machine.
        const uint64_t resume_at = started + 2'000'000'000u;
        const timespec at{static_cast<time_t>(resume_at / 1'000'000'000u),
                          static_cast<long>(resume_at % 1'000'000'000u)};
        while (::clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &at, nullptr) == EINTR) {
        }
        daemon.resume();
        const std::string sent = sender.join();
        EXPECT_EQ(sent, std::to_string(QOB_ERR_TIMEOUT));

        // Key 0 is free if and only if the send was reported failed.
        Client checker([&c, &sent](int) {
            AsPartition partition(2);
            std::vector<uint8_t> key(c.key_siz, 0);
            uint8_t *msg = nullptr;
            uint32_t len = 0;
            Report r;
            r.expect(res_mgr_alloc_resource_with_value_build_qob(c.res_id, 1, key.data(), c.key_siz,
                                                                 &msg, &len) == RES_MGR_OK &&
                         send_built(QOB_OPCODE_RES_MGR_LIST, msg, len) == RES_MGR_OK,
                     "check send");
            free(msg);
            const AllocResult got = read_alloc(receive_reply(nullptr, 10000));
            const bool taken_before = got.status == RES_MGR_SIM_STATUS_KEY_HELD;
            r.expect(taken_before == (sent == "0"),
                     "send said " + sent + " and the key was " + (taken_before ? "taken" : "free") +
                         " (status " + std::to_string(got.status) + ")");
            return r.text();
        });
        EXPECT_EQ(checker.join(), "");
        EXPECT_EQ(daemon.stop(), 0);
    }
}

// A connection dropped for what it left unread is still sent the
// acknowledgement of a request the daemon acted on, and nothing else. Its
// partition is sent notifications by another's requests until its socket
// is full, then it sends a request, then more notifications drop it.
TEST(DaemonOutcome, ADroppedClientStillGetsTheAcknowledgementsItIsOwed)
{
    Daemon daemon(kConfig, launch_with({"--max-output", "4M"}));
    ASSERT_TRUE(daemon.ready());
    const int fd = raw_connect(daemon.socket());
    ASSERT_GE(fd, 0);
    // Partition 60 takes key 9; each time partition 61 asks for it and
    // gives up, 60 hears of it twice.
    const auto alloc_key_9 = [] {
        ListMessage m;
        m.res_id = 7;
        m.zel_id = 60;
        m.num_res = 1;
        m.key_siz = 2;
        m.val_siz = 4;
        m.keys = {0, 9};
        m.with_status_block = false;
        return raw_send(60, QOB_OPCODE_RES_MGR_LIST, m.bytes());
    };
    AckCounter counter;
    std::vector<uint8_t> chunk(1 << 16);
    const std::vector<uint8_t> take = alloc_key_9();
    ASSERT_EQ(::send(fd, take.data(), take.size(), MSG_NOSIGNAL),
              static_cast<ssize_t>(take.size()));
    ASSERT_TRUE(readable(fd, 10s));
    const auto read_all = [&](std::chrono::milliseconds wait) {
        while (readable(fd, wait)) {
            const ssize_t n = ::recv(fd, chunk.data(), chunk.size(), 0);
            if (n <= 0) {
                return false;
            }
            counter.feed(chunk.data(), static_cast<size_t>(n));
        }
        return true;
    };
    read_all(200ms);
    ASSERT_EQ(counter.acks(), 1u);
    const auto contend = [](int cycles) {
        Client other([cycles](int) {
            AsPartition partition(61);
            Report r;
            for (int i = 0; i < cycles && r.text().empty(); ++i) {
                r.expect(send_alloc(7, {9}) == RES_MGR_OK && send_free(7, {9}) == RES_MGR_OK,
                         "send");
                r.expect(receive_reply(nullptr, 10000).status == RES_MGR_OK &&
                             receive_reply(nullptr, 10000).status == RES_MGR_OK,
                         "reply");
            }
            return r.text();
        });
        return other.join();
    };
    // About 1 MiB of notifications: more than the socket holds, less than
    // half the cap, so that the request below is acted on.
    ASSERT_EQ(contend(500), "");
    const std::vector<uint8_t> again = alloc_key_9();
    ASSERT_EQ(::send(fd, again.data(), again.size(), MSG_NOSIGNAL),
              static_cast<ssize_t>(again.size()));
    // Its acknowledgement waits behind what is unread; 4 MiB more drop it.
    ASSERT_EQ(contend(2000), "");
    EXPECT_FALSE(read_all(10s));  // read to the end: closed
    EXPECT_FALSE(counter.broken());
    EXPECT_EQ(counter.acks(), 2u);
    ::close(fd);
    EXPECT_EQ(daemon.stop(), 0);
    EXPECT_NE(daemon.log().find("past its cap of 4194304; closing once 1 acknowledgements are out"),
              std::string::npos)
        << daemon.log();
}

TEST(DaemonMemory, ASlowReaderDoesNotGrowTheDaemon)
{
    Daemon daemon(kConfig, launch_with({"--max-output", "4M"}));
    ASSERT_TRUE(daemon.ready());
    const size_t before = daemon.memory("VmRSS");
    const std::string path = daemon.socket();
    // 48 replies of 512 KiB outstanding, taken at 50 MB/s for 3 s.
    Client reader([&path](int) {
        const auto end = Clock::now() + 3s;
        return read_slowly(path, 48, 50 * kMiB, [end] { return Clock::now() < end; });
    });
    EXPECT_EQ(reader.join(), "");
    const size_t peak = daemon.memory("VmHWM");
    std::printf("daemon: %zu KiB before, at most %zu KiB\n", before >> 10, peak >> 10);
    // Half the cap waiting, a reply beyond it, and what the allocator keeps.
    if (resident_size_is_telling()) {
        EXPECT_LT(peak, before + 12 * kMiB);
    }
    EXPECT_EQ(daemon.stop(), 0);
    EXPECT_LE(held_at_most(daemon.log()), 4 * kMiB) << daemon.log();
}

// 32 connections each start a request of nearly 16 MiB and stop 1 MiB short; a
// client that behaves is served meanwhile, and the daemon holds no more
// than its budget.
TEST(DaemonMemory, UnfinishedRequestsStayWithinTheBudget)
{
    Daemon daemon(kConfig, launch_with({"--memory-budget", "64M"}));
    ASSERT_TRUE(daemon.ready());
    const size_t before = daemon.memory("VmRSS");
    constexpr size_t kClaimers = 32;
    std::vector<uint8_t> head =
        raw_send(30, QOB_OPCODE_RES_MGR_LIST, std::vector<uint8_t>(link::kMaxRequest - 1024, 0));
    head.resize(head.size() - kMiB);
    std::vector<int> fds;
    std::vector<size_t> written(kClaimers, 0);
    for (size_t i = 0; i < kClaimers; ++i) {
        fds.push_back(raw_connect(daemon.socket()));
        ASSERT_GE(fds.back(), 0);
    }
    // Written as far as the daemon takes them in 5 s.
    const auto end = Clock::now() + 5s;
    while (Clock::now() < end) {
        bool any = false;
        for (size_t i = 0; i < kClaimers; ++i) {
            const ssize_t n = ::send(fds[i], head.data() + written[i], head.size() - written[i],
                                     MSG_DONTWAIT | MSG_NOSIGNAL);
            written[i] += n > 0 ? static_cast<size_t>(n) : 0;
            any = any || n > 0;
        }
        if (!any) {
            ::usleep(10000);
        }
    }
    size_t total = 0;
    for (size_t w : written) {
        total += w;
    }
    std::printf("claimers wrote %zu MiB in all\n", total >> 20);
    Client polite([](int) {
        std::vector<double> ms;
        return behave(20, 10, ms);
    });
    EXPECT_EQ(polite.join(), "");
    const size_t peak = daemon.memory("VmHWM");
    std::printf("daemon: %zu KiB before, at most %zu KiB\n", before >> 10, peak >> 10);
    if (resident_size_is_telling()) {
        EXPECT_LT(peak, before + 64 * kMiB);
    }
    for (int fd : fds) {
        ::close(fd);
    }
    EXPECT_EQ(daemon.stop(), 0);
    EXPECT_LE(held_at_most(daemon.log()), 64 * kMiB) << daemon.log();
}

// 8 connections pipeline queries with 512 KiB replies and read none: the
// daemon holds no more than its budget, drops whom it must with the reason
// logged, and serves a client that behaves.
TEST(DaemonMemory, ClientsThatNeverReadStayWithinTheBudget)
{
    // Half their caps together is more than the budget.
    Daemon daemon(kConfig, launch_with({"--memory-budget", "64M", "--max-output", "32M"}));
    ASSERT_TRUE(daemon.ready());
    const size_t before = daemon.memory("VmRSS");
    const std::string path = daemon.socket();
    std::vector<std::unique_ptr<Client>> pipeliners;
    for (int i = 0; i < 8; ++i) {
        const auto zel_id = static_cast<uint16_t>(50 + i);
        pipeliners.push_back(std::make_unique<Client>(
            [&path, zel_id](int ready) -> std::string { never_read(path, zel_id, ready); }));
    }
    for (auto &p : pipeliners) {
        ASSERT_TRUE(p->wait_ready());
    }
    Client polite([](int) {
        std::vector<double> ms;
        return behave(20, 10, ms);
    });
    EXPECT_EQ(polite.join(), "");
    const size_t peak = daemon.memory("VmHWM");
    std::printf("daemon: %zu KiB before, at most %zu KiB\n", before >> 10, peak >> 10);
    if (resident_size_is_telling()) {
        EXPECT_LT(peak, before + 64 * kMiB);
    }
    pipeliners.clear();
    EXPECT_EQ(daemon.stop(), 0);
    EXPECT_LE(held_at_most(daemon.log()), 64 * kMiB) << daemon.log();
    EXPECT_NE(daemon.log().find("memory budget of 67108864 bytes is spent"), std::string::npos)
        << daemon.log();
}

// Under a limit of 64 descriptors, 70 connections are held open. The daemon
// must not spin, and a new client must hear at once that it is not served,
// and be served once connections close.
TEST(DaemonDescriptors, AtTheLimitItNeitherSpinsNorLeavesClientsWaiting)
{
    struct Case {
        const char *name;
        std::vector<std::string> args;
        const char *logged;
    };
    const Case cases[] = {
        // A cap well below the descriptor limit, which an emulator's own
        // descriptors (qemu-user shares the table) would otherwise reach first.
        {"connection cap", {"--max-connections", "32"}, "connections are served already"},
        {"out of descriptors", {"--max-connections", "1000"}, "out of file descriptors"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        Launch launch;
        launch.args = c.args;
        launch.max_files = 64;
        Daemon daemon(kConfig, launch);
        ASSERT_TRUE(daemon.ready());
        std::vector<int> held;
        for (int i = 0; i < 70; ++i) {
            const int fd = raw_connect(daemon.socket());
            ASSERT_GE(fd, 0);
            held.push_back(fd);
        }
        // Its CPU time while it turns a client away and serves one, against
        // the time that takes: a daemon that spins uses all of it.
        const double cpu_before = daemon.cpu_seconds();
        const auto measured_from = Clock::now();
        Client turned_away([](int) {
            const auto start = Clock::now();
            const quorin_t sent = send_alloc(7, {1});
            const auto waited = std::chrono::duration<double>(Clock::now() - start).count();
            return sent == QOB_ERR_NO_SERVICE && waited < 5
                       ? std::string()
                       : "send " + std::to_string(sent) + " after " + std::to_string(waited) + " s";
        });
        EXPECT_EQ(turned_away.join(), "");
        EXPECT_NE(daemon.log().find(c.logged), std::string::npos) << daemon.log();

        for (int i = 0; i < 40; ++i) {
            ::close(held.back());
            held.pop_back();
        }
        // Served once the daemon has seen the closes: on a busy machine a
        // client may still come first and be turned away as above, and is
        // then served when it tries again, within a few seconds.
        Client served([](int) {
            const std::string refused_first =
                "send 0: " + std::to_string(QOB_ERR_NO_SERVICE) + "\n";
            std::string failed;
            for (const auto until = Clock::now() + 5s; Clock::now() < until;) {
                std::vector<double> ms;
                failed = behave(20, 4, ms);
                if (failed.rfind(refused_first, 0) != 0) {
                    return failed;
                }
            }
            return failed;
        });
        EXPECT_EQ(served.join(), "");
        const double cpu = daemon.cpu_seconds() - cpu_before;
        const double wall = std::chrono::duration<double>(Clock::now() - measured_from).count();
        std::printf("%s: %.3f s of CPU in %.3f s\n", c.name, cpu, wall);
        EXPECT_LT(cpu, 0.5 * wall);
        for (int fd : held) {
            ::close(fd);
        }
        EXPECT_EQ(daemon.stop(), 0);
    }
}

TEST(DaemonAccess, TheSocketIsPrivateWhateverTheUmask)
{
    struct Case {
        mode_t umask;
        mode_t mode;
        std::vector<std::string> args;
    };
    const Case cases[] = {
        {022, 0600, {}},
        {0, 0600, {}},
        {077, 0660, {"--mode", "0660"}},
        {0, 0666, {"--mode", "0666"}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::to_string(c.umask) + " " + std::to_string(c.mode));
        Launch launch;
        launch.args = c.args;
        launch.umask = c.umask;
        Daemon daemon(kConfig, launch);
        ASSERT_TRUE(daemon.ready());
        struct stat st {};
        ASSERT_EQ(::lstat(daemon.socket().c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 07777, c.mode);
        EXPECT_EQ(daemon.stop(), 0);
    }
}

// Runs the probe client as user and group 65534 with no other groups; its
// line ("pid P send 0xS receive 0xR").
std::string probe_as_nobody()
{
    int out[2];
    if (::pipe(out) != 0) {
        return "";
    }
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::dup2(out[1], STDOUT_FILENO);
        ::close(out[0]);
        ::close(out[1]);
        std::vector<std::string> argv = {"setpriv", "--reuid", "65534",
                                         "--regid", "65534",   "--clear-groups"};
        for (const std::string &arg : command(setting("RES_MGR_SIM_PROBE", RES_MGR_SIM_PROBE))) {
            argv.push_back(arg);
        }
        exec(argv);
    }
    ::close(out[1]);
    std::string line;
    char c = 0;
    while (readable(out[0], 30s) && ::read(out[0], &c, 1) == 1 && c != '\n') {
        line += c;
    }
    ::close(out[0]);
    ::waitpid(pid, nullptr, 0);
    return line;
}

// Partition 1 (root) holds key 1 of resource 7; a process of uid 65534
// asks, as partition 1, to free everything partition 1 holds.
TEST(DaemonAccess, OtherUsersAreRefusedUnlessAllowed)
{
    if (::geteuid() != 0) {
        GTEST_SKIP() << "needs root, to run a client as uid 65534 with setpriv";
    }
    struct Case {
        const char *name;
        std::vector<std::string> args;
        const char *send;  // what the probe's send returns
        bool logged;       // a refusal with its pid and uid
        bool freed;
    };
    const Case cases[] = {
        // The socket's mode keeps it out: the daemon never sees it.
        {"mode 0600", {}, "0x51000001", false, false},
        // In through the file system, refused by its credentials.
        {"mode 0666", {"--mode", "0666"}, "0x51000001", true, false},
        // Allowed: it may then act as any partition.
        {"allowed", {"--mode", "0666", "--allow-uid", "65534"}, "0x00000000", false, true},
        {"allowed group", {"--mode", "0666", "--allow-gid", "65534"}, "0x00000000", false, true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        Launch launch;
        launch.args = c.args;
        Daemon daemon(kConfig, launch);
        ASSERT_TRUE(daemon.ready());
        ::chmod(daemon.dir().c_str(), 0755);
        ASSERT_EQ(take_keys(1, {1}), "{100}");
        const std::vector<std::string> probe = words(probe_as_nobody());
        ASSERT_EQ(probe.size(), 6u);
        EXPECT_EQ(probe[3], c.send);
        const std::string refusal = "refused pid " + probe[1] + " uid 65534";
        EXPECT_EQ(daemon.log().find(refusal) != std::string::npos, c.logged) << daemon.log();
        // Partition 1 still holds key 1 unless the probe freed it.
        Client owner([](int) {
            AsPartition partition(1);
            Report r;
            r.expect(send_current_state(7, 2) == RES_MGR_OK, "send");
            return list(state_values(receive_reply(nullptr, 10000)));
        });
        EXPECT_EQ(owner.join(), c.freed ? "{}" : "{100}");
        EXPECT_EQ(daemon.stop(), 0);
    }
}

// Something else put at the socket's path after the daemon started stays
// when it stops.
TEST(DaemonPath, StopRemovesOnlyTheSocketItBound)
{
    struct Case {
        const char *name;
        bool socket;  // else a regular file
    };
    for (const Case c : {Case{"regular file", false}, Case{"another socket", true}}) {
        SCOPED_TRACE(c.name);
        Daemon daemon(kConfig);
        ASSERT_TRUE(daemon.ready());
        ASSERT_EQ(::unlink(daemon.socket().c_str()), 0);
        int other = -1;
        if (c.socket) {
            other = ::socket(AF_UNIX, SOCK_STREAM, 0);
            sockaddr_un address{};
            address.sun_family = AF_UNIX;
            std::strncpy(address.sun_path, daemon.socket().c_str(), sizeof address.sun_path - 1);
            ASSERT_EQ(::bind(other, reinterpret_cast<const sockaddr *>(&address), sizeof address),
                      0);
        } else {
            std::ofstream(daemon.socket()) << "not the daemon's\n";
        }
        struct stat put {};
        ASSERT_EQ(::lstat(daemon.socket().c_str(), &put), 0);
        EXPECT_EQ(daemon.stop(), 0);
        struct stat after {};
        ASSERT_EQ(::lstat(daemon.socket().c_str(), &after), 0);
        EXPECT_EQ(after.st_ino, put.st_ino);
        EXPECT_NE(daemon.log().find("no longer the socket it bound"), std::string::npos);
        if (other >= 0) {
            ::close(other);
        }
    }
}

// Two daemons started at once on one path where a stale socket lies: one
// listens and is reachable, the other says the path is in use. Repeated,
// since the race is one of timing (a daemon without the lock lost it in 3
// of 100 trials); under an emulator fewer, each start being slow.
TEST(DaemonPath, TwoDaemonsStartedTogetherNeverBothListen)
{
    char dir[] = "/tmp/res-mgr-sim-test-XXXXXX";
    const std::string shared = ::mkdtemp(dir);
    const std::string path = shared + "/socket";
    const int trials = emulator().empty() ? 200 : 20;
    for (int trial = 0; trial < trials; ++trial) {
        SCOPED_TRACE("trial " + std::to_string(trial));
        {
            // A socket whose daemon died: bound, never closed by a listener.
            const int stale = ::socket(AF_UNIX, SOCK_STREAM, 0);
            sockaddr_un address{};
            address.sun_family = AF_UNIX;
            std::strncpy(address.sun_path, path.c_str(), sizeof address.sun_path - 1);
            ASSERT_EQ(::bind(stale, reinterpret_cast<const sockaddr *>(&address), sizeof address),
                      0);
            ::close(stale);
        }
        Launch launch;
        launch.dir = shared;
        Daemon first(kConfig, launch);
        Daemon second(kConfig, launch);
        const bool first_ready = first.ready();
        const bool second_ready = second.ready();
        ASSERT_NE(first_ready, second_ready);
        Daemon &winner = first_ready ? first : second;
        Daemon &loser = first_ready ? second : first;
        EXPECT_EQ(loser.stop(false, 10s), 1);
        EXPECT_NE(loser.log().find("is in use"), std::string::npos) << loser.log();
        EXPECT_EQ(take_keys(1, {1}), "{100}");
        EXPECT_EQ(winner.stop(), 0);
        struct stat st {};
        EXPECT_NE(::lstat(path.c_str(), &st), 0);
    }
    ::rmdir(shared.c_str());
}

// A request of 16 MiB is taken, one byte more is refused, in-process and
// through the daemon alike.
TEST(SimLimit, SixteenMebibytesPassInBothModes)
{
    struct Case {
        size_t size;
        quorin_t sent;
    };
    const Case cases[] = {{size_t{16} << 20, RES_MGR_OK},
                          {(size_t{16} << 20) + 1, QOB_ERR_TOO_LARGE}};
    res_mgr_sim_t *sim = nullptr;
    ASSERT_EQ(res_mgr_sim_create_from_text(kConfig, &sim, nullptr, 0), RES_MGR_OK);
    Daemon daemon(kConfig);
    ASSERT_TRUE(daemon.ready());
    for (const bool in_process : {true, false}) {
        for (const Case &c : cases) {
            SCOPED_TRACE(std::string(in_process ? "in-process " : "daemon ") +
                         std::to_string(c.size));
            if (in_process) {
                res_mgr_sim_attach(sim);
            }
            EXPECT_EQ(send_bytes(QOB_OPCODE_RES_MGR_LIST, std::vector<uint8_t>(c.size, 0)), c.sent);
            const Received reply = receive_reply(nullptr, c.sent == RES_MGR_OK ? 10000 : 200);
            EXPECT_EQ(reply.status, c.sent == RES_MGR_OK ? RES_MGR_OK : QOB_ERR_TIMEOUT);
            res_mgr_sim_detach(sim);
        }
    }
    res_mgr_sim_destroy(sim);
    EXPECT_EQ(daemon.stop(), 0);
}

// The daemon's command line: exit status, standard output, standard error.
struct ProgramRun {
    int status = -1;
    std::string out;
    std::string err;
};

ProgramRun run_daemon(const std::vector<std::string> &args, bool as_nobody = false)
{
    char dir[] = "/tmp/res-mgr-sim-test-XXXXXX";
    const std::string tmp = ::mkdtemp(dir);
    const std::string out_path = tmp + "/out";
    const std::string err_path = tmp + "/err";
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::dup2(::open(out_path.c_str(), O_WRONLY | O_CREAT, 0600), STDOUT_FILENO);
        ::dup2(::open(err_path.c_str(), O_WRONLY | O_CREAT, 0600), STDERR_FILENO);
        std::vector<std::string> argv;
        if (as_nobody) {
            argv = {"setpriv", "--reuid", "65534", "--regid", "65534", "--clear-groups"};
        }
        for (const std::string &arg : command(daemon_program())) {
            argv.push_back(arg);
        }
        argv.insert(argv.end(), args.begin(), args.end());
        exec(argv);
    }
    int status = 0;
    ::waitpid(pid, &status, 0);
    ProgramRun r;
    r.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    r.out = read_file(out_path);
    r.err = read_file(err_path);
    ::unlink(out_path.c_str());
    ::unlink(err_path.c_str());
    ::rmdir(tmp.c_str());
    return r;
}

TEST(DaemonCommandLine, HelpVersionAndErrorsAsUsersExpect)
{
    char dir[] = "/tmp/res-mgr-sim-test-XXXXXX";
    const std::string tmp = ::mkdtemp(dir);
    const std::string bad = tmp + "/bad.conf";
    std::ofstream(bad) << "nodes 2\n# pools\nresource 7 key_size 2 pool 1 0\n";
    const std::string sock = tmp + "/socket";
    const std::string version = "res-mgr-sim " + std::to_string(RES_MGR_INTF_VERSION_MAJOR) + "." +
                                std::to_string(RES_MGR_INTF_VERSION_MINOR) + "." +
                                std::to_string(RES_MGR_INTF_VERSION_PATCH) + "\n";
    struct Case {
        std::vector<std::string> args;
        int status;
        std::string out_starts;
        std::string err;
    };
    const Case cases[] = {
        {{"--help"}, 0, "Usage: res-mgr-sim --socket PATH --config FILE [OPTION]...\n", ""},
        {{"-h"}, 0, "Usage: res-mgr-sim", ""},
        {{"--version"}, 0, version, ""},
        {{"--socket", sock, "--config", tmp},
         2,
         "",
         "res-mgr-sim: " + tmp + ": is a directory, not a configuration file\n"},
        {{"--socket", sock, "--config", tmp + "/none"},
         2,
         "",
         "res-mgr-sim: " + tmp + "/none: cannot open: No such file or directory\n"},
        {{"--socket", sock, "--config", bad},
         2,
         "",
         "res-mgr-sim: " + bad +
             ": line 3: resource 7: pool must hold 1 to 1048576 values within 32 bits\n"},
        {{"--bogus"}, 2, "", "res-mgr-sim: unknown option '--bogus'\nTry 'res-mgr-sim --help'.\n"},
        {{"--socket", sock},
         2,
         "",
         "res-mgr-sim: --socket and --config are required\nTry 'res-mgr-sim --help'.\n"},
        {{"--socket", sock, "--config", bad, "--mode", "0800"},
         2,
         "",
         "res-mgr-sim: --mode: expected an octal mode up to 0777, not '0800'\n"
         "Try 'res-mgr-sim --help'.\n"},
        {{"--socket", sock, "--config", bad, "--memory-budget", "1M"},
         2,
         "",
         "res-mgr-sim: --memory-budget: expected a size of at least 4M, not '1M'\n"
         "Try 'res-mgr-sim --help'.\n"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.args.front() + (c.args.size() > 3 ? " " + c.args[3] : ""));
        const ProgramRun r = run_daemon(c.args);
        EXPECT_EQ(r.status, c.status);
        EXPECT_EQ(r.out.substr(0, c.out_starts.size()), c.out_starts);
        EXPECT_EQ(r.err, c.err);
    }
    if (::geteuid() == 0) {
        // Unreadable to the user it runs as: said with the system's reason.
        const std::string secret = tmp + "/secret.conf";
        std::ofstream(secret) << "nodes 1\n";
        ::chmod(secret.c_str(), 0600);
        ::chmod(tmp.c_str(), 0755);
        const ProgramRun r = run_daemon({"--socket", sock, "--config", secret}, true);
        EXPECT_EQ(r.status, 2);
        EXPECT_EQ(r.err, "res-mgr-sim: " + secret + ": cannot open: Permission denied\n");
        ::unlink(secret.c_str());
    }
    ::unlink(bad.c_str());
    ::rmdir(tmp.c_str());
}

}  // namespace
