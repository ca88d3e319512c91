#include "socket_path.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

namespace res_mgr::sim {

namespace {

bool same_file(const struct stat &a, const struct stat &b)
{
    return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

std::string failed(const std::string &what, const std::string &path)
{
    return what + " " + path + ": " + std::strerror(errno);
}

}  // namespace

bool SocketPath::lock(std::string &error)
{
    // The lock file may be removed by an owner that exits while we wait for
    // it: then the lock we got is on a file nobody else sees, and we retry.
    while (true) {
        // Made here, or found: only a lock file made here is removed at exit.
        bool made = true;
        int fd =
            ::open(lock_path_.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
        if (fd < 0 && errno == EEXIST) {
            made = false;
            fd = ::open(lock_path_.c_str(), O_RDWR | O_CLOEXEC | O_NOFOLLOW);
        }
        if (fd < 0) {
            error = failed("cannot open the lock file", lock_path_);
            return false;
        }
        if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
            const bool held = errno == EWOULDBLOCK;
            error = held ? path_ + " is in use: another daemon holds " + lock_path_
                         : failed("cannot lock", lock_path_);
            ::close(fd);
            return false;
        }
        struct stat locked {};
        struct stat named {};
        if (::fstat(fd, &locked) == 0 && ::lstat(lock_path_.c_str(), &named) == 0 &&
            same_file(locked, named)) {
            lock_fd_ = fd;
            lock_made_ = made;
            return true;
        }
        ::close(fd);
    }
}

int SocketPath::claim(const std::string &path, mode_t mode, std::string &error)
{
    sockaddr_un address{};
    if (path.empty() || path.size() >= sizeof address.sun_path) {
        error = "socket path empty or too long: " + path;
        return -1;
    }
    path_ = path;
    lock_path_ = path + ".lock";
    if (!lock(error)) {
        return -1;
    }
    address.sun_family = AF_UNIX;
    std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
    const auto *addr = reinterpret_cast<const sockaddr *>(&address);

    // Under the lock no daemon of ours listens here: a socket at the path
    // was left by one that died, unless something else answers on it.
    struct stat existing {};
    if (::lstat(path.c_str(), &existing) == 0) {
        if (!S_ISSOCK(existing.st_mode)) {
            error = path + " exists and is not a socket";
            return -1;
        }
        // Another user's socket is theirs to remove, answered or not.
        if (existing.st_uid != ::geteuid()) {
            error = path + " is a socket of uid " + std::to_string(existing.st_uid) +
                    ", not of this daemon's user (uid " + std::to_string(::geteuid()) +
                    "): left alone";
            return -1;
        }
        const int probe = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        const bool answered = probe >= 0 && ::connect(probe, addr, sizeof address) == 0;
        if (probe >= 0) {
            ::close(probe);
        }
        if (answered) {
            error = path + " is in use: a service answers there";
            return -1;
        }
        if (::unlink(path.c_str()) != 0) {
            error = failed("cannot remove the stale socket", path);
            return -1;
        }
    }

    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd < 0) {
        error = failed("cannot create a socket for", path);
        return -1;
    }
    // Created with exactly `mode`: no moment with the umask's wider one.
    const mode_t saved = ::umask(static_cast<mode_t>(~mode & 0777));
    const int bound = ::bind(fd, addr, sizeof address);
    ::umask(saved);
    struct stat made {};
    if (bound != 0 || ::lstat(path.c_str(), &made) != 0) {
        error = failed("cannot bind", path);
        ::close(fd);
        return -1;
    }
    bound_ = true;
    dev_ = made.st_dev;
    ino_ = made.st_ino;
    if (::listen(fd, 128) != 0) {
        error = failed("cannot listen on", path);
        ::close(fd);
        return -1;
    }
    return fd;
}

void SocketPath::release()
{
    if (bound_) {
        bound_ = false;
        struct stat now {};
        if (::lstat(path_.c_str(), &now) == 0 && S_ISSOCK(now.st_mode) && now.st_dev == dev_ &&
            now.st_ino == ino_) {
            ::unlink(path_.c_str());
        } else {
            static_cast<void>(std::fprintf(
                stderr, "res-mgr-sim: %s is no longer the socket it bound; left alone\n",
                path_.c_str()));
        }
    }
    if (lock_fd_ >= 0) {
        // Removed while held, and only if this daemon made it and it is
        // still the file locked.
        struct stat locked {};
        struct stat named {};
        if (lock_made_ && ::fstat(lock_fd_, &locked) == 0 &&
            ::lstat(lock_path_.c_str(), &named) == 0 && same_file(locked, named)) {
            ::unlink(lock_path_.c_str());
        }
        ::close(lock_fd_);
        lock_fd_ = -1;
    }
}

}  // namespace res_mgr::sim
