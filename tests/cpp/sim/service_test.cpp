// res_mgr_sim.hpp as a client's own test uses it: a service made for the
// test, the client's scenario against it, then the holdings check.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <string>
#include <utility>
#include <vector>

#include "res_mgr_intf.hpp"
#include "res_mgr_sim.hpp"
#include "sim/sim_client.h"
#include "support/allocation_failure.h"

namespace {

using res_mgr::Status;
using res_mgr::sim::InProcess;

constexpr resource_id_t kRes = 42;  // 64 keys of 2 bytes, values 200..205
constexpr uint32_t kMe = 1;
constexpr uint32_t kOther = 2;

// Has no nodes or partition lines: a resource line alone is enough to make a service.
const char *const kConfig = "resource 42 key_size 2 keys 64 pool 200 6\n";

// Brings the simulator's C codes into the type that error() and status() return, so the two can be
// compared.
Status sim_status(quorin_t code)
{
    return res_mgr::status_of(code);
}

// A service of `config`, attached; the test program ends without one.
InProcess made(const char *config = kConfig)
{
    res_mgr::sim::ErrorText why;
    res_mgr::Result<InProcess> service = InProcess::from_text(config, &why);
    // The ASSERT macros of gtest need a function that returns void, so this one is EXPECT. It
    // prints the refusal's text before value() below ends the program.
    EXPECT_TRUE(service) << why.c_str();
    // A moved service stays attached, so the caller gets one that is ready to use.
    return std::move(service).value();
}

// The client code under test: takes the keys `take` as the current
// partition, then gives back `give`. The status of the first step that
// failed, else 0.
quorin_t client_round(const std::vector<uint16_t> &take, const std::vector<uint16_t> &give)
{
    // An empty list sends nothing at all, which the request counts in the tests below rely on.
    if (!take.empty()) {
        // The rows refer to these bytes, so they are kept until the request is built.
        const std::vector<uint8_t> taken = keys16(take);
        const res_mgr::Result<res_mgr::Message> request =
            res_mgr::build_alloc_request(kRes, res_mgr::rows_of(taken, 2).value());
        if (!request) {
            return res_mgr::code_of(request.error());
        }
        const quorin_t rc = send_built(QOB_OPCODE_RES_MGR_LIST, request->data(), request->size());
        if (rc != RES_MGR_OK) {
            return rc;
        }
        const Received reply = receive_reply();
        // This is the status the message came with, not the service's verdict inside its bytes,
        // which is not parsed here. A round that is refused a key, or gives back one it never
        // held, therefore goes on and can return RES_MGR_OK.
        if (reply.status != RES_MGR_OK) {
            return reply.status;
        }
    }
    if (!give.empty()) {
        const std::vector<uint8_t> given = keys16(give);
        const res_mgr::Result<void> sent =
            res_mgr::send_free_request({}, kRes, res_mgr::rows_of(given, 2).value());
        if (!sent) {
            return res_mgr::code_of(sent.error());
        }
        return receive_reply().status;
    }
    return RES_MGR_OK;
}

// What a send reaches now: RES_MGR_OK when a service handled it. (A
// free-all of a partition that holds nothing.)
quorin_t send_reaches()
{
    // Partition 9 takes no keys in these tests, so the free-all changes no holdings. It still
    // counts as a request, and its reply has to be read as partition 9 by whoever wants it.
    const AsPartition nobody(9);
    const res_mgr::Result<res_mgr::Message> request = res_mgr::build_free_all_request(kRes);
    return send_built(RES_MGR_SIM_OPCODE_FREE_ALL, request->data(), request->size());
}

// Starts each test from a known state: no socket in the environment and no service attached. A
// service left over from an earlier test is noticed here and not as a puzzling failure later.
class SimService : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Without a service attached, the host transport would reach a daemon.
        ASSERT_EQ(std::getenv("RES_MGR_SIM_SOCKET"), nullptr);
        ASSERT_EQ(send_reaches(), QOB_ERR_NO_SERVICE);
    }
};

