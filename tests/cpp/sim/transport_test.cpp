// res_mgr::send and res_mgr::receive against the in-process simulated
// service: whole round trips with no qob_* call, notifications kept apart.
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "res_mgr_intf.hpp"
#include "res_mgr_sim.h"
#include "sim/in_process_fixture.h"
#include "sim/sim_client.h"

namespace {

using res_mgr::Opcode;
using res_mgr::Status;

// The notification's layout is the service's.
static_assert(RES_MGR_SIM_NOTIF_RES_ID == res_mgr::Notification::res_id_at);
static_assert(RES_MGR_SIM_NOTIF_ZEL_ID == res_mgr::Notification::zel_id_at);
static_assert(RES_MGR_SIM_NOTIF_CAUSE == res_mgr::Notification::cause_at);
static_assert(RES_MGR_SIM_NOTIF_SEQUENCE == res_mgr::Notification::sequence_at);
static_assert(RES_MGR_SIM_NOTIF_NUM_EVENTS == res_mgr::Notification::num_events_at);
static_assert(RES_MGR_SIM_NOTIF_FLAGS == res_mgr::Notification::flags_at);
static_assert(RES_MGR_SIM_NOTIF_EVENTS == res_mgr::Notification::events_at);
static_assert(RES_MGR_SIM_NOTIF_EVENT_SIZE == res_mgr::Notification::event_size);
static_assert(RES_MGR_SIM_NOTIF_MAX_EVENTS == res_mgr::Notification::max_events);
static_assert(RES_MGR_SIM_NOTIF_MORE == res_mgr::Notification::flag_more);
static_assert(RES_MGR_SIM_EVENT_WANTED == static_cast<uint32_t>(res_mgr::EventKind::wanted));
static_assert(RES_MGR_SIM_EVENT_TAKEN == static_cast<uint32_t>(res_mgr::EventKind::taken));

constexpr resource_id_t kRes = 42;   // 64 keys of 2 bytes, values 200..205
constexpr resource_id_t kWide = 43;  // keys of 64 bytes
constexpr uint32_t kMe = 7;
constexpr uint32_t kOther = 8;

const char *const kConfig =
    "nodes 4\n"
    "resource 42 key_size 2 keys 64 pool 200 6\n"
    "resource 43 key_size 64 keys 128 pool 1000 128\n"
    "partition 7 node 1\n"
    "partition 8 node 2\n";

class CppTransport : public InProcessService {
protected:
    CppTransport() : InProcessService(kConfig) {}
};

// Sends and takes the reply; a notification on the way fails the test.
res_mgr::Result<res_mgr::Message> round_trip(const res_mgr::Result<res_mgr::Message> &request)
{
    EXPECT_TRUE(request);
    const res_mgr::Result<void> sent = res_mgr::send(*request);
    EXPECT_TRUE(sent);
    return res_mgr::receive_reply(5000, [](const res_mgr::Result<res_mgr::Notification> &) {
        ADD_FAILURE() << "a notification before the reply";
    });
}

TEST_F(CppTransport, EachReplyComesBackWithItsRequestsOpcode)
{
    const AsPartition me(kMe);
    const uint8_t keys[] = {0x00, 0x01, 0x00, 0x02};
    const res_mgr::Result<res_mgr::Message> alloc =
        round_trip(res_mgr::build_alloc_request(kRes, res_mgr::rows_of(keys, 2).value()));
    ASSERT_TRUE(alloc);
    EXPECT_EQ(alloc->opcode(), Opcode::list);
    const res_mgr::Result<res_mgr::AllocReply> parsed = res_mgr::parse_alloc_reply(alloc->bytes());
    ASSERT_TRUE(parsed);
    ASSERT_EQ(parsed->records.size(), 2u);
    EXPECT_EQ(res_mgr::read_be<uint32_t>(parsed->records[0].value), 200u);
    EXPECT_EQ(res_mgr::read_be<uint32_t>(parsed->records[1].value), 201u);

    const res_mgr::Result<res_mgr::Message> state =
        round_trip(res_mgr::build_current_state_request(kRes, 1));
    ASSERT_TRUE(state);
    EXPECT_EQ(state->opcode(), Opcode::current_state);
    const res_mgr::Result<res_mgr::CurrentState> values =
        res_mgr::parse_current_state(state->bytes(), res_mgr::WithValues::yes);
    ASSERT_TRUE(values);
    EXPECT_EQ(std::vector<uint32_t>(values->values().begin(), values->values().end()),
              (std::vector<uint32_t>{200, 201}));

    const res_mgr::Result<res_mgr::Message> freed =
        round_trip(res_mgr::build_free_all_request(kRes));
    ASSERT_TRUE(freed);
    EXPECT_EQ(freed->opcode(), Opcode::free_all);
    EXPECT_EQ(res_mgr::parse_free_all_reply(freed->bytes()), Status::ok);
}

// Notifications that come before a reply go to the caller's function, each
// read through its fields; the reply is returned.
TEST_F(CppTransport, NotificationsAreKeptApart)
{
    const uint8_t two[] = {0x00, 0x02};
    {
        const AsPartition me(kMe);
        ASSERT_TRUE(
            round_trip(res_mgr::build_alloc_request(kRes, res_mgr::rows_of(two, 2).value())));
    }
    {
        const AsPartition other(kOther);  // waits for key 2: the holder is told
        ASSERT_TRUE(
            round_trip(res_mgr::build_alloc_request(kRes, res_mgr::rows_of(two, 2).value())));
    }
    const AsPartition me(kMe);
    ASSERT_TRUE(res_mgr::send(res_mgr::build_free_all_request(kRes).value()));
    std::vector<res_mgr::Event> events;
    int notes = 0;
    const res_mgr::Result<res_mgr::Message> reply =
        res_mgr::receive_reply(5000, [&](const res_mgr::Result<res_mgr::Notification> &note) {
            ++notes;
            ASSERT_TRUE(note);
            EXPECT_EQ(note->res_id(), kRes);
            EXPECT_EQ(note->zel_id(), kMe);
            EXPECT_EQ(note->cause(), kOther);
            events.assign(note->begin(), note->end());
        });
    ASSERT_TRUE(reply);
    EXPECT_EQ(reply->opcode(), Opcode::free_all);
    EXPECT_EQ(notes, 1);
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].kind, res_mgr::EventKind::wanted);
    EXPECT_EQ(events[0].other, kOther);
    EXPECT_EQ(events[0].key, 2u);
}

