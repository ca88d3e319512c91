// The daemon started with --replay: each request of a kind gets the next
// reply of that kind the trace holds, byte for byte; a request it holds
// none for gets the configured status; res-mgr-simctl journal names the
// recorded reply (and its trace lines) that answered each request.
#include <gtest/gtest.h>

#include <cstdlib>
#include <sstream>
#include <string>
#include <vector>

#include "daemon_harness.h"
#include "sim_client.h"

namespace {

using namespace daemon_harness;

// The first alloc-with-value reply the trace holds (its lines 2-76: the
// interleaving reader's dump) and its first free-with-value reply (lines
// 131-155).
const std::vector<uint8_t> kFirstAllocReply = {
    0x01, 0x0a, 0x02, 0x0b, 0x03, 0x0d, 0x4e, 0x5f, 0x01, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,
    0x00, 0x00, 0x01, 0x0a, 0x02, 0x0b, 0x03, 0x0d, 0x4e, 0x5f, 0x00, 0x00, 0x00, 0x00, 0x00,
    0x00, 0x00, 0x07, 0x00, 0x02, 0x00, 0x00, 0x00, 0x03, 0x00, 0x00, 0x00, 0x02, 0x00, 0x00,
    0x00, 0x04, 0xa1, 0xa2, 0xb1, 0xb2, 0xc1, 0xc2, 0x01, 0x0a, 0x02, 0x0b, 0x03, 0x0d, 0x4e,
    0x5f, 0x00, 0x00, 0x00, 0x05, 0x00, 0x00, 0x00, 0x02, 0x00, 0x01, 0x00, 0x00, 0x00, 0x00,
    0x00, 0x00, 0x00, 0x00, 0x00, 0x11, 0x00, 0x00, 0x00, 0x22, 0x00, 0x00, 0x00, 0x33};
const std::vector<uint8_t> kFirstFreeReply = {
    0x01, 0x0a, 0x02, 0x0b, 0x03, 0x0d, 0x4e, 0x5f, 0x01, 0x00, 0x00, 0x00, 0x00, 0x00,
    0x00, 0x00, 0x00, 0x01, 0x0a, 0x02, 0x0b, 0x03, 0x0d, 0x4e, 0x5f, 0x00, 0x00, 0x00,
    0x00, 0x00, 0x00, 0x00, 0x2a, 0x00, 0x07, 0x00, 0x00, 0x00, 0x03, 0x00, 0x00, 0x00,
    0x04, 0x00, 0x00, 0x00, 0x00, 0x10, 0x11, 0x12, 0x13, 0x14, 0x15, 0x16, 0x17, 0x18,
    0x19, 0x1a, 0x1b, 0x01, 0x0a, 0x02, 0x0b, 0x03, 0x0d, 0x4e, 0x5f, 0x00, 0x00, 0x00,
    0x05, 0x00, 0x00, 0x00, 0x02, 0x00, 0x01, 0x00, 0xa3, 0xa4, 0xa5, 0xa6, 0xa7};

TEST(DaemonReplay, EachRequestGetsTheNextRecordedReplyAndTheJournalSaysWhich)
{
    // A trace the library wrote, from the trace tests' data: the folder
    // RES_MGR_TRACE_TEST_DATA names (run-ptest), else the one beside the
    // simulator's programs in the build (RES_MGR_SIM_BIN, which ctest sets).
    const char *data = std::getenv("RES_MGR_TRACE_TEST_DATA");
    const char *bin = std::getenv("RES_MGR_SIM_BIN");
    ASSERT_TRUE(data != nullptr || bin != nullptr) << "no folder of trace test data";
    const std::string folder = data != nullptr ? data : std::string(bin) + "/trace_test_data";
    Daemon service("nodes 2\npartition 7 node 1\n",
                   launch_with({"--replay", folder + "/cases/000001_XEQ_00000_00077"}));
    ASSERT_TRUE(service.ready());
    AsPartition me(7);

    ASSERT_EQ(send_alloc(42, {1, 2, 3}), RES_MGR_OK);
    EXPECT_EQ(receive_reply().bytes, kFirstAllocReply);
    ASSERT_EQ(send_free(42, {1}), RES_MGR_OK);
    EXPECT_EQ(receive_reply().bytes, kFirstFreeReply);
    ASSERT_EQ(send_current_state(42, 1), RES_MGR_OK);  // no such reply in the trace
    const Received refused = receive_reply();
    EXPECT_FALSE(refused.bytes.empty());

    const std::vector<std::string> argv = [&] {
        std::vector<std::string> out = command(setting("RES_MGR_SIM_CTL", RES_MGR_SIM_CTL));
        out.insert(out.end(), {"--socket", service.socket(), "journal"});
        return out;
    }();
    const Ran journal = run(argv);
    ASSERT_EQ(journal.status, 0) << journal.err;
    const std::vector<std::string> lines = [&] {
        std::vector<std::string> out;
        std::istringstream in(journal.out);
        for (std::string line; std::getline(in, line);) {
            out.push_back(line);
        }
        return out;
    }();
    ASSERT_EQ(lines.size(), 6U) << journal.out;
    EXPECT_NE(lines[1].find(", of request 1, recorded alloc reply 1 of 2, trace lines 2-76 "
                            "(res_mgr_alloc_resource_with_value_parse_reply1)"),
              std::string::npos)
        << lines[1];
    EXPECT_NE(lines[3].find(", of request 3, recorded free reply 1 of 2, trace lines 131-155 "
                            "(res_mgr_free_resource_with_value_parse_reply)"),
              std::string::npos)
        << lines[3];
    EXPECT_NE(lines[5].find(", of request 5, no recorded reply: answered with status 0x52530005"),
              std::string::npos)
        << lines[5];
    EXPECT_EQ(service.stop(), 0);
}

}  // namespace
