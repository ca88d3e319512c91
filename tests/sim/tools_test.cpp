// What a client's own tests use of the in-process service beyond its
// replies: the journal and its counts, holdings, seeded chance and delays,
// reset, snapshot and restore, and the capture of the traffic.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <map>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include "in_process_fixture.h"
#include "pcapng_blocks.h"
#include "sim_client.h"
#include "temp_dir.h"

namespace {

// The pool has eight values for sixteen keys. The tests rely on values being given from the bottom
// up: the first key asked for gets 100, the next 101, so the expected numbers below follow from
// the order of the requests.
constexpr resource_id_t kRes = 7;    // 16 keys, values 100..107
constexpr resource_id_t kSmall = 9;  // 16 keys, values 500..501

// The snapshot tests quote these statements word for word and count lines from them. Changing the
// nodes, a resource or their order changes the expected snapshot text, the restore report and the
// line numbers in the error messages.
const char *const kConfig =
    "nodes 4\n"
    "resource 7 key_size 2 keys 16 pool 100 8\n"
    "resource 9 key_size 2 keys 16 pool 500 2\n";

// Reads byte for byte, so that a comparison sees exactly what was written. A file that cannot be
// opened gives an empty string, which then fails the caller's comparison instead of stopping here.
std::string read_text(const std::string &path)
{
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// The helpers read sim_ at each call, so a test that puts another service in its place, as the
// restore test does, gets answers from the new one.
class Tools : public InProcessService {
protected:
    Tools() : InProcessService(kConfig) {}

    // Asks twice: with no buffer to learn the count, then with a vector of that size. Nothing may
    // change the holdings between the two calls. With no holdings the second call has capacity 0
    // and an empty vector.
    std::vector<res_mgr_sim_holding_t> holdings(uint32_t zel_id)
    {
        uint32_t count = 0;
        EXPECT_EQ(res_mgr_sim_holdings(sim_, zel_id, nullptr, 0, &count), RES_MGR_OK);
        std::vector<res_mgr_sim_holding_t> out(count);
        EXPECT_EQ(res_mgr_sim_holdings(sim_, zel_id, out.data(), count, &count), RES_MGR_OK);
        return out;
    }

    // The reported length leaves out the terminator, so the buffer gets one character more and the
    // resize takes it off again. The second call must report the same length as the first.
    std::string describe(uint32_t zel_id)
    {
        const uint32_t length = res_mgr_sim_describe_holdings(sim_, zel_id, nullptr, 0);
        std::string text(length + 1, '\0');
        EXPECT_EQ(res_mgr_sim_describe_holdings(sim_, zel_id, text.data(), length + 1), length);
        text.resize(length);
        return text;
    }

    // Opcode 0 stands for all opcodes and RES_MGR_SIM_ALL_PARTITIONS for all partitions. A pair
    // for which nothing was counted gives RES_MGR_OK and zeros, not an error.
    res_mgr_sim_counts_t counts(uint32_t opcode, uint32_t zel_id)
    {
        res_mgr_sim_counts_t c{};
        EXPECT_EQ(res_mgr_sim_get_counts(sim_, opcode, zel_id, &c), RES_MGR_OK);
        return c;
    }
};

using Counts = std::tuple<uint32_t, uint32_t, uint32_t, uint32_t, uint32_t, uint32_t>;
// A tuple compares six counts in one expectation. The order is fixed by this line: requests,
// failed sends, faults, replies, notifications, discarded.
Counts as_tuple(const res_mgr_sim_counts_t &c)
{
    return {c.requests, c.failed_sends, c.faults, c.replies, c.notifications, c.discarded};
}

// The journal's fields but time, as a row of a table.
using Row = std::tuple<uint64_t, uint64_t, uint32_t, uint32_t, uint32_t, uint32_t, uint32_t,
                       uint32_t, uint32_t, uint32_t, uint32_t>;
// The status is element 5, which the chaos test picks out by that index, so a field put in before
// it would shift what that test reads. The time is left out because it differs from run to run.
Row row(const res_mgr_sim_journal_entry_t &e)
{
    return {e.sequence, e.request, e.what,     e.outcome, e.opcode, e.status,
            e.res_id,   e.length,  e.delay_ms, e.fault,   e.zel_id};
}

TEST_F(Tools, JournalTellsEveryMessageAndCountsThem)
{
    {
        // The block bounds how long the test acts as this partition. Outside such blocks the sends
        // count as partition 1, which several tests below rely on.
        AsPartition first(1);
        ASSERT_EQ(send_alloc(kRes, {1}), RES_MGR_OK);
        ASSERT_EQ(receive_reply().status, RES_MGR_OK);
    }
    {
        AsPartition second(2);
        ASSERT_EQ(send_alloc(kRes, {1}), RES_MGR_OK);  // held: waits, the holder hears of it
        ASSERT_EQ(receive_reply().status, RES_MGR_OK);
        // The last two arguments are how many matching requests to skip and how many to hit: 0 and
        // 1 make the next state query fail and no other.
        add_fault(RES_MGR_SIM_FAULT_TRANSPORT, RES_MGR_SIM_OPCODE_CURRENT_STATE, 0x51000077u, 0, 1);
        EXPECT_EQ(send_current_state(kRes, 1), 0x51000077u);
    }
    // Partition 2 still waits for key 1 when it goes. The release that follows therefore has
    // somebody to tell but no receiver, which gives entry 9 and one discarded message.
    res_mgr_sim_disconnect(sim_, 2);
    {
        AsPartition first(1);
        ASSERT_EQ(send_free(kRes, {1}), RES_MGR_OK);  // partition 2 is gone: nobody hears it
    }
    const uint32_t list = QOB_OPCODE_RES_MGR_LIST;
    const uint32_t state = RES_MGR_SIM_OPCODE_CURRENT_STATE;
    const uint32_t notify = RES_MGR_SIM_OPCODE_NOTIFY;
    const uint32_t request = RES_MGR_SIM_JOURNAL_REQUEST;
    const uint32_t reply = RES_MGR_SIM_JOURNAL_REPLY;
    const uint32_t note = RES_MGR_SIM_JOURNAL_NOTIFICATION;
    // Sequence numbers run over all entries, and the second column is the sequence of the request
    // that caused the entry. Partition 2's allocation is entry 3, so its reply (4) and the
    // notification to the holder (5) both carry 3. Entry 6 has no reply because the send itself
    // failed. Entry 4 has a non-zero status although receive_reply gave RES_MGR_OK for the same
    // exchange: the two are different statuses.
    const std::vector<Row> expected = {
        // sequence, request, what, outcome, opcode, status, res_id, length, delay, fault, zel_id
        {1, 1, request, RES_MGR_SIM_OUTCOME_HANDLED, list, 0, 7, 49, 0, 0, 1},
        {2, 1, reply, RES_MGR_SIM_OUTCOME_SENT, list, 0, 7, 77, 0, 0, 1},
        {3, 3, request, RES_MGR_SIM_OUTCOME_HANDLED, list, 0, 7, 49, 0, 0, 2},
        {4, 3, reply, RES_MGR_SIM_OUTCOME_SENT, list, 0x52530001u, 7, 77, 0, 0, 2},
        {5, 3, note, RES_MGR_SIM_OUTCOME_SENT, notify, 0, 7, 1032, 0, 0, 1},
        {6, 6, request, RES_MGR_SIM_OUTCOME_NOT_HANDLED, state, 0x51000077u, 7, 10, 0,
         RES_MGR_SIM_FAULT_TRANSPORT, 2},
        {7, 7, request, RES_MGR_SIM_OUTCOME_HANDLED, list, 0, 7, 49, 0, 0, 1},
        {8, 7, reply, RES_MGR_SIM_OUTCOME_SENT, list, 0, 7, 73, 0, 0, 1},
        {9, 7, note, RES_MGR_SIM_OUTCOME_NO_RECEIVER, notify, 0, 7, 1032, 0, 0, 2},
    };
    const std::vector<res_mgr_sim_journal_entry_t> entries = journal();
    std::vector<Row> rows;
    for (size_t i = 0; i < entries.size(); ++i) {
        rows.push_back(row(entries[i]));
        if (i != 0) {
            // Equal times are allowed, as two entries may fall within one step of the clock. Only
            // going backwards is an error.
            EXPECT_GE(entries[i].time_ns, entries[i - 1].time_ns);
        }
    }
    EXPECT_EQ(rows, expected);
    // From entry 8 on, and no further than there are.
    ASSERT_EQ(journal(8).size(), 2u);
    // Reading starts at the sequence asked for, that entry included. Entries 8 and 9 are left from
    // 8 on, and 10 is one past the end, which gives an empty list and no error.
    EXPECT_EQ(journal(8)[0].sequence, 8u);
    EXPECT_TRUE(journal(10).empty());

    // requests, failed sends, faults, replies, notifications, discarded
    EXPECT_EQ(as_tuple(counts(0, RES_MGR_SIM_ALL_PARTITIONS)), Counts(4, 1, 1, 3, 1, 1));
    // Traced in the table above: entries 1 and 7 are partition 1's requests and 2 and 8 their
    // replies. The totals come from requests 1, 3, 6 and 7, replies 2, 4 and 8, the notification
    // in 5 and the discarded one in 9.
    EXPECT_EQ(as_tuple(counts(list, 1)), Counts(2, 0, 0, 2, 0, 0));
    EXPECT_EQ(as_tuple(counts(list, 2)), Counts(1, 0, 0, 1, 0, 0));
    // The faulted query counts as a request, a failed send and a fault at once, so these columns
    // overlap and do not add up to the number of messages.
    EXPECT_EQ(as_tuple(counts(state, 2)), Counts(1, 1, 1, 0, 0, 0));
    EXPECT_EQ(as_tuple(counts(notify, RES_MGR_SIM_ALL_PARTITIONS)), Counts(0, 0, 0, 0, 1, 1));
    // A notification is counted for the partition it is meant for, not for the one whose request
    // caused it: partition 1's release caused this one.
    EXPECT_EQ(as_tuple(counts(notify, 2)), Counts(0, 0, 0, 0, 0, 1));
    EXPECT_EQ(as_tuple(counts(QOB_OPCODE_RES_MGR_CONTENTION, 1)), Counts(0, 0, 0, 0, 0, 0));
}

// The journal keeps the newest entries up to its size while sequences and counts go on. Four
// requests with their replies make eight entries, of which a journal of 3 keeps 6, 7 and 8.
TEST(JournalSize, KeepsTheLastEntriesAndCountsThemAll)
{
    res_mgr_sim_t *sim = nullptr;
    ASSERT_EQ(res_mgr_sim_create_from_text("journal 3\nresource 7 key_size 2 pool 1 4\n", &sim,
                                           nullptr, 0),
              RES_MGR_OK);
    // The send helpers are given no service. They reach the one attached, so this has to come
    // before the first send.
    res_mgr_sim_attach(sim);
    for (int i = 0; i < 4; ++i) {
        ASSERT_EQ(send_free_all(kRes), RES_MGR_OK);
    }
    res_mgr_sim_journal_entry_t entries[8];
    uint32_t count = 0;
    // Entry 1 is gone by now. Asking from a sequence no longer kept starts at the oldest entry
    // there is, without an error.
    ASSERT_EQ(res_mgr_sim_journal(sim, 1, entries, 8, &count), RES_MGR_OK);
    ASSERT_EQ(count, 3u);
    EXPECT_EQ(entries[0].sequence, 6u);
    EXPECT_EQ(entries[2].sequence, 8u);
    // Here count is the number of entries written, 1, although 7 and 8 both qualify. This differs
    // from res_mgr_sim_holdings, whose count tells how many there are even when fewer fit.
    ASSERT_EQ(res_mgr_sim_journal(sim, 7, entries, 1, &count), RES_MGR_OK);
    ASSERT_EQ(count, 1u);
    EXPECT_EQ(entries[0].sequence, 7u);
    res_mgr_sim_counts_t c{};
    // The counts are kept apart from the journal's entries: all four requests are there although
    // the journal has lost the first two.
    ASSERT_EQ(res_mgr_sim_get_counts(sim, RES_MGR_SIM_OPCODE_FREE_ALL, 1, &c), RES_MGR_OK);
    EXPECT_EQ(c.requests, 4u);
    EXPECT_EQ(c.replies, 4u);
    // A null buffer with a capacity other than 0 is refused.
    EXPECT_EQ(res_mgr_sim_journal(sim, 1, nullptr, 1, &count), RES_MGR_SIM_ERR_ARGUMENT);
    res_mgr_sim_destroy(sim);
}

// Three partitions make up the state, and the same state is then read as structs, as text and
// through buffers that are too small. Partition 1 gets 100 to 102, partition 2's key 4 the next
// value, 103, and resource 9 gives from its own pool.
TEST_F(Tools, HoldingsShowWhatIsHeldAndAwaitedUntilReleased)
{
    {
        AsPartition first(1);
        ASSERT_EQ(send_alloc(kRes, {1, 2, 3}), RES_MGR_OK);
    }
    {
        AsPartition second(2);
        ASSERT_EQ(send_alloc(kRes, {2, 4}), RES_MGR_OK);  // waits for 2, holds 4
    }
    {
        AsPartition third(3);
        ASSERT_EQ(send_alloc(kSmall, {1}), RES_MGR_OK);
    }
    // Carries the compared fields with an equality of its own, so that whole lists can be compared
    // in one expectation, order included.
    struct Held {
        resource_id_t res_id;
        uint32_t key;
        uint32_t value;
        zel_id_t zel_id;
        uint16_t awaited;
        bool operator==(const Held &) const = default;
    };
    const auto as_held = [](const std::vector<res_mgr_sim_holding_t> &list) {
        std::vector<Held> out;
        for (const res_mgr_sim_holding_t &h : list) {
            out.push_back({h.res_id, h.key, h.value, h.zel_id, h.awaited});
        }
        return out;
    };
    // Ordered by resource, then key, with the holder of a key before those who wait for it. Key 2
    // therefore appears twice: held by partition 1 with value 101, then awaited by partition 2
    // with value 0, as a waiter has no value yet.
    const std::vector<Held> all = {
        {7, 1, 100, 1, 0}, {7, 2, 101, 1, 0}, {7, 2, 0, 2, 1},
        {7, 3, 102, 1, 0}, {7, 4, 103, 2, 0}, {9, 1, 500, 3, 0},
    };
    EXPECT_EQ(as_held(holdings(RES_MGR_SIM_ALL_PARTITIONS)), all);
    // The filter goes by partition and keeps both what it holds and what it awaits. A partition
    // with neither gives an empty list, not an error.
    EXPECT_EQ(as_held(holdings(2)), (std::vector<Held>{{7, 2, 0, 2, 1}, {7, 4, 103, 2, 0}}));
    EXPECT_TRUE(holdings(5).empty());
    // The text is grouped by partition and resource, unlike the list, which goes by resource and
    // key. Each line ends in a newline, a part with nothing in it is left out, and one key is
    // written "key", not "keys".
    EXPECT_EQ(describe(RES_MGR_SIM_ALL_PARTITIONS),
              "partition 1, resource 7: holds 3 keys (1=100, 2=101, 3=102)\n"
              "partition 2, resource 7: holds 1 key (4=103), awaits 1 key (2)\n"
              "partition 3, resource 9: holds 1 key (1=500)\n");

    // Fewer places than holdings: the count says how many there are.
    res_mgr_sim_holding_t two[2];
    uint32_t count = 0;
    // Two entries are written and six reported, so a caller can tell that its buffer was too small
    // although the status is RES_MGR_OK.
    ASSERT_EQ(res_mgr_sim_holdings(sim_, RES_MGR_SIM_ALL_PARTITIONS, two, 2, &count), RES_MGR_OK);
    EXPECT_EQ(count, 6u);
    EXPECT_EQ(two[1].key, 2u);
    // A text cut to its buffer, terminated.
    char cut[12];
    // The result is the length of the whole line, 45 with its newline, whatever the buffer takes.
    // Twelve bytes leave room for eleven characters, "partition 3", and the terminator.
    EXPECT_EQ(res_mgr_sim_describe_holdings(sim_, 3, cut, sizeof cut), 45u);
    EXPECT_STREQ(cut, "partition 3");

    // What a client's test asserts at its end: everything released.
    for (uint32_t zel_id : {1u, 2u}) {
        AsPartition releasing(zel_id);
        // Freeing also gives up waiting. Partition 1's release does not hand key 2 to partition 2,
        // which goes on waiting until its own free-all, so both have to be called before the list
        // is empty.
        ASSERT_EQ(send_free_all(kRes), RES_MGR_OK);
    }
    {
        AsPartition third(3);
        ASSERT_EQ(send_free(kSmall, {1}), RES_MGR_OK);
    }
    EXPECT_TRUE(holdings(RES_MGR_SIM_ALL_PARTITIONS).empty());
    // With nothing held or awaited the text is empty, with no heading, so a client's test can
    // compare it with "".
    EXPECT_EQ(describe(RES_MGR_SIM_ALL_PARTITIONS), "");
}

// The pool starts at 0 and the keys are asked for in rising order, so key k gets value k and the
// expected text can be read off. Of 20 keys, 16 are listed and 20 - 16 = 4 are only counted.
TEST(HoldingsReport, ListsSixteenKeysThenCountsTheRest)
{
    res_mgr_sim_t *sim = nullptr;
    ASSERT_EQ(
        res_mgr_sim_create_from_text("resource 7 key_size 2 keys 32 pool 0 32\n", &sim, nullptr, 0),
        RES_MGR_OK);
    res_mgr_sim_attach(sim);
    std::vector<uint16_t> keys;
    for (uint16_t k = 0; k < 20; ++k) {
        keys.push_back(k);
    }
    ASSERT_EQ(send_alloc(kRes, keys), RES_MGR_OK);
    // The whole text has 140 characters, so 256 bytes take it uncut and the comparison covers its
    // end as well.
    char text[256];
    res_mgr_sim_describe_holdings(sim, 1, text, sizeof text);
    EXPECT_STREQ(text,
                 "partition 1, resource 7: holds 20 keys (0=0, 1=1, 2=2, 3=3, 4=4, 5=5, 6=6, 7=7, "
                 "8=8, 9=9, 10=10, 11=11, 12=12, 13=13, 14=14, 15=15, 4 more)\n");
    res_mgr_sim_destroy(sim);
}

// ---- Chance and delays ------------------------------------------------

const char *const kChaos =
    "nodes 4\n"
    "resource 7 key_size 2 keys 64 pool 100 48\n"
    "fault probability 0.1 drop\n"
    "fault opcode 0x4c05 probability 0.1 status 0x00c0ffee\n"
    "fault probability 0.05 duplicate\n"
    "fault probability 0.05 corrupt 3\n"
    "fault opcode 0x4c07 probability 0.2 transport 0x51000042\n"
    "delay lognormal 5 0.8 max 40\n";

// What one run of a fixed workload gave: the status of every send, every
// message each partition received (sorted: delays may reorder them) and
// the journal without its times.
struct ChaosRun {
    // One status for each request, in the order sent. A transport fault shows here, since such a
    // send fails at once and gets no reply.
    std::vector<quorin_t> sends;
    // Sorted and without the receiving partition, so two runs are equal when they delivered the
    // same messages, whatever order the delays led to.
    std::vector<std::string> received;  // as hex
    std::vector<Row> journal;
    // Counts the journal entries that carry a fault.
    uint32_t faults = 0;
    bool operator==(const ChaosRun &) const = default;
};

// The seed line is appended as the configuration's last statement. The service is created, used
// and destroyed in here, so no state passes from one run to the next and differences can come only
// from the seed.
ChaosRun run_chaos(const std::string &seed_line)
{
    ChaosRun run;
    res_mgr_sim_t *sim = nullptr;
    const std::string config = std::string(kChaos) + seed_line;
    // A configuration that draws by chance prints its seed to stderr. The text is captured and
    // dropped to keep it out of the test's output. Each capture has to be ended before another can
    // start.
    testing::internal::CaptureStderr();
    const quorin_t created = res_mgr_sim_create_from_text(config.c_str(), &sim, nullptr, 0);
    testing::internal::GetCapturedStderr();
    EXPECT_EQ(created, RES_MGR_OK);
    // The ASSERT macros cannot be used in a function that returns a value, so the failure is noted
    // by EXPECT and the function leaves by hand, as there is no service to go on with.
    if (created != RES_MGR_OK) {
        return run;
    }
    res_mgr_sim_attach(sim);
    uint32_t lcg = 12345;  // the workload's own sequence, the same every run
    const auto next = [&lcg](uint32_t n) {
        // The product wraps at 32 bits, which is well defined for an unsigned type and the same on
        // every platform. The upper half is used because the low bits of such a generator repeat
        // after short cycles.
        lcg = lcg * 1103515245u + 12345u;
        return (lcg >> 16) % n;
    };
    for (int i = 0; i < 400; ++i) {
        // The draws are made in a fixed order: partition, key, kind of request, then whatever the
        // case needs. They depend on no reply, so faults and delays cannot change the workload.
        // Adding or moving a draw changes every request after it.
        AsPartition partition(1 + next(4));
        const auto key = static_cast<uint16_t>(next(64));
        switch (next(4)) {
            case 0:
                run.sends.push_back(send_alloc(kRes, {key, static_cast<uint16_t>(next(64))}));
                break;
            case 1:
                run.sends.push_back(send_free(kRes, {key}));
                break;
            case 2:
                run.sends.push_back(send_current_state(kRes, 1 + next(2)));
                break;
            default:
                run.sends.push_back(res_mgr_get_resource_contention(0, 0, 0, kRes));
                break;
        }
    }
    for (zel_id_t z = 1; z <= 4; ++z) {
        std::vector<uint8_t> buf(1u << 16);
        uint32_t len = 0;
        uint32_t opcode = 0;
        // The wait of 100 has to outlast the longest delay, which the configuration cuts at 40.
        // With a shorter one the loop could end while messages are still due, and two runs with
        // one seed could differ.
        while (res_mgr_sim_receive(sim, z, 100, buf.data(), static_cast<uint32_t>(buf.size()), &len,
                                   &opcode) == RES_MGR_OK) {
            run.received.push_back(hex(std::vector<uint8_t>(buf.data(), buf.data() + len)));
        }
    }
    // Without the sort, messages whose delays lie close together could change places between runs
    // and make equal runs look different.
    std::sort(run.received.begin(), run.received.end());
    // Room for 4096 entries lets each of the 400 requests cause ten on average, replies and
    // notifications included, before the list would be cut.
    std::vector<res_mgr_sim_journal_entry_t> entries(4096);
    uint32_t count = 0;
    EXPECT_EQ(res_mgr_sim_journal(sim, 1, entries.data(), 4096, &count), RES_MGR_OK);
    for (uint32_t i = 0; i < count; ++i) {
        run.journal.push_back(row(entries[i]));
        run.faults += entries[i].fault != 0 ? 1u : 0u;
    }
    res_mgr_sim_destroy(sim);
    return run;
}

TEST(Chaos, TheSameSeedGivesTheSameReplies)
{
    const ChaosRun first = run_chaos("seed 0x5eed\n");
    const ChaosRun again = run_chaos("seed 0x5eed\n");
    const ChaosRun other = run_chaos("seed 0x5eee\n");
    ASSERT_EQ(first.sends.size(), 400u);
    EXPECT_TRUE(first == again);
    // One differing field is enough for this. The next expectation asks that the journals
    // themselves differ, so the seed must have changed what the service did.
    EXPECT_FALSE(first == other);
    EXPECT_NE(first.journal, other.journal);
    // About a fifth of the requests meet a fault (0.1, 0.1 of list requests,
    // 0.05, 0.05, 0.2 of state queries): the probabilities are honoured.
    EXPECT_GT(first.faults, 60u);
    // The bounds admit 61 to 139 entries out of 400 requests. Since the seed is fixed the count is
    // the same in every run; it moves only when the generator, the order of its draws or the
    // workload changes.
    EXPECT_LT(first.faults, 140u);
    // Every kind of fault drawn showed: failed sends and replies refused.
    EXPECT_NE(std::count(first.sends.begin(), first.sends.end(), 0x51000042u), 0);
    uint32_t refused = 0;
    for (const Row &r : first.journal) {
        // Element 5 of a row is the status. A status fault, unlike a transport fault, lets the
        // send succeed and shows in the journal.
        refused += std::get<5>(r) == 0x00c0ffeeu ? 1u : 0u;
    }
    EXPECT_NE(refused, 0u);
}

TEST(Chaos, SeedIsPrintedSettableAndTakenFromTheEnvironment)
{
    res_mgr_sim_t *sim = nullptr;
    testing::internal::CaptureStderr();
    ASSERT_EQ(
        res_mgr_sim_create_from_text("seed 1234\nfault probability 0.5 drop\n", &sim, nullptr, 0),
        RES_MGR_OK);
    // The seed is printed as sixteen hexadecimal digits: 1234 is 0x4d2. The whole line is
    // compared, so its wording is fixed here too.
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "res-mgr-sim: seed 0x00000000000004d2 (RES_MGR_SIM_SEED replays this run)\n");
    EXPECT_EQ(res_mgr_sim_seed(sim), 1234u);
    // The getter gives the new seed at once, though the service was created with another.
    res_mgr_sim_set_seed(sim, 99);
    EXPECT_EQ(res_mgr_sim_seed(sim), 99u);
    res_mgr_sim_destroy(sim);

    // No chance configured: nothing printed, until a fault that draws is added.
    ::setenv("RES_MGR_SIM_SEED", "0xfeed", 1);
    testing::internal::CaptureStderr();
    // A fault without a probability draws nothing, so nothing is printed. The seed is nevertheless
    // taken from the environment at creation, as the getter then shows, and is there for a later
    // fault to use.
    ASSERT_EQ(res_mgr_sim_create_from_text("fault drop\n", &sim, nullptr, 0), RES_MGR_OK);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    EXPECT_EQ(res_mgr_sim_seed(sim), 0xfeedu);
    res_mgr_sim_fault_t by_chance{};
    by_chance.kind = RES_MGR_SIM_FAULT_DROP;
    by_chance.probability = 0.25;
    testing::internal::CaptureStderr();
    // Adding the first fault that needs chance is what prints the seed, so a run can be replayed
    // even when chance came in after creation.
    EXPECT_EQ(res_mgr_sim_add_fault(sim, &by_chance), RES_MGR_OK);
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "res-mgr-sim: seed 0x000000000000feed (RES_MGR_SIM_SEED replays this run)\n");
    // A probability above 1 is refused with an argument error, even in a fault that was accepted a
    // moment before with 0.25.
    by_chance.probability = 1.5;
    EXPECT_EQ(res_mgr_sim_add_fault(sim, &by_chance), RES_MGR_SIM_ERR_ARGUMENT);
    res_mgr_sim_destroy(sim);
    ::unsetenv("RES_MGR_SIM_SEED");
}

