// The command line of res-mgr-sim and its configuration file.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "service.h"

namespace res_mgr::sim {

struct DaemonOptions {
    std::string socket_path;
    std::string config_path;
    std::string record_path;  // "": no capture
    std::string replay_path;  // "": the model's replies
    mode_t mode = 0600;
    std::vector<uid_t> allow_uids;  // beside the daemon's own
    std::vector<gid_t> allow_gids;
    uint32_t max_connections = 0;  // 0: as many as the descriptor limit allows
    size_t memory_budget = size_t{256} << 20;
    size_t max_output = 0;          // per connection; 0: an eighth of the budget
    uint32_t idle_timeout_s = 60;   // a connection that speaks for no partition
    uint32_t frame_timeout_s = 10;  // a frame's time, beside a second per MiB
    bool verbose = false;
};

inline constexpr size_t kMinMemoryBudget = size_t{4} << 20;
inline constexpr size_t kMinMaxOutput = size_t{64} << 10;

// Exit statuses of the daemon.
inline constexpr int kExitOk = 0;
inline constexpr int kExitFailed = 1;  // could not serve: the socket, a system call
inline constexpr int kExitUsage = 2;   // usage or configuration error

// Reads the command line. Returns -1 to go on and serve, else the status
// to exit with (help and version printed, or an error said on stderr).
int parse_options(int argc, char **argv, DaemonOptions &options);

// Reads and parses the configuration file; false after saying on stderr
// what is wrong ("FILE: line N: why", or why the file cannot be read).
bool load_config(const std::string &path, Config &config);

}  // namespace res_mgr::sim
