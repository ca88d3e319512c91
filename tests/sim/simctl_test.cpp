// res-mgr-simctl against a running daemon, as a client's test uses it:
// each command as text and as JSON, the state it changes seen by client
// processes, refusals said and logged, another user kept out.
#include <gtest/gtest.h>

#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <regex>
#include <string>
#include <vector>

#include "daemon_clients.h"

namespace {

using namespace daemon_harness;
using namespace daemon_clients;

// The expected texts below quote these statements word for word, so a change here needs the same
// change in the state and restore checks. Resource 7's pool starts at 100, which is why the first
// keys taken get 100, 101 and 102. The fault is on opcode 0x4c09, which the tests' allocs (opcode
// 0x4c05) do not match, so it stays at "seen 0".
const char *const kConfig =
    "nodes 4\n"
    "resource 7 key_size 2 keys 256 pool 100 4096\n"
    "resource 9 key_size 2 keys 16 pool 500 2\n"
    "partition 3 node 0\n"
    "fault opcode 0x4c09 count 1 transport 0x51000099\n"
    "seed 0x5eed\n";

// The program is a list of words, so it may be run through another program. The socket goes before
// `args`, which lets a test put options such as --json on either side of the command word.
std::vector<std::string> simctl_command(const Daemon &daemon, const std::vector<std::string> &args)
{
    std::vector<std::string> argv = command(setting("RES_MGR_SIM_CTL", RES_MGR_SIM_CTL));
    argv.insert(argv.end(), {"--socket", daemon.socket()});
    argv.insert(argv.end(), args.begin(), args.end());
    return argv;
}

// `dir` matters to commands given a relative file name: "state.snap" with dir() as `dir` is
// expected to name the file in the daemon's directory.
Ran simctl(const Daemon &daemon, const std::vector<std::string> &args, const std::string &dir = "")
{
    return run(simctl_command(daemon, args), dir);
}

// What a command printed when it was done; what went wrong otherwise.
std::string done(const Ran &ran)
{
    // Anything on stderr counts as a failure, even with exit status 0. The text then starts with
    // "exit N: ", so it does not match an expected output, and the failed comparison itself shows
    // the status and the message.
    return ran.status == 0 && ran.err.empty()
               ? ran.out
               : "exit " + std::to_string(ran.status) + ": " + ran.err + ran.out;
}

// Journal text with the times, which differ from run to run, masked.
std::string masked(const std::string &text)
{
    // The inner replacement is for a text line, where it keeps the sequence number: "5 12.345678
    // reply" becomes "5 T reply". The outer one is for JSON. Whether ^ also matches after a
    // newline differs between std::regex implementations, so text of several lines has to go
    // through masked_lines().
    return std::regex_replace(
        std::regex_replace(text, std::regex("^([0-9]+) [0-9]+\\.[0-9]{6} "), "$1 T "),
        std::regex("\"time_ns\": [0-9]+"), "\"time_ns\": T");
}

// Masks a journal listing line by line, so that ^ in masked() meets the start of each line. Empty
// text gives empty text.
std::string masked_lines(const std::string &text)
{
    std::string out;
    size_t at = 0;
    while (at < text.size()) {
        // On a last line without a newline `end` is npos: the substr then takes the rest of the
        // text, and `at` is set to the size, which ends the loop. Such a line still gets a newline
        // in the result.
        const size_t end = text.find('\n', at);
        out += masked(text.substr(at, end - at)) + "\n";
        at = end == std::string::npos ? text.size() : end + 1;
    }
    return out;
}

// Partition 1 takes keys 1 and 2; partition 2 then asks for 2 and 3, and
// waits for 2. Both processes have gone when it returns.
void hold_and_wait(const Daemon &daemon)
{
    // Key 2 is already held when partition 2 asks, so its value is 0, and key 3 gets the next free
    // value, 102. Waiting for the log before the second request makes sure that partition 1 has no
    // connection left, so the notification about key 2 finds no receiver; without the wait the
    // journal and the counts would depend on timing. ASSERT_EQ returns without a value on failure,
    // so this function has to return void.
    ASSERT_EQ(take_keys(1, {1, 2}), "{100 101}");
    ASSERT_TRUE(daemon.logs("partition 1: its last connection closed"));
    ASSERT_EQ(take_keys(2, {2, 3}), "{0 102}");
    ASSERT_TRUE(daemon.logs("partition 2: its last connection closed"));
}

// Reads one fixed state through each of the showing commands. None of them adds to the journal or
// to the request counts, but each simctl run is a connection, so adding or removing one before the
// stats check changes the number expected there.
TEST(SimCtl, ShowsStateHoldingsJournalAndStats)
{
    Daemon daemon(kConfig);
    ASSERT_TRUE(daemon.ready());
    hold_and_wait(daemon);

    // The 3 held keys are 1 and 2 of partition 1 and 3 of partition 2; the 1 awaited is key 2. The
    // count is 0 notifications although one was due, because a discarded one is counted apart, as
    // the stats show.
    EXPECT_EQ(done(simctl(daemon, {"state"})),
              "seed 0x0000000000005eed\n"
              "nodes 4\n"
              "resource 7: key_size 2, keys 256, pool 100 4096; 3 held, 1 awaited\n"
              "resource 9: key_size 2, keys 16, pool 500 2; 0 held, 0 awaited\n"
              "partition 3 node 0\n"
              "present: none\n"
              "fault opcode 0x4c09 count 1 transport 0x51000099 (seen 0, applied 0)\n"
              "2 requests (0 malformed, 0 faulted), 2 replies, 0 notifications\n");
    // Options after the command too.
    const std::string state = done(simctl(daemon, {"state", "--json"}));
    // The newlines and indentation inside these strings tie a member to its neighbours and its
    // depth without fixing the whole document. JSON gives the fault's argument in decimal:
    // 0x51000099 is 1358954649.
    for (const char *member :
         {"\"seed\": \"0x0000000000005eed\"", "\"held\": 3,\n      \"awaited\": 1",
          "\"partitions\": [\n    {\n      \"zel_id\": 3,\n      \"node\": 0\n    }\n  ]",
          "\"present\": []", "\"statement\": \"fault opcode 0x4c09 count 1 transport 0x51000099\"",
          "\"action\": \"transport\"", "\"arg\": 1358954649", "\"probability\": 0",
          "\"requests\": 2"}) {
        EXPECT_NE(state.find(member), std::string::npos) << member << " in\n" << state;
    }

    // Text groups the keys by partition and resource, while JSON below has one entry per key. An
    // awaited key has no value yet: text lists it without one, JSON gives 0 with "awaited" true.
    const std::string holdings =
        "partition 1, resource 7: holds 2 keys (1=100, 2=101)\n"
        "partition 2, resource 7: holds 1 key (3=102), awaits 1 key (2)\n";
    EXPECT_EQ(done(simctl(daemon, {"holdings"})), holdings);
    // A partition that holds nothing is an answer, not an error: done() would show a non-zero exit
    // status otherwise.
    EXPECT_EQ(done(simctl(daemon, {"holdings", "partition", "3"})), "nothing held\n");
    // The total counts the awaited key with the held one: key 2 and key 3 make 2.
    EXPECT_EQ(done(simctl(daemon, {"--json", "holdings", "partition", "2"})),
              "{\n"
              "  \"partition\": 2,\n"
              "  \"total\": 2,\n"
              "  \"holdings\": [\n"
              "    {\n"
              "      \"zel_id\": 2,\n"
              "      \"res_id\": 7,\n"
              "      \"key\": 2,\n"
              "      \"value\": 0,\n"
              "      \"awaited\": true\n"
              "    },\n"
              "    {\n"
              "      \"zel_id\": 2,\n"
              "      \"res_id\": 7,\n"
              "      \"key\": 3,\n"
              "      \"value\": 102,\n"
              "      \"awaited\": false\n"
              "    }\n"
              "  ]\n"
              "}\n");

    // The notification to partition 1, gone by then, was discarded.
    EXPECT_EQ(masked_lines(done(simctl(daemon, {"journal"}))),
              "1 T request partition 1 opcode 0x4c05 res 7 51 bytes status 0x00000000 handled\n"
              "2 T reply partition 1 opcode 0x4c05 res 7 83 bytes status 0x00000000 sent, of "
              "request 1\n"
              "3 T request partition 2 opcode 0x4c05 res 7 51 bytes status 0x00000000 handled\n"
              "4 T reply partition 2 opcode 0x4c05 res 7 83 bytes status 0x52530001 sent, of "
              "request 3\n"
              "5 T notification partition 1 opcode 0x4c0a res 7 1032 bytes status 0x00000000 "
              "no-receiver, of request 3\n");
    // A listing cut short by `count` ends with the number to go on from: entry 4 alone, then
    // "journal from 5". JSON carries the same in "next" and "more", where 6 is one past the last
    // entry and "more" is false.
    EXPECT_EQ(masked_lines(done(simctl(daemon, {"journal", "from", "4", "count", "1"}))),
              "4 T reply partition 2 opcode 0x4c05 res 7 83 bytes status 0x52530001 sent, of "
              "request 3\n"
              "(more: journal from 5)\n");
    EXPECT_EQ(masked(done(simctl(daemon, {"--json", "journal", "from", "5"}))),
              "{\n"
              "  \"next\": 6,\n"
              "  \"more\": false,\n"
              "  \"entries\": [\n"
              "    {\n"
              "      \"sequence\": 5,\n"
              "      \"time_ns\": T,\n"
              "      \"request\": 3,\n"
              "      \"what\": \"notification\",\n"
              "      \"outcome\": \"no-receiver\",\n"
              "      \"zel_id\": 1,\n"
              "      \"opcode\": \"0x4c0a\",\n"
              "      \"status\": \"0x00000000\",\n"
              "      \"res_id\": 7,\n"
              "      \"length\": 1032,\n"
              "      \"delay_ms\": 0,\n"
              "      \"fault\": \"\"\n"
              "    }\n"
              "  ]\n"
              "}\n");

    // The selector decides the first line alone; the lines by opcode and by partition still cover
    // the others.
    const std::string stats = done(simctl(daemon, {"stats", "partition", "1"}));
    const std::string counts =
        "counts of partition 1: 1 request (0 failed sends, 0 faulted), 1 reply, 0 "
        "notifications (1 discarded)\n"
        "opcode 0x4c05: 2 requests (0 failed sends, 0 faulted), 2 replies, 0 notifications (0 "
        "discarded)\n"
        "opcode 0x4c0a: 0 requests (0 failed sends, 0 faulted), 0 replies, 0 notifications (1 "
        "discarded)\n"
        "partition 1: 1 request (0 failed sends, 0 faulted), 1 reply, 0 notifications (1 "
        "discarded)\n"
        "partition 2: 1 request (0 failed sends, 0 faulted), 1 reply, 0 notifications (0 "
        "discarded)\n";
    // The fixed part is compared exactly, the rest by pattern because the peaks and the bytes held
    // can vary. The 11 connections are the two clients, the eight simctl runs above and this one.
    // If the output is shorter than expected, std::min keeps the second substr from throwing
    // std::out_of_range, and the test fails with the text instead.
    EXPECT_EQ(stats.substr(0, counts.size()), counts);
    // The daemon's own figures: this connection, and the ten before it.
    EXPECT_TRUE(std::regex_search(stats.substr(std::min(counts.size(), stats.size())),
                                  std::regex("^daemon: 1 connection \\(at most [0-9]+\\), 11 "
                                             "since start, 0 refused, 0 dropped, 0 sends past "
                                             "their deadline; [0-9]+ bytes held \\(at most "
                                             "[0-9]+ of 268435456\\)\n$")))
        << stats;
    const std::string json = done(simctl(daemon, {"--json", "stats", "opcode", "0x4c0a"}));
    for (const char *member :
         {"\"counts\": {\n    \"opcode\": \"0x4c0a\",\n    \"requests\": 0",
          "\"discarded\": 1\n  },", "\"opcodes\": 2", "\"partitions\": 2",
          "\"connections\": 1,\n    \"max_connections\":", "\"memory_budget\": 268435456"}) {
        EXPECT_NE(json.find(member), std::string::npos) << member << " in\n" << json;
    }
    EXPECT_EQ(daemon.stop(), 0);
}

// Makes a change with simctl, then looks at it from a client process or with a second command. The
// steps build on each other: the journal numbers, the count of cleared faults and the seed in the
// snapshot all depend on what ran before them.
TEST(SimCtl, ChangesFaultsDelaysSeedAndStateAsClientsSee)
{
    Daemon daemon(kConfig);
    ASSERT_TRUE(daemon.ready());
    hold_and_wait(daemon);

    EXPECT_EQ(done(simctl(daemon, {"fault", "add", "opcode", "0x4c05", "count", "1", "status",
                                   "0xc0ffee"})),
              "added fault opcode 0x4c05 count 1 status 0xc0ffee\n");
    // Runs one alloc as partition 3 in a client and returns the reply's status as decimal text, so
    // 0xc0ffee comes back as "12648430". A request that could not be sent gives "send", which
    // cannot be taken for a status.
    const auto refused_status = [] {
        Client c([](int) {
            AsPartition partition(3);
            return send_alloc(9, {1}) == RES_MGR_OK
                       ? std::to_string(read_alloc(receive_reply(nullptr, 10000)).status)
                       : "send";
        });
        return c.join();
    };
    EXPECT_EQ(refused_status(), std::to_string(0xc0ffeeu));
    EXPECT_EQ(refused_status(), "0");  // count 1: used up
    // The second request was still matched against the used-up rule, hence seen 2 but applied 1.
    EXPECT_NE(done(simctl(daemon, {"state"}))
                  .find("fault opcode 0x4c05 count 1 status 0xc0ffee "
                        "(seen 2, applied 1)\n"),
              std::string::npos);
    // The 2 are the configuration's own fault and the one added above, even though the latter was
    // used up. Clearing an empty table succeeds with 0.
    EXPECT_EQ(done(simctl(daemon, {"--json", "fault", "clear"})), "{\n  \"cleared\": 2\n}\n");
    EXPECT_EQ(done(simctl(daemon, {"fault", "clear"})), "cleared 0 faults\n");

    EXPECT_EQ(done(simctl(daemon, {"--json", "delay", "add", "opcode", "0x4c07", "fixed", "30"})),
              "{\n  \"added\": \"delay opcode 0x4c07 fixed 30\"\n}\n");
    // Partition 3 asks, yet the reply lists the values of partitions 1 and 2: 100 and 101 of the
    // one, 102 of the other. Their processes have ended, so this also shows that holdings outlive
    // a client's connection.
    Client query([](int) {
        AsPartition partition(3);
        return send_current_state(7, 1) == RES_MGR_OK
                   ? list(state_values(receive_reply(nullptr, 10000)))
                   : "send";
    });
    EXPECT_EQ(query.join(), "{100 101 102}");
    // Entry 10 is the query's request: hold_and_wait() left entries 1 to 5, and the two allocs
    // added a request and a reply each, 6 to 9. An additional request before this point moves the
    // number.
    const std::string journal = done(simctl(daemon, {"journal", "from", "10"}));
    EXPECT_NE(journal.find("reply partition 3 opcode 0x4c07 res 7 "), std::string::npos) << journal;
    EXPECT_NE(journal.find("sent, delay 30 ms, of request 10\n"), std::string::npos) << journal;
    EXPECT_EQ(done(simctl(daemon, {"delay", "clear"})), "cleared 1 delay\n");

    EXPECT_EQ(done(simctl(daemon, {"seed"})), "seed 0x0000000000005eed\n");
    // The seed is accepted in decimal and shown as 16 hexadecimal digits: 4660 is 0x1234. It is
    // changed before the snapshot so that the restore can be checked against a value other than
    // the configuration's 0x5eed.
    EXPECT_EQ(done(simctl(daemon, {"--json", "seed", "4660"})),
              "{\n  \"seed\": \"0x0000000000001234\"\n}\n");
    EXPECT_EQ(done(simctl(daemon, {"seed"})), "seed 0x0000000000001234\n");

    // Snapshot (a relative name is the caller's), reset, restore.
    const std::string held = done(simctl(daemon, {"holdings"}));
    EXPECT_EQ(done(simctl(daemon, {"snapshot", "state.snap"}, daemon.dir())),
              "snapshot written to " + daemon.dir() + "/state.snap\n");
    struct stat st {};
    ASSERT_EQ(::stat((daemon.dir() + "/state.snap").c_str(), &st), 0);
    // The snapshot must be readable and writable by its owner alone, with no bits for group or
    // others.
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    EXPECT_EQ(done(simctl(daemon, {"reset"})), "reset\n");
    EXPECT_EQ(done(simctl(daemon, {"holdings"})), "nothing held\n");
    EXPECT_EQ(done(simctl(daemon, {"journal"})), "");
    // Key 1 gets 100 again, the pool's first value, so the reset gave the values back as well as
    // dropping the holdings. It also leaves a state that differs from the snapshot, which the
    // restore then has to replace.
    EXPECT_EQ(take_keys(1, {1}), "{100}");
    EXPECT_EQ(done(simctl(daemon, {"--json", "restore", daemon.dir() + "/state.snap"})),
              "{\n  \"restored\": \"" + daemon.dir() + "/state.snap\"\n}\n");
    EXPECT_EQ(done(simctl(daemon, {"holdings"})), held);
    EXPECT_EQ(done(simctl(daemon, {"seed"})), "seed 0x0000000000001234\n");

    // A file that is no snapshot changes nothing.
    const Ran bad = simctl(daemon, {"restore", "socket.lock"}, daemon.dir());
    // The lock file in the daemon's directory exists and can be read but names no resource, so the
    // failure is about its content and not a missing file. The holdings compared after it show
    // that a refused restore leaves the state as it was.
    EXPECT_EQ(bad.status, 1);
    EXPECT_EQ(bad.err, "res-mgr-simctl: " + daemon.dir() +
                           "/socket.lock: no resource given: neither a snapshot nor a "
                           "configuration of the service\n");
    EXPECT_EQ(done(simctl(daemon, {"holdings"})), held);
    ::unlink((daemon.dir() + "/state.snap").c_str());
    EXPECT_EQ(daemon.stop(), 0);
}

// A restore reads a snapshot or any configuration, says which of the
// configuration's statements it replaced, and reads regular files only: a
// FIFO neither blocks the daemon nor is read. A daemon started from a
// snapshot is in its state.
TEST(SimCtl, RestoreSaysWhatItReplacedAndReadsOnlyRegularFiles)
{
    Daemon daemon(kConfig);
    ASSERT_TRUE(daemon.ready());
    const std::string snapshot = daemon.dir() + "/state.snap";
    const std::string other = daemon.dir() + "/other.conf";
    const std::string fifo = daemon.dir() + "/fifo";
    ASSERT_EQ(done(simctl(daemon, {"snapshot", snapshot})),
              "snapshot written to " + snapshot + "\n");
    // The stream is a temporary, so it is flushed and closed at the end of this statement, before
    // the daemon is asked to read the file.
    std::ofstream(other) << "nodes 2\n"
                            "resource 7 key_size 2 keys 256 pool 100 4096\n"
                            "hold resource 7 key 5 partition 1 value 200\n";
    // Resource 7 reads the same in both configurations, so it is not listed. Neither is the hold
    // statement, nor the seed that the new file leaves out; the hold is seen through `holdings`
    // instead.
    EXPECT_EQ(done(simctl(daemon, {"restore", other})),
              "restored from " + other +
                  ", in place of another configuration:\n"
                  "  - nodes 4\n"
                  "  - resource 9 key_size 2 keys 16 pool 500 2\n"
                  "  - partition 3 node 0\n"
                  "  - fault opcode 0x4c09 count 1 transport 0x51000099\n"
                  "  + nodes 2\n");
    EXPECT_EQ(done(simctl(daemon, {"holdings"})), "partition 1, resource 7: holds 1 key (5=200)\n");
    EXPECT_EQ(done(simctl(daemon, {"--json", "restore", snapshot})),
              "{\n  \"restored\": \"" + snapshot +
                  "\",\n  \"replaced\": [\n"
                  "    \"- nodes 2\",\n"
                  "    \"+ nodes 4\",\n"
                  "    \"+ resource 9 key_size 2 keys 16 pool 500 2\",\n"
                  "    \"+ partition 3 node 0\",\n"
                  "    \"+ fault opcode 0x4c09 count 1 transport 0x51000099\"\n"
                  "  ]\n}\n");
    // The snapshot dates from before any key was held, so restoring it drops key 5, which the
    // other configuration had brought in.
    EXPECT_EQ(done(simctl(daemon, {"holdings"})), "nothing held\n");
    // The same configuration: nothing replaced.
    EXPECT_EQ(done(simctl(daemon, {"restore", snapshot})), "restored from " + snapshot + "\n");

    // A plain open of a FIFO for reading blocks until some process opens it for writing, and none
    // does here. The seed command afterwards shows that the daemon still answers.
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    const Ran piped = run(simctl_command(daemon, {"restore", fifo}), "", 30s);
    EXPECT_EQ(piped.status, 1);
    EXPECT_EQ(piped.err, "res-mgr-simctl: " + fifo + ": not a regular file\n");
    EXPECT_EQ(done(simctl(daemon, {"seed"})), "seed 0x0000000000005eed\n");

    // A snapshot is a configuration: a daemon started from it is in that
    // state, and writes the same snapshot.
    hold_and_wait(daemon);
    ASSERT_EQ(done(simctl(daemon, {"snapshot", snapshot})),
              "snapshot written to " + snapshot + "\n");
    const std::string held = done(simctl(daemon, {"holdings"}));
    ASSERT_EQ(held,
              "partition 1, resource 7: holds 2 keys (1=100, 2=101)\n"
              "partition 2, resource 7: holds 1 key (3=102), awaits 1 key (2)\n");
    EXPECT_EQ(daemon.stop(), 0);
    // Daemon is given configuration text, as with kConfig, not a path, so the snapshot's content
    // is passed.
    Daemon started(read_file(snapshot));
    ASSERT_TRUE(started.ready());
    EXPECT_EQ(done(simctl(started, {"holdings"})), held);
    const std::string again = started.dir() + "/again.snap";
    ASSERT_EQ(done(simctl(started, {"snapshot", again})), "snapshot written to " + again + "\n");
    // The comparison is of the whole text, so holds and waits must survive the round trip and be
    // written in the same order by a daemon that was started with them as by one that came to them
    // through requests.
    EXPECT_EQ(read_file(again), read_file(snapshot));
    ::unlink(again.c_str());
    EXPECT_EQ(started.stop(), 0);

    for (const std::string &path : {snapshot, other, fifo}) {
        ::unlink(path.c_str());
    }
}

// Each bad command must exit with 1, print nothing on stdout and give the same message on stderr
// and in the daemon's log. One daemon serves all the cases, so a refused command must also leave
// it able to answer the next.
TEST(SimCtl, RefusalsAreSaidAndLogged)
{
    Daemon daemon(kConfig);
    ASSERT_TRUE(daemon.ready());
    struct Case {
        std::vector<std::string> args;
        const char *error;
    };
    // Several cases sit just past a limit: mask 256 where 255 is the most, partition 65536 where
    // 65535 is. In the first case the offset is too large as well, but the mask is what gets
    // reported; the second leaves the mask out to reach the message about the offset. "uniform 5
    // 1" has its two bounds in the wrong order.
    const Case cases[] = {
        {{"fault", "add", "corrupt", "4294967295", "256"},
         "corrupt: the mask is out of range (at most 255)"},
        {{"fault", "add", "corrupt", "4294967295"},
         "corrupt: the offset must be below 16777216 and the mask at most 0xff"},
        // Bytes beyond ASCII, escaped in the answer and the log alike.
        {{"holdings", "partition", "\xff\x9b["},
         "partition: expected a number up to 65535, not "
         "'\\xff\\x9b['"},
        {{"stats", "\xc3\xa9"}, "unexpected word '\\xc3\\xa9'"},
        {{"holdings", "partition", "65536"},
         "partition: expected a number up to 65535, not '65536'"},
        {{"journal", "count", "0"}, "count: expected at least 1"},
        {{"stats", "opcode", "1", "opcode", "2"}, "opcode given twice"},
        {{"fault", "add", "resource", "7", "explode"}, "fault: unknown action 'explode'"},
        {{"fault", "add", "drop", "#", "x"}, "a rule is one statement, without a comment"},
        {{"delay", "add", "uniform", "5", "1"}, "uniform: the most must not be below the least"},
        {{"fault"}, "fault: expected add or clear"},
        {{"reset", "now"}, "reset: unexpected word 'now'"},
        {{"seed", "x"}, "seed: expected a 64-bit number, not 'x'"},
        {{"restore"}, "restore: expected a file"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.args[0]);
        const Ran ran = simctl(daemon, c.args);
        EXPECT_EQ(ran.status, 1);
        EXPECT_EQ(ran.out, "");
        EXPECT_EQ(ran.err, std::string("res-mgr-simctl: ") + c.error + "\n");
        // Logged with the peer's pid and uid: simctl itself, or the emulator it runs in.
        EXPECT_TRUE(daemon.logs("(pid " + std::to_string(ran.pid) + " uid " +
                                std::to_string(::geteuid()) + "): " + c.error + "\n"))
            << daemon.log();
    }
    EXPECT_EQ(done(simctl(daemon, {"state"})).find("(seen 0, applied 0)\n2 requests"),
              std::string::npos);  // nothing of the above was added
    EXPECT_EQ(daemon.stop(), 0);
}

// A request longer than simctl would send, written by hand: refused with
// its size, answered and logged alike.
TEST(SimCtl, AnOversizedRequestIsRefusedWithItsSize)
{
    namespace link = res_mgr::sim::link;
    Daemon daemon(kConfig);
    ASSERT_TRUE(daemon.ready());
    const int fd = raw_connect(daemon.socket());
    ASSERT_GE(fd, 0);
    std::vector<uint8_t> words(link::kMaxAdminRequest, 'a');  // the flags, then words: one too many
    // The first byte is the flags and the last the NUL that ends the text, so that the length is
    // what is left to refuse.
    words[0] = 0;
    words.back() = 0;
    const std::vector<uint8_t> frame =
        link::FrameBuilder(link::Frame::admin, link::kTypeSize + words.size())
            .append(words.data(), words.size())
            .take();
    // With MSG_NOSIGNAL a daemon that has already closed the connection makes send() fail with
    // EPIPE, which the assertion reports, where SIGPIPE would end the whole test program.
    ASSERT_EQ(::send(fd, frame.data(), frame.size(), MSG_NOSIGNAL),
              static_cast<ssize_t>(frame.size()));
    std::vector<uint8_t> in;
    uint32_t size = 0;
    // The answer may arrive in pieces, so bytes are gathered until complete_frame() gives
    // something other than 0. The loop also stops when nothing comes in time, or when recv()
    // reports the end of the stream (0) or an error (below 0); `size` is then still 0 and the next
    // assertion fails.
    while ((size = link::complete_frame(in.data(), in.size())) == 0 && readable(fd, 10s)) {
        uint8_t chunk[4096];
        const ssize_t n = ::recv(fd, chunk, sizeof chunk, 0);
        if (n <= 0) {
            break;
        }
        in.insert(in.end(), chunk, chunk + n);
    }
    ::close(fd);
    // `size` includes the length field, so the text is what remains after that and the answer's
    // head. This check has to come before the reads and the subtraction below, which would run
    // past the data or wrap around for a shorter frame. kBadFrame is not 0 either and also ends
    // the loop, hence its own check.
    ASSERT_GT(size, link::kLengthSize + link::kAnswerHeadSize);
    ASSERT_NE(size, link::kBadFrame);
    const uint8_t *body = in.data() + link::kLengthSize;
    EXPECT_EQ(body[0], static_cast<uint8_t>(link::Frame::answer));
    EXPECT_EQ(link::FieldReader(body).u32(), static_cast<uint32_t>(link::AnswerStatus::refused));
    const std::string text(reinterpret_cast<const char *>(body + link::kAnswerHeadSize),
                           size - link::kLengthSize - link::kAnswerHeadSize);
    EXPECT_EQ(text, "an administration request of 65537 bytes, not 2 to 65536");
    EXPECT_TRUE(daemon.logs(": " + text + "\n")) << daemon.log();
    EXPECT_EQ(daemon.stop(), 0);
}

TEST(SimCtl, CommandLineAsUsersExpect)
{
    const std::vector<std::string> program = command(setting("RES_MGR_SIM_CTL", RES_MGR_SIM_CTL));
    // Runs the program with RES_MGR_SIM_SOCKET removed from its environment. A value set in the
    // tester's shell would otherwise supply a socket and change the cases that expect none.
    const auto with = [&program](std::vector<std::string> args) {
        std::vector<std::string> argv = {"env", "-u", "RES_MGR_SIM_SOCKET"};
        argv.insert(argv.end(), program.begin(), program.end());
        argv.insert(argv.end(), args.begin(), args.end());
        return run(argv);
    };
    const Ran help = with({"--help"});
    EXPECT_EQ(help.status, 0);
    // rfind() with position 0 can match at the start alone, so this tests for a prefix and leaves
    // the rest of the help free to change.
    EXPECT_EQ(help.out.rfind("Usage: res-mgr-simctl [OPTION]... COMMAND [WORD]...\n", 0), 0u);
    EXPECT_EQ(help.err, "");
    const Ran version = with({"--version"});
    EXPECT_EQ(version.status, 0);
    EXPECT_EQ(version.out, "res-mgr-simctl " + std::to_string(RES_MGR_INTF_VERSION_MAJOR) + "." +
                               std::to_string(RES_MGR_INTF_VERSION_MINOR) + "." +
                               std::to_string(RES_MGR_INTF_VERSION_PATCH) + "\n");
    // Status 2 goes with a command line that cannot be used and ends with the hint at --help;
    // status 1 is for a run that failed, such as one that could not connect, and has no such hint.
    struct Case {
        std::vector<std::string> args;
        int status;
        std::string error;
    };
    const std::string usage = "\nTry 'res-mgr-simctl --help'.\n";
    // A socket's path holds 107 bytes and its NUL.
    const std::string longest = "/tmp/" + std::string(102, 'x');
    // "/tmp/" is 5 bytes and the x's are 102, which makes 107, the longest that fits. This one has
    // 108 and must be refused for its length, while the 107-byte path gets as far as a failed
    // connection.
    const std::string too_long = longest + "x";
    // The order of the checks shows in the statuses: an unknown command with a socket nobody
    // listens on gives 2, so the command word is looked at before connecting. The upper limit of
    // --timeout, 86400000 ms, is 24 hours.
    const Case cases[] = {
        {{}, 2, "res-mgr-simctl: expected a command" + usage},
        {{"state"},
         2,
         "res-mgr-simctl: no socket: give --socket or set RES_MGR_SIM_SOCKET" + usage},
        {{"--timeout", "0", "state"},
         2,
         "res-mgr-simctl: --timeout: expected 1 to 86400000 ms, not '0'" + usage},
        {{"--frobnicate"}, 2, "res-mgr-simctl: unknown option '--frobnicate'" + usage},
        {{"--socket"}, 2, "res-mgr-simctl: option '--socket' needs an argument" + usage},
        {{"--socket", "/tmp/res-mgr-simctl-test-none/socket", "state"},
         1,
         "res-mgr-simctl: cannot connect to /tmp/res-mgr-simctl-test-none/socket (--socket): No "
         "such file or directory; no daemon listens there: start one with 'res-mgr-sim --socket "
         "/tmp/res-mgr-simctl-test-none/socket --config FILE'\n"},
        // Options anywhere; a command it does not know is its own usage error.
        {{"state", "--socket", longest},
         1,
         "res-mgr-simctl: cannot connect to " + longest +
             " (--socket): No such file or directory; no daemon listens there: start one with "
             "'res-mgr-sim --socket " +
             longest + " --config FILE'\n"},
        {{"--socket", longest, "bogus"}, 2, "res-mgr-simctl: unknown command 'bogus'" + usage},
        {{"stats", "--frobnicate"}, 2, "res-mgr-simctl: unknown option '--frobnicate'" + usage},
        {{"--socket", too_long, "state"},
         1,
         "res-mgr-simctl: " + too_long + ": longer than a socket's path may be\n"},
    };
    for (const Case &c : cases) {
        // The trace uses the error text, since the first case has no arguments and args[0] would
        // not exist.
        SCOPED_TRACE(c.error);
        const Ran ran = with(c.args);
        EXPECT_EQ(ran.status, c.status);
        EXPECT_EQ(ran.out, "");
        EXPECT_EQ(ran.err, c.error);
    }

    // A socket that takes the request and never answers: --timeout bounds the wait.
    char dir_name[] = "/tmp/res-mgr-simctl-test-XXXXXX";
    // mkdtemp() writes the chosen name over the X's, so `dir_name` has to be a writable array.
    ASSERT_NE(::mkdtemp(dir_name), nullptr);
    const std::string path = std::string(dir_name) + "/socket";
    // The socket listens but accept() is never called. The kernel still completes the connection
    // from the backlog and buffers what is sent, so simctl connects, sends its request and is left
    // waiting for the answer.
    const int silent = ::socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    static_cast<void>(std::snprintf(address.sun_path, sizeof address.sun_path, "%s", path.c_str()));
    ASSERT_EQ(::bind(silent, reinterpret_cast<const sockaddr *>(&address), sizeof address), 0);
    ASSERT_EQ(::listen(silent, 4), 0);
    std::vector<std::string> argv = program;
    argv.insert(argv.end(), {"--socket", path, "--timeout", "200", "state"});
    const Ran waited = run(argv, "", std::chrono::seconds(5));  // the default would be 10 s
    EXPECT_EQ(waited.status, 1);
    EXPECT_EQ(waited.err, "res-mgr-simctl: no answer from the daemon at " + path + " in time\n");
    ::close(silent);
    ::unlink(path.c_str());
    ::rmdir(dir_name);
}

// The fault table has its limit; a state of the most and longest faults
// still fits one answer, as text and as JSON.
TEST(SimCtl, FaultTableIsCappedAndItsStateFits)
{
    // The numbers are picked for length and size: 0xffffffff and 4294967295 are the largest 32-bit
    // values, and 16777215 is the largest offset below the limit of 16777216. The rules name a
    // resource that is not configured, which is accepted.
    std::string config = "resource 7 key_size 2 keys 16 pool 100 4\n";
    for (int i = 0; i < 1024; ++i) {
        config +=
            "fault opcode 0xffffffff resource 4294967295 skip 4294967295 count 4294967295 "
            "probability 0.123456789 corrupt 16777215 0xff\n";
    }
    Daemon daemon(config);
    ASSERT_TRUE(daemon.ready());
    const std::string text = done(simctl(daemon, {"state"}));
    // The last fault must be followed directly by the line of counts, which shows that the answer
    // was not cut off in the table. A failure prints the first 200 characters, as the full text
    // has over a thousand lines.
    EXPECT_NE(text.find("probability 0.123456789 corrupt 16777215 0xff (seen 0, applied 0)\n0 "
                        "requests"),
              std::string::npos)
        << text.substr(0, 200);
    const std::string json = done(simctl(daemon, {"state", "--json"}));
    EXPECT_NE(json.find("\"mask\": 255"), std::string::npos) << json.substr(0, 200);
    // The table is full with the 1024 from the configuration, so one more is refused. After the
    // clear the same rule is accepted, which shows that the limit is on the rules kept, not on
    // those ever added.
    const Ran more = simctl(daemon, {"fault", "add", "drop"});
    EXPECT_EQ(more.status, 1);
    EXPECT_EQ(more.err,
              "res-mgr-simctl: the service keeps at most 1024 faults: clear them first\n");
    EXPECT_EQ(done(simctl(daemon, {"fault", "clear"})), "cleared 1024 faults\n");
    EXPECT_EQ(done(simctl(daemon, {"fault", "add", "drop"})), "added fault drop\n");
    EXPECT_EQ(daemon.stop(), 0);
}

// One client's run of requests under chaos drawn from `seed`, the daemon
// reset first: a digest of every reply's bytes, and the journal without
// its times.
struct ChaosRun {
    // Normally "N replies, digest D"; "send i" if request number i could not be sent.
    std::string replies;
    std::string journal;
};

// The reset empties the holdings and the journal, so that two runs start alike on the same daemon.
// The journal's sequence numbers stay in the result, so equal journals also need the numbering to
// start over with the reset.
ChaosRun chaos_run(const Daemon &daemon, const std::string &seed)
{
    EXPECT_EQ(done(simctl(daemon, {"seed", seed})).rfind("seed ", 0), 0u);
    EXPECT_EQ(done(simctl(daemon, {"reset"})), "reset\n");
    Client client([](int) {
        AsPartition partition(1);
        uint64_t digest = 1469598103934665603u;  // FNV-1a over every reply
        int replies = 0;
        // Each request waits for its reply before the next is sent, so random delays cannot change
        // the order. Two requests in three are allocs, the third a free: i = 2 frees keys 2 and
        // 14. At multiples of 20 both keys are the same, as with i = 20, where 140 % 40 is 20 too,
        // so duplicates are covered.
        for (uint16_t i = 0; i < 120; ++i) {
            const std::vector<uint16_t> keys = {static_cast<uint16_t>(i % 40),
                                                static_cast<uint16_t>((i * 7) % 40)};
            if ((i % 3 == 2 ? send_free(7, keys) : send_alloc(7, keys)) != RES_MGR_OK) {
                return std::string("send ") + std::to_string(i);
            }
            const Received reply = receive_reply(nullptr, 10000);
            // The bytes are taken as they come, without parsing, so truncated and corrupted
            // replies count too. The digest runs on from one reply to the next and thus depends on
            // their order; unsigned overflow wraps modulo 2^64. A failed receive has no bytes and
            // is not counted, so a lost reply shows as fewer than 120.
            for (uint8_t b : reply.bytes) {
                digest = (digest ^ b) * 1099511628211u;
            }
            replies += reply.status == RES_MGR_OK ? 1 : 0;
        }
        char text[64];
        static_cast<void>(std::snprintf(text, sizeof text, "%d replies, digest %016llx", replies,
                                        static_cast<unsigned long long>(digest)));
        return std::string(text);
    });
    ChaosRun out;
    out.replies = client.join();
    // Removes the time but keeps the sequence number: "1 0.000123 request" becomes "1 request".
    // Matching "\n" as well as ^ finds each line's start in a single pass, whatever ^ does after a
    // newline.
    out.journal = std::regex_replace(done(simctl(daemon, {"journal"})),
                                     std::regex("(^|\n)([0-9]+) [0-9.]+ "), "$1$2 ");
    return out;
}

// Faults and delays by chance through the daemon: the same seed gives the
// same replies, byte for byte, and the same journal; another seed does not.
TEST(SimCtl, TheSameSeedReplaysTheSameChaos)
{
    Daemon daemon(
        "resource 7 key_size 2 keys 64 pool 100 32\n"
        "fault opcode 0x4c05 probability 0.2 status 0x77\n"
        "fault opcode 0x4c05 probability 0.1 corrupt 20\n"
        "fault opcode 0x4c05 probability 0.1 truncate 60\n"
        "delay opcode 0x4c05 uniform 0 3\n");
    ASSERT_TRUE(daemon.ready());
    const ChaosRun first = chaos_run(daemon, "0x5eed");
    const ChaosRun again = chaos_run(daemon, "0x5eed");
    const ChaosRun other = chaos_run(daemon, "0xfeed");
    std::printf("seed 0x5eed: %s; again: %s; seed 0xfeed: %s\n", first.replies.c_str(),
                again.replies.c_str(), other.replies.c_str());
    // None of the configured faults drops a message, so all 120 requests must be answered. This
    // also rules out two runs that compare equal because both failed in the same way.
    EXPECT_EQ(first.replies.rfind("120 replies, digest ", 0), 0u) << first.replies;
    EXPECT_EQ(again.replies, first.replies);
    EXPECT_EQ(again.journal, first.journal);
    EXPECT_NE(other.replies, first.replies);
    EXPECT_NE(other.journal, first.journal);
    // The faults did apply: statuses, cut and corrupt replies, delays.
    for (const char *seen : {"status 0x00000077", "fault truncate", "fault corrupt", "delay "}) {
        EXPECT_NE(first.journal.find(seen), std::string::npos) << seen;
    }
    EXPECT_EQ(daemon.stop(), 0);
}

// Another user: refused at the door unless allowed; allowed, it still may
// not have the daemon use files as the daemon's user.
TEST(SimCtl, AnotherUserIsRefusedAndKeptFromFiles)
{
    if (::geteuid() != 0) {
        GTEST_SKIP() << "needs root, to run res-mgr-simctl as uid 65534 with setpriv";
    }
    for (const bool allowed : {false, true}) {
        SCOPED_TRACE(allowed ? "allowed" : "not allowed");
        Launch launch;
        // Mode 0666 and the directory's 0755 below let the other user reach the socket as far as
        // file permissions go. The refusal is then the daemon's own decision on the uid, which is
        // what differs between the two rounds.
        launch.args = {"--mode", "0666"};
        if (allowed) {
            launch.args.insert(launch.args.end(), {"--allow-uid", "65534"});
        }
        Daemon daemon(kConfig, launch);
        ASSERT_TRUE(daemon.ready());
        ::chmod(daemon.dir().c_str(), 0755);
        // Puts the words that change the user in front of the usual command, and runs it in "/", a
        // directory that the other user can enter.
        const auto as_other = [&daemon](const std::vector<std::string> &args) {
            std::vector<std::string> argv = as_nobody();
            for (const std::string &a : simctl_command(daemon, args)) {
                argv.push_back(a);
            }
            return run(argv, "/");
        };
        // `seed` touches no file, so it separates being let in at all from being allowed to use
        // files, which `snapshot` tests. Both are run in either round, and the check at the end
        // expects no snapshot file in either.
        const Ran state = as_other({"seed"});
        const std::string snapshot = daemon.dir() + "/nobody.snap";
        const Ran files = as_other({"snapshot", snapshot});
        if (!allowed) {
            EXPECT_EQ(state.status, 1);
            // A refused user gets no reason: the connection is closed, and simctl can report no
            // more than that. The reason is in the daemon's log, found by the process's pid and
            // uid.
            EXPECT_NE(state.err.find("closed the connection without an answer"), std::string::npos)
                << state.err;
            EXPECT_TRUE(daemon.logs("refused pid " + std::to_string(state.pid) + " uid 65534: "))
                << daemon.log();
        } else {
            EXPECT_EQ(done(state), "seed 0x0000000000005eed\n");
            EXPECT_EQ(files.status, 1);
            const std::string why =
                "snapshot and restore use files as the daemon's user (uid 0): only that user's "
                "processes may ask";
            EXPECT_EQ(files.err, "res-mgr-simctl: " + why + "\n");
            EXPECT_TRUE(daemon.logs("(pid " + std::to_string(files.pid) + " uid 65534): " + why))
                << daemon.log();
        }
        struct stat st {};
        EXPECT_NE(::stat(snapshot.c_str(), &st), 0);
        EXPECT_EQ(daemon.stop(), 0);
    }
}

}  // namespace