// The delays the journal shows for the replies to n requests of each opcode.
std::map<uint32_t, std::vector<uint32_t>> delays_of(const char *config, uint32_t n)
{
    res_mgr_sim_t *sim = nullptr;
    testing::internal::CaptureStderr();
    EXPECT_EQ(res_mgr_sim_create_from_text(config, &sim, nullptr, 0), RES_MGR_OK);
    testing::internal::GetCapturedStderr();
    res_mgr_sim_attach(sim);
    for (uint32_t i = 0; i < n; ++i) {
        // Each round sends one request of either opcode, in this order. The order matters where
        // both draw from one seed or where a fault is limited to the first request.
        EXPECT_EQ(res_mgr_get_resource_contention(0, 0, 0, kRes), RES_MGR_OK);
        EXPECT_EQ(send_free_all(kRes), RES_MGR_OK);
    }
    // A round leaves four entries, two requests and two replies. The journal has a reply's delay
    // as soon as the request is served, so nothing here receives or waits, not even for delays of
    // 60 ms.
    std::vector<res_mgr_sim_journal_entry_t> entries(4u * n);
    uint32_t count = 0;
    EXPECT_EQ(res_mgr_sim_journal(sim, 1, entries.data(), 4u * n, &count), RES_MGR_OK);
    std::map<uint32_t, std::vector<uint32_t>> delays;
    for (uint32_t i = 0; i < count; ++i) {
        if (entries[i].what == RES_MGR_SIM_JOURNAL_REPLY) {
            delays[entries[i].opcode].push_back(entries[i].delay_ms);
        }
    }
    res_mgr_sim_destroy(sim);
    return delays;
}

