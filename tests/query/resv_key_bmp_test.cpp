/*
 * Checks how res_mgr_easy_get_resv_key_bmp turns a node-bitmap reply into one key bit set per
 * request: bit i is set when key i is flagged for the node that the base and the request's offset
 * add up to. bitmap_reply builds a well-formed reply from per-key node lists; tests serialize it,
 * sometimes after altering a field, and compare the status and the resulting bits. Accepted
 * replies may only add bits, and rejected ones must leave every bit set as it was. Many cases run
 * with length 0 as well as the real size, because 0 is accepted for a whole reply while a short
 * nonzero length is refused.
 */
#include <gtest/gtest.h>

#include <vector>

#include "case_name.h"
#include "exact_copy.h"
#include "expected_dump.h"
#include "query_replies.h"
#include "res_mgr_intf.h"
#include "trace_capture.h"

namespace {

using ::PrintTo;

// A node-bitmap reply whose key i is flagged for the nodes nodes_of_key[i].
NodeBitmapReply bitmap_reply(uint32_t num_nodes,
                             const std::vector<std::vector<uint32_t>> &nodes_of_key)
{
    NodeBitmapReply r;
    r.head.res_id = 9;
    r.head.zel_id = 1;
    // Each inner list counts as a key even when empty, so {{0}, {7}, {}} makes three keys, the
    // last flagged for no node.
    r.num_keys = static_cast<uint32_t>(nodes_of_key.size());
    r.num_nodes = num_nodes;
    r.node_bmp = flag_table(num_nodes, nodes_of_key);
    return r;
}

std::vector<uint32_t> all_nodes(uint32_t num_nodes)
{
    std::vector<uint32_t> nodes;
    for (uint32_t k = 0; k < num_nodes; ++k) {
        nodes.push_back(k);
    }
    return nodes;
}

// A key built this way must stay unset when left_out is requested; a lookup that lands on a
// neighbouring bit would set it and fail the case.
std::vector<uint32_t> all_nodes_but(uint32_t num_nodes, uint32_t left_out)
{
    std::vector<uint32_t> nodes;
    for (uint32_t k = 0; k < num_nodes; ++k) {
        if (k != left_out) {
            nodes.push_back(k);
        }
    }
    return nodes;
}

// The node under test is node_base + node_offset. The expected keys are listed in ascending order,
// since they are compared as a vector with what indexes() returns.
struct NodeCase {
    const char *what;
    uint32_t num_nodes;
    uint32_t node_base;
    uint32_t node_offset;
    std::vector<std::vector<uint32_t>> nodes_of_key;
    std::vector<uint32_t> keys;  // the keys the request's bit set receives
};

class ResvKeyBmpNode : public testing::TestWithParam<NodeCase> {};

TEST_P(ResvKeyBmpNode, SetsTheKeysFlaggedForTheRequestedNode)
{
    const NodeCase &c = GetParam();
    const std::vector<uint8_t> bytes = bitmap_reply(c.num_nodes, c.nodes_of_key).bytes();
    ExactCopy reply(bytes);
    const auto num_keys = static_cast<uint32_t>(c.nodes_of_key.size());
    // Both lengths must give the same answer for a complete reply.
    for (uint32_t len : {0u, static_cast<uint32_t>(bytes.size())}) {
        SCOPED_TRACE(len);
        // A new set for each length: the call only adds bits, so a reused one would carry the
        // first pass's result into the second.
        BitSet keys(num_keys);
        const res_mgr_key_bmp_req_t request{c.node_offset, keys.handle()};
        EXPECT_EQ(res_mgr_easy_get_resv_key_bmp(reply.data(), len, c.node_base, 1, &request), 0u);
        EXPECT_EQ(keys.indexes(), c.keys);
    }
}

// Node 0 takes the highest bit of a key's bitmap and the last node the lowest. The sum wraps at 32
// bits: 0xfffffffe + 3 is node 1, which only key 0 has. A node at or past num_nodes is no error;
// the call succeeds and sets nothing.
INSTANTIATE_TEST_SUITE_P(
    Nodes, ResvKeyBmpNode,
    testing::Values(
        NodeCase{"8 nodes, node 0 is mask 0x80", 8, 0, 0, {{0}, {7}, all_nodes(8), {}}, {0, 2}},
        NodeCase{"8 nodes, node 7 is mask 0x01", 8, 0, 7, {{0}, {7}, all_nodes(8), {}}, {1, 2}},
        NodeCase{"8 nodes, node 8 is none", 8, 0, 8, {all_nodes(8), all_nodes(8)}, {}},
        NodeCase{"base 2 offset 1 is node 3", 8, 2, 1, {{3}, {2}, {4}, {3, 4}}, {0, 3}},
        NodeCase{"base 0 offset 3 is node 3", 8, 0, 3, {{3}, {2}, {4}, {3, 4}}, {0, 3}},
        NodeCase{"base and offset add modulo 2^32", 8, 0xfffffffe, 3, {{1}, {0}, {2}}, {0}},
        NodeCase{"node far past the last", 8, 0, 0xffffffff, {all_nodes(8)}, {}},
        NodeCase{
            "32 nodes, node 1 is bit 30 alone", 32, 0, 1, {{1}, {0}, all_nodes_but(32, 1)}, {0}},
        NodeCase{"40 nodes, node 0 is bit 39", 40, 0, 0, {{0}, {39}, all_nodes_but(40, 0)}, {0}},
        NodeCase{
            "40 nodes, node 39 is bit 0", 40, 0, 39, {{0}, {39}, all_nodes_but(40, 0)}, {1, 2}},
        NodeCase{"64 nodes, node 63 is bit 0", 64, 0, 63, {{63}, {0}, all_nodes_but(64, 63)}, {0}},
        NodeCase{"64 nodes, node 64 is none", 64, 0, 64, {all_nodes(64)}, {}},
        NodeCase{"12 nodes, node 11 in the second byte", 12, 0, 11, {{11}, {10}, {3}}, {0}}),
    PrintedName{});

// One call serves several nodes. Key 4, flagged for 0 and 7, must reach both sets, and node 8, one
// past the end, gets an empty set without spoiling the other two.
TEST(ResvKeyBmp, EachRequestGetsTheKeysOfItsOwnNode)
{
    const std::vector<uint8_t> bytes =
        bitmap_reply(8, {{0}, {7}, all_nodes(8), {}, {0, 7}}).bytes();
    BitSet node0(5), node7(5), node8(5);
    const res_mgr_key_bmp_req_t requests[] = {
        {0, node0.handle()}, {7, node7.handle()}, {8, node8.handle()}};
    EXPECT_EQ(res_mgr_easy_get_resv_key_bmp(bytes.data(), 0, 0, 3, requests), 0u);
    EXPECT_EQ(node0.indexes(), (std::vector<uint32_t>{0, 2, 4}));
    EXPECT_EQ(node7.indexes(), (std::vector<uint32_t>{1, 2, 4}));
    EXPECT_EQ(node8.indexes(), std::vector<uint32_t>{});
}

// The header is dumped under the dissector's name even when version 2 is then refused, so the dump
// has to come before the version check.
TEST(ResvKeyBmp, TracesOnlyTheDissectorsHeaderDump)
{
    const char dissector[] = "res_mgr_get_resource_contention_node_bmp_dissect_reply";
    NodeBitmapReply r = bitmap_reply(8, {{0}, {1}});
    BitSet keys(2);
    const res_mgr_key_bmp_req_t request{0, keys.handle()};
    {
        // The inner scope ends this capture before the second begins, so that each holds the
        // output of a single call.
        TraceCapture trace;
        EXPECT_EQ(res_mgr_easy_get_resv_key_bmp(r.bytes().data(), 0, 0, 1, &request), 0u);
        EXPECT_EQ(trace.masked(), header_dump(dissector, r.head));
    }
    r.head.version = 2;
    TraceCapture trace;
    EXPECT_EQ(res_mgr_easy_get_resv_key_bmp(r.bytes().data(), 0, 0, 1, &request),
              RES_MGR_ERR_MALFORMED);
    EXPECT_EQ(trace.masked(), header_dump(dissector, r.head));
}

// Node 0 has keys 0 and 3, node 1 has keys 1 and 3. The second request must add to the first one's
// bits; clearing the set per request would leave {1, 3}.
TEST(ResvKeyBmp, RequestsSharingABitSetGetTheUnion)
{
    const std::vector<uint8_t> bytes = bitmap_reply(8, {{0}, {1}, {}, {0, 1}, {2}}).bytes();
    BitSet keys(5);
    const res_mgr_key_bmp_req_t requests[] = {{0, keys.handle()}, {1, keys.handle()}};
    EXPECT_EQ(res_mgr_easy_get_resv_key_bmp(bytes.data(), 0, 0, 2, requests), 0u);
    EXPECT_EQ(keys.indexes(), (std::vector<uint32_t>{0, 1, 3}));
}

TEST(ResvKeyBmp, OnlySetsBits)
{
    // Key 5 is not flagged for node 0, and bit 5 was set before.
    const std::vector<uint8_t> bytes =
        bitmap_reply(8, {{1}, {0}, {1}, {1}, {1}, {1}, {1}, {1}}).bytes();
    // A call that built the set afresh would return {1} and lose bit 5.
    BitSet keys(8, {5});
    const res_mgr_key_bmp_req_t request{0, keys.handle()};
    EXPECT_EQ(res_mgr_easy_get_resv_key_bmp(bytes.data(), 0, 0, 1, &request), 0u);
    EXPECT_EQ(keys.indexes(), (std::vector<uint32_t>{1, 5}));
}

TEST(ResvKeyBmp, NoKeysOrNoRequestsSetNothing)
{
    BitSet keys(8, {6});
    const res_mgr_key_bmp_req_t request{0, keys.handle()};
    const std::vector<uint8_t> before = keys.bytes();

    const std::vector<uint8_t> no_keys = bitmap_reply(8, {}).bytes();
    ExactCopy exact(no_keys);
    // With no keys the reply ends at byte 55, so 55 is its exact length and must not count as too
    // short.
    EXPECT_EQ(res_mgr_easy_get_resv_key_bmp(exact.data(), 55, 0, 1, &request), 0u);
    EXPECT_EQ(res_mgr_easy_get_resv_key_bmp(exact.data(), 0, 0, 1, &request), 0u);
    EXPECT_EQ(keys.bytes(), before);

    const std::vector<uint8_t> flagged = bitmap_reply(8, {all_nodes(8), all_nodes(8)}).bytes();
    // A null request array is accepted when the count is 0, even though the reply flags every key.
    EXPECT_EQ(res_mgr_easy_get_resv_key_bmp(flagged.data(), 0, 0, 0, nullptr), 0u);
}

struct RejectedCase {
    const char *what;
    NodeBitmapReply reply;
};

// The reply is taken by value, so the change stays in the returned copy.
NodeBitmapReply with_version(NodeBitmapReply r, uint8_t version)
{
    r.head.version = version;
    return r;
}

NodeBitmapReply with_type(NodeBitmapReply r, uint32_t type)
{
    r.head.type = type;
    return r;
}

// 65 nodes need 9 bytes a key, so two keys fill these 18 bytes and only the node count is left to
// object to. For 0xffffffff, rounding up to bytes in 32 bits would wrap: adding 7 gives 6, and 6 /
// 8 is 0 bytes a key.
NodeBitmapReply with_nodes(uint32_t num_nodes)
{
    NodeBitmapReply r = bitmap_reply(8, {all_nodes(8), all_nodes(8)});
    r.num_nodes = num_nodes;
    r.node_bmp.assign(2 * 9, 0xff);
    return r;
}

class ResvKeyBmpRejected : public testing::TestWithParam<RejectedCase> {};

TEST_P(ResvKeyBmpRejected, SetsNoBit)
{
    const std::vector<uint8_t> bytes = GetParam().reply.bytes();
    ExactCopy reply(bytes);
    TraceOff off;
    for (uint32_t len : {0u, static_cast<uint32_t>(bytes.size())}) {
        SCOPED_TRACE(len);
        // Bit 1 is set beforehand in one set and none in the other, so both a cleared and an added
        // bit would show.
        BitSet a(2, {1}), b(2);
        const std::vector<uint8_t> a_before = a.bytes(), b_before = b.bytes();
        const res_mgr_key_bmp_req_t requests[] = {{0, a.handle()}, {1, b.handle()}};
        EXPECT_EQ(res_mgr_easy_get_resv_key_bmp(reply.data(), len, 0, 2, requests),
                  RES_MGR_ERR_MALFORMED);
        EXPECT_EQ(a.bytes(), a_before);
        EXPECT_EQ(b.bytes(), b_before);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Replies, ResvKeyBmpRejected,
    testing::Values(
        RejectedCase{"version 2", with_version(bitmap_reply(8, {all_nodes(8), all_nodes(8)}), 2)},
        RejectedCase{"type 1", with_type(bitmap_reply(8, {all_nodes(8), all_nodes(8)}), 1)},
        RejectedCase{"65 nodes", with_nodes(65)},
        RejectedCase{"0xffffffff nodes", with_nodes(0xffffffff)}),
    PrintedName{});

TEST(ResvKeyBmpLength, TheBitmapOfEveryKeyMustFit)
{
    // Three keys of 40 nodes: 55 + 3 * 5 = 70 bytes.
    const std::vector<uint8_t> bytes =
        bitmap_reply(40, {all_nodes(40), all_nodes(40), all_nodes(40)}).bytes();
    ASSERT_EQ(bytes.size(), 70u);
    TraceOff off;
    // 55 leaves no bitmap at all, 65 holds two whole keys (55 + 2 * 5) and 69 lacks one byte. Even
    // at 65 the keys that fit must not be set: the whole extent is checked before the first bit is
    // written.
    for (uint32_t len : {1u, 46u, 47u, 54u, 55u, 65u, 69u}) {
        SCOPED_TRACE(len);
        ExactCopy reply(bytes, len);
        BitSet keys(3);
        const res_mgr_key_bmp_req_t request{0, keys.handle()};
        EXPECT_EQ(res_mgr_easy_get_resv_key_bmp(reply.data(), len, 0, 1, &request),
                  RES_MGR_ERR_MALFORMED);
        EXPECT_EQ(keys.indexes(), std::vector<uint32_t>{});
    }
    ExactCopy reply(bytes);
    BitSet keys(3);
    const res_mgr_key_bmp_req_t request{39, keys.handle()};
    EXPECT_EQ(res_mgr_easy_get_resv_key_bmp(reply.data(), 70, 0, 1, &request), 0u);
    EXPECT_EQ(keys.indexes(), (std::vector<uint32_t>{0, 1, 2}));
}

TEST(ResvKeyBmpLength, ABitmapExtentPastEvery32BitSizeIsRejected)
{
    // 0x20000000 keys of 8 bytes: 55 + 2^32 bytes, which a 32-bit sum would
    // take for 55. Only the first key's bytes are present.
    NodeBitmapReply r = bitmap_reply(64, {all_nodes(64)});
    r.num_keys = 0x20000000;
    const std::vector<uint8_t> bytes = r.bytes();
    ExactCopy reply(bytes);
    TraceOff off;
    // With length 0 there is no size to compare against, so the extent must be refused on its own
    // account.
    for (uint32_t len : {0u, static_cast<uint32_t>(bytes.size())}) {
        SCOPED_TRACE(len);
        // Room for 8 keys, far fewer than the reply claims, so the refusal must come before bits
        // are written.
        BitSet keys(8);
        const res_mgr_key_bmp_req_t request{0, keys.handle()};
        EXPECT_EQ(res_mgr_easy_get_resv_key_bmp(reply.data(), len, 0, 1, &request),
                  RES_MGR_ERR_MALFORMED);
        EXPECT_EQ(keys.indexes(), std::vector<uint32_t>{});
    }
}

}  // namespace
