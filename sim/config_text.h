// The text form of a configuration, one statement a line:
//
//   # a comment, to the end of the line
//   nodes N
//   resource ID key_size N [keys N] pool FIRST COUNT
//   partition ZEL_ID node N
//   fault [opcode N] [resource ID] [skip N] [count N] [probability P] ACTION
//   delay [opcode N] fixed MS | uniform MIN MAX | lognormal MEDIAN SIGMA [max MS]
//   seed N
//   journal N
//
// and, to give a state reached (a snapshot's), beside them
//
//   hold resource ID key N partition ZEL_ID value V
//   wait resource ID key N partition ZEL_ID       (in the order they began)
//   sequence requests N notifications N
//   stats requests N malformed N replies N notifications N faults N
//
// with a fault's counts as `seen N applied N` among its first words.
//
// where ACTION is one of
//   transport STATUS | drop | delay MS | duplicate | truncate BYTES |
//   corrupt OFFSET [MASK] | status STATUS
//
// Numbers are decimal or 0x-prefixed hexadecimal, within 32 bits (the
// seed within 64); P and SIGMA are decimal fractions ("0.05"). keys
// defaults to the number of keys key_size bytes can name, at most 65536.
#pragma once

#include <string>
#include <vector>

#include "service.h"

namespace res_mgr::sim {

// Parses and checks `text`; on failure returns false and says
// "line N: what is wrong", N the line of the statement refused.
bool parse_config(const std::string &text, Config &config, std::string &error);

// One fault or delay statement of the form above, added to rules.faults or
// rules.delays; what is wrong with it, or "". A newline or comment in it is.
std::string parse_rule(const std::string &statement, Config &rules);

// The shortest decimal text that reads back as `value`, whatever the locale.
std::string fraction_text(double value);

// Text from a file or a peer as a message shows it: each byte outside
// printable ASCII, and the backslash, as \xNN.
std::string printable(const std::string &text);
// A word so, in quotes and cut after 64 bytes.
std::string quoted(const std::string &word);

// 0x and the value's hexadecimal digits, at least `digits` of them.
std::string hex_text(uint64_t value, int digits = 0);

// The word of a fault's action ("drop"), of a delay's kind ("uniform").
const char *fault_action(uint32_t kind);
const char *delay_kind(uint32_t kind);

// A fault (with its counts, when given and not 0) or delay as the
// statement that configures it.
std::string fault_statement(const res_mgr_sim_fault_t &fault, const FaultCounts *counts = nullptr);
std::string delay_statement(const res_mgr_sim_delay_t &delay);

// The statements of a configuration, its state left out: nodes,
// resources, partitions, faults, delays, seed, journal.
std::vector<std::string> config_statements(const Config &config);

// A configuration with its state as text, one statement a line, that
// parse_config() reads back to the same.
std::string state_text(const Config &config);

}  // namespace res_mgr::sim