TEST(Delays, FixedUniformAndLogNormalPerOpcode)
{
    const char *const resource = "resource 7 key_size 2 keys 16 pool 100 8\nseed 7\n";
    // A rule for an opcode is used for that opcode, and the general one takes the rest: contention
    // queries draw from 5 to 9 while free-all gets the fixed 3. The temporary string lives until
    // the call returns, so its c_str() may be passed.
    std::map<uint32_t, std::vector<uint32_t>> d = delays_of(
        (std::string(resource) + "delay opcode 0x4c09 uniform 5 9\ndelay fixed 3\n").c_str(), 200);
    // Refers into d, so it may be used only until d is assigned again below.
    const std::vector<uint32_t> &uniform = d[QOB_OPCODE_RES_MGR_CONTENTION];
    ASSERT_EQ(uniform.size(), 200u);
    // Both ends of the range can be drawn. Five values share 200 draws, so about 40 are expected
    // of each, and more than 20 are asked for.
    EXPECT_EQ(*std::min_element(uniform.begin(), uniform.end()), 5u);
    EXPECT_EQ(*std::max_element(uniform.begin(), uniform.end()), 9u);
    for (uint32_t ms = 5; ms <= 9; ++ms) {
        EXPECT_GT(std::count(uniform.begin(), uniform.end(), ms), 20) << ms;  // ~40 each
    }
    EXPECT_EQ(d[RES_MGR_SIM_OPCODE_FREE_ALL], std::vector<uint32_t>(200, 3));

    d = delays_of((std::string(resource) + "delay lognormal 20 0.5 max 60\n").c_str(), 500);
    // Both opcodes fall under the one rule here, so their draws are joined into a sample of 1000
    // for a steadier median.
    std::vector<uint32_t> drawn = d[QOB_OPCODE_RES_MGR_CONTENTION];
    drawn.insert(drawn.end(), d[RES_MGR_SIM_OPCODE_FREE_ALL].begin(),
                 d[RES_MGR_SIM_OPCODE_FREE_ALL].end());
    std::sort(drawn.begin(), drawn.end());
    EXPECT_GE(drawn[drawn.size() / 2], 18u);  // the median
    EXPECT_LE(drawn[drawn.size() / 2], 22u);
    // With a median of 20 and a spread of 0.5 in the logarithm, about 8 percent of the draws lie
    // below 10 and about 1.4 percent above 60. A thousand draws thus show both tails.
    EXPECT_LT(drawn.front(), 10u);  // a long tail both ways, cut at 60
    // Draws beyond the limit become 60 and are not drawn again, so with about 14 of them expected
    // the largest value is the limit itself.
    EXPECT_EQ(drawn.back(), 60u);

    // What a seed gives is fixed: the first draws of seed 7, of each rule.
    d = delays_of((std::string(resource) + "delay opcode 0x4c09 lognormal 20 0.5 max 60\n" +
                   "delay uniform 5 9\n")
                      .c_str(),
                  12);
    // These lists pin the generator and the order in which it is drawn from. A change to either
    // breaks them, and with them the replay of any seed noted earlier. The third value is a draw
    // cut to the limit.
    EXPECT_EQ(d[QOB_OPCODE_RES_MGR_CONTENTION],
              (std::vector<uint32_t>{11, 13, 60, 6, 10, 39, 28, 26, 23, 45, 19, 24}));
    EXPECT_EQ(d[RES_MGR_SIM_OPCODE_FREE_ALL],
              (std::vector<uint32_t>{7, 9, 8, 7, 5, 8, 7, 6, 6, 8, 8, 7}));

    // A delay fault adds its own; the reply is not there before it is due.
    d = delays_of((std::string(resource) + "delay fixed 3\nfault count 1 delay 10\n").c_str(), 1);
    // The rule's 3 and the fault's 10 are added. The fault has a count of 1 and the contention
    // query comes first, so it takes the fault, and the free-all after it shows the plain 3.
    EXPECT_EQ(d[QOB_OPCODE_RES_MGR_CONTENTION], std::vector<uint32_t>{13});
    EXPECT_EQ(d[RES_MGR_SIM_OPCODE_FREE_ALL], std::vector<uint32_t>{3});

    res_mgr_sim_delay_t bad{};
    // A uniform range whose upper end lies below its lower end is refused. Equal ends are accepted
    // and give 5 for every reply.
    bad.kind = RES_MGR_SIM_DELAY_UNIFORM;
    bad.ms = 5;
    bad.max_ms = 4;
    res_mgr_sim_t *sim = nullptr;
    ASSERT_EQ(res_mgr_sim_create_from_text(resource, &sim, nullptr, 0), RES_MGR_OK);
    EXPECT_EQ(res_mgr_sim_add_delay(sim, &bad), RES_MGR_SIM_ERR_ARGUMENT);
    bad.max_ms = 5;
    EXPECT_EQ(res_mgr_sim_add_delay(sim, &bad), RES_MGR_OK);
    res_mgr_sim_attach(sim);
    ASSERT_EQ(send_free_all(kRes), RES_MGR_OK);
    // Clearing applies to replies made from then on. The first reply keeps its 5, the second has
    // no delay.
    res_mgr_sim_clear_delays(sim);
    ASSERT_EQ(send_free_all(kRes), RES_MGR_OK);
    // The replies' delays, as the journal has them (entries 2 and 4); that
    // a delayed reply is not there before it is due the fault tests show.
    res_mgr_sim_journal_entry_t replies[4];
    uint32_t count = 0;
    ASSERT_EQ(res_mgr_sim_journal(sim, 1, replies, 4, &count), RES_MGR_OK);
    // Two requests and two replies in turn, so the replies are at index 1 and 3.
    ASSERT_EQ(count, 4u);
    EXPECT_EQ(replies[1].delay_ms, 5u);
    EXPECT_EQ(replies[3].delay_ms, 0u);
    res_mgr_sim_destroy(sim);
}

