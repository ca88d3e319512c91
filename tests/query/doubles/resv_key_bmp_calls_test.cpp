// The flag-table and bit-set services are defined here, to see which calls
// the reserved-key bitmap makes, in which order, with which arguments.
#include <gtest/gtest.h>

#include <ostream>
#include <vector>

#include "../query_replies.h"
#include "case_name.h"
#include "exact_copy.h"
#include "res_mgr_intf.h"
#include "res_mgr_platform.h"
#include "trace_capture.h"

namespace {

// Both doubles append to one list, so the order between the two services can be compared as well
// as the arguments.
struct Call {
    char kind;  // 'F' flag_table_get_flags, 'S' bits_set
    uint32_t index;
    const void *object;  // the table, or the bit set
    // These two stay 0 for 'S' calls, which keeps the comparison of all five fields valid for both
    // kinds.
    uint32_t num_keys = 0;
    uint32_t num_nodes = 0;

    // Objects compare by address, so a call on a copy of the table or on another set does not
    // match.
    bool operator==(const Call &o) const
    {
        return kind == o.kind && index == o.index && object == o.object && num_keys == o.num_keys &&
               num_nodes == o.num_nodes;
    }
};

void PrintTo(const Call &c, std::ostream *os)
{
    *os << c.kind << "(" << c.index << ", " << c.object;
    if (c.kind == 'F') {
        *os << ", keys " << c.num_keys << ", nodes " << c.num_nodes;
    }
    *os << ")";
}

struct Services {
    std::vector<uint64_t> flags;  // what key i's flag value is
    std::vector<Call> calls;
};

// Global because the C functions below take no argument that could carry it; each test must start
// from an empty one.
Services g_services;

}  // namespace

// Records the arguments and answers from the script without reading the table. Keys past the
// scripted values get 0, that is, no node flagged.
extern "C" uint64_t flag_table_get_flags(uint32_t num_keys, uint32_t num_nodes, const void *table,
                                         uint32_t index)
{
    g_services.calls.push_back(Call{'F', index, table, num_keys, num_nodes});
    return index < g_services.flags.size() ? g_services.flags[index] : 0;
}

// Sets no bit and never follows the pointer, so tests may pass addresses that hold no bit set.
extern "C" quorin_t bits_set(bits_t *set, uint32_t index)
{
    g_services.calls.push_back(Call{'S', index, set});
    // A failure the caller is not meant to act on.
    return BITS_ERR_RANGE;
}

namespace {

Call flags_of(uint32_t index, const uint8_t *reply, uint32_t num_keys, uint32_t num_nodes)
{
    // The table begins at byte 55 of the reply, right after num_keys and num_nodes.
    return Call{'F', index, reply + 55, num_keys, num_nodes};
}

Call set_of(uint32_t index, const bits_t *set)
{
    return Call{'S', index, set};
}

// A reply of num_keys keys whose node_bmp is all zero: the flag values come
// from the double, not from these bytes.
std::vector<uint8_t> bitmap_reply(uint32_t num_keys, uint32_t num_nodes)
{
    NodeBitmapReply r;
    r.num_keys = num_keys;
    r.num_nodes = num_nodes;
    // Each key takes num_nodes bits rounded up to whole bytes: 4 keys of 12 nodes need 4 * 2 = 8
    // bytes. The product is formed in size_t, and zero nodes make it 0 even for 0xffffffff keys.
    r.node_bmp.assign(size_t{num_keys} * ((num_nodes + 7u) / 8u), 0);
    return r.bytes();
}

class ResvKeyBmpCalls : public testing::Test {
protected:
    void SetUp() override { g_services = Services{}; }
    void TearDown() override { g_services = Services{}; }

