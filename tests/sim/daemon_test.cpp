// Client processes against the daemon res-mgr-sim. Each test starts a
// daemon on a socket of its own; the clients are forked processes that
// reach it through RES_MGR_SIM_SOCKET, as applications do, and report what
// went wrong as text ("" when nothing did).
#include <gtest/gtest.h>

#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "query_replies.h"
#include "sim_client.h"

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

const char *const kConfig =
    "nodes 4\n"
    "resource 7 key_size 2 keys 256 pool 100 4096\n"
    "resource 9 key_size 2 keys 16 pool 500 2\n"
    "partition 3 node 0\n";

std::vector<std::string> words(const std::string &text)
{
    std::istringstream in(text);
    std::vector<std::string> out;
    std::string w;
    while (in >> w) {
        out.push_back(w);
    }
    return out;
}

// The daemon and what runs it, as built; an installed copy of the tests is
// told where they are through the environment.
const char *setting(const char *name, const char *as_built)
{
    const char *value = std::getenv(name);
    return value != nullptr ? value : as_built;
}

// Whether fd turns readable within `timeout`.
bool readable(int fd, std::chrono::milliseconds timeout)
{
    pollfd p{fd, POLLIN, 0};
    return ::poll(&p, 1, static_cast<int>(timeout.count())) == 1;
}

// The daemon, started from a configuration text; stopped by stop() or,
// failing that, killed when the test ends.
class Daemon {
public:
    explicit Daemon(const std::string &config)
    {
        char dir[] = "/tmp/res-mgr-sim-test-XXXXXX";
        dir_ = ::mkdtemp(dir);
        socket_ = dir_ + "/socket";
        config_ = dir_ + "/sim.conf";
        std::ofstream(config_) << config;
        int out[2];
        if (::pipe(out) != 0) {
            return;
        }
        std::vector<std::string> argv =
            words(setting("RES_MGR_SIM_EMULATOR", RES_MGR_SIM_EMULATOR));
        for (const char *arg : {setting("RES_MGR_SIM_DAEMON", RES_MGR_SIM_DAEMON), "--socket",
                                socket_.c_str(), "--config", config_.c_str()}) {
            argv.emplace_back(arg);
        }
        pid_ = ::fork();
        if (pid_ == 0) {
            ::dup2(out[1], STDOUT_FILENO);
            ::close(out[0]);
            ::close(out[1]);
            std::vector<char *> args;
            for (std::string &a : argv) {
                args.push_back(a.data());
            }
            args.push_back(nullptr);
            ::execvp(args[0], args.data());
            ::_exit(127);
        }
        ::close(out[1]);
        // Ready once it says so: its socket is listening by then.
        std::string said;
        char c = 0;
        while (readable(out[0], 30s) && ::read(out[0], &c, 1) == 1 && c != '\n') {
            said += c;
        }
        ::close(out[0]);
        ready_ = said == "res-mgr-sim: listening on " + socket_;
        ::setenv("RES_MGR_SIM_SOCKET", socket_.c_str(), 1);
    }
    ~Daemon()
    {
        if (pid_ > 0) {
            ::kill(pid_, SIGKILL);
            ::waitpid(pid_, nullptr, 0);
        }
        ::unsetenv("RES_MGR_SIM_SOCKET");
        ::unlink(socket_.c_str());
        ::unlink(config_.c_str());
        ::rmdir(dir_.c_str());
    }
    Daemon(const Daemon &) = delete;
    Daemon &operator=(const Daemon &) = delete;

    bool ready() const { return ready_; }
    const std::string &socket() const { return socket_; }
    bool socket_exists() const
    {
        struct stat st {};
        return ::lstat(socket_.c_str(), &st) == 0;
    }

    // Sends SIGTERM; its exit status, or -1 when it did not exit in time.
    int stop()
    {
        ::kill(pid_, SIGTERM);
        const auto deadline = Clock::now() + 30s;
        int status = 0;
        while (::waitpid(pid_, &status, WNOHANG) == 0) {
            if (Clock::now() > deadline) {
                return -1;
            }
            ::usleep(10000);
        }
        pid_ = 0;
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }

private:
    std::string dir_, socket_, config_;
    pid_t pid_ = 0;
    bool ready_ = false;
};