TEST_F(SimService, RefusedConfigurationSaysWhereAndWhy)
{
    struct Case {
        const char *config;
        const char *why;
    };
    const Case cases[] = {
        {"resource 42 key_size 2 keys 64 pool 200 6\nresourc 43\n",
         "line 2: unknown statement 'resourc'"},
        {"# comment\n\nnodes 0\n", "line 3: nodes must be 1 to 64"},
        {"resource 42 key_size 2 keys 64 pool 200 6\nresource 42 key_size 2 keys 8 pool 1 1\n",
         "line 2: resource 42 defined twice"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.config);
        // Fresh for each case, so the text compared is the one this refusal wrote.
        res_mgr::sim::ErrorText why;
        const res_mgr::Result<InProcess> refused = InProcess::from_text(c.config, &why);
        ASSERT_FALSE(refused);
        EXPECT_EQ(refused.error(), sim_status(RES_MGR_SIM_ERR_CONFIG));
        EXPECT_STREQ(res_mgr::sim::status_name(refused.error()), "RES_MGR_SIM_ERR_CONFIG");
        EXPECT_STREQ(why.c_str(), c.why);
        // A refused configuration leaves nothing attached.
        EXPECT_EQ(send_reaches(), QOB_ERR_NO_SERVICE);
    }
    // Without a place for the text, and as records.
    EXPECT_EQ(InProcess::from_text("nodes x\n").error(), sim_status(RES_MGR_SIM_ERR_CONFIG));
    // No text at all is a wrong argument, not a wrong configuration, so it has a status of its
    // own.
    EXPECT_EQ(InProcess::from_text(nullptr).error(), sim_status(RES_MGR_SIM_ERR_ARGUMENT));
    res_mgr_sim_config_t config{};
    // One past the limit of 64 nodes.
    config.num_nodes = 65;
    EXPECT_EQ(InProcess::from_config(config).error(), sim_status(RES_MGR_SIM_ERR_CONFIG));
    EXPECT_EQ(send_reaches(), QOB_ERR_NO_SERVICE);

    // Accepted: an earlier refusal's text does not linger.
    res_mgr::sim::ErrorText why;
    // Puts a text in `why` first, so that finding it empty after the accepted configuration means
    // something.
    ASSERT_FALSE(InProcess::from_text("nodes x\n", &why));
    EXPECT_FALSE(why.empty());
    // The service is a temporary and ends with this statement, so it is gone before the next one
    // is made.
    EXPECT_TRUE(InProcess::from_text(kConfig, &why));
    EXPECT_TRUE(why.empty());
    // The same resource as in kConfig, field for field: 42, key size 2, 64 keys, and a pool of 6
    // values from 200.
    const res_mgr_sim_resource_t resource = {kRes, 2, 64, 200, 6};
    // Replaces the 65 that was refused above.
    config.num_nodes = 1;
    // The configuration points at `resource`, so that has to be alive when from_config() reads it.
    config.resources = &resource;
    config.num_resources = 1;
    const res_mgr::Result<InProcess> from_records = InProcess::from_config(config);
    ASSERT_TRUE(from_records);
    const AsPartition me(kMe);
    EXPECT_EQ(client_round({3}, {3}), RES_MGR_OK);
}

// A service takes the transport when it is made and lets go when it ends, is assigned over or is
// detached. Sends and request counts show which service, if any, is reached at each step.
TEST_F(SimService, AttachedForItsLifeOnly)
{
    {
        const InProcess service = made();
        EXPECT_EQ(send_reaches(), RES_MGR_OK);
        const AsPartition nobody(9);
        // send_reaches() sent as partition 9, so its reply has to be read as partition 9 too.
        EXPECT_EQ(receive_reply().status, RES_MGR_OK);
    }
    EXPECT_EQ(send_reaches(), QOB_ERR_NO_SERVICE);
    uint8_t buf[64];
    uint32_t len = 0;
    uint32_t opcode = 0;
    EXPECT_EQ(qob_host_receive(buf, sizeof buf, &len, &opcode, 0), QOB_ERR_NO_SERVICE);

    // One made later takes the transport; the earlier one's end leaves it.
    {
        InProcess earlier = made();
        InProcess later = made();
        // Ends the first service while the second is attached; doing so must not take the
        // transport from the second.
        earlier = InProcess();
        EXPECT_EQ(send_reaches(), RES_MGR_OK);
        // A count of 1 shows that the send went to `later`.
        EXPECT_EQ(later.counts(RES_MGR_SIM_OPCODE_FREE_ALL)->requests, 1u);

        // Nested: the inner one's end leaves none, until the outer attaches again.
        {
            const InProcess inner = made();
            EXPECT_EQ(send_reaches(), RES_MGR_OK);
            EXPECT_EQ(inner.counts()->requests, 1u);
        }
        // The transport does not go back to the service that had it before; attach() below is what
        // brings `later` back.
        EXPECT_EQ(send_reaches(), QOB_ERR_NO_SERVICE);
        later.attach();
        EXPECT_EQ(send_reaches(), RES_MGR_OK);
        // Two and not three: the send made while `inner` was attached went to `inner`.
        EXPECT_EQ(later.counts(RES_MGR_SIM_OPCODE_FREE_ALL)->requests, 2u);
        later.detach();
        EXPECT_EQ(send_reaches(), QOB_ERR_NO_SERVICE);
    }
    EXPECT_EQ(send_reaches(), QOB_ERR_NO_SERVICE);
}

