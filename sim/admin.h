// The administration channel of res-mgr-sim, which res-mgr-simctl speaks:
// a request is a list of words (common/framing.h carries it), read into a
// Request, carried out on the service and answered as text or JSON.
//
//   state                          resources, partitions, faults, delays, seed
//   holdings [partition Z]         what partitions hold and wait for
//   journal [from N] [count N]     the journal's entries from number N on
//   stats [opcode N] [partition Z] counts by opcode and partition, the daemon's figures
//   fault add WORD... | fault clear
//   delay add WORD... | delay clear
//   reset
//   snapshot PATH | restore PATH   a file the daemon writes or reads; PATH absolute
//   seed [N]                       the seed, set to N when given
//
// A fault or delay is given as the configuration file's statement without
// its first word ("fault add opcode 0x4c05 count 1 drop"). Answers are at
// most link::kMaxAnswer bytes: lists are cut, and say how many they left out.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "framing.h"
#include "service.h"

namespace res_mgr::sim::admin {

enum class Command : uint8_t {
    state,
    holdings,
    journal,
    stats,
    fault_add,
    fault_clear,
    delay_add,
    delay_clear,
    reset,
    snapshot,
    restore,
    seed,
};

// Most journal entries one answer holds, and most items of another list.
inline constexpr uint32_t kJournalPage = 1000;
inline constexpr uint32_t kMostListed = 4096;
// Most words of a request, and most bytes of one (a path's).
inline constexpr size_t kMostWords = 64;
inline constexpr size_t kLongestWord = 4095;

struct Request {
    Command command = Command::state;
    bool json = false;
    uint32_t zel_id = RES_MGR_SIM_ALL_PARTITIONS;  // holdings, stats
    uint32_t opcode = 0;                           // stats; 0: any
    uint64_t first = 1;                            // journal
    uint32_t count = kJournalPage;                 // journal
    bool set_seed = false;                         // seed N
    uint64_t seed = 0;
    std::string path;  // snapshot, restore: absolute
    Config rules;      // fault add, delay add: the one rule
};

// Reads the body of an admin frame after its type byte: flags, then the
// words. False with the reason in `error` (request untouched then).
bool parse(const uint8_t *body, size_t size, Request &request, std::string &error);

// Whether the command reads or writes a file.
bool uses_files(Command command);

// What the daemon tells of itself with the counts.
struct Figures {
    uint64_t connections = 0;  // open now
    uint64_t max_connections = 0;
    uint64_t connections_total = 0;
    uint64_t refused = 0;
    uint64_t dropped = 0;
    uint64_t expired = 0;  // sends that reached it past their deadline
    uint64_t bytes_held = 0;
    uint64_t bytes_held_peak = 0;
    uint64_t memory_budget = 0;
};

struct Answer {
    link::AnswerStatus status = link::AnswerStatus::done;
    std::string text;  // the answer, or why it was not given
};

// Carries a parsed request out. A file is read or written only when
// `files_allowed`: the daemon's user is the requester's. An answer that is
// not done changed nothing.
Answer execute(const Request &request, Service &service, const Figures &figures,
               bool files_allowed);

}  // namespace res_mgr::sim::admin
