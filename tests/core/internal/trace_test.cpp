#include "trace.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "res_mgr_intf.h"
#include "trace_capture.h"

namespace {

// What a child process saw after opening its trace stream.
struct Opened {
    int pid = 0;
    bool stream_set = false;
    bool discarding = false;   // the library's own "/dev/null" stream
    bool is_dev_null = false;  // the stream's file is /dev/null
    bool close_on_exec = false;
};

// Runs open_in(dir) in a child, after `prepare` (given the child's pid),
// and reports what the stream turned out to be.
Opened open_in_child(const std::string &dir, const std::function<void(int)> &prepare = {})
{
    int fds[2];
    EXPECT_EQ(::pipe(fds), 0);
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::close(fds[0]);
        Opened seen;
        seen.pid = static_cast<int>(::getpid());
        if (prepare) {
            prepare(seen.pid);
        }
        res_mgr::trace::open_in(dir.c_str());
        FILE *stream = libres_mgr_dbg_log_file;
        seen.stream_set = stream != nullptr;
        if (stream != nullptr) {
            seen.discarding = res_mgr::trace::live_stream() == nullptr;
            struct stat file {
            }, null_device{};
            seen.is_dev_null = ::fstat(::fileno(stream), &file) == 0 &&
                               ::stat("/dev/null", &null_device) == 0 && S_ISCHR(file.st_mode) &&
                               file.st_rdev == null_device.st_rdev;
            seen.close_on_exec = (::fcntl(::fileno(stream), F_GETFD) & FD_CLOEXEC) != 0;
            res_mgr::trace::line("L %s:%d enter\n", "child", 1);
        }
        const ssize_t n = ::write(fds[1], &seen, sizeof seen);
        ::_exit(n == static_cast<ssize_t>(sizeof seen) ? 0 : 1);
    }
    ::close(fds[1]);
    Opened seen;
    EXPECT_EQ(::read(fds[0], &seen, sizeof seen), static_cast<ssize_t>(sizeof seen));
    ::close(fds[0]);
    int status = 0;
    ::waitpid(pid, &status, 0);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    return seen;
}