// Moves a service by construction and by assignment. Its holdings and request count go with it,
// and the object left behind has to answer calls with an error or zeros and leave the transport
// alone.
TEST_F(SimService, MovedServiceStaysAttachedAndMovedFromHasNone)
{
    InProcess first = made();
    {
        const AsPartition me(kMe);
        ASSERT_EQ(client_round({3}, {}), RES_MGR_OK);
    }
    InProcess second(std::move(first));
    EXPECT_TRUE(first.empty());  // NOLINT(bugprone-use-after-move): what a move leaves
    EXPECT_EQ(first.get(), nullptr);
    // The key taken through `first` is still held.
    EXPECT_EQ(second.holdings()->size(), 1u);
    {
        const AsPartition other(kOther);
        EXPECT_EQ(client_round({4}, {4}), RES_MGR_OK);
    }

    // A moved-from service answers nothing, and its end detaches nothing.
    const res_mgr::sim::HoldingsCheck none = first.check_released();
    // Having no service is not the same as having nothing held: a check that could not be made has
    // to fail.
    EXPECT_FALSE(none.ok());
    EXPECT_EQ(none.status(), sim_status(RES_MGR_SIM_ERR_ARGUMENT));
    EXPECT_STREQ(none.description(), "holdings not read: no service: RES_MGR_SIM_ERR_ARGUMENT\n");
    EXPECT_EQ(first.holdings().error(), sim_status(RES_MGR_SIM_ERR_ARGUMENT));
    EXPECT_EQ(first.journal().error(), sim_status(RES_MGR_SIM_ERR_ARGUMENT));
    EXPECT_EQ(first.counts().error(), sim_status(RES_MGR_SIM_ERR_ARGUMENT));
    // stats() and seed() return no Result, so without a service they give zeros instead of an
    // error.
    EXPECT_EQ(first.stats().requests, 0u);
    EXPECT_EQ(first.seed(), 0u);
    EXPECT_EQ(first.add_fault(res_mgr::sim::Fault{}).error(), sim_status(RES_MGR_SIM_ERR_ARGUMENT));
    // These calls on the empty object must leave `second` attached, which the send below shows.
    first.attach();
    first.detach();
    first.reset();
    first = InProcess();
    EXPECT_EQ(send_reaches(), RES_MGR_OK);
    // One request took key 3, two took and gave back key 4, and the last was the send just above.
    EXPECT_EQ(second.stats().requests, 4u);

    // Assigned over: its own service goes, the one it takes stays attached.
    InProcess third = made();
    // Making `third` took the transport from `second`. The assignment ends that attached service,
    // and the one moved in is not reached until attach() is called.
    third = std::move(second);
    EXPECT_TRUE(second.empty());  // NOLINT(bugprone-use-after-move): what a move leaves
    EXPECT_EQ(send_reaches(), QOB_ERR_NO_SERVICE);  // `third`'s own was the one attached
    third.attach();
    EXPECT_EQ(third.holdings()->size(), 1u);
    EXPECT_EQ(send_reaches(), RES_MGR_OK);
    // The 4 from before and the one send after attach(); the send in between reached no service.
    EXPECT_EQ(third.stats().requests, 5u);

    // A check moved from fails as one not made.
    res_mgr::sim::HoldingsCheck check = third.check_released();
    const res_mgr::sim::HoldingsCheck taken = std::move(check);
    EXPECT_STREQ(taken.description(), "partition 1, resource 42: holds 1 key (3=200)\n");
    // A result that was moved away must not read as a pass.
    EXPECT_FALSE(check.ok());  // NOLINT(bugprone-use-after-move): what a move leaves
    EXPECT_EQ(check.count(), 0u);
    EXPECT_STREQ(check.description(), "holdings check not made\n");
    EXPECT_FALSE(res_mgr::sim::HoldingsCheck().ok());
}

