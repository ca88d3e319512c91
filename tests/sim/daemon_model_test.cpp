// The model's journal, presence, holdings and capture through the daemon:
// what processes that come and go, and sends the daemon refuses unread,
// leave in the journal (read with res-mgr-simctl), the log and a capture.
#include <gtest/gtest.h>

#include <sys/socket.h>
#include <unistd.h>

#include <cstdlib>
#include <regex>
#include <string>
#include <vector>

#include "daemon_clients.h"
#include "pcapng_blocks.h"

namespace {

using namespace daemon_harness;
using namespace daemon_clients;
namespace link = res_mgr::sim::link;

// Starts a real daemon for each case, drives it with client processes or a raw socket, and
// compares what it leaves behind. The control program gives the journal, state and counts while
// the daemon runs. The lines written at exit and the capture are read after stop(). Journal
// entries are numbered from 1 across all partitions, so the expected numbers depend on the exact
// order of the sends before them.
const char *const kConfig =
    "nodes 4\n"
    "resource 7 key_size 2 keys 256 pool 100 4096\n";

// A failed command yields its exit status and error text instead of output, so a comparison in a
// test fails with the reason in view.
std::string simctl(const Daemon &daemon, const std::vector<std::string> &args)
{
    std::vector<std::string> argv = command(setting("RES_MGR_SIM_CTL", RES_MGR_SIM_CTL));
    argv.insert(argv.end(), {"--socket", daemon.socket()});
    argv.insert(argv.end(), args.begin(), args.end());
    const Ran ran = run(argv);
    return ran.status == 0 ? ran.out : "exit " + std::to_string(ran.status) + ": " + ran.err;
}

// The journal's lines from entry `first` on, times left out.
std::vector<std::string> journal_from(const Daemon &daemon, uint64_t first)
{
    std::vector<std::string> lines;
    const std::string text = simctl(daemon, {"journal", "from", std::to_string(first)});
    size_t at = 0;
    while (at < text.size()) {
        // A last line without a newline gives npos: substr then clamps to the rest of the text,
        // and `at` is set to the end so the loop stops.
        const size_t end = text.find('\n', at);
        lines.push_back(
            std::regex_replace(text.substr(at, end - at), std::regex("^[0-9]+ [0-9.]+ "), ""));
        at = end == std::string::npos ? text.size() : end + 1;
    }
    return lines;
}

// Partition 1 takes a key and goes; partition 2 asks for it meanwhile,
// and goes too; another process of partition 1 only listens; partition 2
// comes back and withdraws. Only what is sent while partition 1 is present
// reaches it, and each last connection's close logs what stays held.
TEST(DaemonPresence, NotificationsReachOnlyPartitionsPresentAndLeavingIsLogged)
{
    // The journal grows by request 1 and reply 2 for partition 1, request 3 and reply 4 for
    // partition 2, then notification 5 for the wait that request 3 caused.
    Daemon daemon(kConfig);
    ASSERT_TRUE(daemon.ready());
    ASSERT_EQ(take_keys(1, {1}), "{100}");
    // Partition 1 must be gone before partition 2 asks; were it still present, entry 5 would be a
    // notification sent, not one discarded for want of a receiver.
    ASSERT_TRUE(
        daemon.logs("res-mgr-sim: partition 1: its last connection closed, leaving\n"
                    "res-mgr-sim:   partition 1, resource 7: holds 1 key (1=100)\n"))
        << daemon.log();
    EXPECT_NE(simctl(daemon, {"state"}).find("present: none\n"), std::string::npos);

    // Key 1 is held, so partition 2 gets the value 0 and is left waiting for the key, which its
    // own leaving line reports as awaited.
    ASSERT_EQ(take_keys(2, {1}), "{0}");
    ASSERT_TRUE(
        daemon.logs("res-mgr-sim: partition 2: its last connection closed, leaving\n"
                    "res-mgr-sim:   partition 2, resource 7: awaits 1 key (1)\n"))
        << daemon.log();
    EXPECT_EQ(journal_from(daemon, 5),
              std::vector<std::string>{"notification partition 1 opcode 0x4c0a res 7 1032 bytes "
                                       "status 0x00000000 no-receiver, of request 3"});

    // A process that only receives makes its partition present.
    Client listener([](int ready) {
        AsPartition partition(1);
        Report r;
        // This first receive does two jobs: it makes partition 1 present, and its timeout shows
        // that the notification discarded earlier was not kept for later. Ready is signalled after
        // it, so the withdrawal cannot come too early.
        r.expect(receive_message(50).status == QOB_ERR_TIMEOUT, "a message before any was sent");
        Client::signal_ready(ready);
        const Received n = receive_message(20000);
        r.expect(n.status == RES_MGR_OK && n.bytes.size() == RES_MGR_NOTIF_SIZE &&
                     n.bytes[RES_MGR_SIM_NOTIF_EVENTS + RES_MGR_SIM_EVENT_KIND] ==
                         RES_MGR_SIM_EVENT_WITHDRAWN,
                 "no withdrawal: the discarded notification, or none");
        r.expect(receive_message(200).status == QOB_ERR_TIMEOUT, "another message");
        return r.text();
    });
    ASSERT_TRUE(listener.wait_ready());
    EXPECT_NE(simctl(daemon, {"state"}).find("present: 1\n"), std::string::npos);
    // Partition 2 never held key 1, so its free ends the wait, and the holder hears of a
    // withdrawal. The OK tested here is that a reply arrived, not the status inside it.
    Client withdrawer([](int) {
        AsPartition partition(2);
        return send_free(7, {1}) == RES_MGR_OK && receive_reply(nullptr, 10000).status == RES_MGR_OK
                   ? ""
                   : "free";
    });
    EXPECT_EQ(withdrawer.join(), "");
    EXPECT_EQ(listener.join(), "");
    // Entry 6 is the free and entry 7 its reply; the notification is journaled after both, hence
    // back().
    EXPECT_EQ(journal_from(daemon, 6).back(),
              "notification partition 1 opcode 0x4c0a res 7 1032 bytes status 0x00000000 sent, "
              "of request 6");
    const std::string stats = simctl(daemon, {"stats", "opcode", "0x4c0a"});
    // The delivered withdrawal is the one counted as a notification; the earlier discarded one
    // appears only in the brackets.
    EXPECT_EQ(stats.substr(0, stats.find('\n')),
              "counts of opcode 0x4c0a: 0 requests (0 failed sends, 0 faulted), 0 replies, 1 "
              "notification (1 discarded)");

    EXPECT_EQ(daemon.stop(), 0);
    // Holdings belong to the partition, not to a process: key 1 has been held since the first
    // client, though that client left long ago.
    EXPECT_NE(daemon.log().find("res-mgr-sim: held at exit:\n"
                                "res-mgr-sim:   partition 1, resource 7: holds 1 key (1=100)\n"),
              std::string::npos)
        << daemon.log();
}

// Partition 4 frees its key before its connection closes, so the close has nothing to report and
// must log no leaving line. The log is read after stop() because the closing statement is written
// at exit.
TEST(DaemonPresence, NothingHeldAtExitIsSaid)
{
    Daemon daemon(kConfig);
    ASSERT_TRUE(daemon.ready());
    Client client([](int) {
        AsPartition partition(4);
        Report r;
        r.expect(send_alloc(7, {9}) == RES_MGR_OK && receive_reply().status == RES_MGR_OK, "alloc");
        r.expect(send_free(7, {9}) == RES_MGR_OK && receive_reply().status == RES_MGR_OK, "free");
        return r.text();
    });
    EXPECT_EQ(client.join(), "");
    EXPECT_EQ(daemon.stop(), 0);
    const std::string log = daemon.log();
    EXPECT_EQ(log.find("its last connection closed"), std::string::npos) << log;
    EXPECT_NE(log.find("res-mgr-sim: nothing held at exit\n"), std::string::npos) << log;
}

// The acknowledgement a raw connection gets for one send frame.
quorin_t ack_of(int fd, const std::vector<uint8_t> &frame)
{
    size_t at = 0;
    while (at < frame.size()) {
        // A send may take part of a large frame, so the loop goes on from where it stopped.
        // MSG_NOSIGNAL turns a closed peer into an error return instead of a SIGPIPE that would
        // end the test program.
        const ssize_t n = ::send(fd, frame.data() + at, frame.size() - at, MSG_NOSIGNAL);
        if (n <= 0) {
            return 0xdeadu;
        }
        at += static_cast<size_t>(n);
    }
    std::vector<uint8_t> in;
    uint8_t chunk[4096];
    while (readable(fd, 20s)) {
        const ssize_t n = ::recv(fd, chunk, sizeof chunk, 0);
        if (n <= 0) {
            break;
        }
        in.insert(in.end(), chunk, chunk + n);
        // Each round scans again from the first byte received, skipping whole frames of other
        // types. A size of 0 means the frame at `start` is still incomplete and more must be read.
        size_t start = 0;
        while (true) {
            const uint32_t size = link::complete_frame(in.data() + start, in.size() - start);
            if (size == 0 || size == link::kBadFrame) {
                break;
            }
            if (in[start + link::kLengthSize] == static_cast<uint8_t>(link::Frame::ack)) {
                return res_mgr::byte_order::load_be32(in.data() + start + link::kLengthSize + 1);
            }
            start += size;
        }
    }
    return 0xdeadu;
}

// Sends the daemon refuses without handling them: each is acknowledged
// with its reason, journaled as not handled, and recorded; the connection
// goes on to be served.
TEST(DaemonRefusals, RefusedSendsAreJournaledAndRecorded)
{
    struct Case {
        const char *name;
        std::vector<std::string> args;
        size_t length;
        uint64_t deadline_ns;
        quorin_t status;
        const char *head_status;  // as the capture's head carries it
    };
    // Each case has one reason to be refused: the first has a deadline of 1 ns, long past, while
    // the other two leave the deadline at 0 so that their length decides.
    const Case cases[] = {
        {"past its deadline", {}, 49, 1, QOB_ERR_TIMEOUT, "51 00 00 02"},
        {"longer than any request", {}, link::kMaxRequest + 1, 0, QOB_ERR_TOO_LARGE, "51 00 00 04"},
        // Half the budget is 2 MiB: the request is not read whole.
        {"longer than the budget allows",
         {"--memory-budget", "4M", "--max-output", "1M"},
         3u << 20,
         0,
         QOB_ERR_TOO_LARGE,
         "51 00 00 04"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // mkdtemp writes the folder's name over the X's, so it needs a writable array, made anew
        // for each case.
        char folder[] = "/tmp/res-mgr-sim-record-XXXXXX";
        const std::string dir = ::mkdtemp(folder);
        const std::string capture = dir + "/traffic.pcapng";
        Launch launch;
        launch.args = c.args;
        launch.args.insert(launch.args.end(), {"--record", capture});
        launch.dir = dir;
        Daemon daemon(kConfig, launch);
        ASSERT_TRUE(daemon.ready());
        const int fd = raw_connect(daemon.socket());
        ASSERT_GE(fd, 0);
        // The filler byte is recognisable in the capture, where the first byte after the 16-byte
        // head must be 0x5a.
        std::vector<uint8_t> request(c.length, 0x5a);
        link::SendHead head;
        head.ctxt = 5;
        head.opcode = QOB_OPCODE_RES_MGR_LIST;
        head.deadline_ns = c.deadline_ns;
        EXPECT_EQ(ack_of(fd, link::send_frame(head, request.data(), request.size())), c.status);
        // Served on: a request of an unknown opcode is answered.
        EXPECT_EQ(ack_of(fd, raw_send(5, 0x1234, {})), 0u);
        ::close(fd);

        char status[16];
        static_cast<void>(
            std::snprintf(status, sizeof status, "0x%08x", static_cast<unsigned>(c.status)));
        // The resource is journaled as 0 because the request was refused unread, yet the length is
        // the full one the sender announced.
        EXPECT_EQ(journal_from(daemon, 1).at(0), "request partition 5 opcode 0x4c05 res 0 " +
                                                     std::to_string(c.length) + " bytes status " +
                                                     status + " not-handled");
        EXPECT_EQ(daemon.stop(), 0);

        // The refused request, then the one served and its reply.
        const std::vector<Block> blocks = blocks_of(read_bytes(capture));
        // Two blocks, the section header and the interface description, come before the three
        // packets, so the refused request is blocks[2].
        ASSERT_EQ(blocks.size(), 2u + 3u);
        const uint8_t *p = blocks[2].body.data();
        // In a packet block's body the captured length is at 12, the original length at 16 and the
        // data at 20. The 49-byte request gives 65 for both; the 3 MiB one is cut to 262144
        // captured, while its original length stays 3145744.
        EXPECT_EQ(native32(p + 12), std::min<size_t>(16 + c.length, 262144));
        EXPECT_EQ(native32(p + 16), 16 + c.length);
        const std::vector<uint8_t> capture_head(p + 20, p + 36);
        EXPECT_EQ(hex(capture_head),
                  std::string("01 01 00 05 00 00 4c 05 ") + c.head_status + " 00 00 00 00");
        EXPECT_EQ(p[36], 0x5a);
        static_cast<void>(std::system(("rm -rf '" + dir + "'").c_str()));
    }
}

// The folder in the path does not exist, so the capture cannot be opened: the daemon must end with
// status 2 before it is ready, naming the option, the path and the system's reason.
TEST(DaemonRefusals, RecordingToAFileThatCannotBeWrittenIsAUsageError)
{
    Daemon daemon(kConfig, launch_with({"--record", "/tmp/res-mgr-sim-test-nothing-here/x"}));
    EXPECT_FALSE(daemon.ready());
    EXPECT_EQ(daemon.stop(false), 2);
    EXPECT_NE(daemon.log().find("res-mgr-sim: --record: /tmp/res-mgr-sim-test-nothing-here/x: No "
                                "such file or directory\n"),
              std::string::npos)
        << daemon.log();
}

}  // namespace
