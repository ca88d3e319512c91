// What the service kept of its traffic: the last entries, numbered, and
// counts of every entry by opcode and partition, which outlive them. The
// opcodes the service does not read share one count, kOtherOpcodes, so
// that the counts stay bounded whatever clients send.
#pragma once

#include <cstdint>
#include <deque>
#include <map>
#include <utility>

#include "res_mgr_sim.h"

namespace res_mgr::sim {

class Journal {
public:
    static constexpr uint32_t kDefaultSize = 65536;
    // Where requests of every opcode the service does not read are counted.
    static constexpr uint32_t kOtherOpcodes = UINT32_MAX;
    // The opcode an entry of `opcode` is counted under.
    static uint32_t counted_as(uint32_t opcode);

    explicit Journal(uint32_t size = kDefaultSize) : size_(size == 0 ? kDefaultSize : size) {}

    // Numbers the entry (its `request`, when 0, becomes its own number),
    // keeps it in place of the oldest when full, counts it; returns it.
    const res_mgr_sim_journal_entry_t &add(res_mgr_sim_journal_entry_t entry);

    // Copies at most `capacity` entries from number `first` on.
    uint32_t copy(uint64_t first, res_mgr_sim_journal_entry_t *out, uint32_t capacity) const;

    // Counts for opcode (0: any; one the service does not read: all such)
    // and zel_id (RES_MGR_SIM_ALL_PARTITIONS: any).
    res_mgr_sim_counts_t counts(uint32_t opcode, uint32_t zel_id) const;
    // The counts of each opcode seen, and of each partition.
    std::map<uint32_t, res_mgr_sim_counts_t> counts_by_opcode() const;
    std::map<zel_id_t, res_mgr_sim_counts_t> counts_by_partition() const;

    void clear();
    uint32_t size() const { return size_; }

private:
    uint32_t size_;
    uint64_t next_ = 1;
    std::deque<res_mgr_sim_journal_entry_t> entries_;
    std::map<std::pair<uint32_t, zel_id_t>, res_mgr_sim_counts_t> counts_;
};

}  // namespace res_mgr::sim