std::string read_file(const std::string &path)
{
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

bool exists(const std::string &path)
{
    struct stat st {};
    return ::lstat(path.c_str(), &st) == 0;
}

class TraceDirectory : public testing::Test {
protected:
    void SetUp() override
    {
        char pattern[] = "/tmp/res_mgr_trace_XXXXXX";
        ASSERT_NE(::mkdtemp(pattern), nullptr);
        dir_ = pattern;
    }
    void TearDown() override
    {
        const std::string cmd = "rm -rf '" + dir_ + "'";
        EXPECT_EQ(std::system(cmd.c_str()), 0);
    }

    // The name the trace file of process `pid` gets here.
    std::string expected_name(int pid) const
    {
        struct stat st {};
        EXPECT_EQ(::stat(dir_.c_str(), &st), 0);
        char name[512];
        std::snprintf(name, sizeof name, "%s/%06d_XEQ_00000_%05d", dir_.c_str(),
                      static_cast<int>(st.st_nlink) - 2, pid);
        return name;
    }

    std::string dir_;
};

TEST_F(TraceDirectory, FileIsNamedAfterLinkCountAndProcessId)
{
    for (const char *sub : {"/a", "/b", "/c"}) {
        ASSERT_EQ(::mkdir((dir_ + sub).c_str(), 0700), 0);
    }
    struct stat st {};
    ASSERT_EQ(::stat(dir_.c_str(), &st), 0);
    const Opened seen = open_in_child(dir_);
    const std::string name = expected_name(seen.pid);
    if (st.st_nlink == 5) {
        EXPECT_NE(name.find("/000003_XEQ_00000_"), std::string::npos) << name;
    }
    EXPECT_TRUE(seen.stream_set);
    EXPECT_FALSE(seen.discarding);
    EXPECT_FALSE(seen.is_dev_null);
    EXPECT_EQ(read_file(name), "L child:1 enter\n");
}

TEST_F(TraceDirectory, ExistingFileIsEmptied)
{
    const Opened seen = open_in_child(dir_, [this](int pid) {
        std::ofstream(expected_name(pid)) << "left over from an earlier process\n";
    });
    EXPECT_EQ(read_file(expected_name(seen.pid)), "L child:1 enter\n");
}

TEST_F(TraceDirectory, StreamIsNotInheritedAcrossExec)
{
    const Opened seen = open_in_child(dir_);
    EXPECT_TRUE(seen.close_on_exec);
}

TEST_F(TraceDirectory, LinkPlantedAtTheNameIsNotFollowed)
{
    const std::string target = dir_ + "/a/precious";
    ASSERT_EQ(::mkdir((dir_ + "/a").c_str(), 0700), 0);
    std::ofstream(target) << "keep me\n";
    const Opened seen = open_in_child(dir_, [&](int pid) {
        EXPECT_EQ(::symlink(target.c_str(), expected_name(pid).c_str()), 0);
    });
    EXPECT_TRUE(seen.stream_set);
    EXPECT_TRUE(seen.is_dev_null);
    EXPECT_EQ(read_file(target), "keep me\n");
}

TEST_F(TraceDirectory, MissingDirectoryFallsBackToDevNull)
{
    const Opened seen = open_in_child(dir_ + "/missing");
    EXPECT_TRUE(seen.stream_set);
    EXPECT_TRUE(seen.is_dev_null);
    EXPECT_TRUE(seen.discarding);
    EXPECT_FALSE(exists(dir_ + "/missing"));
}

TEST_F(TraceDirectory, NameLongerThanItsBufferFallsBackToDevNull)
{
    std::string deep = dir_;
    while (deep.size() < 250) {
        deep += "/dddddddddddddddddddddddddddddd";
        ASSERT_EQ(::mkdir(deep.c_str(), 0700), 0);
    }
    const Opened seen = open_in_child(deep);
    EXPECT_TRUE(seen.is_dev_null);
}

TEST(TraceStatement, IsFlushedAtOnce)
{
    TraceCapture trace;
    res_mgr::trace::line("L %s:%d x=%d\n", "op", 12, 3);
    // Read through a second descriptor: only a flushed line is there.
    const int fd = ::dup(::fileno(trace.stream()));
    char buf[64] = {};
    EXPECT_EQ(::pread(fd, buf, sizeof buf - 1, 0), 12);
    ::close(fd);
    EXPECT_STREQ(buf, "L op:12 x=3\n");
}

TEST(TraceStatement, ReadsTheStreamAfreshEachTime)
{
    TraceCapture trace;
    RES_MGR_ENTER("op");
    libres_mgr_dbg_log_file = nullptr;
    RES_MGR_TRACE("L %s:%d lost %d\n", "op", 1);
    {
        res_mgr::trace::Piece piece("op");
        piece.row(reinterpret_cast<const uint8_t *>("ab"), 2);
    }
    libres_mgr_dbg_log_file = trace.stream();
    RES_MGR_LEAVE("op");
    EXPECT_EQ(trace.masked(), "L op:# enter\nL op:# leave\n");
}

TEST(TraceRow, FormatsBytesWithOptionalSeparator)
{
    TraceCapture trace;
    const uint8_t flags[8] = {0x01, 0x00, 0x01, 0x00, 0x00, 0x00, 0x00, 0xff};
    {
        res_mgr::trace::Piece piece("op");
        piece.row(flags, 8, 3);
        piece.row(flags, 8, 8);  // separator index at the end: none
        piece.row(flags, 0, 0);
        piece.row(flags, 4);
    }
    EXPECT_EQ(trace.raw(),
              "   [ 01 00 01 - 00 00 00 00 ff ]\n"
              "   [ 01 00 01 00 00 00 00 ff ]\n"
              "   [ ]\n"
              "   [ 01 00 01 00 ]\n");
}

TEST(TraceRow, LongRowIsWrittenWhole)
{
    TraceCapture trace;
    std::vector<uint8_t> bytes(5000);
    std::string expected = "   [ ";
    for (size_t i = 0; i < bytes.size(); ++i) {
        bytes[i] = static_cast<uint8_t>(i * 7);
        char cell[4];
        std::snprintf(cell, sizeof cell, "%.2x ", bytes[i]);
        expected += cell;
        if (i == 4000) {
            expected.insert(expected.size() - 3, "- ");
        }
    }
    expected += "]\n";
    {
        res_mgr::trace::Piece piece("op");
        piece.row(bytes.data(), static_cast<uint32_t>(bytes.size()), 4000);
    }
    EXPECT_EQ(trace.raw(), expected);
}

}  // namespace