// A client process running `body`, which may tell the test it has got
// somewhere by writing to the descriptor it is given.
class Client {
public:
    explicit Client(const std::function<std::string(int ready)> &body)
    {
        int report[2];
        int ready[2];
        if (::pipe(report) != 0 || ::pipe(ready) != 0) {
            return;
        }
        pid_ = ::fork();
        if (pid_ == 0) {
            ::close(report[0]);
            ::close(ready[0]);
            const std::string text = body(ready[1]);
            const ssize_t written = ::write(report[1], text.data(), text.size());
            ::_exit(written == static_cast<ssize_t>(text.size()) ? 0 : 1);
        }
        ::close(report[1]);
        ::close(ready[1]);
        report_ = report[0];
        ready_ = ready[0];
    }
    ~Client()
    {
        if (pid_ > 0) {
            ::kill(pid_, SIGKILL);
            ::waitpid(pid_, nullptr, 0);
        }
        ::close(report_);
        ::close(ready_);
    }
    Client(const Client &) = delete;
    Client &operator=(const Client &) = delete;

    static void signal_ready(int fd)
    {
        const char byte = 1;
        static_cast<void>(::write(fd, &byte, 1));
    }

    bool wait_ready(std::chrono::milliseconds timeout = 30s) const
    {
        char byte = 0;
        return readable(ready_, timeout) && ::read(ready_, &byte, 1) == 1;
    }

    // What the client reported; "" when all went as it expected.
    std::string join(std::chrono::milliseconds timeout = 60s)
    {
        std::string text;
        const auto deadline = Clock::now() + timeout;
        char chunk[512];
        while (true) {
            const auto left =
                std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
            if (left.count() <= 0 || !readable(report_, left)) {
                return text + "(timed out)";
            }
            const ssize_t n = ::read(report_, chunk, sizeof chunk);
            if (n <= 0) {
                break;
            }
            text.append(chunk, static_cast<size_t>(n));
        }
        int status = 0;
        ::waitpid(pid_, &status, 0);
        pid_ = 0;
        if (WIFSIGNALED(status)) {
            text += "(killed by signal " + std::to_string(WTERMSIG(status)) + ")";
        }
        return text;
    }

private:
    pid_t pid_ = 0;
    int report_ = -1;
    int ready_ = -1;
};

// What a client process found wrong, one line each.
class Report {
public:
    void expect(bool ok, const std::string &what)
    {
        if (!ok) {
            text_ += what + "\n";
        }
    }
    const std::string &text() const { return text_; }

private:
    std::string text_;
};

std::string list(const std::vector<uint32_t> &values)
{
    std::string out = "{";
    for (uint32_t v : values) {
        if (out.size() > 1) {
            out += ' ';
        }
        out += std::to_string(v);
    }
    out += '}';
    return out;
}

