#include <gtest/gtest.h>

#include <cstddef>
#include <cstring>
#include <vector>

#include "res_mgr_host.h"
#include "res_mgr_intf.h"
#include "transport_spy.h"

namespace {

// With no handler and no simulated service, a send fails with the
// stand-in's own status, and a sender hands that status back unchanged.
TEST(HostTransport, ReachesNoServiceByDefault)
{
    qob_msg_desc_t desc{};
    const uint8_t addr[8] = {};
    EXPECT_EQ(qob_send(0, addr, QOB_OPCODE_RES_MGR_LIST, nullptr, 0, 0, 0, &desc), 0x51000001u);
    EXPECT_EQ(res_mgr_get_resource_contention(0, 0, 0, 9), 0x51000001u);
}

TEST(HostTransport, HandlerSeesAllEightArguments)
{
    TransportSpy spy(77);
    const uint8_t addr[8] = {1, 2, 3, 4, 5, 6, 7, 8};
    const uint8_t payload[3] = {9, 8, 7};
    qob_msg_desc_t desc{};
    desc.kind = 1;
    EXPECT_EQ(qob_send(11, addr, 0x4c09, payload, 3, 66, 77, &desc), 77u);
    const SentRequest &s = spy.sent();
    EXPECT_EQ(s.calls, 1);
    EXPECT_EQ(s.arg1, 11u);
    EXPECT_EQ(s.address, std::vector<uint8_t>(addr, addr + 8));
    EXPECT_EQ(s.opcode, 0x4c09u);
    EXPECT_EQ(s.payload, std::vector<uint8_t>(payload, payload + 3));
    EXPECT_EQ(s.arg6, 66u);
    EXPECT_EQ(s.arg7, 77u);
    EXPECT_EQ(s.desc_kind, 1u);
}

TEST(HostContext, ReturnsWhatWasSet)
{
    EXPECT_EQ(tarvok_get_zel_ctxt(), ZEL_HOST_DEFAULT_CTXT);
    {
        ZelContext ctxt(0xabcd1234);
        EXPECT_EQ(tarvok_get_zel_ctxt(), 0xabcd1234u);
    }
    EXPECT_EQ(tarvok_get_zel_ctxt(), ZEL_HOST_DEFAULT_CTXT);
}

// The descriptor as bytes, where the platform's transport reads it: kind
// 1 in the first word, the gather list's address at byte 24 and its count
// right after the address (byte 28 where pointers are 4 bytes, 32 where
// they are 8), every other byte zero.
TEST(Descriptor, SendersPutTheGatherListWhereTheTransportLooks)
{
    const size_t count_at = sizeof(void *) == 4 ? 28 : 32;
    TransportSpy spy;
    const uint8_t keys[6] = {1, 2, 3, 4, 5, 6};
    ASSERT_EQ(res_mgr_free_resource_with_value(0, 0, 0, 9, 3, 2, keys), 0u);
    const std::vector<uint8_t> &bytes = spy.sent().descriptor;
    ASSERT_EQ(bytes.size(), 80u);
    std::vector<uint8_t> expected(80, 0);
    const uint32_t kind = 1;
    const uint32_t count = 2;
    std::memcpy(&expected[0], &kind, sizeof kind);
    std::memcpy(&expected[24], &bytes[24], sizeof(void *));
    std::memcpy(&expected[count_at], &count, sizeof count);
    EXPECT_EQ(bytes, expected);
    // The address there is that of the two pieces the transport was given.
    const struct iovec *pieces = nullptr;
    std::memcpy(&pieces, &bytes[24], sizeof pieces);
    ASSERT_NE(pieces, nullptr);
    ASSERT_EQ(spy.sent().piece_bases.size(), 2u);
    EXPECT_EQ(spy.sent().piece_bases[1], static_cast<const void *>(keys));

    // A query sends its head as the payload: a descriptor of kind 1 alone.
    ASSERT_EQ(res_mgr_get_resource_contention(0, 0, 0, 9), 0u);
    std::vector<uint8_t> alone(80, 0);
    std::memcpy(&alone[0], &kind, sizeof kind);
    EXPECT_EQ(spy.sent().descriptor, alone);
}

}  // namespace
