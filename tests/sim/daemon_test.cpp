// Client processes against the daemon res-mgr-sim. Each test starts a
// daemon on a socket of its own; the clients are forked processes that
// reach it through RES_MGR_SIM_SOCKET, as applications do, and report what
// went wrong as text ("" when nothing did).
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "daemon_harness.h"
#include "query_replies.h"
#include "sim_client.h"

namespace {

using namespace daemon_harness;

// Checks what client processes see of one another through a shared daemon: contention, faults,
// lost service and load. The parent orders them with signal_ready() and wait_ready(), joins each
// for its report, and then expects stop() to return 0. Keys stay held after the process that took
// them exits, so later clients in a test build on what earlier ones left. Resource 7 hands out
// values from 100 upwards, which makes the expected values depend on the order of the allocations.
// Two tests append fault lines to this configuration.
const char *const kConfig =
    "nodes 4\n"
    "resource 7 key_size 2 keys 256 pool 100 4096\n"
    "resource 9 key_size 2 keys 16 pool 500 2\n"
    "partition 3 node 0\n";

// Partition 1 takes keys 1 and 2, partition 2 then asks for 2 and 3, and a third partition reads
// the result as bitmaps for each node.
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
        // Signalled only after the reply, so that both keys are held before the second client
        // starts. Otherwise key 2 could go to either process.
        Client::signal_ready(ready);
        // The other process's attempt reaches this one as a notification.
        const Received n = receive_message(30000);
        r.expect(n.status == RES_MGR_OK && n.opcode == RES_MGR_SIM_OPCODE_NOTIFY &&
                     n.bytes.size() == RES_MGR_NOTIF_SIZE,
                 "no notification");
        // expect() only records a failure and carries on, so the size is tested again before the
        // event is read. An empty or short message would otherwise be read past its end.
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
        // The request is served in part: key 2 is flagged and gets 0, while key 3 gets 102, the
        // next value after 100 and 101. A refused key uses up no value.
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
        // Partitions 1 and 2 are looked up as nodes 1 and 2. Key 2 belongs in both sets, since one
        // node holds it and the other waits for it, although both processes have already exited.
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

// Each misbehaving client is joined before the next starts, and the last one, which behaves, shows
// that the daemon still serves.
TEST(Daemon, SurvivesCrashedClientsAndBadInput)
{
    Daemon daemon(kConfig);
    ASSERT_TRUE(daemon.ready());
    const std::string path = daemon.socket();

    // Dies half-way through sending a request.
    Client crashing([&path](int) {
        const int fd = raw_connect(path);
        // The length field announces 100 bytes and only 6 follow, so the daemon is left with an
        // incomplete frame when the connection goes.
        const std::vector<uint8_t> half = {0, 0, 0, 100, 2, 0, 0, 0, 1, 0};
        static_cast<void>(::send(fd, half.data(), half.size(), MSG_NOSIGNAL));
        ::raise(SIGKILL);
        // Reached only if the signal did not end the process. SIGKILL runs no cleanup in the
        // client, so the kernel alone closes the socket.
        return std::string("still alive");
    });
    EXPECT_EQ(crashing.join(), "(killed by signal 9)");

    // Frames that are not the link's end the connection, not the daemon.
    Client garbling([&path](int) {
        Report r;
        int fd = raw_connect(path);
        // The length excludes its own four bytes: 5 covers the type byte 9 and four more. The
        // frame is complete, so only its type can be the reason to close.
        r.expect(closed_after(fd, {0, 0, 0, 5, 9, 0, 0, 0, 0}), "unknown frame type");
        ::close(fd);
        fd = raw_connect(path);
        // 0x7fffffff announces about 2 GiB while a single byte follows. The connection must close
        // on the length alone, without waiting for the rest.
        r.expect(closed_after(fd, {0x7f, 0xff, 0xff, 0xff, 2}), "oversized frame");
        ::close(fd);
        fd = raw_connect(path);
        // A length of 0 leaves no room even for the type byte.
        r.expect(closed_after(fd, {0, 0, 0, 0}), "empty frame");
        ::close(fd);
        return r.text();
    });
    EXPECT_EQ(garbling.join(), "");

    // Requests no reader could take are answered with the malformed-request status.
    Client confused([](int) {
        Report r;
        // Ten bytes of filler are accepted by the send and refused in the reply: the transport
        // reports success, and the error arrives as the reply's own status.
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
        // The reply repeats the unknown opcode, so the client can still match it to its request.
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
        // The value 100 is the first in the pool, which shows that none of the bad input before it
        // allocated anything from resource 7.
        return got.values == std::vector<uint32_t>{100} ? "" : "values " + list(got.values);
    });
    EXPECT_EQ(sane.join(), "");
    EXPECT_EQ(daemon.stop(), 0);
}

// Allocations of keys 1, 2 and 3 of resource 7 sent in a row, then their
// replies read: the keys must come back in the order `expected`.
void expect_arrival_order(Report &r, const std::vector<uint32_t> &expected)
{
    // All three requests go out before a reply is read. Waiting for each reply in turn would leave
    // nothing for a delayed reply to be overtaken by.
    r.expect(send_alloc(7, {1}) == RES_MGR_OK && send_alloc(7, {2}) == RES_MGR_OK &&
                 send_alloc(7, {3}) == RES_MGR_OK,
             "send");
    std::vector<uint32_t> order;
    for (int i = 0; i < 3; ++i) {
        const AllocResult got = read_alloc(receive_reply());
        // Keys are two bytes, high byte first, so key 3 arrives as 00 03 and its second byte
        // identifies it. A reply without exactly one key is recorded as 0, which no expected order
        // contains.
        order.push_back(got.keys.size() == 2 ? got.keys[1] : 0);
    }
    r.expect(order == expected, "keys in order of arrival " + list(order));
}

// The steps in the client must keep their order, because the faults count the requests that match
// them.
TEST(Daemon, RunsTheFaultsOfItsConfiguration)
{
    Daemon daemon(std::string(kConfig) +
                  "fault opcode 0x4c09 count 1 transport 0x51000099\n"
                  "fault resource 9 corrupt 17\n"
                  "fault resource 7 opcode 0x4c05 skip 1 count 1 delay 1000\n");
    ASSERT_TRUE(daemon.ready());
    Client client([](int) {
        Report r;
        // The first query uses up the fault's count of 1 and fails in the send itself, so there is
        // no reply to read. The second passes.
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
        // The parser has already allocated the summary when it finds the damage, so the caller
        // frees it even after an error. Had it stayed null, free() would do nothing.
        free(summary);
        // The second allocation's reply is held back: the third overtakes it.
        expect_arrival_order(r, {1, 3, 2});
        return r.text();
    });
    EXPECT_EQ(client.join(), "");
    EXPECT_EQ(daemon.stop(), 0);
}

// Replies held back go out in the order they fall due, not as they were
// held: the longer-held first request's comes last.
TEST(Daemon, DelayedRepliesGoOutAsTheyFallDue)
{
    // Key 1 is held for 600 and key 2 for 200, while key 3 goes out at once. The second fault's
    // skip counts key 1 even though the first fault acts on it. Otherwise it would skip key 2 and
    // delay key 3.
    Daemon daemon(std::string(kConfig) +
                  "fault resource 7 opcode 0x4c05 count 1 delay 600\n"
                  "fault resource 7 opcode 0x4c05 skip 1 count 1 delay 200\n");
    ASSERT_TRUE(daemon.ready());
    Client client([](int) {
        Report r;
        expect_arrival_order(r, {3, 2, 1});
        return r.text();
    });
    EXPECT_EQ(client.join(), "");
    EXPECT_EQ(daemon.stop(), 0);
}

// The environment is changed only in the forked client, so the other tests keep their own setting.
TEST(Daemon, NoDaemonMeansNoService)
{
    Client client([](int) {
        Report r;
        ::setenv("RES_MGR_SIM_SOCKET", "/tmp/res-mgr-sim-test-nothing-here/socket", 1);
        r.expect(send_alloc(7, {1}) == QOB_ERR_NO_SERVICE, "send");
        // Even with no time to wait, a missing service is told apart from an empty queue, which
        // would give a timeout.
        r.expect(receive_message(0).status == QOB_ERR_NO_SERVICE, "receive");
        ::unsetenv("RES_MGR_SIM_SOCKET");
        // With the variable unset there is no default socket to fall back on.
        r.expect(send_alloc(7, {1}) == QOB_ERR_NO_SERVICE, "send without a socket");
        return r.text();
    });
    EXPECT_EQ(client.join(), "");
}

// The client is connected and blocked in a receive when the daemon stops, and must learn of it
// from the closed connection.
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
    // Stopping comes before the join, because the client ends early only when the service goes
    // away. Joined first, it would sit out its 30 seconds and report a timeout.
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
                // Even rounds allocate and odd rounds free the same keys, so each allocation finds
                // them free again. The last round, 249, is a free.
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
                // The order of these tests matters: the key pointer is used only after the reply
                // proved well formed and its key count matched, which keeps memcmp() within the
                // reply.
                const bool mine = status != RES_MGR_ERR_MALFORMED && to == zel_id &&
                                  num_res == keys.size() &&
                                  std::memcmp(got_keys, key_bytes.data(), key_bytes.size()) == 0;
                r.expect(mine, "reply " + std::to_string(i) + " was another's");
                r.expect(status == RES_MGR_OK, "reply " + std::to_string(i) + " status");
            }
            // Waits 200 ms for a message that must not come. This wait is part of the time
            // measured below.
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
    // A process that reported any problem counts for nothing, even if most of its replies arrived:
    // one failure gives 7 x 250 = 1750 rather than 2000.
    const int delivered = (kProcesses - failed) * kRequests;
    std::printf(
        "load: %d processes x %d requests, %d replies delivered to the process that asked "
        "in %.3f s (%.0f round trips/s)\n",
        kProcesses, kRequests, delivered, elapsed, delivered / elapsed);
    RecordProperty("round_trips", delivered);
    EXPECT_EQ(daemon.stop(), 0);
}

}  // namespace
