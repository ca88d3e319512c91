#include <gtest/gtest.h>

#include <cstddef>

#include "res_mgr_host.h"
#include "transport_spy.h"

namespace {

TEST(HostTransport, ReachesNoServiceByDefault)
{
    qob_msg_desc_t desc{};
    const uint8_t addr[8] = {};
    EXPECT_EQ(qob_send(0, addr, QOB_OPCODE_RES_MGR_LIST, nullptr, 0, 0, 0, &desc),
              QOB_ERR_NO_SERVICE);
    EXPECT_NE(QOB_ERR_NO_SERVICE, 0u);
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

TEST(Descriptor, PutsTheGatherListWhereTheTransportLooks)
{
    EXPECT_EQ(sizeof(qob_msg_desc_t), 80u);
    EXPECT_EQ(offsetof(qob_msg_desc_t, iov), 24u);
    // 32-bit targets (PowerPC) and 64-bit ones (the host, s390x).
    EXPECT_EQ(offsetof(qob_msg_desc_t, iov_count), sizeof(void *) == 4 ? 28u : 32u);
    EXPECT_EQ(sizeof(struct iovec), sizeof(void *) == 4 ? 8u : 16u);
}

}  // namespace
