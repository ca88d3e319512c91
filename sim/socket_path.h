// The daemon's hold on its socket's path. A lock file beside the socket
// (PATH.lock, held with flock for the daemon's life) decides which daemon
// owns the path, so two can never both listen there; the owner takes over
// a socket of its user left by one that died (another user's it leaves
// alone), and at exit removes the socket only if it is still the one it
// bound (same device and inode), the lock file only if it made it.
#pragma once

#include <sys/types.h>

#include <string>

namespace res_mgr::sim {

class SocketPath {
public:
    SocketPath() = default;
    SocketPath(const SocketPath &) = delete;
    SocketPath &operator=(const SocketPath &) = delete;
    ~SocketPath() { release(); }

    // Takes the path: its lock, then a listening socket bound there with
    // exactly `mode`. The socket's descriptor (non-blocking) on success;
    // -1 with `error` saying why otherwise.
    int claim(const std::string &path, mode_t mode, std::string &error);

    // Gives the path back: removes the socket if it is still the one bound
    // (else says on standard error what it left alone), then the lock.
    void release();

private:
    bool lock(std::string &error);

    std::string path_;
    std::string lock_path_;
    int lock_fd_ = -1;
    bool lock_made_ = false;  // created by this daemon, not found
    bool bound_ = false;
    dev_t dev_ = 0;
    ino_t ino_ = 0;
};

}  // namespace res_mgr::sim