// The same from the configuration's structs.
TEST(Chaos, StructConfigurationCarriesSeedDelaysAndJournalSize)
{
    // The fields in order: id, key size, number of keys, first value and number of values of the
    // pool, the same resource as kRes in the text configuration.
    const res_mgr_sim_resource_t resource = {kRes, 2, 16, 100, 8};
    res_mgr_sim_delay_t delay{};
    delay.kind = RES_MGR_SIM_DELAY_FIXED;
    delay.ms = 7;
    res_mgr_sim_config_t config{};
    // The configuration points to the resource and the delay, so both must live until
    // res_mgr_sim_create returns. The end of the test uses this: it changes the delay in place and
    // passes the same configuration again.
    config.resources = &resource;
    config.num_resources = 1;
    config.num_nodes = 1;
    config.delays = &delay;
    config.num_delays = 1;
    // The flag goes with the seed: the service is told that one is given, and then which.
    config.seed_given = 1;
    config.seed = 42;
    config.journal_size = 2;
    res_mgr_sim_t *sim = nullptr;
    ASSERT_EQ(res_mgr_sim_create(&config, &sim), RES_MGR_OK);
    EXPECT_EQ(res_mgr_sim_seed(sim), 42u);
    res_mgr_sim_attach(sim);
    ASSERT_EQ(send_free_all(kRes), RES_MGR_OK);
    ASSERT_EQ(send_free_all(kRes), RES_MGR_OK);
    res_mgr_sim_journal_entry_t entries[4];
    uint32_t count = 0;
    ASSERT_EQ(res_mgr_sim_journal(sim, 1, entries, 4, &count), RES_MGR_OK);
    // Two requests make four entries and the journal keeps two: the second request and its reply,
    // which is at index 1.
    ASSERT_EQ(count, 2u);
    EXPECT_EQ(entries[1].what, RES_MGR_SIM_JOURNAL_REPLY);
    EXPECT_EQ(entries[1].delay_ms, 7u);
    res_mgr_sim_destroy(sim);

    const uint32_t no_kind = 9;  // as a C caller may store it
    // Copies the bytes of a number that names no kind into the enumeration, as C++ has no implicit
    // conversion for it. The field has to be as wide as the number. Creation refuses it as a
    // configuration error, where res_mgr_sim_add_delay reports a bad rule as an argument error.
    std::memcpy(&delay.kind, &no_kind, sizeof no_kind);
    EXPECT_EQ(res_mgr_sim_create(&config, &sim), RES_MGR_SIM_ERR_CONFIG);
}

