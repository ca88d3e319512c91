// Client code against the in-process service: the library builds and sends
// requests, the service answers, the library's readers take the replies.
#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <string>
#include <vector>

#include "in_process_fixture.h"
#include "query_replies.h"
#include "sim_client.h"

namespace {

// Runs the library's request builders and reply readers against a service in the same process, a
// new one for each test of the fixture. An AsPartition object sets which partition sends and
// receives while it is in scope; without one the tests act as partition 1. Replies and
// notifications wait in one queue per partition, so a test has to take them in the order it caused
// them. Expected values follow from the pool giving its lowest free value first, so reordering
// requests changes them. The last test uses no fixture and checks the configuration parser alone.
constexpr resource_id_t kRes = 7;    // 16 keys, values 100..107
constexpr resource_id_t kSmall = 9;  // 16 keys, values 500..501

// Partition 3 is placed on node 0 by name; partitions 1 and 2 are not placed and show up on nodes
// 1 and 2 in the contention test.
const char *const kConfig =
    "# two resources on a device of four nodes\n"
    "nodes 4\n"
    "resource 7 key_size 2 keys 16 pool 100 8\n"
    "resource 9 key_size 2 keys 16 pool 500 2\n"
    "partition 3 node 0\n";

// The base class keeps just the pointer until SetUp, which is enough here because the text is a
// literal that lives as long as the program.
class InProcess : public InProcessService {
protected:
    InProcess() : InProcessService(kConfig) {}
};

std::vector<uint8_t> concat(std::initializer_list<std::vector<uint8_t>> parts)
{
    std::vector<uint8_t> out;
    for (const auto &p : parts) {
        out.insert(out.end(), p.begin(), p.end());
    }
    return out;
}

// Opens a reply at offset 0, again at offset 17 inside the 47-byte head, and once more at the
// start of the status block.
const std::vector<uint8_t> kMagic = {0x01, 0x0a, 0x02, 0x0b, 0x03, 0x0d, 0x4e, 0x5f};

// A notification's fixed part and its events, with the zero fill checked.
void expect_notification(const Received &n, const std::vector<uint8_t> &first_bytes)
{
    // An ASSERT in a helper leaves the helper, not the calling test, which then runs on with the
    // failure recorded.
    ASSERT_EQ(n.status, RES_MGR_OK);
    EXPECT_EQ(n.opcode, RES_MGR_SIM_OPCODE_NOTIFY);
    ASSERT_EQ(n.bytes.size(), RES_MGR_NOTIF_SIZE);
    // The copy is four bytes longer than a notification and filled with 0xee; the reader must
    // leave those four untouched, so an overrun shows in the comparison below.
    std::vector<uint8_t> copy(RES_MGR_NOTIF_SIZE + 4, 0xee);
    ASSERT_EQ(res_mgr_future_rsvd_change_notif_dissect_reply(
                  n.bytes.data(), static_cast<uint32_t>(n.bytes.size()), copy.data()),
              RES_MGR_OK);
    std::vector<uint8_t> expected = first_bytes;
    expected.resize(RES_MGR_NOTIF_SIZE, 0);
    expected.insert(expected.end(), 4, 0xee);
    EXPECT_EQ(hex(copy), hex(expected));
}

TEST_F(InProcess, AllocationReadsBackWithEveryReader)
{
    AsPartition partition(1);
    ASSERT_EQ(send_alloc(kRes, {1, 2, 3}), RES_MGR_OK);
    const Received reply = receive_message();
    ASSERT_EQ(reply.status, RES_MGR_OK);
    EXPECT_EQ(reply.opcode, QOB_OPCODE_RES_MGR_LIST);
    // The size adds up as 47 bytes of head, 6 of keys, 24 of status block and 12 of values, 89 in
    // all. The status block is magic, status, number of successes, and three flags padded to 8
    // bytes.
    const std::vector<uint8_t> expected = concat({
        kMagic,
        {0x01, 0, 0, 0, 0, 0, 0, 0, 0},
        kMagic,
        {0, 0, 0, 0, 0, 0, 0, 7, 0, 1, 0, 0, 0, 3, 0, 0, 0, 2, 0, 0, 0, 4},
        {0, 1, 0, 2, 0, 3},  // keys
        kMagic,
        {0, 0, 0, 0, 0, 0, 0, 3, 0, 0, 0, 0, 0, 0, 0, 0},
        {0, 0, 0, 100, 0, 0, 0, 101, 0, 0, 0, 102},  // values
    });
    EXPECT_EQ(hex(reply.bytes), hex(expected));
    const auto len = static_cast<uint32_t>(reply.bytes.size());

    res_mgr_reply_summary_t *summary = nullptr;
    // This reader allocates the summary and the caller releases it with free(). The same pointer
    // is filled again further down by the free reply's reader.
    ASSERT_EQ(res_mgr_alloc_resource_with_value_parse_reply(reply.bytes.data(), len, &summary),
              RES_MGR_OK);
    EXPECT_EQ(summary->res_id, kRes);
    EXPECT_EQ(uint32_t{summary->num_res}, 3u);  // packed: copied, not bound
    free(summary);

    const AllocResult read = read_alloc(reply);
    ASSERT_EQ(read.reader, RES_MGR_OK);
    EXPECT_EQ(read.status, RES_MGR_OK);
    EXPECT_EQ(read.zel_id, 1);
    EXPECT_EQ(read.successful, 3u);
    EXPECT_EQ(read.flags, (std::vector<uint32_t>{0, 0, 0}));
    EXPECT_EQ(read.values, (std::vector<uint32_t>{100, 101, 102}));

    uint32_t num_res = 0, key_siz = 0, val_siz = 0;
    const uint8_t *keys = nullptr, *flags = nullptr, *values = nullptr;
    // This reader copies nothing: keys, flags and values point into reply.bytes, so the reply must
    // outlive them. It returns the service's status itself; values + 8 is the third 4-byte value.
    EXPECT_EQ(res_mgr_alloc_resource_with_value_dissect_reply(reply.bytes.data(), len, nullptr,
                                                              nullptr, &num_res, &key_siz, &val_siz,
                                                              &keys, &flags, &values),
              RES_MGR_OK);
    EXPECT_EQ(get_be32(values + 8), 102u);

    // Suggested values: 106 is free and taken, 101 is not and the lowest free value is given.
    const std::vector<uint8_t> more_keys = keys16({4, 5});
    const std::vector<uint8_t> suggested = {0, 0, 0, 106, 0, 0, 0, 101};
    ASSERT_EQ(res_mgr_alloc_res_with_suggested_val(0, 0, 0, kRes, 2, 2, more_keys.data(), 4,
                                                   suggested.data()),
              RES_MGR_OK);
    const AllocResult chosen = read_alloc(receive_message());
    ASSERT_EQ(chosen.reader, RES_MGR_OK);
    // Values 100 to 102 are held and 106 has just gone to key 4, so key 5, whose suggestion 101 is
    // taken, falls back to 103.
    EXPECT_EQ(chosen.values, (std::vector<uint32_t>{106, 103}));

    // Query type 1 lists the values in use in the resource, whoever holds them; type 2 lists those
    // of the calling partition. The list runs by value, not by key: 103 comes before 106 though
    // key 5 holds it.
    ASSERT_EQ(send_current_state(kRes, 1), RES_MGR_OK);
    EXPECT_EQ(state_values(receive_message()), (std::vector<uint32_t>{100, 101, 102, 103, 106}));
    {
        AsPartition other(2);
        ASSERT_EQ(send_current_state(kRes, 2), RES_MGR_OK);
        EXPECT_EQ(state_values(receive_message()), std::vector<uint32_t>{});
    }

    // Key 9 is not held: flagged, and the status says why.
    ASSERT_EQ(send_free(kRes, {1, 9}), RES_MGR_OK);
    const Received freed = receive_message();
    ASSERT_EQ(freed.status, RES_MGR_OK);
    // A free reply has the layout of an allocation reply without the values: head, two 2-byte
    // keys, status block, and two flags padded to 8.
    EXPECT_EQ(freed.bytes.size(), 47u + 4u + 16u + 8u);
    uint32_t successful = 0;
    // One key that is not held does not stop the others: key 1 is released and counted. The
    // outputs are filled although the returned status is not OK.
    EXPECT_EQ(res_mgr_free_resource_with_value_dissect_reply(
                  freed.bytes.data(), static_cast<uint32_t>(freed.bytes.size()), nullptr, nullptr,
                  &num_res, &key_siz, &successful, &keys, &flags),
              RES_MGR_SIM_STATUS_NOT_HELD);
    EXPECT_EQ(successful, 1u);
    EXPECT_EQ(flags[0], 0);
    EXPECT_EQ(flags[1], RES_MGR_SIM_FLAG_NOT_HELD);
    // Unlike the dissecting reader, this one returns OK for any well-formed reply and leaves the
    // service's status in the summary.
    ASSERT_EQ(res_mgr_free_resource_with_value_parse_reply(
                  freed.bytes.data(), static_cast<uint32_t>(freed.bytes.size()), &summary),
              RES_MGR_OK);
    EXPECT_EQ(quorin_t{summary->status}, RES_MGR_SIM_STATUS_NOT_HELD);
    free(summary);

    ASSERT_EQ(send_current_state(kRes, 2), RES_MGR_OK);
    EXPECT_EQ(state_values(receive_message()), (std::vector<uint32_t>{101, 102, 103, 106}));
}

TEST_F(InProcess, TwoPartitionsContendForAKey)
{
    {
        AsPartition first(1);
        ASSERT_EQ(send_alloc(kRes, {1, 2}), RES_MGR_OK);
        ASSERT_EQ(read_alloc(receive_message()).flags, (std::vector<uint32_t>{0, 0}));
    }
    {
        AsPartition second(2);
        // Key 2 belongs to partition 1 and is refused with value 0, which also makes partition 2
        // wait for it; key 3 is free and gets the next value, 102.
        ASSERT_EQ(send_alloc(kRes, {2, 3}), RES_MGR_OK);
        const AllocResult refused = read_alloc(receive_message());
        ASSERT_EQ(refused.reader, RES_MGR_OK);
        EXPECT_EQ(refused.zel_id, 2);
        EXPECT_EQ(refused.status, RES_MGR_SIM_STATUS_KEY_HELD);
        EXPECT_EQ(refused.successful, 1u);
        EXPECT_EQ(refused.flags, (std::vector<uint32_t>{RES_MGR_SIM_FLAG_KEY_HELD, 0}));
        EXPECT_EQ(refused.values, (std::vector<uint32_t>{0, 102}));
    }
    // The holder hears that partition 2 now waits for key 2; nothing else reached it.
    std::vector<Received> to_first = pending_for(1);
    ASSERT_EQ(to_first.size(), 1u);
    // Byte 32 is the event's kind and the last four bytes listed are the key concerned, here 2;
    // the rest of the message must be zero.
    expect_notification(
        to_first[0],
        {0x01, 0x0a, 0x02, 0x0b, 0x03, 0x0d, 0x4e, 0x5f, 0, 0, 0,
         7,    0,    1,    0,    2,    0,    0,    0,    1, 0, 0,
         0,    1,    0,    0,    0,    0,    0,    0,    0, 0, RES_MGR_SIM_EVENT_WANTED,
         0,    0,    2,    0,    0,    0,    2});

    // Contention, asked from partition 3 (node 0): key 2 on the nodes of both.
    AsPartition third(3);
    ASSERT_EQ(res_mgr_get_resource_contention(0, 0, 0, kRes), RES_MGR_OK);
    const Received contention = receive_message();
    ASSERT_EQ(contention.status, RES_MGR_OK);
    EXPECT_EQ(contention.opcode, QOB_OPCODE_RES_MGR_CONTENTION);
    ASSERT_EQ(contention.bytes.size(), 55u + 16u);
    // After the counts, 16 keys and 4 nodes, comes one byte per key with node 0 at the top bit.
    // Node 1 is 0x40 and node 2 is 0x20, so keys 1, 2 and 3 read 40, 60 and 20: a waiting
    // partition is marked like a holder.
    EXPECT_EQ(hex(std::vector<uint8_t>(contention.bytes.begin() + 47, contention.bytes.end())),
              "00 00 00 10 00 00 00 04 00 40 60 20 00 00 00 00 00 00 00 00 00 00 00 00");
    BitSet node1(16), node2(16);
    const res_mgr_key_bmp_req_t requests[] = {{1, node1.handle()}, {2, node2.handle()}};
    // The same bitmap turned round: one set of keys is filled for each node asked about, and key 2
    // appears in both.
    ASSERT_EQ(res_mgr_easy_get_resv_key_bmp(contention.bytes.data(),
                                            static_cast<uint32_t>(contention.bytes.size()), 0, 2,
                                            requests),
              RES_MGR_OK);
    EXPECT_EQ(node1.indexes(), (std::vector<uint32_t>{1, 2}));
    EXPECT_EQ(node2.indexes(), (std::vector<uint32_t>{2, 3}));

    // The holder lets key 2 go: the one waiting hears it, then takes it.
    {
        AsPartition first(1);
        // The release does not hand the key over. Partition 2 is told that key 2 is free and has
        // to ask again, which then gives it the released value 101.
        ASSERT_EQ(send_free(kRes, {2}), RES_MGR_OK);
        ASSERT_EQ(receive_message().status, RES_MGR_OK);
    }
    std::vector<Received> to_second = pending_for(2);
    ASSERT_EQ(to_second.size(), 1u);
    expect_notification(
        to_second[0],
        {0x01, 0x0a, 0x02, 0x0b, 0x03, 0x0d, 0x4e, 0x5f, 0, 0, 0,
         7,    0,    2,    0,    1,    0,    0,    0,    2, 0, 0,
         0,    1,    0,    0,    0,    0,    0,    0,    0, 0, RES_MGR_SIM_EVENT_RELEASED,
         0,    0,    1,    0,    0,    0,    2});
    {
        AsPartition second(2);
        ASSERT_EQ(send_alloc(kRes, {2}), RES_MGR_OK);
        EXPECT_EQ(read_alloc(receive_message()).values, std::vector<uint32_t>{101});
    }
    ASSERT_EQ(res_mgr_get_resource_contention(0, 0, 0, kRes), RES_MGR_OK);
    const Received after = receive_message();
    ASSERT_EQ(after.bytes.size(), 55u + 16u);
    EXPECT_EQ(after.bytes[55 + 2], 0x20);  // key 2: node 2 alone
}

TEST_F(InProcess, FreeAllReleasesOnlyTheCallersPartition)
{
    {
        AsPartition first(1);
        ASSERT_EQ(send_alloc(kRes, {1, 2}), RES_MGR_OK);
        ASSERT_EQ(read_alloc(receive_message()).successful, 2u);
    }
    AsPartition second(2);
    ASSERT_EQ(send_alloc(kRes, {3, 1}), RES_MGR_OK);  // key 1 is partition 1's: wait for it
    // Key 3 takes 102 because partition 1 has 100 and 101; key 1 is refused, and that refusal
    // leaves the wait which the free-all must answer.
    ASSERT_EQ(read_alloc(receive_message()).values, (std::vector<uint32_t>{102, 0}));
    {
        AsPartition first(1);
        ASSERT_EQ(send_free_all(kRes), RES_MGR_OK);
        const Received reply = receive_reply();  // after the news that partition 2 waits
        ASSERT_EQ(reply.status, RES_MGR_OK);
        EXPECT_EQ(hex(reply.bytes), "00 00 00 00 00 00 00 02");  // status, 2 keys released
        EXPECT_EQ(res_mgr_free_all_resources_parse_reply(reply.bytes.data(),
                                                         static_cast<uint32_t>(reply.bytes.size())),
                  RES_MGR_OK);
    }
    // Only partition 2's value is left, and it heard that key 1 is free.
    ASSERT_EQ(send_current_state(kRes, 1), RES_MGR_OK);
    std::vector<Received> notes;
    EXPECT_EQ(state_values(receive_reply(&notes)), std::vector<uint32_t>{102});
    ASSERT_EQ(notes.size(), 1u);
    expect_notification(
        notes[0], {0x01, 0x0a, 0x02, 0x0b, 0x03, 0x0d, 0x4e, 0x5f, 0, 0, 0,
                   7,    0,    2,    0,    1,    0,    0,    0,    2, 0, 0,
                   0,    1,    0,    0,    0,    0,    0,    0,    0, 0, RES_MGR_SIM_EVENT_RELEASED,
                   0,    0,    1,    0,    0,    0,    1});
    ASSERT_EQ(send_free(kRes, {3}), RES_MGR_OK);
    EXPECT_EQ(read_free_status(receive_reply()), RES_MGR_OK);
}

TEST_F(InProcess, ExhaustedPoolFlagsTheKeysItCannotServe)
{
    // Keys are served in the order given, so the first two empty the pool of 500 and 501 and the
    // third is flagged with value 0. The two that succeeded stay allocated.
    ASSERT_EQ(send_alloc(kSmall, {1, 2, 3}), RES_MGR_OK);
    const AllocResult full = read_alloc(receive_reply());
    ASSERT_EQ(full.reader, RES_MGR_OK);
    EXPECT_EQ(full.status, RES_MGR_SIM_STATUS_POOL_EXHAUSTED);
    EXPECT_EQ(full.successful, 2u);
    EXPECT_EQ(full.flags, (std::vector<uint32_t>{0, 0, RES_MGR_SIM_FLAG_POOL_EXHAUSTED}));
    EXPECT_EQ(full.values, (std::vector<uint32_t>{500, 501, 0}));

    // Releasing key 1 puts 500 back in the pool, and key 3, refused a moment ago, now gets it.
    ASSERT_EQ(send_free(kSmall, {1}), RES_MGR_OK);
    ASSERT_EQ(read_free_status(receive_reply()), RES_MGR_OK);
    ASSERT_EQ(send_alloc(kSmall, {3}), RES_MGR_OK);
    EXPECT_EQ(read_alloc(receive_reply()).values, std::vector<uint32_t>{500});
}

// Requests the service reads but will not serve: the status says why.
TEST_F(InProcess, RefusedRequestsCarryTheReason)
{
    struct Case {
        const char *name;
        resource_id_t res_id;
        std::vector<uint8_t> keys;
        uint32_t key_siz;
        quorin_t status;
    };
    // Keys are big-endian bytes, and a resource of 16 keys has keys 0 to 15, so {0, 16} is the
    // first key outside. Each case breaks one rule and keeps the others.
    const Case cases[] = {
        {"unknown resource", 8, {0, 1}, 2, RES_MGR_SIM_STATUS_UNKNOWN_RESOURCE},
        {"key size not the resource's", kRes, {0, 0, 1}, 3, RES_MGR_SIM_STATUS_BAD_SIZE},
        {"key outside the key space", kRes, {0, 16}, 2, RES_MGR_SIM_STATUS_UNKNOWN_KEY},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        uint8_t *msg = nullptr;
        uint32_t len = 0;
        // Building and sending are separate steps here so that each case can set its own key size.
        // The builder allocates the message, and the test frees it after the send.
        ASSERT_EQ(res_mgr_alloc_resource_with_value_build_qob(c.res_id, 1, c.keys.data(), c.key_siz,
                                                              &msg, &len),
                  RES_MGR_OK);
        ASSERT_EQ(send_built(QOB_OPCODE_RES_MGR_LIST, msg, len), RES_MGR_OK);
        free(msg);
        const AllocResult r = read_alloc(receive_reply());
        ASSERT_EQ(r.reader, RES_MGR_OK);
        EXPECT_EQ(r.status, c.status);
        // The flag of a refused entry is the low byte of the status, so the two can be checked
        // against each other.
        EXPECT_EQ(r.flags, std::vector<uint32_t>{c.status & 0xffu});
    }
    // There is no query type 3; the refusal comes out of state_values as a list with the status as
    // its one element.
    ASSERT_EQ(send_current_state(kRes, 3), RES_MGR_OK);
    EXPECT_EQ(state_values(receive_reply()),
              std::vector<uint32_t>{RES_MGR_SIM_STATUS_BAD_QUERY_TYPE});
}

// What no reader of the service could take is answered, in the reply
// layout of its opcode, with the malformed-request status.
TEST_F(InProcess, MalformedRequestsAreAnsweredWithTheirStatus)
{
    // `good` is a valid request of 49 bytes, a 47-byte head and one key; most cases below are this
    // message with one thing changed.
    ListMessage head;
    head.res_id = kRes;
    head.zel_id = 1;
    head.num_res = 1;
    head.key_siz = 2;
    head.val_siz = 4;
    const std::vector<uint8_t> good = concat({head.head(), {0, 1}});
    std::vector<uint8_t> bad_magic = good;
    bad_magic[7] ^= 1;
    std::vector<uint8_t> one_byte_more = good;
    one_byte_more.push_back(0);
    // Keys, a status block of one flag padded to 8, one value, then a byte.
    const std::vector<uint8_t> suggested_and_a_byte =
        concat({good, std::vector<uint8_t>(16 + 8 + 4 + 1, 0)});
    // With a key size of 0 the head alone is the whole message, so it is the count, one above the
    // limit of 8192, that gets it refused and not its length.
    ListMessage too_many = head;
    too_many.num_res = 8193;
    too_many.key_siz = 0;
    ListMessage huge_keys = head;
    huge_keys.num_res = 2;
    // A length check done in 32 bits would see 0 key bytes and take the bare head for a complete
    // request.
    huge_keys.key_siz = 0x80000000u;  // 2 * key_siz wraps to 0 in 32 bits
    struct Case {
        const char *name;
        uint32_t opcode;
        std::vector<uint8_t> bytes;
    };
    const Case cases[] = {
        {"empty", QOB_OPCODE_RES_MGR_LIST, {}},
        {"head cut short", QOB_OPCODE_RES_MGR_LIST,
         std::vector<uint8_t>(good.begin(), good.end() - 3)},
        {"wrong magic", QOB_OPCODE_RES_MGR_LIST, bad_magic},
        {"length of no list request", QOB_OPCODE_RES_MGR_LIST, one_byte_more},
        {"suggested values and a byte more", QOB_OPCODE_RES_MGR_LIST, suggested_and_a_byte},
        {"more entries than glue has flags", QOB_OPCODE_RES_MGR_LIST, too_many.head()},
        {"key bytes beyond 32 bits", QOB_OPCODE_RES_MGR_LIST, huge_keys.head()},
        {"contention query with a payload", QOB_OPCODE_RES_MGR_CONTENTION, good},
        {"free-all of 17 bytes", RES_MGR_SIM_OPCODE_FREE_ALL, std::vector<uint8_t>(17, 0)},
        {"current state of 11 bytes", RES_MGR_SIM_OPCODE_CURRENT_STATE,
         std::vector<uint8_t>(11, 0)},
        {"unknown opcode", 0x4c00, good},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // The send itself succeeds: a malformed request is answered with a reply and is not a
        // transport failure.
        ASSERT_EQ(send_bytes(c.opcode, c.bytes), RES_MGR_OK);
        const Received r = receive_reply();
        ASSERT_EQ(r.status, RES_MGR_OK);
        EXPECT_EQ(r.opcode, c.opcode);
        const auto len = static_cast<uint32_t>(r.bytes.size());
        quorin_t status = 0;
        // Each opcode has its own reply layout, so the status is found in a different way in each
        // branch.
        if (c.opcode == QOB_OPCODE_RES_MGR_LIST) {
            uint32_t n = 0, k = 0, v = 0;
            const uint8_t *keys = nullptr, *flags = nullptr, *values = nullptr;
            status = res_mgr_alloc_resource_with_value_dissect_reply(
                r.bytes.data(), len, nullptr, nullptr, &n, &k, &v, &keys, &flags, &values);
            EXPECT_EQ(n, 0u);
        } else if (c.opcode == QOB_OPCODE_RES_MGR_CONTENTION) {
            // Starts at 1 so that the 0 expected below can come only from the reader.
            uint32_t num_keys = 1;
            const uint8_t *bmp = nullptr;
            ASSERT_EQ(res_mgr_get_resource_contention_node_bmp_dissect_reply(
                          r.bytes.data(), len, nullptr, nullptr, &num_keys, nullptr, &bmp),
                      RES_MGR_OK);
            EXPECT_EQ(num_keys, 0u);
            status = get_be32(r.bytes.data() + 9);  // resv carries the status
        } else if (c.opcode == RES_MGR_SIM_OPCODE_CURRENT_STATE) {
            res_mgr_current_state_t *state = nullptr;
            // For a refused query the reader returns the status and hands out no object, so there
            // is nothing to free.
            status = res_mgr_get_current_state_parse_reply(r.bytes.data(), len, 1, &state);
            EXPECT_EQ(state, nullptr);
        } else {
            status = res_mgr_free_all_resources_parse_reply(r.bytes.data(), len);
        }
        EXPECT_EQ(status, RES_MGR_SIM_STATUS_MALFORMED_REQUEST);
    }
    res_mgr_sim_stats_t stats{};
    res_mgr_sim_get_stats(sim_, &stats);
    EXPECT_EQ(stats.malformed, std::size(cases));
}

// Every injected fault reaches the reader as what it is.
TEST_F(InProcess, InjectedFaultsAreSeenForWhatTheyAre)
{
    // The service's status for a whole request, read by the no-copy reader.
    const auto dissect_status = [](const Received &r) {
        uint32_t n = 0, k = 0, v = 0;
        const uint8_t *keys = nullptr, *flags = nullptr, *values = nullptr;
        return res_mgr_alloc_resource_with_value_dissect_reply(
            r.bytes.data(), static_cast<uint32_t>(r.bytes.size()), nullptr, nullptr, &n, &k, &v,
            &keys, &flags, &values);
    };
    // Asks with the current-state opcode, which the faults below do not match, so looking at the
    // service never uses up a fault.
    const auto values_in_use = [] {
        EXPECT_EQ(send_current_state(kRes, 1), RES_MGR_OK);
        return state_values(receive_reply());
    };
    const uint32_t list = QOB_OPCODE_RES_MGR_LIST;

    // Lost on the way: the sender sees the transport's status, the service nothing.
    add_fault(RES_MGR_SIM_FAULT_TRANSPORT, list, 0x51000077u, 0, 1);
    const std::vector<uint8_t> keys = keys16({1});
    // The suggested value 105 would show among the values in use had the request reached the
    // service.
    const std::vector<uint8_t> value = {0, 0, 0, 105};
    EXPECT_EQ(
        res_mgr_alloc_res_with_suggested_val(0, 0, 0, kRes, 1, 2, keys.data(), 4, value.data()),
        0x51000077u);
    EXPECT_EQ(res_mgr_status_name(0x51000077u), nullptr);  // printed as a transport status
    EXPECT_EQ(receive_message(0).status, QOB_ERR_TIMEOUT);
    EXPECT_EQ(values_in_use(), std::vector<uint32_t>{});

    // Dropped: handled, never answered.
    add_fault(RES_MGR_SIM_FAULT_DROP, list, 0, 0, 1);
    ASSERT_EQ(send_alloc(kRes, {1}), RES_MGR_OK);
    EXPECT_EQ(receive_message(50).status, QOB_ERR_TIMEOUT);
    // The value 100 is in use though no reply came: a drop loses the answer, not the allocation.
    EXPECT_EQ(values_in_use(), std::vector<uint32_t>{100});

    // Delayed: not there at once, there later.
    add_fault(RES_MGR_SIM_FAULT_DELAY, list, 1000, 0, 1);
    // Key 1 is already held by this partition, so asking again gives the same value 100 and no new
    // one.
    ASSERT_EQ(send_alloc(kRes, {1}), RES_MGR_OK);
    EXPECT_EQ(receive_message(0).status, QOB_ERR_TIMEOUT);
    EXPECT_EQ(read_alloc(receive_reply()).values, std::vector<uint32_t>{100});

    // Duplicated: the same reply twice.
    add_fault(RES_MGR_SIM_FAULT_DUPLICATE, list, 0, 0, 1);
    ASSERT_EQ(send_alloc(kRes, {2}), RES_MGR_OK);
    const Received once = receive_reply();
    const Received twice = receive_reply();
    ASSERT_EQ(once.status, RES_MGR_OK);
    EXPECT_EQ(hex(once.bytes), hex(twice.bytes));
    EXPECT_EQ(receive_message(0).status, QOB_ERR_TIMEOUT);

    // Truncated: with its true length it is refused before anything is allocated.
    add_fault(RES_MGR_SIM_FAULT_TRUNCATE, list, 66, 0, 1);
    ASSERT_EQ(send_alloc(kRes, {3}), RES_MGR_OK);
    const Received cut = receive_reply();
    ASSERT_EQ(cut.bytes.size(), 66u);
    res_mgr_reply_summary_t *summary = nullptr;
    res_mgr_interleaved_reply_t *records = nullptr;
    EXPECT_EQ(
        res_mgr_alloc_resource_with_value_parse_reply1(cut.bytes.data(), 66, &summary, &records),
        RES_MGR_ERR_MALFORMED);
    // On a malformed reply both outputs stay null, so the caller has nothing to release.
    EXPECT_EQ(summary, nullptr);
    EXPECT_EQ(records, nullptr);
    EXPECT_EQ(dissect_status(cut), RES_MGR_ERR_MALFORMED);

    // Corrupted in its magic: malformed.
    add_fault(RES_MGR_SIM_FAULT_CORRUPT, list, 3, 0, 1);
    ASSERT_EQ(send_alloc(kRes, {4}), RES_MGR_OK);
    const Received corrupted = receive_reply();
    EXPECT_EQ(corrupted.bytes[3], 0x0b ^ 0xff);
    EXPECT_EQ(read_alloc(corrupted).reader, RES_MGR_ERR_MALFORMED);

    // A service status: every entry flagged, nothing changed.
    add_fault(RES_MGR_SIM_FAULT_STATUS, list, 0x00c0ffeeu, 0, 1);
    ASSERT_EQ(send_alloc(kRes, {5, 6}), RES_MGR_OK);
    const Received refused = receive_reply();
    EXPECT_EQ(dissect_status(refused), 0x00c0ffeeu);
    EXPECT_EQ(read_alloc(refused).flags,
              (std::vector<uint32_t>{RES_MGR_SIM_FLAG_REFUSED, RES_MGR_SIM_FLAG_REFUSED}));
    // Keys 1 to 4 hold 100 to 103, since the truncated and corrupted replies were for requests
    // carried out in full. Keys 5 and 6 got nothing.
    EXPECT_EQ(values_in_use(), (std::vector<uint32_t>{100, 101, 102, 103}));
}

TEST_F(InProcess, FaultsSelectTheirRequests)
{
    // Contention queries only: the first passes, the second is lost, then all pass.
    add_fault(RES_MGR_SIM_FAULT_TRANSPORT, QOB_OPCODE_RES_MGR_CONTENTION, 0x51000042u, 1, 1);
    // Resource 9 only: its replies are dropped.
    res_mgr_sim_fault_t only_small{};
    only_small.kind = RES_MGR_SIM_FAULT_DROP;
    only_small.match_resource = 1;
    only_small.res_id = kSmall;
    ASSERT_EQ(res_mgr_sim_add_fault(sim_, &only_small), RES_MGR_OK);

    const quorin_t expected[] = {RES_MGR_OK, 0x51000042u, RES_MGR_OK};
    for (quorin_t want : expected) {
        ASSERT_EQ(res_mgr_get_resource_contention(0, 0, 0, kRes), want);
        // No waiting is needed: an undelayed reply is already queued when the send returns. After
        // the lost query the queue must be empty.
        EXPECT_EQ(receive_message(0).status, want == RES_MGR_OK ? RES_MGR_OK : QOB_ERR_TIMEOUT);
    }
    ASSERT_EQ(send_alloc(kSmall, {1}), RES_MGR_OK);
    EXPECT_EQ(receive_message(0).status, QOB_ERR_TIMEOUT);
    ASSERT_EQ(send_alloc(kRes, {1}), RES_MGR_OK);
    EXPECT_EQ(read_alloc(receive_reply()).values, std::vector<uint32_t>{100});

    res_mgr_sim_clear_faults(sim_);
    ASSERT_EQ(send_alloc(kSmall, {2}), RES_MGR_OK);
    // Gets 501, not 500: the dropped request for key 1 was handled and still holds the first
    // value.
    EXPECT_EQ(read_alloc(receive_reply()).values, std::vector<uint32_t>{501});

    // Another transport address reaches no service.
    const uint8_t elsewhere[8] = {0xfe, 0, 0, 0, 0, 0, 0x01, 0x84};
    qob_msg_desc_t desc{};
    // The send itself reports that nobody serves this address, so no fault and no reply is
    // involved.
    EXPECT_EQ(qob_send(0, elsewhere, QOB_OPCODE_RES_MGR_LIST, nullptr, 0, 0, 0, &desc),
              QOB_ERR_NO_SERVICE);
}

// Every fault counts every request it matches, also those an earlier
// fault took: its `skip` counts the requests it lets through or loses to
// another fault alike.
TEST_F(InProcess, SkipCountsRequestsAnEarlierFaultTook)
{
    add_fault(RES_MGR_SIM_FAULT_DROP, 0, 0, 0, 1);                 // takes the first request
    add_fault(RES_MGR_SIM_FAULT_TRANSPORT, 0, 0x51000033u, 1, 1);  // then the second
    ASSERT_EQ(send_alloc(kRes, {1}), RES_MGR_OK);
    EXPECT_EQ(receive_message(0).status, QOB_ERR_TIMEOUT);  // dropped
    EXPECT_EQ(send_alloc(kRes, {2}), 0x51000033u);
    ASSERT_EQ(send_alloc(kRes, {3}), RES_MGR_OK);
    // Key 1 took 100 although its reply was dropped, and key 2 never reached the service, so key 3
    // gets 101. Had the second fault not counted the first request, it would have hit this one
    // instead of key 2.
    EXPECT_EQ(read_alloc(receive_reply()).values, std::vector<uint32_t>{101});
}

// An allocation reply repeats the request's val_siz, its values as wide;
// a val_siz whose values would not fit a message makes the request malformed.
TEST_F(InProcess, AllocReplyRepeatsTheValueSize)
{
    struct Case {
        const char *name;
        uint32_t val_siz;
        std::string values;  // after head, keys and status block: 75 bytes
    };
    // Neither width is the service's 4 bytes, so both requests are refused with the bad-size
    // status. The reply still has room for two values of the width asked for, filled with zeros.
    const Case cases[] = {
        {"8-byte values", 8, "00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00"},
        {"1-byte values", 1, "00 00"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        ListMessage request;
        request.res_id = kRes;
        request.zel_id = 1;
        request.num_res = 2;
        request.key_siz = 2;
        request.val_siz = c.val_siz;
        request.keys = {0, 1, 0, 2};
        request.with_status_block = false;
        ASSERT_EQ(send_bytes(QOB_OPCODE_RES_MGR_LIST, request.bytes()), RES_MGR_OK);
        const Received r = receive_reply();
        ASSERT_EQ(r.status, RES_MGR_OK);
        uint32_t num_res = 0, key_siz = 0, val_siz = 0;
        const uint8_t *keys = nullptr, *flags = nullptr, *values = nullptr;
        EXPECT_EQ(res_mgr_alloc_resource_with_value_dissect_reply(
                      r.bytes.data(), static_cast<uint32_t>(r.bytes.size()), nullptr, nullptr,
                      &num_res, &key_siz, &val_siz, &keys, &flags, &values),
                  RES_MGR_SIM_STATUS_BAD_SIZE);
        EXPECT_EQ(val_siz, c.val_siz);
        // The values start at 47 + 4 + 16 + 8 = 75; the size is checked first because the iterator
        // below must not go past the end.
        ASSERT_GE(r.bytes.size(), 75u);
        EXPECT_EQ(hex(std::vector<uint8_t>(r.bytes.begin() + 75, r.bytes.end())), c.values);
    }
    // Suggested values of 2 bytes: refused, the reply's values 2 bytes wide.
    const std::vector<uint8_t> keys = keys16({4});
    const std::vector<uint8_t> two_bytes = {0, 7};
    ASSERT_EQ(
        res_mgr_alloc_res_with_suggested_val(0, 0, 0, kRes, 1, 2, keys.data(), 2, two_bytes.data()),
        RES_MGR_OK);
    const Received suggested = receive_reply();
    ASSERT_EQ(suggested.bytes.size(), 47u + 2u + 16u + 8u + 2u);
    // Offset 43 is the last field of the head, the value size.
    EXPECT_EQ(get_be32(suggested.bytes.data() + 43), 2u);

    // 8192 values of 4 KiB would be a reply of 32 MiB.
    ListMessage huge;
    huge.res_id = kRes;
    huge.zel_id = 1;
    // 8192 entries are within the limit, and a key size of 0 makes the head a complete message, so
    // the value size alone is the cause of refusal.
    huge.num_res = 8192;
    huge.key_siz = 0;
    huge.val_siz = 4096;
    ASSERT_EQ(send_bytes(QOB_OPCODE_RES_MGR_LIST, huge.head()), RES_MGR_OK);
    const Received refused = receive_reply();
    // A head of 47 bytes and a status block of 16 without entries; the status is also carried in
    // the head at offset 9.
    ASSERT_EQ(refused.bytes.size(), 63u);
    EXPECT_EQ(get_be32(refused.bytes.data() + 9), RES_MGR_SIM_STATUS_MALFORMED_REQUEST);
}

// A send either has its reply queued or fails: a partition that reads
// nothing gets 65536 messages queued; the send after them fails without
// taking effect, and a notification for it is discarded, as the journal says.
TEST_F(InProcess, SendFailsWhenTheRepliesQueueIsFull)
{
    {
        AsPartition reader_of_nothing(4);
        ASSERT_EQ(send_alloc(kRes, {1}), RES_MGR_OK);
        // Starts at 1 because the allocation above queued the first reply; 65535 more fill the
        // queue to exactly 65536. Nothing is held in this resource, so these requests change
        // nothing.
        for (uint32_t i = 1; i < 65536; ++i) {
            ASSERT_EQ(send_free_all(kSmall), RES_MGR_OK) << i;
        }
        EXPECT_EQ(send_alloc(kSmall, {1}), RES_MGR_SIM_ERR_BACKLOG);
    }
    {
        AsPartition second(2);
        ASSERT_EQ(send_alloc(kRes, {1}), RES_MGR_OK);  // waits: partition 4 would hear of it
        ASSERT_EQ(receive_reply().status, RES_MGR_OK);
        // Asked from partition 2, whose own queue has room. The empty list shows that the failed
        // allocation was not carried out and then left unanswered.
        ASSERT_EQ(send_current_state(kSmall, 1), RES_MGR_OK);
        EXPECT_EQ(state_values(receive_reply()), std::vector<uint32_t>{});  // nothing allocated
    }
    res_mgr_sim_counts_t counts{};
    ASSERT_EQ(res_mgr_sim_get_counts(sim_, 0, 4, &counts), RES_MGR_OK);
    // The failed send counts as a request but has no reply, hence 65537 against 65536. The
    // discarded notification is not counted among the notifications.
    EXPECT_EQ(counts.requests, 65537u);
    EXPECT_EQ(counts.failed_sends, 1u);
    EXPECT_EQ(counts.replies, 65536u);
    EXPECT_EQ(counts.discarded, 1u);
    EXPECT_EQ(counts.notifications, 0u);
    // Entry 131073: after a request and a reply for each of the 65536.
    const std::vector<res_mgr_sim_journal_entry_t> last = journal(131073);
    ASSERT_FALSE(last.empty());
    // Entry 0 here is the failed send, which has no reply entry. Entries 1 and 2 are partition 2's
    // allocation and its reply, and entry 3 is the notification that found the queue full.
    EXPECT_EQ(last[0].status, RES_MGR_SIM_ERR_BACKLOG);
    EXPECT_EQ(last[0].outcome, RES_MGR_SIM_OUTCOME_NOT_HANDLED);
    EXPECT_EQ(last[3].what, RES_MGR_SIM_JOURNAL_NOTIFICATION);
    EXPECT_EQ(last[3].outcome, RES_MGR_SIM_OUTCOME_BACKLOG);
    // The reply goes to the partition the request names, whoever sends it.
    std::vector<uint8_t> naming_4;
    {
        AsPartition four(4);
        uint8_t *msg = nullptr;
        uint32_t msg_len = 0;
        // Built while acting as partition 4, so the message names 4 although partition 2 sends it
        // below. It is copied out before the library's buffer is freed.
        ASSERT_EQ(res_mgr_free_all_resources_build_qob(kSmall, &msg, &msg_len), RES_MGR_OK);
        naming_4.assign(msg, msg + msg_len);
        free(msg);
    }
    {
        AsPartition second(2);
        // Partition 2's own queue is empty, yet the send fails, because the room needed is in the
        // queue of the partition named.
        EXPECT_EQ(send_bytes(RES_MGR_SIM_OPCODE_FREE_ALL, naming_4), RES_MGR_SIM_ERR_BACKLOG);
    }

    uint8_t buf[128];  // the largest message queued: an alloc reply of 77 bytes
    uint32_t len = 0;
    uint32_t opcode = 0;
    uint32_t received = 0;
    while (res_mgr_sim_receive(sim_, 4, 0, buf, sizeof buf, &len, &opcode) == RES_MGR_OK) {
        ++received;
    }
    // Exactly the limit: neither refused send nor the discarded notification left anything in the
    // queue.
    EXPECT_EQ(received, 65536u);
}

// A notification reaches a partition only while one of its processes is
// there to take it (has sent, or asked to receive); else it is discarded,
// as the daemon does, and is not found queued when one comes later.
TEST_F(InProcess, NotificationsReachOnlyPartitionsPresent)
{
    // Partition 5 holds key 1 by a request sent in its name from partition 1:
    // no process of partition 5 has sent or received anything.
    ListMessage for_five;
    for_five.res_id = kRes;
    for_five.zel_id = 5;
    for_five.num_res = 1;
    for_five.key_siz = 2;
    for_five.val_siz = 4;
    for_five.keys = {0, 1};
    for_five.with_status_block = false;
    ASSERT_EQ(send_bytes(QOB_OPCODE_RES_MGR_LIST, for_five.bytes()), RES_MGR_OK);
    {
        AsPartition second(2);
        ASSERT_EQ(send_alloc(kRes, {1}), RES_MGR_OK);  // waits: the holder would hear of it
        EXPECT_EQ(read_alloc(receive_reply()).flags,
                  std::vector<uint32_t>{RES_MGR_SIM_FLAG_KEY_HELD});
    }
    // Taking the reply is also what makes partition 5 present from here on. A notification kept
    // from before would have come out in the same loop.
    std::vector<Received> to_five = pending_for(5);
    ASSERT_EQ(to_five.size(), 1u);  // the reply alone
    EXPECT_EQ(to_five[0].opcode, QOB_OPCODE_RES_MGR_LIST);

    // Present now (it asked to receive): the next change reaches it.
    {
        AsPartition second(2);
        // Partition 2 does not hold key 1, so this free only withdraws its wait, and the holder is
        // told so.
        ASSERT_EQ(send_free(kRes, {1}), RES_MGR_OK);  // stops waiting
        ASSERT_EQ(receive_reply().status, RES_MGR_OK);
    }
    to_five = pending_for(5);
    ASSERT_EQ(to_five.size(), 1u);
    EXPECT_EQ(to_five[0].opcode, RES_MGR_SIM_OPCODE_NOTIFY);
    // Byte 32 is where the first event's kind stands.
    EXPECT_EQ(to_five[0].bytes[32], RES_MGR_SIM_EVENT_WITHDRAWN);
}

TEST(SimConfiguration, ErrorsNameTheLine)
{
    struct Case {
        const char *text;
        const char *error;
    };
    // Each text has one error, and the message must match to the letter, line number included.
    // Many cases sit one step past a limit, such as 65 nodes or 65537 keys; comments and blank
    // lines count as lines.
    const Case cases[] = {
        {"nodes 0\n", "line 1: nodes must be 1 to 64"},
        {"# a device\n\nnodes 65\n", "line 3: nodes: out of range (at most 64)"},
        {"\nresource 7 key_size 2\n", "line 2: resource: key_size and pool are required"},
        {"resource 7 key_size 2 pool 1 0\n",
         "line 1: resource 7: pool must hold 1 to 1048576 values within 32 bits"},
        {"nodes 2\nresource 7 key_size 2 pool 0xffffffff 2\n",
         "line 2: resource 7: pool must hold 1 to 1048576 values within 32 bits"},
        {"resource 7 key_size 2 pool 1 1\nresource 7 key_size 1 pool 1 1\n",
         "line 2: resource 7 defined twice"},
        {"resource 7 key_size 2 keys 65537 pool 1 1\n",
         "line 1: keys: out of range (at most 65536)"},
        {"resource 7 key_size 2 keys 99999999999 pool 1 1\n",
         "line 1: keys: out of range (at most 65536)"},
        {"resource 7 key_size 2 keys 0x1z pool 1 1\n", "line 1: keys: expected a number"},
        {"resource 7 key_size 2 keys 0 pool 1 1\n", "line 1: resource 7: keys must be 1 to 65536"},
        {"resource 7 key_size 65 pool 1 1\n", "line 1: key_size: out of range (at most 64)"},
        {"resource 7 key_size 2 pool 1 1048577\n", "line 1: pool: out of range (at most 1048576)"},
        // A binary file, its bytes shown escaped.
        {"\x89PNG\x01\xff\\\n", "line 1: unknown statement '\\x89PNG\\x01\\xff\\x5c'"},
        {"resource 7 key_size 2 pool 1 1 c\xc3\xa9\n",
         "line 1: resource: unknown word 'c\\xc3\\xa9'"},
        {"resource 7 key_size 2 pool 1 1 color red\n", "line 1: resource: unknown word 'color'"},
        {"nodes 2\npartition 5 node 2\n", "line 2: partition 5: node must be below 2"},
        // Checked against the nodes the file gives, wherever it gives them.
        {"partition 4 node 1\npartition 5 node 2\nnodes 2\n",
         "line 2: partition 5: node must be below 2"},
        {"nodes 2\npartition 4 node 1\npartition 4 node 0\n", "line 3: partition 4 placed twice"},
        {"partition 70000 node 0\n",
         "line 1: partition: expected 'partition ZEL_ID node N' with a 16-bit id"},
        {"fault opcode 0x4c05 explode\n", "line 1: fault: unknown action 'explode'"},
        {"fault count 2\n", "line 1: fault: expected an action"},
        {"fault transport 0\n", "line 1: a transport fault needs a non-zero status"},
        {"fault delay\n", "line 1: delay: expected a number"},
        {"fault skip 4294967296 drop\n", "line 1: skip: out of range (at most 4294967295)"},
        {"fault corrupt 4294967295 256\n",
         "line 1: corrupt: the mask is out of range (at most 255)"},
        {"fault corrupt 16777216\n",
         "line 1: corrupt: the offset must be below 16777216 and the mask at most 0xff"},
        {"fault truncate 16777216\n", "line 1: truncate: the length must be below 16777216"},
        {"fault drop now\n", "line 1: drop: too many words"},
        {"nodes 1 # comment\nnodes 2\n", "line 2: nodes given twice"},
        {"pools 3\n", "line 1: unknown statement 'pools'"},
        {"fault probability 1.5 drop\n", "line 1: probability: expected a number from 0 to 1"},
        {"fault probability 0,5 drop\n", "line 1: probability: expected a number from 0 to 1"},
        {"delay\n", "line 1: delay: expected fixed, uniform or lognormal"},
        {"delay opcode 0 fixed 1\n", "line 1: opcode: expected a non-zero number"},
        {"delay uniform 5 4\n", "line 1: uniform: the most must not be below the least"},
        {"delay lognormal 5 11\n", "line 1: lognormal: sigma must be 0 to 10"},
        {"delay lognormal 5\n", "line 1: lognormal: expected the median in ms and sigma"},
        {"delay fixed 5 6\n", "line 1: delay: too many words"},
        {"seed 1\nseed 2\n", "line 2: seed given twice"},
        {"seed 0x1g\n", "line 1: seed: expected a 64-bit number"},
        {"seed 18446744073709551616\n", "line 1: seed: expected a 64-bit number"},
        {"journal 0\n", "line 1: journal: expected the number of entries to keep"},
        {"journal 16777217\n", "line 1: journal: out of range (at most 16777216)"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.text);
        res_mgr_sim_t *sim = nullptr;
        char error[128] = "";
        EXPECT_EQ(res_mgr_sim_create_from_text(c.text, &sim, error, sizeof error),
                  RES_MGR_SIM_ERR_CONFIG);
        // On a configuration error no service is handed out, so there is nothing to destroy.
        EXPECT_EQ(sim, nullptr);
        EXPECT_STREQ(error, c.error);
    }
    // At most 1024 faults and 1024 delays: the one past them is named.
    for (const char *statement : {"fault drop\n", "delay fixed 1\n"}) {
        std::string many;
        for (int i = 0; i < 1025; ++i) {
            many += statement;
        }
        res_mgr_sim_t *sim = nullptr;
        char error[128] = "";
        EXPECT_EQ(res_mgr_sim_create_from_text(many.c_str(), &sim, error, sizeof error),
                  RES_MGR_SIM_ERR_CONFIG);
        EXPECT_STREQ(error, statement[0] == 'f' ? "line 1025: fault: at most 1024 faults"
                                                : "line 1025: delay: at most 1024 delays");
        // Cutting off the last statement leaves exactly 1024, which must be accepted; this pins
        // the limit from both sides.
        many.resize(many.size() - std::strlen(statement));
        ASSERT_EQ(res_mgr_sim_create_from_text(many.c_str(), &sim, error, sizeof error),
                  RES_MGR_OK);
        res_mgr_sim_destroy(sim);
    }
    res_mgr_sim_t *sim = nullptr;
    // The error buffer is optional: null with size 0 is accepted.
    EXPECT_EQ(res_mgr_sim_create_from_text("fault resource 9 corrupt 0 0x80\n", &sim, nullptr, 0),
              RES_MGR_OK);
    res_mgr_sim_destroy(sim);
    // Every limit's largest value is taken.
    sim = nullptr;
    // The pool's last value is 4293918720 + 1048576 - 1 = 4294967295, the largest that fits 32
    // bits. Node 63 is the last of 64, and 16777215 is one below the bound for offsets and
    // lengths.
    ASSERT_EQ(res_mgr_sim_create_from_text(
                  "nodes 64\nresource 7 key_size 64 keys 65536 pool 4293918720 1048576\n"
                  "partition 65535 node 63\nfault corrupt 16777215 0xff\n"
                  "fault truncate 16777215\n",
                  &sim, nullptr, 0),
              RES_MGR_OK);
    res_mgr_sim_destroy(sim);
    EXPECT_EQ(res_mgr_sim_create_from_text("seed 0xffffffffffffffff\njournal 16777216\n"
                                           "delay opcode 0x4c05 lognormal 3 0.25 max 9\n",
                                           &sim, nullptr, 0),
              RES_MGR_OK);
    // The seed is read back to show that all 64 bits survive the parsing.
    EXPECT_EQ(res_mgr_sim_seed(sim), UINT64_MAX);
    res_mgr_sim_destroy(sim);
}

}  // namespace
