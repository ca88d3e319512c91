// C++ client code against the in-process simulated service: requests
// built and sent through the C++ layer, replies read through it.
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "query/query_replies.h"
#include "res_mgr_intf.hpp"
#include "sim/in_process_fixture.h"
#include "sim/sim_client.h"

namespace {

using res_mgr::Status;

constexpr resource_id_t kRes = 42;  // 64 keys of 2 bytes, values 200..205
constexpr uint32_t kMe = 7;         // node 1
constexpr uint32_t kOther = 8;      // node 2

// The tests lean on these numbers: four nodes and 64 keys give the size of the node bitmaps, and
// the partition lines decide whose bit is set for which node.
const char *const kConfig =
    "nodes 4\n"
    "resource 42 key_size 2 keys 64 pool 200 6\n"
    "partition 7 node 1\n"
    "partition 8 node 2\n";

// Hands kConfig to the base fixture, so the tests below share one setup of resource 42 and its two
// partitions.
class CppInProcess : public InProcessService {
protected:
    CppInProcess() : InProcessService(kConfig) {}
};

// Sends what the layer built; the reply (notifications before it go to
// *notes).
Received exchange(uint32_t opcode, const res_mgr::Result<res_mgr::Message> &request,
                  std::vector<Received> *notes = nullptr)
{
    // Does not stop on a failed build; the `->` on the next line then ends the program with the
    // status.
    EXPECT_TRUE(request);
    EXPECT_EQ(send_built(opcode, request->data(), request->size()), RES_MGR_OK);
    return receive_reply(notes);
}

// The span points into r.bytes, so `r` must stay alive while the span or anything that refers to
// it is in use. The tests keep each reply in a named variable for this.
res_mgr::Span<const uint8_t> span_of(const Received &r)
{
    return r.bytes;
}

// Reads each value as a big-endian 32-bit number. A record without a value, as for a refused key,
// gives 0, which cannot be mistaken for a granted one since the pool starts at 200.
std::vector<uint32_t> values_of(const res_mgr::InterleavedReply &records)
{
    std::vector<uint32_t> out;
    for (const res_mgr::Record r : records) {
        out.push_back(r.value.empty() ? 0 : get_be32(r.value.data()));
    }
    return out;
}

// Takes three keys, frees one, reads what is left and frees the rest. The allocation and the free
// reply are each read through two parsers, and later steps depend on the holdings that earlier
// ones leave.
TEST_F(CppInProcess, AllocateReadFree)
{
    // Sends and receives below act as this partition while the object lives.
    const AsPartition me(kMe);
    const std::vector<uint8_t> key_bytes = keys16({1, 2, 3});
    const res_mgr::Rows keys = res_mgr::rows_of(key_bytes, 2).value();
    const Received reply =
        exchange(QOB_OPCODE_RES_MGR_LIST, res_mgr::build_alloc_request(kRes, keys));
    // The status the message came with; the service's verdict on the keys is inside the bytes and
    // is read after parsing.
    ASSERT_EQ(reply.status, RES_MGR_OK);

    const res_mgr::Result<res_mgr::AllocReply> parsed = res_mgr::parse_alloc_reply(span_of(reply));
    ASSERT_TRUE(parsed);
    EXPECT_EQ(parsed->summary.status(), Status::ok);
    EXPECT_EQ(parsed->summary.zel_id(), kMe);
    // The pool is handed out from its low end: keys 1, 2 and 3 get 200, 201 and 202.
    EXPECT_EQ(values_of(parsed->records), (std::vector<uint32_t>{200, 201, 202}));

    const res_mgr::Result<res_mgr::AllocReplyView> view =
        res_mgr::dissect_alloc_reply(span_of(reply));
    ASSERT_TRUE(view);
    // Values are matched to keys by position, so index 2 is key 3.
    EXPECT_EQ(get_be32(view->values()[2].data()), 202u);

    // Give back keys 1 and 9; 9 was never ours.
    const std::vector<uint8_t> free_bytes = keys16({1, 9});
    ASSERT_TRUE(res_mgr::send_free_request({}, kRes, res_mgr::rows_of(free_bytes, 2).value()));
    const Received freed = receive_reply();
    const res_mgr::Result<res_mgr::FreeReplyView> free_view =
        res_mgr::dissect_free_reply(span_of(freed));
    ASSERT_TRUE(free_view);
    // One key that is not held sets the status of the whole reply, yet key 1 is still freed: one
    // success, and the flag at index 1 marks key 9.
    EXPECT_EQ(free_view->status(), res_mgr::status_of(RES_MGR_SIM_STATUS_NOT_HELD));
    EXPECT_EQ(free_view->num_successful_res(), 1u);
    EXPECT_EQ(free_view->flags()[1], RES_MGR_SIM_FLAG_NOT_HELD);
    // The same bytes read by the shorter parser have to give the same status.
    const res_mgr::Result<res_mgr::Summary> summary = res_mgr::parse_free_summary(span_of(freed));
    ASSERT_TRUE(summary);
    EXPECT_EQ(summary->status(), res_mgr::status_of(RES_MGR_SIM_STATUS_NOT_HELD));

    // What is in use now, then everything of ours freed at once.
    const Received state =
        exchange(RES_MGR_SIM_OPCODE_CURRENT_STATE, res_mgr::build_current_state_request(kRes, 1));
    const res_mgr::Result<res_mgr::CurrentState> in_use =
        res_mgr::parse_current_state(span_of(state), res_mgr::WithValues::yes);
    ASSERT_TRUE(in_use);
    // Key 1 and its 200 went back above, which leaves keys 2 and 3 with 201 and 202.
    EXPECT_EQ(std::vector<uint32_t>(in_use->values().begin(), in_use->values().end()),
              (std::vector<uint32_t>{201, 202}));
    const Received all =
        exchange(RES_MGR_SIM_OPCODE_FREE_ALL, res_mgr::build_free_all_request(kRes));
    // Two layers: the Result tells whether the reply could be read, the Status in it what the
    // service answered.
    const res_mgr::Result<Status> all_status = res_mgr::parse_free_all_reply(span_of(all));
    ASSERT_TRUE(all_status);
    EXPECT_EQ(*all_status, Status::ok);
}

TEST_F(CppInProcess, SuggestedValues)
{
    const AsPartition me(kMe);
    const std::vector<uint8_t> key_bytes = keys16({4, 5});
    // 205 is free and taken; 200 is free too.
    const std::vector<uint8_t> suggested = {0, 0, 0, 205, 0, 0, 0, 200};
    // Keys are cut in rows of 2 bytes and suggestions in rows of 4, so both have two rows, and row
    // n of one goes with row n of the other. The values are big-endian: 0, 0, 0, 205 is 205.
    ASSERT_TRUE(res_mgr::send_suggested_values({}, kRes, res_mgr::rows_of(key_bytes, 2).value(),
                                               res_mgr::rows_of(suggested, 4).value()));
    const Received reply = receive_reply();
    const res_mgr::Result<res_mgr::AllocReplyView> view =
        res_mgr::dissect_alloc_reply(span_of(reply));
    ASSERT_TRUE(view);
    EXPECT_EQ(view->status(), Status::ok);
    // Without suggestions the pool would give 200 first, as in AllocateReadFree, so 205 shows that
    // the suggestion was followed.
    EXPECT_EQ(get_be32(view->values()[0].data()), 205u);
    EXPECT_EQ(get_be32(view->values()[1].data()), 200u);
}

// Partition 7 takes key 2, then partition 8 asks for keys 2 and 6 and is refused the first. The
// notification, the node bitmaps and the key bitmaps per node are then three views of that one
// state.
TEST_F(CppInProcess, ContentionNodeBitmapsAndNotification)
{
    const std::vector<uint8_t> two = keys16({2});
    const std::vector<uint8_t> two_and_six = keys16({2, 6});
    {
        // The block ends this identity before the next one begins.
        const AsPartition me(kMe);
        const Received got =
            exchange(QOB_OPCODE_RES_MGR_LIST,
                     res_mgr::build_alloc_request(kRes, res_mgr::rows_of(two, 2).value()));
        ASSERT_TRUE(res_mgr::parse_alloc_reply(span_of(got)));
    }
    {
        const AsPartition other(kOther);
        const Received refused =
            exchange(QOB_OPCODE_RES_MGR_LIST,
                     res_mgr::build_alloc_request(kRes, res_mgr::rows_of(two_and_six, 2).value()));
        const res_mgr::Result<res_mgr::AllocReply> parsed =
            res_mgr::parse_alloc_reply(span_of(refused));
        ASSERT_TRUE(parsed);
        // The refusal of key 2 sets the overall status, while the records tell the keys apart: key
        // 2 has a flag and no value, key 6 was granted.
        EXPECT_EQ(parsed->summary.status(), res_mgr::status_of(RES_MGR_SIM_STATUS_KEY_HELD));
        EXPECT_EQ(parsed->records[0].status, RES_MGR_SIM_FLAG_KEY_HELD);
        EXPECT_TRUE(parsed->records[0].value.empty());
        EXPECT_EQ(parsed->records[1].status, 0u);
    }
    const AsPartition me(kMe);
    // The holder hears that the other partition now waits for key 2.
    const Received note = receive_message();
    ASSERT_EQ(note.opcode, RES_MGR_SIM_OPCODE_NOTIFY);
    const res_mgr::Result<res_mgr::Notification> copy = res_mgr::copy_notification(span_of(note));
    ASSERT_TRUE(copy);
    EXPECT_EQ(copy->res_id(), kRes);
    ASSERT_EQ(copy->size(), 1u);
    EXPECT_EQ((*copy)[0].kind, res_mgr::EventKind::wanted);
    EXPECT_EQ((*copy)[0].other, kOther);
    EXPECT_EQ((*copy)[0].key, 2u);

    ASSERT_TRUE(res_mgr::send_contention_query({}, kRes));
    const Received contention = receive_reply();
    const res_mgr::Result<res_mgr::NodeBitmapReplyView> nodes =
        res_mgr::dissect_node_bitmap_reply(span_of(contention));
    ASSERT_TRUE(nodes);
    EXPECT_EQ(nodes->bitmaps().num_keys(), 64u);
    EXPECT_EQ(nodes->bitmaps().num_nodes(), 4u);
    // test() takes the key, then the node. Holding and waiting both set the bit, so the bitmap
    // alone does not tell which of nodes 1 and 2 has key 2.
    EXPECT_TRUE(nodes->bitmaps().test(2, 1));  // held on node 1
    EXPECT_TRUE(nodes->bitmaps().test(2, 2));  // wanted on node 2
    EXPECT_TRUE(nodes->bitmaps().test(6, 2));  // held on node 2
    EXPECT_FALSE(nodes->bitmaps().test(6, 1));

    // One bit for each of the resource's 64 keys; the sets have to outlive the fill, which writes
    // through their handles.
    BitSet node1(64);
    BitSet node2(64);
    const res_mgr::KeyBitmapRequest requests[] = {{1, node1.handle()}, {2, node2.handle()}};
    ASSERT_TRUE(res_mgr::fill_reserved_key_bitmaps(span_of(contention), 0, requests));
    // The same facts turned round, keys by node: key 6 shows up for node 2 alone, key 2 for both.
    EXPECT_EQ(node1.indexes(), (std::vector<uint32_t>{2}));
    EXPECT_EQ(node2.indexes(), (std::vector<uint32_t>{2, 6}));
}

// What a refused reply held is released (the sanitizer build's leak check sees one kept).
TEST_F(CppInProcess, FaultyRepliesAreRefused)
{
    const AsPartition me(kMe);
    const std::vector<uint8_t> key_bytes = keys16({10});
    const res_mgr::Rows keys = res_mgr::rows_of(key_bytes, 2).value();

    res_mgr_sim_fault_t truncate{};
    truncate.kind = RES_MGR_SIM_FAULT_TRUNCATE;
    truncate.opcode = QOB_OPCODE_RES_MGR_LIST;
    truncate.count = 1;
    // The length in bytes that the reply is cut to.
    truncate.arg = 60;
    ASSERT_EQ(res_mgr_sim_add_fault(sim_, &truncate), RES_MGR_OK);
    const Received cut =
        exchange(QOB_OPCODE_RES_MGR_LIST, res_mgr::build_alloc_request(kRes, keys));
    // Confirms that the fault took effect, so the refusal below comes from the cut and not from
    // another cause.
    ASSERT_EQ(cut.bytes.size(), 60u);
    const res_mgr::Result<res_mgr::AllocReply> parsed = res_mgr::parse_alloc_reply(span_of(cut));
    // Had the parse succeeded, error() would give ok and this line would fail.
    EXPECT_EQ(parsed.error(), Status::malformed);

    res_mgr_sim_fault_t transport{};
    transport.kind = RES_MGR_SIM_FAULT_TRANSPORT;
    transport.opcode = QOB_OPCODE_RES_MGR_CONTENTION;
    transport.count = 1;
    // For this kind the argument is the status the send itself returns, so no reply is read
    // afterwards.
    transport.arg = 0x51000099;
    ASSERT_EQ(res_mgr_sim_add_fault(sim_, &transport), RES_MGR_OK);
    EXPECT_EQ(res_mgr::code_of(res_mgr::send_contention_query({}, kRes).error()), 0x51000099u);
}

}  // namespace
