/*
 * Keeps the newest journal entries in a bounded queue and, beside it, running counts for each pair
 * of opcode and partition. add feeds both. An entry pushed out of a full queue stays in the
 * counts, so these cover all traffic since the last clear, while copy reaches only what is still
 * held.
 */
#include "journal.h"

#include <algorithm>

#include "request.h"

namespace res_mgr::sim {

namespace {

// One request can raise three counters: itself, a failed send and a fault. Whatever is neither
// request nor reply counts as a notification, sent or discarded.
void count(res_mgr_sim_counts_t &c, const res_mgr_sim_journal_entry_t &e)
{
    switch (e.what) {
        case RES_MGR_SIM_JOURNAL_REQUEST:
            ++c.requests;
            c.failed_sends += e.outcome == RES_MGR_SIM_OUTCOME_NOT_HANDLED ? 1 : 0;
            c.faults += e.fault != 0 ? 1 : 0;
            break;
        case RES_MGR_SIM_JOURNAL_REPLY:
            ++c.replies;
            break;
        default:
            if (e.outcome == RES_MGR_SIM_OUTCOME_SENT) {
                ++c.notifications;
            } else {
                ++c.discarded;
            }
            break;
    }
}

void add_counts(res_mgr_sim_counts_t &total, const res_mgr_sim_counts_t &c)
{
    total.requests += c.requests;
    total.failed_sends += c.failed_sends;
    total.faults += c.faults;
    total.replies += c.replies;
    total.notifications += c.notifications;
    total.discarded += c.discarded;
}

}  // namespace

// Unknown opcodes share one key, so arbitrary numbers from clients do not each add one to the map.
uint32_t Journal::counted_as(uint32_t opcode)
{
    return opcode == RES_MGR_SIM_OPCODE_NOTIFY || known_opcode(opcode) ? opcode : kOtherOpcodes;
}

const res_mgr_sim_journal_entry_t &Journal::add(res_mgr_sim_journal_entry_t entry)
{
    entry.sequence = next_++;
    // An entry without a request number is its own: numbered 7, it gets request 7.
    if (entry.request == 0) {
        entry.request = entry.sequence;
    }
    count(counts_[{counted_as(entry.opcode), entry.zel_id}], entry);
    if (entries_.size() == size_) {
        entries_.pop_front();
    }
    entries_.push_back(entry);
    return entries_.back();
}

uint32_t Journal::copy(uint64_t first, res_mgr_sim_journal_entry_t *out, uint32_t capacity) const
{
    // Refusing first >= next_ keeps skip below the queue's size, so the subtraction below cannot
    // wrap.
    if (entries_.empty() || first >= next_) {
        return 0;
    }
    // Entries are numbered without gaps: the one numbered `first` is found by counting.
    const uint64_t oldest = entries_.front().sequence;
    // With entries 11 to 20 held, first = 15 skips 4 and leaves 6; first = 3 starts at 11.
    const auto skip = static_cast<size_t>(first > oldest ? first - oldest : 0);
    const size_t n = std::min<size_t>(capacity, entries_.size() - skip);
    std::copy_n(entries_.begin() + static_cast<std::ptrdiff_t>(skip), n, out);
    return static_cast<uint32_t>(n);
}

// Opcode 0 matches every opcode. An unknown one yields the total of all unknown ones.
res_mgr_sim_counts_t Journal::counts(uint32_t opcode, uint32_t zel_id) const
{
    res_mgr_sim_counts_t total{};
    const uint32_t counted = counted_as(opcode);
    for (const auto &[key, c] : counts_) {
        if ((opcode == 0 || key.first == counted) &&
            (zel_id == RES_MGR_SIM_ALL_PARTITIONS || key.second == zel_id)) {
            add_counts(total, c);
        }
    }
    return total;
}

std::map<uint32_t, res_mgr_sim_counts_t> Journal::counts_by_opcode() const
{
    std::map<uint32_t, res_mgr_sim_counts_t> out;
    for (const auto &[key, c] : counts_) {
        add_counts(out[key.first], c);
    }
    return out;
}

std::map<zel_id_t, res_mgr_sim_counts_t> Journal::counts_by_partition() const
{
    std::map<zel_id_t, res_mgr_sim_counts_t> out;
    for (const auto &[key, c] : counts_) {
        add_counts(out[key.second], c);
    }
    return out;
}

void Journal::clear()
{
    // Numbering restarts, so sequence numbers from before no longer name the same entries.
    next_ = 1;
    entries_.clear();
    counts_.clear();
}

}  // namespace res_mgr::sim
