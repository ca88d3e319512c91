// res_mgr::send: what reaches the platform transport for each request.
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "res_mgr_intf.hpp"
#include "transport_spy.h"

namespace {

using res_mgr::Status;
using Bytes = std::vector<uint8_t>;

// Each request goes out whole, as one piece, with its own opcode, to the
// service's address, with a descriptor of kind 1 and nothing else set.
TEST(CppSend, EachRequestWithItsOpcode)
{
    const Bytes keys = {0x00, 0x03};
    struct Case {
        const char *name;
        res_mgr::Result<res_mgr::Message> request;
        uint32_t opcode;
    };
    Case cases[] = {
        {"alloc", res_mgr::build_alloc_request(42, res_mgr::rows_of(keys, 2).value()), 0x4c05u},
        {"free", res_mgr::build_free_request(42, res_mgr::rows_of(keys, 2).value()), 0x4c05u},
        {"free-all", res_mgr::build_free_all_request(42), 0x4c06u},
        {"current state", res_mgr::build_current_state_request(42, 1), 0x4c07u},
    };
    for (Case &c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(c.request);
        const TransportSpy spy;
        ASSERT_TRUE(res_mgr::send(*c.request, {5, 6, 7}));
        const SentRequest &sent = spy.sent();
        EXPECT_EQ(sent.calls, 1);
        EXPECT_EQ(sent.opcode, c.opcode);
        EXPECT_EQ(sent.address, (Bytes{0xfe, 0x00, 0x00, 0x00, 0x00, 0x00, 0x01, 0x83}));
        EXPECT_EQ(sent.payload, Bytes(c.request->bytes().begin(), c.request->bytes().end()));
        EXPECT_EQ(sent.len, c.request->size());
        EXPECT_EQ(sent.desc_kind, 1u);
        EXPECT_EQ(Bytes(sent.descriptor.begin() + 4, sent.descriptor.end()), Bytes(76, 0));
        EXPECT_TRUE(sent.iov_null);
        EXPECT_EQ(sent.iov_count, 0u);
        EXPECT_EQ(sent.arg1, 5u);
        EXPECT_EQ(sent.arg6, 6u);
        EXPECT_EQ(sent.arg7, 7u);
    }
}

TEST(CppSend, TransportStatusAndEmptyMessage)
{
    const res_mgr::Result<res_mgr::Message> request = res_mgr::build_free_all_request(42);
    ASSERT_TRUE(request);
    {
        const TransportSpy refusing(0x51000099);
        EXPECT_EQ(res_mgr::code_of(res_mgr::send(*request).error()), 0x51000099u);
    }
    const TransportSpy spy;
    EXPECT_EQ(res_mgr::send(res_mgr::Message()).error(), Status::bad_argument);
    EXPECT_EQ(spy.sent().calls, 0);
}

}  // namespace
