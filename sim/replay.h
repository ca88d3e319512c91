// A trace log as the service's source of replies: every reply message a
// reader dumped whole, rebuilt from the trace, kept per kind of request in
// the trace's order, so that a field run can be played back to the client
// under test.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace res_mgr::sim {

struct Recorded {
    std::vector<uint8_t> bytes;
    uint64_t first_line = 0;  // the dump's lines in the trace
    uint64_t last_line = 0;
    const char *reader = "";
};

// The kinds of request a trace holds replies for: those whose replies are
// dumped whole (alloc, with or without suggested values, and free).
enum class ReplayKind : uint8_t { alloc, free };
inline constexpr size_t kReplayKinds = 2;

class ReplaySource {
public:
    // Reads the trace file (`serial`: its process ran one call at a time,
    // as res-mgr-trace --serial reads it); null with the reason in `error`
    // when it cannot be read or holds no reply to play.
    static std::shared_ptr<const ReplaySource> load(const std::string &path, bool serial,
                                                    std::string &error);

    const std::string &path() const { return path_; }
    const std::vector<Recorded> &replies(ReplayKind kind) const
    {
        return replies_[static_cast<size_t>(kind)];
    }

private:
    std::string path_;
    std::array<std::vector<Recorded>, kReplayKinds> replies_;
};

}  // namespace res_mgr::sim
