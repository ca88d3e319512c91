// The files the simulator writes and reads at a user's word (snapshots,
// captures): written as new files of mode 0600 under names of their own and
// renamed into place, so that no file already at the path is written to or
// keeps its owner and mode; anything but a regular file there is left
// alone. Read only when they are regular files, never blocking on a FIFO
// nor following a symbolic link.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace res_mgr::sim {

// Writes all of data to fd (EIO in errno when nothing more is taken).
bool write_all(int fd, const void *data, size_t size);

// A file being made beside its place.
class NewFile {
public:
    NewFile() = default;
    NewFile(const NewFile &) = delete;
    NewFile &operator=(const NewFile &) = delete;
    // Removed, and closed, unless put in place.
    ~NewFile();

    // Creates it beside `path` (mode 0600, O_EXCL), unless something other
    // than a regular file is at `path`; false with "PATH: why" in `error`.
    bool create(const std::string &path, std::string &error);
    bool write(const void *data, size_t size);
    // Renames it over `path`; the descriptor stays open unless `close_it`
    // (closed first, so that a failing close is seen). False with
    // "PATH: why" in `error` (the new file removed then).
    bool put_in_place(std::string &error, bool close_it);
    // The descriptor, given away: the caller closes it.
    int release();

private:
    std::string path_;
    std::string temporary_;
    int fd_ = -1;
};

// `text` as the whole content of the file at `path`, replacing what was there.
bool replace_file(const std::string &path, const std::string &text, std::string &error);

// How reading a file went.
enum class FileRead : uint8_t { ok, unreadable, too_large };

// Reads the regular file at `path` whole, when it holds at most `most`
// bytes. Otherwise "PATH: why" in `error`, errno set when unreadable.
FileRead read_regular_file(const std::string &path, uint64_t most, std::string &text,
                           std::string &error);

}  // namespace res_mgr::sim
