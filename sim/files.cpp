/*
 * Writes files through a temporary beside the target and a rename, and reads regular files whole
 * up to a size limit. A NewFile goes through create, write and put_in_place; until the rename
 * succeeds its destructor removes the temporary, so callers can return early. replace_file runs
 * that sequence for a text held in memory.
 */
#include "files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

namespace res_mgr::sim {

namespace {

// Sets errno again, since a close between the failure and this call may have changed it.
std::string failed(const std::string &path, int why)
{
    errno = why;
    return path + ": " + std::strerror(why);
}

}  // namespace

NewFile::~NewFile()
{
    if (!temporary_.empty()) {
        ::unlink(temporary_.c_str());
    }
    if (fd_ >= 0) {
        ::close(fd_);
    }
}

bool NewFile::create(const std::string &path, std::string &error)
{
    // Only a regular file is replaced: a device, a FIFO, a socket or a
    // link at the path is someone's on purpose, and stays.
    struct stat st {};
    // lstat looks at a link itself, not its target. A path that does not exist fails here and is
    // free to use.
    if (::lstat(path.c_str(), &st) == 0 && !S_ISREG(st.st_mode)) {
        error = path + ": not a regular file";
        errno = EINVAL;
        return false;
    }
    path_ = path;
    // In the target's own directory, because rename does not work across file systems.
    std::string temporary = path + ".XXXXXX";
    // mkostemp: O_CREAT | O_EXCL, mode 0600.
    fd_ = ::mkostemp(temporary.data(), O_CLOEXEC);
    if (fd_ < 0) {
        error = failed(path, errno);
        return false;
    }
    // Set only once the file exists, so the destructor never unlinks a name that was not created.
    temporary_ = std::move(temporary);
    return true;
}

bool write_all(int fd, const void *data, size_t size)
{
    const auto *bytes = static_cast<const uint8_t *>(data);
    // write may take less than asked: if 4 of 10 bytes go, the next turn offers the remaining 6.
    while (size != 0) {
        const ssize_t n = ::write(fd, bytes, size);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            errno = n == 0 ? EIO : errno;
            return false;
        }
        bytes += n;
        size -= static_cast<size_t>(n);
    }
    return true;
}

bool NewFile::write(const void *data, size_t size)
{
    return write_all(fd_, data, size);
}

bool NewFile::put_in_place(std::string &error, bool close_it)
{
    if (close_it) {
        const int fd = fd_;
        // Cleared before the close, so that after a failure the destructor does not close the
        // number again.
        fd_ = -1;
        if (::close(fd) != 0) {
            error = failed(path_, errno);
            return false;
        }
    }
    if (::rename(temporary_.c_str(), path_.c_str()) != 0) {
        error = failed(path_, errno);
        return false;
    }
    temporary_.clear();
    return true;
}

// Gives away only the descriptor: the temporary is still removed unless put_in_place has
// succeeded.
int NewFile::release()
{
    const int fd = fd_;
    fd_ = -1;
    return fd;
}

bool replace_file(const std::string &path, const std::string &text, std::string &error)
{
    NewFile file;
    if (!file.create(path, error)) {
        return false;
    }
    if (!file.write(text.data(), text.size())) {
        error = failed(path, errno);
        return false;
    }
    return file.put_in_place(error, true);
}

FileRead read_regular_file(const std::string &path, uint64_t most, std::string &text,
                           std::string &error)
{
    // Non-blocking: a FIFO opens at once, to be refused below.
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOFOLLOW);
    if (fd < 0) {
        error = failed(path, errno);
        return FileRead::unreadable;
    }
    struct stat st {};
    int why = 0;
    // Asks about the open descriptor, not the path, so the file checked is the file read.
    if (::fstat(fd, &st) != 0) {
        why = errno;
    } else if (S_ISDIR(st.st_mode)) {
        why = EISDIR;  // a directory opens for reading
    } else if (!S_ISREG(st.st_mode)) {
        why = EINVAL;
    }
    if (why != 0) {
        ::close(fd);
        error = why == EINVAL ? path + ": not a regular file" : failed(path, why);
        errno = why;
        return FileRead::unreadable;
    }
    if (static_cast<uint64_t>(st.st_size) > most) {
        ::close(fd);
        error = path + ": larger than " + std::to_string(most) + " bytes";
        return FileRead::too_large;
    }
    // Sized once: what is appended meanwhile is not read, so the limit holds.
    std::string bytes(static_cast<size_t>(st.st_size), '\0');
    size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t n = ::read(fd, bytes.data() + done, bytes.size() - done);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n < 0) {
            why = errno;
            ::close(fd);
            error = failed(path, why);
            return FileRead::unreadable;
        }
        if (n == 0) {
            bytes.resize(done);  // shrank while read: judged as it is
            break;
        }
        done += static_cast<size_t>(n);
    }
    ::close(fd);
    // The caller's text is touched only on success.
    text = std::move(bytes);
    return FileRead::ok;
}

}  // namespace res_mgr::sim