namespace {

// A stream that records every write the stdio buffer hands down, so that
// a test sees where the chunks of a piece begin and end.
class ChunkStream {
public:
    ChunkStream()
    {
        cookie_io_functions_t io{};
        io.write = [](void *self, const char *buf, size_t size) -> ssize_t {
            static_cast<ChunkStream *>(self)->chunks_.emplace_back(buf, size);
            return static_cast<ssize_t>(size);
        };
        stream_ = ::fopencookie(this, "w", io);
        std::setvbuf(stream_, nullptr, _IONBF, 0);
    }
    ~ChunkStream() { std::fclose(stream_); }
    ChunkStream(const ChunkStream &) = delete;
    ChunkStream &operator=(const ChunkStream &) = delete;

    FILE *stream() const { return stream_; }
    const std::vector<std::string> &chunks() const { return chunks_; }
    std::string text() const
    {
        std::string all;
        for (const std::string &chunk : chunks_) {
            all += chunk;
        }
        return all;
    }

private:
    FILE *stream_;
    std::vector<std::string> chunks_;
};

// Points the trace variable at a stream for one test.
class TraceTo {
public:
    explicit TraceTo(FILE *stream) : saved_(libres_mgr_dbg_log_file)
    {
        libres_mgr_dbg_log_file = stream;
    }
    ~TraceTo() { libres_mgr_dbg_log_file = saved_; }
    TraceTo(const TraceTo &) = delete;
    TraceTo &operator=(const TraceTo &) = delete;

private:
    FILE *saved_;
};

TEST(TracePiece, GoesOutInOneWriteWhenItEnds)
{
    ChunkStream out;
    TraceTo to(out.stream());
    {
        res_mgr::trace::Piece piece("op");
        RES_MGR_PIECE(piece, "L %s:%d a=%d\n", 1);
        const uint8_t bytes[2] = {0xab, 0x01};
        piece.row(bytes, 2);
        RES_MGR_PIECE0(piece, "L %s:%d }\n");
        EXPECT_TRUE(out.chunks().empty());
    }
    ASSERT_EQ(out.chunks().size(), 1u);
    const std::string text = out.text();
    EXPECT_NE(text.find(" a=1\n   [ ab 01 ]\nL op:"), std::string::npos) << text;
}

TEST(TracePiece, LongerThanItsBufferGoesOutInWholeLines)
{
    ChunkStream out;
    TraceTo to(out.stream());
    std::string expected;
    {
        res_mgr::trace::Piece piece("op");
        for (int i = 0; i < 300; ++i) {
            RES_MGR_PIECE(piece, "L %s:%d line %d of a piece longer than one buffer\n", i);
            expected += "line " + std::to_string(i) + " of a piece longer than one buffer\n";
        }
    }
    EXPECT_GT(out.chunks().size(), 1u);
    for (const std::string &chunk : out.chunks()) {
        EXPECT_EQ(chunk.substr(0, 5), "L op:");
        EXPECT_EQ(chunk.back(), '\n');
    }
    const std::string text = out.text();
    EXPECT_NE(text.find("line 299 of"), std::string::npos);
    EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 300);
}

TEST(TracePiece, FollowsTheVariableLineByLine)
{
    ChunkStream first;
    ChunkStream second;
    TraceTo to(first.stream());
    {
        res_mgr::trace::Piece piece("op");
        RES_MGR_PIECE0(piece, "L %s:%d one\n");
        libres_mgr_dbg_log_file = second.stream();
        RES_MGR_PIECE0(piece, "L %s:%d two\n");
        libres_mgr_dbg_log_file = nullptr;
        RES_MGR_PIECE0(piece, "L %s:%d lost\n");
        EXPECT_FALSE(piece.live());
        libres_mgr_dbg_log_file = second.stream();
        RES_MGR_PIECE0(piece, "L %s:%d three\n");
    }
    const std::regex number(":[0-9]+");
    EXPECT_EQ(std::regex_replace(first.text(), number, ":#"), "L op:# one\n");
    EXPECT_EQ(std::regex_replace(second.text(), number, ":#"), "L op:# two\nL op:# three\n");
}

}  // namespace
