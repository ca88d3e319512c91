/*
 * Loads a trace into memory as two lists of replies, alloc and free. load() checks the opened
 * file, then streams it through a trace reader whose callback files each whole dump into the new
 * source as it is met. A refusal returns null with a reason in `error`, after closing the stream
 * if it was opened.
 */
#include "replay.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "trace_reader.h"

namespace res_mgr::sim {

namespace {

constexpr off_t kMostTrace = off_t{16} << 30;

}  // namespace

std::shared_ptr<const ReplaySource> ReplaySource::load(const std::string &path, bool serial,
                                                       std::string &error)
{
    namespace tr = trace_reader;
    FILE *stream = std::fopen(path.c_str(), "rb");
    if (stream == nullptr) {
        error = path + ": " + std::strerror(errno);
        return nullptr;
    }
    // A trace is a file of some size: not a device or a pipe that never ends.
    struct stat status {};
    // Asks the open stream, not the path, so that the file checked is the file read.
    if (fstat(fileno(stream), &status) != 0 || !S_ISREG(status.st_mode) ||
        status.st_size > kMostTrace) {
        static_cast<void>(std::fclose(stream));
        error = path + ": not a trace file (a regular file of at most 16 GiB)";
        return nullptr;
    }
    auto source = std::make_shared<ReplaySource>();
    source->path_ = path;
    // Only what the trace shows whole is played: a prefix is no reply.
    tr::Reader reader(
        {nullptr,
         [&](const tr::Message &m) {
             if (m.prefix) {
                 return;
             }
             // Two dumpers give alloc replies; a whole message from another one is filed as free.
             const bool alloc = m.dumper == tr::Dumper::alloc_parse_reply1 ||
                                m.dumper == tr::Dumper::alloc_dissect;
             source->replies_[static_cast<size_t>(alloc ? ReplayKind::alloc : ReplayKind::free)]
                 .push_back({m.bytes, m.first_line, m.last_line, tr::name_of(m.dumper)});
         },
         nullptr, nullptr},
        tr::Options{serial});
    const bool read = tr::read_stream(stream, reader);
    // Saved before fclose(), which may change errno and so spoil the reason given below.
    const int why = errno;
    static_cast<void>(std::fclose(stream));
    if (!read) {
        error = path + ": " + std::strerror(why);
        return nullptr;
    }
    // An empty file reads without error and is refused here; replies of one kind are enough.
    if (source->replies_[0].empty() && source->replies_[1].empty()) {
        error = path + ": no reply dumped whole in it";
        return nullptr;
    }
    return source;
}

}  // namespace res_mgr::sim