// A null service, configuration or result is refused, not dereferenced.
TEST(SimApi, MissingArgumentsAreRefused)
{
    const res_mgr_sim_resource_t resource = {kRes, 2, 16, 100, 8};
    res_mgr_sim_config_t config{};
    config.resources = &resource;
    config.num_resources = 1;
    config.num_nodes = 1;
    res_mgr_sim_t *sim = nullptr;
    EXPECT_EQ(res_mgr_sim_create(nullptr, &sim), RES_MGR_SIM_ERR_ARGUMENT);
    // A refused creation leaves the result as it was, null here.
    EXPECT_EQ(sim, nullptr);
    EXPECT_EQ(res_mgr_sim_create(&config, nullptr), RES_MGR_SIM_ERR_ARGUMENT);
    ASSERT_EQ(res_mgr_sim_create(&config, &sim), RES_MGR_OK);
    uint8_t buf[64];
    uint32_t len = 0;
    uint32_t opcode = 0;
    EXPECT_EQ(res_mgr_sim_receive(nullptr, 1, 0, buf, sizeof buf, &len, &opcode),
              RES_MGR_SIM_ERR_ARGUMENT);
    EXPECT_EQ(res_mgr_sim_receive(sim, 1, 0, buf, sizeof buf, nullptr, &opcode),
              RES_MGR_SIM_ERR_ARGUMENT);
    EXPECT_EQ(res_mgr_sim_receive(sim, 1, 0, buf, sizeof buf, &len, nullptr),
              RES_MGR_SIM_ERR_ARGUMENT);
    // The same call with every argument present finds an empty queue and times out at once, as the
    // wait is 0. This shows that the refusals above came from the missing arguments and not from
    // there being nothing to receive.
    EXPECT_EQ(res_mgr_sim_receive(sim, 1, 0, buf, sizeof buf, &len, &opcode), QOB_ERR_TIMEOUT);
    res_mgr_sim_destroy(sim);
}

// Setting the seed alone replays what follows: delays and faults drawn
// again from request 1, whatever was served before.
TEST(Chaos, SettingTheSeedReplaysWithoutAReset)
{
    res_mgr_sim_t *sim = nullptr;
    testing::internal::CaptureStderr();
    // No seed is given here, so the first run goes by one that the service takes itself, and the
    // later runs by the one set below.
    ASSERT_EQ(res_mgr_sim_create_from_text("resource 7 key_size 2 keys 16 pool 100 8\n"
                                           "delay uniform 0 1000\n"
                                           "fault probability 0.5 count 3 status 0x77\n",
                                           &sim, nullptr, 0),
              RES_MGR_OK);
    testing::internal::GetCapturedStderr();
    res_mgr_sim_attach(sim);
    // The sequence to read from next. Moving it on after each run keeps the entries of earlier
    // runs out, since setting a seed does not empty the journal or restart its numbering.
    uint64_t next = 1;
    // (delay, status) of the replies to 20 requests.
    const auto run = [&sim, &next] {
        std::vector<std::pair<uint32_t, uint32_t>> replies;
        for (int i = 0; i < 20; ++i) {
            EXPECT_EQ(res_mgr_get_resource_contention(0, 0, 0, kRes), RES_MGR_OK);
        }
        // Twenty requests with one reply each fill the 40 places exactly. A status fault changes
        // the reply but does not remove it, so 20 replies are expected whether or not faults
        // applied.
        std::vector<res_mgr_sim_journal_entry_t> entries(40);
        uint32_t count = 0;
        EXPECT_EQ(res_mgr_sim_journal(sim, next, entries.data(), 40, &count), RES_MGR_OK);
        next += count;
        for (uint32_t i = 0; i < count; ++i) {
            if (entries[i].what == RES_MGR_SIM_JOURNAL_REPLY) {
                replies.emplace_back(entries[i].delay_ms, entries[i].status);
            }
        }
        EXPECT_EQ(replies.size(), 20u);
        return replies;
    };
    const auto before = run();
    // Set before both of the compared runs. The run in between has used up draws and fault counts,
    // so without the second call the two would not start alike.
    res_mgr_sim_set_seed(sim, 0x5eed);
    const auto first = run();
    res_mgr_sim_set_seed(sim, 0x5eed);
    const auto again = run();
    EXPECT_EQ(again, first);
    EXPECT_NE(first, before);
    // The fault may apply three times in all. That the run after setting the seed again has three
    // of them as well shows that the fault's own count restarts with the seed; otherwise it would
    // already be used up.
    EXPECT_EQ(
        std::count_if(first.begin(), first.end(), [](const auto &r) { return r.second == 0x77; }),
        3);
    res_mgr_sim_destroy(sim);
}

// ---- Partitions present -------------------------------------------------