    TraceOff quiet;
    // These ints just give a and b distinct addresses, so that calls on the two sets can be told
    // apart.
    int a_ = 0, b_ = 0;
    bits_t *a = reinterpret_cast<bits_t *>(&a_);
    bits_t *b = reinterpret_cast<bits_t *>(&b_);
};

TEST_F(ResvKeyBmpCalls, AsksForTheFlagsOfEveryKeyInOrderEvenWithoutRequests)
{
    const std::vector<uint8_t> bytes = bitmap_reply(4, 12);
    ExactCopy reply(bytes);
    g_services.flags = {0xfff, 0xfff, 0xfff, 0xfff};
    EXPECT_EQ(res_mgr_easy_get_resv_key_bmp(reply.data(), static_cast<uint32_t>(bytes.size()), 0, 0,
                                            nullptr),
              0u);
    EXPECT_EQ(
        g_services.calls,
        (std::vector<Call>{flags_of(0, reply.data(), 4, 12), flags_of(1, reply.data(), 4, 12),
                           flags_of(2, reply.data(), 4, 12), flags_of(3, reply.data(), 4, 12)}));
}

TEST_F(ResvKeyBmpCalls, SetsBitsKeyByKeyAndWithinAKeyInRequestOrder)
{
    const std::vector<uint8_t> bytes = bitmap_reply(3, 8);
    ExactCopy reply(bytes);
    // Key 0: nodes 0 and 7; key 1: node 7; key 2: node 0.
    g_services.flags = {0x81, 0x01, 0x80};
    // With 8 nodes, node n is flag bit 7 - n. Key 0 (0x81) matches all three requests, key 1
    // (0x01) the one for node 7, key 2 (0x80) the two for node 0. The index passed to bits_set is
    // the key, not the node.
    const res_mgr_key_bmp_req_t requests[] = {{0, a}, {7, b}, {0, b}};
    // bits_set reports a failure every time: nothing stops for it.
    EXPECT_EQ(res_mgr_easy_get_resv_key_bmp(reply.data(), 0, 0, 3, requests), 0u);
    const uint8_t *r = reply.data();
    EXPECT_EQ(g_services.calls,
              (std::vector<Call>{flags_of(0, r, 3, 8), set_of(0, a), set_of(0, b), set_of(0, b),
                                 flags_of(1, r, 3, 8), set_of(1, b), flags_of(2, r, 3, 8),
                                 set_of(2, a), set_of(2, b)}));
}

TEST_F(ResvKeyBmpCalls, CallsNothingForNoKeys)
{
    const std::vector<uint8_t> bytes = bitmap_reply(0, 8);
    ExactCopy reply(bytes);
    const res_mgr_key_bmp_req_t request{0, a};
    // The 55 bytes before the table are a complete reply when there are no keys; 0 is accepted as
    // the length too.
    EXPECT_EQ(res_mgr_easy_get_resv_key_bmp(reply.data(), 55, 0, 1, &request), 0u);
    EXPECT_EQ(res_mgr_easy_get_resv_key_bmp(reply.data(), 0, 0, 1, &request), 0u);
    EXPECT_EQ(g_services.calls, std::vector<Call>{});
}

// With no node no key can be flagged, however many keys the reply lists:
// nothing is asked of either service, so the work stays bounded by the
// 55 bytes given instead of looping over 2^32 - 1 keys.
TEST_F(ResvKeyBmpCalls, CallsNothingForNoNodes)
{
    const std::vector<uint8_t> bytes = bitmap_reply(0xffffffff, 0);
    ASSERT_EQ(bytes.size(), 55u);
    ExactCopy reply(bytes);
    const res_mgr_key_bmp_req_t requests[] = {{0, a}, {0, b}};
    for (const uint32_t len : {0u, 55u}) {
        EXPECT_EQ(res_mgr_easy_get_resv_key_bmp(reply.data(), len, 0, 2, requests), 0u);
    }
    EXPECT_EQ(g_services.calls, std::vector<Call>{});
}

TEST_F(ResvKeyBmpCalls, CallsNothingForARejectedReply)
{
    // Every flag bit is set, so a lookup on a rejected reply would bring bits_set calls with it.
    g_services.flags = {~uint64_t{0}, ~uint64_t{0}};
    const res_mgr_key_bmp_req_t request{0, a};

    NodeBitmapReply version2;
    version2.head.version = 2;
    version2.num_keys = 2;
    version2.num_nodes = 8;
    version2.node_bmp = {0xff, 0xff};
    EXPECT_EQ(res_mgr_easy_get_resv_key_bmp(version2.bytes().data(), 0, 0, 1, &request),
              RES_MGR_ERR_MALFORMED);

    NodeBitmapReply wide = version2;
    wide.head.version = 1;
    // One node more than a 64-bit flag value has bits for. The version is back to 1 and the bitmap
    // has the matching 2 * 9 bytes, so the width alone causes the rejection.
    wide.num_nodes = 65;
    wide.node_bmp.assign(18, 0xff);
    EXPECT_EQ(res_mgr_easy_get_resv_key_bmp(wide.bytes().data(), 0, 0, 1, &request),
              RES_MGR_ERR_MALFORMED);

    EXPECT_EQ(g_services.calls, std::vector<Call>{});
}

struct BitCase {
    uint32_t num_nodes;
    uint32_t node;
    uint64_t flags;
    // Whether bits_set is expected; the flag lookup is expected either way.
    bool set;
};

void PrintTo(const BitCase &c, std::ostream *os)
{
    *os << c.num_nodes << " nodes, node " << c.node << ", flags 0x" << std::hex << c.flags;
}

class ResvKeyBmpFlagBit : public testing::TestWithParam<BitCase> {};

TEST_P(ResvKeyBmpFlagBit, DecidesOnBitNumNodesMinusOneMinusNodeAlone)
{
    const BitCase &c = GetParam();
    // This fixture has no SetUp, so the shared state is cleared here and again at the end.
    g_services = Services{};
    g_services.flags = {c.flags};
    const std::vector<uint8_t> bytes = bitmap_reply(1, c.num_nodes);
    ExactCopy reply(bytes);
    TraceOff quiet;
    int storage = 0;
    auto *set = reinterpret_cast<bits_t *>(&storage);
    const res_mgr_key_bmp_req_t request{c.node, set};
    EXPECT_EQ(res_mgr_easy_get_resv_key_bmp(reply.data(), static_cast<uint32_t>(bytes.size()), 0, 1,
                                            &request),
              0u);
    std::vector<Call> expected{flags_of(0, reply.data(), 1, c.num_nodes)};
    if (c.set) {
        expected.push_back(set_of(0, set));
    }
    EXPECT_EQ(g_services.calls, expected);
    g_services = Services{};
}

constexpr uint64_t kAll = ~uint64_t{0};

// Bit num_nodes - 1 - node decides: for 40 nodes, node 0 is bit 39, which needs a 64-bit shift.
// Pairs of cases set that bit alone and then all the others. Nodes 8 and 200 of 8 and node 64 of
// 64 lie outside the range and must not match, even with all flags set.
INSTANTIATE_TEST_SUITE_P(Bits, ResvKeyBmpFlagBit,
                         testing::Values(BitCase{8, 0, 0x80, true},
                                         BitCase{8, 0, kAll & ~uint64_t{0x80}, false},
                                         BitCase{8, 7, 0x01, true},
                                         BitCase{8, 7, kAll & ~uint64_t{0x01}, false},
                                         BitCase{8, 8, kAll, false}, BitCase{8, 200, kAll, false},
                                         BitCase{32, 1, uint64_t{1} << 30, true},
                                         BitCase{32, 1, kAll & ~(uint64_t{1} << 30), false},
                                         BitCase{40, 0, uint64_t{1} << 39, true},
                                         BitCase{40, 0, kAll & ~(uint64_t{1} << 39), false},
                                         BitCase{64, 0, uint64_t{1} << 63, true},
                                         BitCase{64, 0, kAll & ~(uint64_t{1} << 63), false},
                                         BitCase{64, 63, 1, true}, BitCase{64, 64, kAll, false}),
                         PrintedName{});

}  // namespace