// A reply longer than receive()'s first buffer arrives whole.
TEST_F(CppTransport, LongReplyArrivesWhole)
{
    const AsPartition me(kMe);
    std::vector<uint8_t> keys(std::size_t{100} * 64, 0);
    for (uint32_t k = 0; k < 100; ++k) {
        keys[k * 64 + 63] = static_cast<uint8_t>(k);
    }
    const res_mgr::Result<res_mgr::Message> reply =
        round_trip(res_mgr::build_alloc_request(kWide, res_mgr::rows_of(keys, 64).value()));
    ASSERT_TRUE(reply);
    EXPECT_GT(reply->size(), 4096u);
    const res_mgr::Result<res_mgr::AllocReplyView> view =
        res_mgr::dissect_alloc_reply(reply->bytes());
    ASSERT_TRUE(view);
    ASSERT_EQ(view->size(), 100u);
    EXPECT_EQ(res_mgr::read_be<uint32_t>(view->values()[99]), 1099u);
    EXPECT_EQ(view->keys()[99][63], 99u);
}

TEST_F(CppTransport, NothingToReceiveTimesOut)
{
    const AsPartition me(kMe);
    EXPECT_EQ(res_mgr::code_of(res_mgr::receive(0).error()), QOB_ERR_TIMEOUT);
}

}  // namespace