int raw_connect(const std::string &path)
{
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strncpy(address.sun_path, path.c_str(), sizeof address.sun_path - 1);
    const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    if (fd >= 0 &&
        ::connect(fd, reinterpret_cast<const sockaddr *>(&address), sizeof address) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

// Whether the daemon closes fd after it was sent `bytes`.
bool closed_after(int fd, const std::vector<uint8_t> &bytes)
{
    if (::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL) !=
        static_cast<ssize_t>(bytes.size())) {
        return false;
    }
    char byte = 0;
    return readable(fd, 10s) && ::recv(fd, &byte, 1, 0) == 0;
}

TEST(Daemon, TwoProcessesContendForTheSameKeys)
{
    Daemon daemon(kConfig);
    ASSERT_TRUE(daemon.ready());
    Client first([](int ready) {
        AsPartition partition(1);
        Report r;
        r.expect(send_alloc(7, {1, 2}) == RES_MGR_OK, "send");
        const AllocResult got = read_alloc(receive_reply());
        r.expect(got.reader == RES_MGR_OK && got.values == std::vector<uint32_t>{100, 101},
                 "first partition's values " + list(got.values));
        Client::signal_ready(ready);
        // The other process's attempt reaches this one as a notification.
        const Received n = receive_message(30000);
        r.expect(n.status == RES_MGR_OK && n.opcode == RES_MGR_SIM_OPCODE_NOTIFY &&
                     n.bytes.size() == RES_MGR_NOTIF_SIZE,
                 "no notification");
        if (n.bytes.size() == RES_MGR_NOTIF_SIZE) {
            const uint8_t *event = n.bytes.data() + RES_MGR_SIM_NOTIF_EVENTS;
            r.expect(
                event[0] == RES_MGR_SIM_EVENT_WANTED && event[3] == 2 && get_be32(event + 4) == 2,
                "notification: " + hex(std::vector<uint8_t>(event, event + 8)));
        }
        return r.text();
    });
    ASSERT_TRUE(first.wait_ready());
    Client second([](int) {
        AsPartition partition(2);
        Report r;
        r.expect(send_alloc(7, {2, 3}) == RES_MGR_OK, "send");
        const AllocResult got = read_alloc(receive_reply());
        r.expect(got.reader == RES_MGR_OK && got.zel_id == 2, "reader or partition");
        r.expect(got.status == RES_MGR_SIM_STATUS_KEY_HELD, "status");
        r.expect(got.flags == std::vector<uint32_t>{RES_MGR_SIM_FLAG_KEY_HELD, 0},
                 "flags " + list(got.flags));
        r.expect(got.values == std::vector<uint32_t>{0, 102}, "values " + list(got.values));
        return r.text();
    });
    EXPECT_EQ(second.join(), "");
    EXPECT_EQ(first.join(), "");

    Client observer([](int) {
        AsPartition partition(3);
        Report r;
        r.expect(res_mgr_get_resource_contention(0, 0, 0, 7) == RES_MGR_OK, "send");
        const Received reply = receive_reply();
        BitSet node1(256), node2(256);
        const res_mgr_key_bmp_req_t requests[] = {{1, node1.handle()}, {2, node2.handle()}};
        r.expect(res_mgr_easy_get_resv_key_bmp(reply.bytes.data(),
                                               static_cast<uint32_t>(reply.bytes.size()), 0, 2,
                                               requests) == RES_MGR_OK,
                 "contention reply");
        r.expect(node1.indexes() == std::vector<uint32_t>{1, 2}, "node 1 " + list(node1.indexes()));
        r.expect(node2.indexes() == std::vector<uint32_t>{2, 3}, "node 2 " + list(node2.indexes()));
        return r.text();
    });
    EXPECT_EQ(observer.join(), "");
    EXPECT_EQ(daemon.stop(), 0);
    EXPECT_FALSE(daemon.socket_exists());
}

TEST(Daemon, SurvivesCrashedClientsAndBadInput)
{
    Daemon daemon(kConfig);
    ASSERT_TRUE(daemon.ready());
    const std::string path = daemon.socket();

    // Dies half-way through sending a request.
    Client crashing([&path](int) {
        const int fd = raw_connect(path);
        const std::vector<uint8_t> half = {0, 0, 0, 100, 2, 0, 0, 0, 1, 0};
        static_cast<void>(::send(fd, half.data(), half.size(), MSG_NOSIGNAL));
        ::raise(SIGKILL);
        return std::string("still alive");
    });
    EXPECT_EQ(crashing.join(), "(killed by signal 9)");

    // Frames that are not the link's end the connection, not the daemon.
    Client garbling([&path](int) {
        Report r;
        int fd = raw_connect(path);
        r.expect(closed_after(fd, {0, 0, 0, 5, 9, 0, 0, 0, 0}), "unknown frame type");
        ::close(fd);
        fd = raw_connect(path);
        r.expect(closed_after(fd, {0x7f, 0xff, 0xff, 0xff, 2}), "oversized frame");
        ::close(fd);
        fd = raw_connect(path);
        r.expect(closed_after(fd, {0, 0, 0, 0}), "empty frame");
        ::close(fd);
        return r.text();
    });
    EXPECT_EQ(garbling.join(), "");

    // Requests no reader could take are answered with the malformed-request status.
    Client confused([](int) {
        Report r;
        r.expect(send_bytes(QOB_OPCODE_RES_MGR_LIST, std::vector<uint8_t>(10, 0xab)) == RES_MGR_OK,
                 "send");
        const Received reply = receive_reply();
        uint32_t num_res = 0, key_siz = 0, val_siz = 0;
        const uint8_t *keys = nullptr, *flags = nullptr, *values = nullptr;
        r.expect(res_mgr_alloc_resource_with_value_dissect_reply(
                     reply.bytes.data(), static_cast<uint32_t>(reply.bytes.size()), nullptr,
                     nullptr, &num_res, &key_siz, &val_siz, &keys, &flags,
                     &values) == RES_MGR_SIM_STATUS_MALFORMED_REQUEST,
                 "list reply");
        r.expect(send_bytes(0x1234, {}) == RES_MGR_OK, "send");
        const Received unknown = receive_reply();
        r.expect(unknown.opcode == 0x1234 &&
                     res_mgr_free_all_resources_parse_reply(unknown.bytes.data(), 4) ==
                         RES_MGR_SIM_STATUS_MALFORMED_REQUEST,
                 "unknown opcode");
        return r.text();
    });
    EXPECT_EQ(confused.join(), "");

    Client sane([](int) {
        if (send_alloc(7, {5}) != RES_MGR_OK) {
            return std::string("send");
        }
        const AllocResult got = read_alloc(receive_reply());
        return got.values == std::vector<uint32_t>{100} ? "" : "values " + list(got.values);
    });
    EXPECT_EQ(sane.join(), "");
    EXPECT_EQ(daemon.stop(), 0);
}

TEST(Daemon, RunsTheFaultsOfItsConfiguration)
{
    Daemon daemon(std::string(kConfig) +
                  "fault opcode 0x4c09 count 1 transport 0x51000099\n"
                  "fault resource 9 corrupt 17\n"
                  "fault resource 7 opcode 0x4c05 skip 1 count 1 delay 1000\n");
    ASSERT_TRUE(daemon.ready());
    Client client([](int) {
        Report r;
        r.expect(res_mgr_get_resource_contention(0, 0, 0, 7) == 0x51000099u, "transport fault");
        r.expect(res_mgr_get_resource_contention(0, 0, 0, 7) == RES_MGR_OK, "second query");
        r.expect(receive_reply().opcode == QOB_OPCODE_RES_MGR_CONTENTION, "contention reply");
        // Corrupted in the list op's magic: the summary is allocated, then refused.
        r.expect(send_alloc(9, {1}) == RES_MGR_OK, "send");
        const Received corrupted = receive_reply();
        res_mgr_reply_summary_t *summary = nullptr;
        r.expect(res_mgr_alloc_resource_with_value_parse_reply(
                     corrupted.bytes.data(), static_cast<uint32_t>(corrupted.bytes.size()),
                     &summary) == RES_MGR_ERR_MALFORMED,
                 "corrupted reply accepted");
        free(summary);
        // The second allocation's reply is held back: the third overtakes it.
        r.expect(send_alloc(7, {1}) == RES_MGR_OK && send_alloc(7, {2}) == RES_MGR_OK &&
                     send_alloc(7, {3}) == RES_MGR_OK,
                 "send");
        std::vector<uint32_t> order;
        for (int i = 0; i < 3; ++i) {
            const AllocResult got = read_alloc(receive_reply());
            order.push_back(got.keys.size() == 2 ? got.keys[1] : 0);
        }
        r.expect(order == std::vector<uint32_t>{1, 3, 2},
                 "keys in order of arrival " + list(order));
        return r.text();
    });
    EXPECT_EQ(client.join(), "");
    EXPECT_EQ(daemon.stop(), 0);
}

TEST(Daemon, NoDaemonMeansNoService)
{
    Client client([](int) {
        Report r;
        ::setenv("RES_MGR_SIM_SOCKET", "/tmp/res-mgr-sim-test-nothing-here/socket", 1);
        r.expect(send_alloc(7, {1}) == QOB_ERR_NO_SERVICE, "send");
        r.expect(receive_message(0).status == QOB_ERR_NO_SERVICE, "receive");
        ::unsetenv("RES_MGR_SIM_SOCKET");
        r.expect(send_alloc(7, {1}) == QOB_ERR_NO_SERVICE, "send without a socket");
        return r.text();
    });
    EXPECT_EQ(client.join(), "");
}

TEST(Daemon, StopsCleanlyWithClientsConnected)
{
    Daemon daemon(kConfig);
    ASSERT_TRUE(daemon.ready());
    Client waiting([](int ready) {
        Report r;
        r.expect(send_alloc(7, {1}) == RES_MGR_OK, "send");
        r.expect(receive_reply().status == RES_MGR_OK, "reply");
        Client::signal_ready(ready);
        // Told at once that the service went away, not left waiting.
        r.expect(receive_message(30000).status == QOB_ERR_NO_SERVICE, "service still there");
        return r.text();
    });
    ASSERT_TRUE(waiting.wait_ready());
    EXPECT_EQ(daemon.stop(), 0);
    EXPECT_FALSE(daemon.socket_exists());
    EXPECT_EQ(waiting.join(), "");
}

// N processes of M requests each against one daemon: every reply reaches
// the process that asked, none is lost, none is extra. The time is shown,
// not judged; only a hard timeout fails the test.
TEST(Daemon, ManyProcessesEachGetTheirOwnReplies)
{
    constexpr int kProcesses = 8;
    constexpr int kRequests = 250;
    Daemon daemon(kConfig);
    ASSERT_TRUE(daemon.ready());
    const auto start = Clock::now();
    std::vector<std::unique_ptr<Client>> clients;
    for (int c = 0; c < kProcesses; ++c) {
        clients.push_back(std::make_unique<Client>([c](int) {
            const auto zel_id = static_cast<zel_id_t>(10 + c);
            AsPartition partition(zel_id);
            // Keys of its own: 16 per process.
            const auto base = static_cast<uint16_t>(16 * c);
            const std::vector<uint16_t> keys = {base, static_cast<uint16_t>(base + 1),
                                                static_cast<uint16_t>(base + 2)};
            const std::vector<uint8_t> key_bytes = keys16(keys);
            Report r;
            int replies = 0;
            for (int i = 0; i < kRequests && r.text().empty(); ++i) {
                const bool allocating = i % 2 == 0;
                const quorin_t sent = allocating ? send_alloc(7, keys) : send_free(7, keys);
                r.expect(sent == RES_MGR_OK, "send " + std::to_string(i));
                const Received reply = receive_reply();
                if (reply.status != RES_MGR_OK) {
                    r.expect(false, "reply " + std::to_string(i) + " lost");
                    break;
                }
                ++replies;
                const auto len = static_cast<uint32_t>(reply.bytes.size());
                uint16_t to = 0;
                uint32_t num_res = 0, key_siz = 0, val_siz = 0;
                const uint8_t *got_keys = nullptr, *flags = nullptr, *values = nullptr;
                const quorin_t status = res_mgr_alloc_resource_with_value_dissect_reply(
                    reply.bytes.data(), len, &to, nullptr, &num_res, &key_siz, &val_siz, &got_keys,
                    &flags, &values);
                const bool mine = status != RES_MGR_ERR_MALFORMED && to == zel_id &&
                                  num_res == keys.size() &&
                                  std::memcmp(got_keys, key_bytes.data(), key_bytes.size()) == 0;
                r.expect(mine, "reply " + std::to_string(i) + " was another's");
                r.expect(status == RES_MGR_OK, "reply " + std::to_string(i) + " status");
            }
            r.expect(receive_message(200).status == QOB_ERR_TIMEOUT, "an extra reply");
            r.expect(replies == kRequests, std::to_string(replies) + " replies");
            return r.text();
        }));
    }
    int failed = 0;
    for (auto &client : clients) {
        const std::string report = client->join(120s);
        EXPECT_EQ(report, "");
        failed += report.empty() ? 0 : 1;
    }
    const auto elapsed = std::chrono::duration<double>(Clock::now() - start).count();
    const int delivered = (kProcesses - failed) * kRequests;
    std::printf(
        "load: %d processes x %d requests, %d replies delivered to the process that asked "
        "in %.3f s (%.0f round trips/s)\n",
        kProcesses, kRequests, delivered, elapsed, delivered / elapsed);
    RecordProperty("round_trips", delivered);
    EXPECT_EQ(daemon.stop(), 0);
}

}  // namespace