TEST_F(Tools, DisconnectDiscardsWhatIsQueuedAndLaterNotifications)
{
    {
        AsPartition second(2);
        ASSERT_EQ(send_alloc(kRes, {1}), RES_MGR_OK);  // its reply stays queued
    }
    res_mgr_sim_disconnect(sim_, 2);
    // Looking into the queue is itself a receive and brings the partition back, so it has to be
    // disconnected again before the next step.
    EXPECT_TRUE(pending_for(2).empty());  // and receiving makes it present again
    res_mgr_sim_disconnect(sim_, 2);
    // Disconnecting does not release key 1. Partition 1 therefore still has to wait, and the
    // notification meant for the holder is discarded and counted.
    ASSERT_EQ(send_alloc(kRes, {1}), RES_MGR_OK);  // partition 1 waits: 2 would hear of it
    ASSERT_EQ(receive_reply().status, RES_MGR_OK);
    EXPECT_EQ(counts(RES_MGR_SIM_OPCODE_NOTIFY, 2).discarded, 1u);
    EXPECT_EQ(holdings(2).size(), 1u);  // it keeps what it holds

    res_mgr_sim_connect(sim_, 2);
    // Partition 1 holds nothing and is only waiting, so this free withdraws the wait, and the
    // holder is told of that too.
    ASSERT_EQ(send_free(kRes, {1}), RES_MGR_OK);  // partition 1 stops waiting
    ASSERT_EQ(receive_reply().status, RES_MGR_OK);
    const std::vector<Received> to_second = pending_for(2);
    // Exactly one message: the notification discarded while partition 2 was away is not delivered
    // later.
    ASSERT_EQ(to_second.size(), 1u);
    EXPECT_EQ(to_second[0].opcode, RES_MGR_SIM_OPCODE_NOTIFY);
}

// ---- Reset, snapshot and restore ----------------------------------------

TEST_F(Tools, ResetReturnsToANewServiceKeepingFaults)
{
    add_fault(RES_MGR_SIM_FAULT_TRANSPORT, 0, 0x51000011u, 1, 1);  // the second request
    ASSERT_EQ(send_alloc(kRes, {1, 2}), RES_MGR_OK);
    EXPECT_EQ(send_alloc(kRes, {3}), 0x51000011u);
    {
        AsPartition second(2);
        ASSERT_EQ(send_alloc(kRes, {1}), RES_MGR_OK);  // waits
    }
    // The journal's times count from the reset: the first entry after it is
    // no later than the time since it (20 ms less than since creation).
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    // Taken before the reset, and the second reading after the send, so the interval encloses the
    // entry's time. With the readings inside instead, a correct time could seem too late.
    const auto reset_at = std::chrono::steady_clock::now();
    res_mgr_sim_reset(sim_);
    EXPECT_TRUE(holdings(RES_MGR_SIM_ALL_PARTITIONS).empty());
    EXPECT_TRUE(journal().empty());
    // The reply to the first allocation and the notification about key 1 were queued and not
    // received. The reset drops both.
    EXPECT_TRUE(pending_for(1).empty());
    res_mgr_sim_stats_t stats{};
    res_mgr_sim_get_stats(sim_, &stats);
    EXPECT_EQ(stats.requests, 0u);
    EXPECT_EQ(as_tuple(counts(0, RES_MGR_SIM_ALL_PARTITIONS)), Counts(0, 0, 0, 0, 0, 0));
    // The fault counts again from the start, the pool gives its first value again.
    ASSERT_EQ(send_alloc(kRes, {5}), RES_MGR_OK);
    // Before the reset 100 and 101 were held, so a pool that had kept its state would give 102
    // here.
    EXPECT_EQ(read_alloc(receive_reply()).values, std::vector<uint32_t>{100});
    EXPECT_EQ(send_alloc(kRes, {6}), 0x51000011u);
    const auto since_reset = std::chrono::steady_clock::now() - reset_at;
    EXPECT_EQ(journal()[0].sequence, 1u);
    EXPECT_LE(journal()[0].time_ns,
              static_cast<uint64_t>(
                  std::chrono::duration_cast<std::chrono::nanoseconds>(since_reset).count()));
}

TEST_F(Tools, SnapshotRestoresTheWholeState)
{
    TempDir dir;
    // A fixed seed makes the snapshot's text predictable, as its seed line is compared with the
    // rest.
    res_mgr_sim_set_seed(sim_, 0x5eed);
    add_fault(RES_MGR_SIM_FAULT_TRANSPORT, QOB_OPCODE_RES_MGR_CONTENTION, 0x51000012u, 1, 2);
    {
        AsPartition first(1);
        // Keys 1 and 2 get 100 and 101, and partition 2's key 3 then gets 102. These are the three
        // hold statements expected in the file.
        ASSERT_EQ(send_alloc(kRes, {1, 2}), RES_MGR_OK);
        ASSERT_EQ(res_mgr_get_resource_contention(0, 0, 0, kRes), RES_MGR_OK);   // skipped
        EXPECT_EQ(res_mgr_get_resource_contention(0, 0, 0, kRes), 0x51000012u);  // 1 of 2
    }
    {
        AsPartition second(2);
        ASSERT_EQ(send_alloc(kRes, {2, 3}), RES_MGR_OK);  // waits for 2, holds 3
    }
    const std::string path = dir.file("state.snap");
    ASSERT_EQ(res_mgr_sim_snapshot(sim_, path.c_str()), RES_MGR_OK);
    struct stat st {};
    ASSERT_EQ(::stat(path.c_str(), &st), 0);
    // Readable and writable by the owner alone.
    EXPECT_EQ(st.st_mode & 0777u, 0600u);
    // A configuration that gives the state again, one statement a line.
    EXPECT_EQ(read_text(path),
              "# res-mgr-sim state: read as a configuration, it gives this state again\n"
              "nodes 4\n"
              "resource 7 key_size 2 keys 16 pool 100 8\n"
              "resource 9 key_size 2 keys 16 pool 500 2\n"
              "fault seen 2 applied 1 opcode 0x4c09 skip 1 count 2 transport 0x51000012\n"
              "seed 0x0000000000005eed\n"
              "hold resource 7 key 1 partition 1 value 100\n"
              "hold resource 7 key 2 partition 1 value 101\n"
              "hold resource 7 key 3 partition 2 value 102\n"
              "wait resource 7 key 2 partition 2\n"
              "sequence requests 4 notifications 1\n"
              "stats requests 4 malformed 0 replies 3 notifications 1 faults 1\n");
    const std::string before = describe(RES_MGR_SIM_ALL_PARTITIONS);
    // The four requests are two allocations and two contention queries. One query failed in
    // transport, which leaves three replies and one fault, and partition 2's wait caused the one
    // notification.
    res_mgr_sim_stats_t stats_before{};
    res_mgr_sim_get_stats(sim_, &stats_before);

    // Into a service of another configuration: the snapshot's replaces it.
    res_mgr_sim_t *other = nullptr;
    // The seed is the same as the snapshot's, and the report printed on restoring has no line for
    // it. The number of keys is left out, and for keys of one byte the report shows 256.
    ASSERT_EQ(res_mgr_sim_create_from_text("nodes 2\nresource 1 key_size 1 pool 0 1\nseed 0x5eed\n",
                                           &other, nullptr, 0),
              RES_MGR_OK);
    // Filled beforehand, so that the empty text expected later shows that a successful restore
    // clears the buffer.
    char error[160] = "x";
    testing::internal::CaptureStderr();
    ASSERT_EQ(res_mgr_sim_restore(other, path.c_str(), error, sizeof error), RES_MGR_OK);
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "res-mgr-sim: restored from " + path +
                  ", in place of another configuration:\n"
                  "res-mgr-sim:   - nodes 2\n"
                  "res-mgr-sim:   - resource 1 key_size 1 keys 256 pool 0 1\n"
                  "res-mgr-sim:   + nodes 4\n"
                  "res-mgr-sim:   + resource 7 key_size 2 keys 16 pool 100 8\n"
                  "res-mgr-sim:   + resource 9 key_size 2 keys 16 pool 500 2\n"
                  "res-mgr-sim:   + fault opcode 0x4c09 skip 1 count 2 transport 0x51000012\n");
    EXPECT_STREQ(error, "");
    // Every statement taken: the restored service writes the same snapshot.
    const std::string again = dir.file("again.snap");
    // Writing the restored state again checks what the other expectations do not reach, such as
    // how often the fault was seen and the sequence numbers. A statement that is written but not
    // read back would show as a difference.
    ASSERT_EQ(res_mgr_sim_snapshot(other, again.c_str()), RES_MGR_OK);
    EXPECT_EQ(read_text(again), read_text(path));
    char text[512];
    res_mgr_sim_describe_holdings(other, RES_MGR_SIM_ALL_PARTITIONS, text, sizeof text);
    EXPECT_EQ(text, before);
    res_mgr_sim_stats_t stats_after{};
    res_mgr_sim_get_stats(other, &stats_after);
    EXPECT_EQ(stats_after.requests, stats_before.requests);
    EXPECT_EQ(stats_after.faults, 1u);
    // From here the restored service is the fixture's. The old one has to be destroyed first, as
    // sim_ is the test's only pointer to it, and the new one attached so that the sends reach it.
    res_mgr_sim_destroy(sim_);
    sim_ = other;
    res_mgr_sim_attach(sim_);
    // The fault goes on where it was: one more, then none.
    EXPECT_EQ(res_mgr_get_resource_contention(0, 0, 0, kRes), 0x51000012u);
    // The fault was to skip 1 and hit 2, and the snapshot has it at seen 2, applied 1. The query
    // before this one took the second hit, so this one is served.
    EXPECT_EQ(res_mgr_get_resource_contention(0, 0, 0, kRes), RES_MGR_OK);
    ASSERT_EQ(pending_for(1).size(), 1u);  // queues were emptied: that reply alone
    {
        AsPartition first(1);
        ASSERT_EQ(send_free(kRes, {2}), RES_MGR_OK);
        ASSERT_EQ(read_free_status(receive_reply()), RES_MGR_OK);
    }
    AsPartition second(2);
    // Partition 2 was waiting for key 2 but does not get it by the release alone; it asks again.
    // Keys 1 and 3 still hold 100 and 102, so the value given is the freed 101 and not 103.
    ASSERT_EQ(send_alloc(kRes, {2}), RES_MGR_OK);  // the pool's values as they were
    EXPECT_EQ(read_alloc(receive_reply()).values, std::vector<uint32_t>{101});
}

