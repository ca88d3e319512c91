// A capture of the service's traffic as a pcapng file: one section, one
// interface of link type RES_MGR_SIM_LINKTYPE with nanosecond stamps, and
// one enhanced packet block per message: the capture head of
// res_mgr_sim.h, then the message, cut to RES_MGR_SIM_CAPTURE_SNAPLEN
// bytes in all (what Wireshark reads of a packet of a user link type).
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "res_mgr_sim.h"

namespace res_mgr::sim {

class Capture {
public:
    Capture() = default;
    ~Capture() { close(); }
    Capture(const Capture &) = delete;
    Capture &operator=(const Capture &) = delete;

    // Replaces the file at path with a new one of mode 0600 (whatever was
    // there is not written to, a symbolic link not followed) and writes the section and interface;
    // false with the reason in `error` when it cannot, the previous capture closed either way.
    // `application` names the writer in the section.
    bool open(const std::string &path, std::string &error, const char *application = "res-mgr-sim");
    void close();
    bool recording() const { return fd_ >= 0; }

    // One packet: the entry's head, then `length` bytes of the message,
    // with `comment` as the packet's comment if not empty. A write that
    // fails stops the capture, saying so on standard error.
    void write(const res_mgr_sim_journal_entry_t &entry, const uint8_t *message, uint64_t unix_ns,
               std::string_view comment = {});

private:
    int fd_ = -1;
    std::string path_;
    std::string application_ = "res-mgr-sim";
};

}  // namespace res_mgr::sim