// The check a client's test makes after its scenario, for the partition
// under test and for all.
TEST_F(SimService, HoldingsCheckFailsOnWhatIsLeftAndNamesIt)
{
    struct Case {
        const char *name;
        std::vector<uint16_t> take;
        std::vector<uint16_t> give;
        uint32_t count;
        const char *description;
    };
    // Values go out from 200 in the order of the request: keys 1, 2 and 3 get 200, 201 and 202, so
    // the leaked key 3 has 202. In the last case key 9 is not held, so giving it back frees
    // nothing, and 7 and 8 stay.
    const Case cases[] = {
        {"released", {1, 2, 3}, {1, 2, 3}, 0, ""},
        {"nothing taken", {}, {}, 0, ""},
        {"one leaked", {1, 2, 3}, {1, 2}, 1, "partition 1, resource 42: holds 1 key (3=202)\n"},
        {"freed others", {7, 8}, {9}, 2, "partition 1, resource 42: holds 2 keys (7=200, 8=201)\n"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // Made anew for each case, so values start at 200 again and no holdings carry over.
        const InProcess service = made();
        {
            const AsPartition me(kMe);
            ASSERT_EQ(client_round(c.take, c.give), RES_MGR_OK);
        }
        // Partition 1 is the only one that takes keys here, so asking for it or for all partitions
        // gives the same answer.
        for (const uint32_t partition : {kMe, res_mgr::sim::all_partitions}) {
            const res_mgr::sim::HoldingsCheck check = service.check_released(partition);
            EXPECT_EQ(check.ok(), c.count == 0);
            EXPECT_EQ(static_cast<bool>(check), c.count == 0);
            // Tells whether the holdings could be read, not whether any were left, so it is ok
            // even when the check fails.
            EXPECT_EQ(check.status(), Status::ok);
            EXPECT_EQ(check.count(), c.count);
            EXPECT_STREQ(check.description(), c.description);
        }
        // What one partition leaves must not fail the check of another.
        EXPECT_TRUE(service.check_released(kOther)) << service.check_released(kOther).description();
    }
}

// A refused key leaves a wait behind, and the check counts it like a held key. The order matters:
// partition 2 must have key 5 before partition 1 asks for it.
TEST_F(SimService, HoldingsCheckCountsKeysWaitedFor)
{
    const InProcess service = made();
    {
        const AsPartition other(kOther);
        ASSERT_EQ(client_round({5}, {}), RES_MGR_OK);
    }
    const AsPartition me(kMe);
    // Refused key 5, so waits for it; gives back only key 6.
    ASSERT_EQ(client_round({5, 6}, {6}), RES_MGR_OK);
    const res_mgr::sim::HoldingsCheck mine = service.check_released(kMe);
    EXPECT_FALSE(mine.ok());
    // Key 6 was granted and given back, so the one left is the wait for key 5.
    EXPECT_EQ(mine.count(), 1u);
    EXPECT_STREQ(mine.description(), "partition 1, resource 42: awaits 1 key (5)\n");
    const res_mgr::sim::HoldingsCheck all = service.check_released();
    // The same key counts twice, once as partition 2's holding and once as partition 1's wait.
    EXPECT_EQ(all.count(), 2u);
    EXPECT_STREQ(all.description(),
                 "partition 1, resource 42: awaits 1 key (5)\n"
                 "partition 2, resource 42: holds 1 key (5=200)\n");

    const res_mgr::Result<res_mgr::sim::Copies<res_mgr::sim::Holding>> held = service.holdings();
    ASSERT_TRUE(held);
    ASSERT_EQ(held->size(), 2u);
    // For one key the holder is listed before the waiter, while the description above goes by
    // partition number.
    const res_mgr::sim::Holding &holder = (*held)[0];
    const res_mgr::sim::Holding &waiter = (*held)[1];
    EXPECT_EQ(std::vector<uint32_t>(
                  {holder.res_id, holder.key, holder.value, holder.zel_id, holder.awaited}),
              std::vector<uint32_t>({kRes, 5, 200, kOther, 0}));
    // A waiter has no value yet, so value is 0 and awaited is 1.
    EXPECT_EQ(std::vector<uint32_t>(
                  {waiter.res_id, waiter.key, waiter.value, waiter.zel_id, waiter.awaited}),
              std::vector<uint32_t>({kRes, 5, 0, kMe, 1}));

    // Giving up the wait passes the check.
    ASSERT_EQ(client_round({}, {5}), RES_MGR_OK);
    // Partition 2 still holds key 5, so the check has to name partition 1 to pass.
    EXPECT_TRUE(service.check_released(kMe)) << service.check_released(kMe).description();
}

// No memory for the description: the check still fails, and says how much is left.
TEST_F(SimService, HoldingsCheckCountsWhatItCannotDescribe)
{
    const InProcess service = made();
    const AsPartition me(kMe);
    ASSERT_EQ(client_round({5, 6}, {}), RES_MGR_OK);
    // Set up after the round, which needs memory itself; from here the first allocation fails.
    const FailNthAllocation no_memory(1);  // the listing's, the check's only allocation
    const res_mgr::sim::HoldingsCheck check = service.check_released(kMe);
    EXPECT_EQ(no_memory.allocations(), 1);
    EXPECT_FALSE(check.ok());
    EXPECT_EQ(check.status(), Status::ok);  // read, not described
    // The count does not depend on the listing, so a check without memory can still fail with the
    // right number.
    EXPECT_EQ(check.count(), 2u);
    EXPECT_STREQ(check.description(), "2 keys held or awaited (not described)\n");
}

TEST_F(SimService, JournalCountsAndStats)
{
    const InProcess service = made();
    const AsPartition me(kMe);
    // 150 rounds of two requests: 600 entries, more than one block's worth.
    for (int i = 0; i < 150; ++i) {
        ASSERT_EQ(client_round({1}, {1}), RES_MGR_OK);
    }
    const res_mgr::Result<res_mgr::sim::Copies<res_mgr::sim::JournalEntry>> journal =
        service.journal();
    ASSERT_TRUE(journal);
    // Each round is an allocation and a free, each with a request and a reply: 150 * 2 * 2 = 600.
    ASSERT_EQ(journal->size(), 600u);
    uint64_t sequence = 0;
    for (const res_mgr::sim::JournalEntry &e : *journal) {
        // Numbers run from 1 without gaps.
        EXPECT_EQ(e.sequence, ++sequence);
        // Each request is answered before the next is sent, so odd numbers are requests and even
        // ones replies.
        EXPECT_EQ(e.what,
                  sequence % 2 == 1 ? RES_MGR_SIM_JOURNAL_REQUEST : RES_MGR_SIM_JOURNAL_REPLY);
        EXPECT_EQ(e.zel_id, kMe);
    }
    // The argument is the first sequence number wanted, itself included: from 599 that leaves 599
    // and 600.
    const res_mgr::Result<res_mgr::sim::Copies<res_mgr::sim::JournalEntry>> tail =
        service.journal(599);
    ASSERT_TRUE(tail);
    ASSERT_EQ(tail->size(), 2u);
    EXPECT_EQ(tail->span()[0].sequence, 599u);
    EXPECT_EQ(tail->end()[-1].sequence, 600u);

    const res_mgr::Result<res_mgr::sim::Counts> counts =
        service.counts(QOB_OPCODE_RES_MGR_LIST, kMe);
    ASSERT_TRUE(counts);
    // Allocations and frees share this opcode, so each of the 150 rounds counts twice.
    EXPECT_EQ(counts->requests, 300u);
    EXPECT_EQ(counts->replies, 300u);
    EXPECT_EQ(service.counts(QOB_OPCODE_RES_MGR_LIST, kOther)->requests, 0u);
    EXPECT_EQ(service.stats().requests, 300u);
    EXPECT_EQ(service.stats().replies, 300u);
}

TEST_F(SimService, FaultsDelaysSeedPresenceResetSnapshot)
{
    InProcess service = made();
    const AsPartition me(kMe);

    // The opcode is left at zero, and the fault still applies to the allocation sent below.
    res_mgr::sim::Fault fault{};
    fault.kind = RES_MGR_SIM_FAULT_TRANSPORT;
    fault.arg = 0x51000099;
    ASSERT_TRUE(service.add_fault(fault));
    // The send itself fails, so key 1 is not taken; that is why key 4 gets the pool's first value,
    // 200, further down.
    EXPECT_EQ(client_round({1}, {}), 0x51000099u);
    service.clear_faults();
    // Zero is not a valid kind, so a Fault whose kind was never set is refused; the same holds for
    // a Delay below.
    fault.kind = static_cast<res_mgr_sim_fault_kind_t>(0);
    EXPECT_EQ(service.add_fault(fault).error(), sim_status(RES_MGR_SIM_ERR_ARGUMENT));

    res_mgr::sim::Delay delay{};
    delay.kind = RES_MGR_SIM_DELAY_FIXED;
    delay.ms = 30000;
    ASSERT_TRUE(service.add_delay(delay));
    ASSERT_EQ(send_reaches(), RES_MGR_OK);
    // The reply is not waited for; the journal tells the delay. The listing starts at entry 3, so
    // [0] is that entry.
    EXPECT_EQ(service.journal(3).value()[0].delay_ms, 30000u);
    service.clear_delays();
    delay.kind = static_cast<res_mgr_sim_delay_kind_t>(0);
    EXPECT_EQ(service.add_delay(delay).error(), sim_status(RES_MGR_SIM_ERR_ARGUMENT));

    service.set_seed(0x5eed);
    EXPECT_EQ(service.seed(), 0x5eedu);

    // A partition that left hears nothing; one that came back does.
    ASSERT_EQ(client_round({4}, {}), RES_MGR_OK);
    // The partition keeps key 4 while it is disconnected, so partition 2's request for it below
    // has to wait, and the notification of that finds nobody to hear it.
    service.disconnect(static_cast<zel_id_t>(kMe));
    {
        const AsPartition other(kOther);
        ASSERT_EQ(client_round({4}, {}), RES_MGR_OK);
        // Connected again before partition 2 gives up its wait, so the second notification is
        // delivered where the first was discarded.
        service.connect(static_cast<zel_id_t>(kMe));
        ASSERT_EQ(client_round({}, {4}), RES_MGR_OK);
    }
    const res_mgr::sim::Counts told = service.counts(RES_MGR_SIM_OPCODE_NOTIFY, kMe).value();
    EXPECT_EQ(told.discarded, 1u);
    EXPECT_EQ(told.notifications, 1u);

    // Snapshot, reset, restore.
    char dir_name[] = "/tmp/res-mgr-sim-hpp-XXXXXX";
    // mkdtemp() writes the name it chose over the X's, so dir_name has to be an array that can be
    // changed.
    ASSERT_NE(::mkdtemp(dir_name), nullptr);
    const std::string path = std::string(dir_name) + "/state.snap";
    ASSERT_TRUE(service.snapshot(path.c_str()));
    // Clears what the snapshot has just saved, so that what is found after restore() must come
    // from the file.
    service.reset();
    EXPECT_TRUE(service.check_released());
    EXPECT_TRUE(service.journal()->empty());
    res_mgr::sim::ErrorText why;
    ASSERT_TRUE(service.restore(path.c_str(), &why)) << why.c_str();
    // Partition 2 gave up its wait before the snapshot, so partition 1's holding is the one line.
    EXPECT_STREQ(service.check_released().description(),
                 "partition 1, resource 42: holds 1 key (4=200)\n");
    // /tmp is a directory, so reading it as a snapshot fails, and the text gives the system's
    // reason.
    EXPECT_EQ(service.restore("/tmp", &why).error(), sim_status(RES_MGR_SIM_ERR_IO));
    EXPECT_STREQ(why.c_str(), "/tmp: Is a directory");
    // `path` is a file, so nothing can be created beneath it.
    EXPECT_EQ(service.snapshot((path + "/no/such").c_str()).error(),
              sim_status(RES_MGR_SIM_ERR_IO));
    // The file goes first, since rmdir() removes empty directories only.
    EXPECT_EQ(::unlink(path.c_str()), 0);
    EXPECT_EQ(::rmdir(dir_name), 0);
}

}  // namespace