// A snapshot is read as any configuration: a text that does not read, or
// gives a state that cannot be, is refused, names its line and changes nothing.
TEST_F(Tools, SnapshotsThatCannotBeAreRefusedAndChangeNothing)
{
    TempDir dir;
    res_mgr_sim_set_seed(sim_, 0x5eed);
    ASSERT_EQ(send_alloc(kRes, {1, 2}), RES_MGR_OK);  // values 100 and 101
    {
        AsPartition second(2);
        ASSERT_EQ(send_alloc(kRes, {1}), RES_MGR_OK);  // waits
    }
    const std::string path = dir.file("good.snap");
    ASSERT_EQ(res_mgr_sim_snapshot(sim_, path.c_str()), RES_MGR_OK);
    const std::string good = read_text(path);
    // The present state is made to differ from the snapshot's. If a refused restore took over even
    // a part of the file, the description compared after each case would change.
    ASSERT_EQ(send_free_all(kRes), RES_MGR_OK);  // the state to be kept
    const std::string now = describe(RES_MGR_SIM_ALL_PARTITIONS);
    ASSERT_EQ(now, "partition 2, resource 7: awaits 1 key (1)\n");

    // The good snapshot with its line `line` (from 1) replaced.
    const auto with_line = [&good](size_t line, const std::string &text) {
        size_t at = 0;
        for (size_t n = 1; n < line; ++n) {
            at = good.find('\n', at) + 1;
        }
        return good.substr(0, at) + text + good.substr(good.find('\n', at));
    };
    ASSERT_EQ(with_line(6, "hold resource 7 key 1 partition 1 value 100"), good);
    struct Case {
        const char *name;
        std::string text;
        std::string error;
    };
    const std::vector<Case> cases = {
        {"cut in a statement", good.substr(0, good.find(" value 101")),
         "line 7: hold: expected 'hold resource ID key N partition ZEL_ID value V'"},
        {"the old binary form", "RMSIMSNP \x01\x02", "line 1: unknown statement 'RMSIMSNP'"},
        {"nodes 0", with_line(2, "nodes 0"), "line 2: nodes must be 1 to 64"},
        {"key size 0", with_line(3, "resource 7 key_size 0 keys 16 pool 100 8"),
         "line 3: resource 7: key size must be 1 to 64"},
        {"seed given twice", with_line(5, "seed 1\nseed 2"), "line 6: seed given twice"},
        {"held value below the pool", with_line(6, "hold resource 7 key 1 partition 1 value 99"),
         "line 6: hold: value 99 outside the pool of resource 7"},
        {"held value above the pool", with_line(6, "hold resource 7 key 1 partition 1 value 108"),
         "line 6: hold: value 108 outside the pool of resource 7"},
        {"held value held twice", with_line(7, "hold resource 7 key 2 partition 1 value 100"),
         "line 7: hold: value 100 held twice"},
        {"held key held twice", with_line(7, "hold resource 7 key 1 partition 1 value 102"),
         "line 7: hold: key 1 held twice"},
        {"held key outside the keys", with_line(7, "hold resource 7 key 16 partition 1 value 102"),
         "line 7: hold: resource 7 has keys 0 to 15, not 16"},
        {"held key of no resource", with_line(7, "hold resource 8 key 2 partition 1 value 101"),
         "line 7: hold: resource 8 is not configured"},
        {"held by no 16-bit partition",
         with_line(7, "hold resource 7 key 2 partition 65536 value 101"),
         "line 7: hold: expected 'hold resource ID key N partition ZEL_ID value V'"},
        {"waits for its own key", with_line(8, "wait resource 7 key 1 partition 1"),
         "line 8: wait: partition 1 waits for a key it holds"},
        {"waits twice",
         with_line(8,
                   "wait resource 7 key 1 partition 2\nwait resource 7 key 1 "
                   "partition 2"),
         "line 9: wait: partition 2 waits twice for key 1"},
        {"a fault applied more than seen", good + "fault seen 1 applied 2 drop\n",
         "line 11: applied: more often than seen or than its count"},
        {"a fault applied more than its count", good + "fault seen 3 applied 2 count 1 drop\n",
         "line 11: applied: more often than seen or than its count"},
        {"stats twice",
         with_line(10,
                   "stats requests 1 malformed 0 replies 1 notifications 0 "
                   "faults 0\nstats requests 1 malformed 0 replies 1 "
                   "notifications 0 faults 0"),
         "line 11: stats given twice"},
        {"sequence cut", with_line(9, "sequence requests 2"),
         "line 9: sequence: expected 'sequence requests N notifications N'"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const std::string bad = dir.file("bad.snap");
        // The temporary stream is closed at the end of this statement, so the text is on disk
        // before the restore reads it. Opening it again empties what the case before had written.
        std::ofstream(bad, std::ios::binary) << c.text;
        char error[256] = "";
        EXPECT_EQ(res_mgr_sim_restore(sim_, bad.c_str(), error, sizeof error),
                  RES_MGR_SIM_ERR_SNAPSHOT);
        EXPECT_EQ(std::string(error), bad + ": " + c.error);
        // Checked within the loop, so each case starts from the same state and a failure points to
        // the case that caused it.
        EXPECT_EQ(describe(RES_MGR_SIM_ALL_PARTITIONS), now);
    }
    char error[256] = "";
    // A file that cannot be read gives RES_MGR_SIM_ERR_IO with the system's message, while one
    // that was read but refused gives RES_MGR_SIM_ERR_SNAPSHOT with a line.
    EXPECT_EQ(res_mgr_sim_restore(sim_, dir.file("none").c_str(), error, sizeof error),
              RES_MGR_SIM_ERR_IO);
    EXPECT_EQ(std::string(error), dir.file("none") + ": No such file or directory");
    EXPECT_EQ(res_mgr_sim_restore(sim_, "/tmp", error, sizeof error), RES_MGR_SIM_ERR_IO);
    EXPECT_STREQ(error, "/tmp: Is a directory");
    EXPECT_EQ(res_mgr_sim_snapshot(sim_, dir.file("no/such/dir").c_str()), RES_MGR_SIM_ERR_IO);
    EXPECT_EQ(describe(RES_MGR_SIM_ALL_PARTITIONS), now);
    // A symbolic link is not followed (a FIFO is not read either: the
    // daemon's tests show it, as a fault would block this process).
    ASSERT_EQ(::symlink(path.c_str(), dir.file("link").c_str()), 0);
    EXPECT_EQ(res_mgr_sim_restore(sim_, dir.file("link").c_str(), error, sizeof error),
              RES_MGR_SIM_ERR_IO);
    EXPECT_EQ(std::string(error), dir.file("link") + ": Too many levels of symbolic links");
    // Nor is a snapshot written over them: only a regular file is replaced.
    ASSERT_EQ(::mkfifo(dir.file("fifo").c_str(), 0600), 0);
    for (const char *name : {"link", "fifo"}) {
        struct stat before {};
        // lstat looks at the link itself, where stat would follow it. An unchanged inode shows
        // that the name was not given to a new file.
        ASSERT_EQ(::lstat(dir.file(name).c_str(), &before), 0);
        EXPECT_EQ(res_mgr_sim_snapshot(sim_, dir.file(name).c_str()), RES_MGR_SIM_ERR_IO);
        struct stat after {};
        ASSERT_EQ(::lstat(dir.file(name).c_str(), &after), 0);
        EXPECT_EQ(after.st_ino, before.st_ino) << name;
    }
    EXPECT_EQ(describe(RES_MGR_SIM_ALL_PARTITIONS), now);
}

// ---- Capture ------------------------------------------------------------

TEST_F(Tools, CaptureRecordsEveryMessageAsPcapng)
{
    TempDir dir;
    const std::string path = dir.file("traffic.pcapng");
    ASSERT_EQ(res_mgr_sim_record(sim_, path.c_str()), RES_MGR_OK);
    // Filled in step with the traffic, so that element i belongs to packet i of the capture. A
    // message sent or received out of turn here would shift every comparison after it.
    std::vector<std::vector<uint8_t>> sent;  // the messages, in the order they went
    {
        AsPartition first(1);
        uint8_t *msg = nullptr;
        uint32_t len = 0;
        ASSERT_EQ(res_mgr_free_all_resources_build_qob(kRes, &msg, &len), RES_MGR_OK);
        sent.emplace_back(msg, msg + len);
        // The built message belongs to the caller and is released with free(), so its bytes are
        // copied first.
        free(msg);
        ASSERT_EQ(send_bytes(RES_MGR_SIM_OPCODE_FREE_ALL, sent.back()), RES_MGR_OK);
        sent.push_back(receive_reply().bytes);
        ASSERT_EQ(send_alloc(kRes, {1}), RES_MGR_OK);
        // An empty element keeps the place of a request whose bytes send_alloc does not hand out.
        sent.push_back({});  // the request: compared by length below
        sent.push_back(receive_reply().bytes);
    }
    {
        AsPartition second(2);
        ASSERT_EQ(send_alloc(kRes, {1}), RES_MGR_OK);
        sent.push_back({});
        sent.push_back(receive_reply().bytes);
    }
    sent.push_back(pending_for(1).at(0).bytes);  // the notification
    // A null path ends the recording. The file is then complete and can be read while the service
    // goes on.
    ASSERT_EQ(res_mgr_sim_record(sim_, nullptr), RES_MGR_OK);
    ASSERT_EQ(send_free_all(kRes), RES_MGR_OK);  // not recorded

    const std::vector<Block> blocks = blocks_of(read_bytes(path));
    // Two leading blocks describe the section and the interface. Then come three requests, three
    // replies and one notification.
    ASSERT_EQ(blocks.size(), 2u + 7u);
    EXPECT_EQ(blocks[0].type, 0x0a0d0d0au);
    // The byte-order mark reads correctly with the machine's own order, so the file is written in
    // that order and the other fields can be read the same way.
    EXPECT_EQ(native32(blocks[0].body.data()), 0x1a2b3c4du);
    ASSERT_EQ(blocks[1].type, 1u);
    uint16_t link = 0;
    std::memcpy(&link, blocks[1].body.data(), 2);
    // 147 is the first of the link types left to private use, as the packets start with a header
    // of the service's own.
    EXPECT_EQ(link, 147u);
    // The longest part of a packet that is kept, header included. The next test goes beyond it.
    EXPECT_EQ(native32(blocks[1].body.data() + 4), 262144u);
    // Options: if_name "res_mgr" (12 bytes with its pad), then if_tsresol 9 (nanoseconds).
    uint16_t option[2] = {};
    std::memcpy(option, blocks[1].body.data() + 8 + 12, sizeof option);
    EXPECT_EQ(option[0], 9u);
    EXPECT_EQ(option[1], 1u);
    EXPECT_EQ(blocks[1].body[8 + 12 + 4], 9u);

    // The sixteen bytes before each message: the second is 1 for a request, 2 for a reply and 3
    // for a notification, then follow the partition in two bytes and the opcode in four, high byte
    // first. A reply and a notification carry the partition they go to. The notification comes
    // last, after the reply to the request that caused it.
    const std::vector<std::string> heads = {
        "01 01 00 01 00 00 4c 06 00 00 00 00 00 00 00 00",  // request, partition 1
        "01 02 00 01 00 00 4c 06 00 00 00 00 00 00 00 00",  // its reply
        "01 01 00 01 00 00 4c 05 00 00 00 00 00 00 00 00",
        "01 02 00 01 00 00 4c 05 00 00 00 00 00 00 00 00",
        "01 01 00 02 00 00 4c 05 00 00 00 00 00 00 00 00",
        "01 02 00 02 00 00 4c 05 00 00 00 00 00 00 00 00",
        "01 03 00 01 00 00 4c 0a 00 00 00 00 00 00 00 00",  // notification to partition 1
    };
    uint64_t last_stamp = 0;
    for (size_t i = 0; i < heads.size(); ++i) {
        SCOPED_TRACE(i);
        const Block &b = blocks[2 + i];
        ASSERT_EQ(b.type, 6u);
        const uint8_t *p = b.body.data();
        EXPECT_EQ(native32(p), 0u);  // interface
        // The format splits the 64-bit time into two words, the upper one first. The first has to
        // be widened before the shift, or its bits would be lost.
        const uint64_t stamp = (uint64_t{native32(p + 4)} << 32) | native32(p + 8);
        EXPECT_GE(stamp, last_stamp);
        last_stamp = stamp;
        const uint32_t captured = native32(p + 12);
        // The second length is the packet's own. It equals the captured one as long as nothing was
        // cut.
        EXPECT_EQ(native32(p + 16), captured);
        const std::vector<uint8_t> data(p + 20, p + 20 + captured);
        EXPECT_EQ(hex(std::vector<uint8_t>(data.begin(), data.begin() + 16)), heads[i]);
        if (!sent[i].empty()) {
            EXPECT_EQ(hex(std::vector<uint8_t>(data.begin() + 16, data.end())), hex(sent[i]));
        } else {
            // The header's 16 bytes and the 49 of an allocation for one key, the length the
            // journal test expects too.
            EXPECT_EQ(captured, 16u + 49u);
        }
        // epb_flags: inbound for a request, outbound for the rest.
        const size_t options = 20 + ((captured + 3) & ~3u);
        // Packet data is padded to a multiple of four before the options: 65 captured bytes take
        // 68, so the options start at 20 + 68 = 88.
        uint16_t code = 0;
        std::memcpy(&code, p + options, sizeof code);
        EXPECT_EQ(code, 2u);
        // Character 4 of the header's text is the last digit of its second byte, the kind of
        // message, so '1' picks out the requests.
        EXPECT_EQ(native32(p + options + 4), heads[i][4] == '1' ? 1u : 2u);
    }
    // Stamped with the time of day, in nanoseconds. Read from the same clock:
    // time() may run up to a tick behind it.
    const auto now_s =
        static_cast<uint64_t>(std::chrono::duration_cast<std::chrono::seconds>(
                                  std::chrono::system_clock::now().time_since_epoch())
                                  .count());
    EXPECT_LE(last_stamp / 1000000000u, now_s);
    // The minute is added to the stamp and not taken from the present time, which keeps the
    // unsigned numbers from going below zero.
    EXPECT_GE(last_stamp / 1000000000u + 60, now_s);

    EXPECT_EQ(res_mgr_sim_record(sim_, dir.file("no/such/dir").c_str()), RES_MGR_SIM_ERR_IO);
}

// A reply for 65536 keys is longer than the capture keeps of a packet: 16 + 55 + 65536 * 8 =
// 524359 bytes against 262144. The packet is cut, but its block still tells the full length.
TEST(Capture, CutsAPacketAtTheSnapLengthKeepingItsLength)
{
    TempDir dir;
    res_mgr_sim_t *sim = nullptr;
    ASSERT_EQ(res_mgr_sim_create_from_text("nodes 64\nresource 7 key_size 2 keys 65536 pool 0 1\n",
                                           &sim, nullptr, 0),
              RES_MGR_OK);
    res_mgr_sim_attach(sim);
    const std::string path = dir.file("big.pcapng");
    ASSERT_EQ(res_mgr_sim_record(sim, path.c_str()), RES_MGR_OK);
    ASSERT_EQ(res_mgr_get_resource_contention(0, 0, 0, kRes), RES_MGR_OK);
    // The file is read after this, so the service has to be destroyed first. The name of the file
    // stays valid, as the folder lasts until the test ends.
    res_mgr_sim_destroy(sim);  // closes the capture
    const std::vector<Block> blocks = blocks_of(read_bytes(path));
    // The two describing blocks, the request and the reply, so the long packet is the fourth.
    ASSERT_EQ(blocks.size(), 4u);
    EXPECT_EQ(native32(blocks[3].body.data() + 12), 262144u);
    EXPECT_EQ(native32(blocks[3].body.data() + 16), 16u + 55u + 65536u * 8u);
}

}  // namespace
