// A test with an in-process service of its own, made from a configuration
// text and attached to the host transport for the length of the test.
#pragma once

#include <gtest/gtest.h>

#include <vector>

#include "sim_client.h"

class InProcessService : public ::testing::Test {
protected:
    explicit InProcessService(const char *config) : config_(config) {}

    void SetUp() override
    {
        char error[128] = "";
        ASSERT_EQ(res_mgr_sim_create_from_text(config_, &sim_, error, sizeof error), RES_MGR_OK)
            << error;
        res_mgr_sim_attach(sim_);
    }
    void TearDown() override { res_mgr_sim_destroy(sim_); }

    // What partition zel_id has been sent, in order, without waiting.
    std::vector<Received> pending_for(zel_id_t zel_id, uint32_t timeout_ms = 0)
    {
        std::vector<Received> out;
        while (true) {
            Received r;
            r.bytes.resize(1u << 20);
            uint32_t len = 0;
            r.status = res_mgr_sim_receive(sim_, zel_id, timeout_ms, r.bytes.data(),
                                           static_cast<uint32_t>(r.bytes.size()), &len, &r.opcode);
            if (r.status != RES_MGR_OK) {
                return out;
            }
            r.bytes.resize(len);
            out.push_back(r);
        }
    }

    void add_fault(res_mgr_sim_fault_kind_t kind, uint32_t opcode, uint32_t arg, uint32_t skip = 0,
                   uint32_t count = 0)
    {
        res_mgr_sim_fault_t f{};
        f.kind = kind;
        f.opcode = opcode;
        f.arg = arg;
        f.skip = skip;
        f.count = count;
        ASSERT_EQ(res_mgr_sim_add_fault(sim_, &f), RES_MGR_OK);
    }

    // The journal from entry `first` on.
    std::vector<res_mgr_sim_journal_entry_t> journal(uint64_t first = 1)
    {
        std::vector<res_mgr_sim_journal_entry_t> entries(1u << 16);
        uint32_t count = 0;
        EXPECT_EQ(res_mgr_sim_journal(sim_, first, entries.data(),
                                      static_cast<uint32_t>(entries.size()), &count),
                  RES_MGR_OK);
        entries.resize(count);
        return entries;
    }

    res_mgr_sim_t *sim_ = nullptr;

private:
    const char *config_;
};
