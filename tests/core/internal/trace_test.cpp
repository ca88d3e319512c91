#include "trace.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <initializer_list>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "allocation_failure.h"
#include "res_mgr_intf.h"
#include "trace_capture.h"
#include "write_failure.h"

namespace {

// What a child process saw after opening its trace stream.
struct Opened {
    int pid = 0;
    bool stream_set = false;
    bool discarding = false;   // the library's own "/dev/null" stream
    bool traces = false;       // a call starting now takes the traced path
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
            seen.traces = res_mgr::trace::on();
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

    // The name the trace file of process `pid` gets here, with `prefix`
    // for the directory's link count less 2.
    std::string expected_name(const std::string &prefix, int pid) const
    {
        std::string digits = std::to_string(pid);
        if (digits.size() < 5) {
            digits.insert(0, 5 - digits.size(), '0');
        }
        return dir_ + "/" + prefix + "_XEQ_00000_" + digits;
    }

    // Skips a test on a file system whose directories do not count their
    // subdirectories in their link count.
    bool links_count_subdirectories() const
    {
        struct stat st {};
        EXPECT_EQ(::stat(dir_.c_str(), &st), 0);
        return st.st_nlink == 2;
    }

    std::string dir_;
};

TEST_F(TraceDirectory, FileIsNamedAfterLinkCountAndProcessId)
{
    if (!links_count_subdirectories()) {
        GTEST_SKIP() << "directory link counts do not count subdirectories here";
    }
    const Opened bare = open_in_child(dir_);
    EXPECT_TRUE(bare.stream_set);
    EXPECT_FALSE(bare.discarding);
    EXPECT_TRUE(bare.traces);
    EXPECT_FALSE(bare.is_dev_null);
    EXPECT_EQ(read_file(expected_name("000000", bare.pid)), "L child:1 enter\n");

    for (const char *sub : {"/a", "/b", "/c"}) {
        ASSERT_EQ(::mkdir((dir_ + sub).c_str(), 0700), 0);
    }
    const Opened three = open_in_child(dir_);
    EXPECT_EQ(read_file(expected_name("000003", three.pid)), "L child:1 enter\n");
}

TEST_F(TraceDirectory, ExistingFileIsEmptied)
{
    if (!links_count_subdirectories()) {
        GTEST_SKIP() << "directory link counts do not count subdirectories here";
    }
    const Opened seen = open_in_child(dir_, [this](int pid) {
        std::ofstream(expected_name("000000", pid)) << "left over from an earlier process\n";
    });
    EXPECT_EQ(read_file(expected_name("000000", seen.pid)), "L child:1 enter\n");
}

TEST_F(TraceDirectory, StreamIsNotInheritedAcrossExec)
{
    const Opened seen = open_in_child(dir_);
    EXPECT_TRUE(seen.close_on_exec);
}

TEST_F(TraceDirectory, LinkPlantedAtTheNameIsNotFollowed)
{
    if (!links_count_subdirectories()) {
        GTEST_SKIP() << "directory link counts do not count subdirectories here";
    }
    const std::string target = dir_ + "/a/precious";
    ASSERT_EQ(::mkdir((dir_ + "/a").c_str(), 0700), 0);
    std::ofstream(target) << "keep me\n";
    const Opened seen = open_in_child(dir_, [&](int pid) {
        // The directory holds one subdirectory now.
        EXPECT_EQ(::symlink(target.c_str(), expected_name("000001", pid).c_str()), 0);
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
    // Calls take the untraced path: writing would only be discarded.
    EXPECT_FALSE(seen.traces);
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
// a test sees where the chunks of a piece begin and end: unbuffered, or
// with a buffer of `buffer` bytes, as a file's stream has one of 4096.
class ChunkStream {
public:
    explicit ChunkStream(size_t buffer = 0) : buffer_(buffer)
    {
        cookie_io_functions_t io{};
        io.write = [](void *self, const char *buf, size_t size) -> ssize_t {
            static_cast<ChunkStream *>(self)->chunks_.emplace_back(buf, size);
            return static_cast<ssize_t>(size);
        };
        stream_ = ::fopencookie(this, "w", io);
        if (buffer == 0) {
            std::setvbuf(stream_, nullptr, _IONBF, 0);
        } else {
            std::setvbuf(stream_, buffer_.data(), _IOFBF, buffer);
        }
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
    std::vector<char> buffer_;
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

// A line of exactly `size` bytes: "L op:7 ", then x up to the line end.
std::string line_of(size_t size)
{
    return "L op:7 " + std::string(size - 8, 'x') + "\n";
}

// That line, written as a trace line: its text between "L op:7 " and "\n".
void put_line(res_mgr::trace::Piece &piece, const std::string &line)
{
    piece.line("L %s:%d %s\n", "op", 7, line.substr(7, line.size() - 8).c_str());
}

// A line up to the piece buffer's 4096 bytes goes out in one write(); a
// longer one whole, its end ending a write().
TEST(TraceStatement, LineAsLongAsTheBufferGoesOutInOneWrite)
{
    for (const size_t size : {4095u, 4096u, 4097u}) {
        SCOPED_TRACE(size);
        ChunkStream out(4096);
        TraceTo to(out.stream());
        const std::string text = line_of(size);
        res_mgr::trace::line("L %s:%d %s\n", "op", 7, text.substr(7, size - 8).c_str());
        EXPECT_EQ(out.text(), text);
        ASSERT_FALSE(out.chunks().empty());
        EXPECT_EQ(out.chunks().back().back(), '\n');
        if (size <= 4096) {
            EXPECT_EQ(out.chunks().size(), 1u);
        }
    }
}

// The same for the lines of a piece: a piece that fills its buffer
// exactly is one write(); one byte more, and the last line goes in a
// write() of its own.
TEST(TracePiece, FillingTheBufferExactlyIsOneWrite)
{
    for (const size_t last : {95u, 96u, 97u}) {
        SCOPED_TRACE(last);
        ChunkStream out(4096);
        TraceTo to(out.stream());
        const std::string first = line_of(4000);
        const std::string second = line_of(last);
        {
            res_mgr::trace::Piece piece("op");
            put_line(piece, first);
            put_line(piece, second);
        }
        if (last <= 96) {
            EXPECT_EQ(out.chunks(), std::vector<std::string>{first + second});
        } else {
            EXPECT_EQ(out.chunks(), (std::vector<std::string>{first, second}));
        }
    }
}

// A line alone longer than the buffer: the collected lines go first, the
// long one whole after them.
TEST(TracePiece, LineLongerThanTheBufferFollowsWhatWasCollected)
{
    ChunkStream out;
    TraceTo to(out.stream());
    const std::string first = line_of(100);
    const std::string long_line = line_of(5000);
    const std::string after = line_of(50);
    {
        res_mgr::trace::Piece piece("op");
        put_line(piece, first);
        put_line(piece, long_line);
        put_line(piece, after);
    }
    EXPECT_EQ(out.chunks(), (std::vector<std::string>{first, long_line, after}));
}

// What a stream holds already, written through it by other code, goes
// out in a write() of its own: no line of the trace is completed with it.
TEST(TracePiece, WhatTheStreamHeldGoesOutFirst)
{
    ChunkStream out(4096);
    TraceTo to(out.stream());
    std::fputs("a client's line, not ended", out.stream());
    const std::string whole = line_of(4096);
    {
        res_mgr::trace::Piece piece("op");
        put_line(piece, whole);
    }
    std::fputs("more of it", out.stream());
    res_mgr::trace::line("L %s:%d enter\n", "op", 8);
    EXPECT_EQ(out.chunks(), (std::vector<std::string>{"a client's line, not ended", whole,
                                                      "more of it", "L op:8 enter\n"}));
}

// A stream whose buffer is smaller than a piece gets runs of whole lines
// that each fit its buffer.
TEST(TracePiece, SmallStreamBufferGetsRunsOfWholeLines)
{
    ChunkStream out(1000);
    TraceTo to(out.stream());
    std::string expected;
    {
        res_mgr::trace::Piece piece("op");
        for (int i = 0; i < 40; ++i) {
            const std::string text = line_of(static_cast<size_t>(60 + i));
            put_line(piece, text);
            expected += text;
        }
    }
    EXPECT_EQ(out.text(), expected);
    EXPECT_GT(out.chunks().size(), 3u);
    for (const std::string &chunk : out.chunks()) {
        EXPECT_LE(chunk.size(), 1000u);
        EXPECT_EQ(chunk.substr(0, 5), "L op:");
        EXPECT_EQ(chunk.back(), '\n');
    }
}

// A row of `count` bytes of 0x5a, as its dump line reads.
std::string row_of(uint32_t count)
{
    std::string row = "   [ ";
    for (uint32_t i = 0; i < count; ++i) {
        row += "5a ";
    }
    return row + "]\n";
}

// A row of 1363 bytes is exactly 4096 bytes long: one write() through the
// stream's buffer, formatted in the piece's own buffer, also after a line
// that the piece sends ahead of it to make room.
TEST(TraceRow, RowAsLongAsTheBufferGoesOutInOneWrite)
{
    const std::string line = line_of(20);
    for (const bool after_a_line : {false, true}) {
        for (const uint32_t count : {1362u, 1363u}) {
            SCOPED_TRACE(std::to_string(count) + (after_a_line ? " after a line" : ""));
            const std::vector<uint8_t> bytes(count, 0x5a);
            ChunkStream out(4096);
            TraceTo to(out.stream());
            {
                const FailNthAllocation fail(1);
                res_mgr::trace::Piece piece("op");
                if (after_a_line) {
                    put_line(piece, line);
                }
                piece.row(bytes.data(), count);
                EXPECT_EQ(fail.allocations(), 0);
            }
            std::vector<std::string> expected = {row_of(count)};
            if (after_a_line) {
                expected.insert(expected.begin(), line);
            }
            EXPECT_EQ(out.chunks(), expected);
        }
    }
}

// A statement to a stream whose write callback points the trace at
// another stream: the statement flushes that one too, so what the client
// had put in it goes out with the statement.
TEST(TraceStatement, FlushesTheStreamTheClientSwitchedTo)
{
    ChunkStream second(4096);
    struct Switching {
        FILE *to;
        std::string written;
    } switching{second.stream(), {}};
    cookie_io_functions_t io{};
    io.write = [](void *cookie, const char *buf, size_t size) -> ssize_t {
        auto *self = static_cast<Switching *>(cookie);
        self->written.append(buf, size);
        libres_mgr_dbg_log_file = self->to;
        return static_cast<ssize_t>(size);
    };
    FILE *first = ::fopencookie(&switching, "w", io);
    ASSERT_NE(first, nullptr);
    std::fputs("held by the second stream\n", second.stream());
    {
        TraceTo to(first);
        res_mgr::trace::line("L %s:%d enter\n", "op", 3);
        EXPECT_EQ(libres_mgr_dbg_log_file, second.stream());
    }
    EXPECT_EQ(switching.written, "L op:3 enter\n");
    EXPECT_EQ(second.chunks(), std::vector<std::string>{"held by the second stream\n"});
    std::fclose(first);
}

// A line written straight to the trace file's descriptor: a write that
// fails ends it (the line is lost, nothing retried), one interrupted by a
// signal is made again.
TEST(TraceStatement, FailingWriteOfTheDescriptorEndsTheLine)
{
    struct Case {
        const char *name;
        std::initializer_list<int> errors;
        int calls;
        const char *file;
    };
    const Case cases[] = {
        {"no space", {ENOSPC}, 1, ""},
        {"bad descriptor", {EBADF}, 1, ""},
        {"interrupted", {EINTR}, 2, "L op:4 enter\n"},
        {"interrupted, then no space", {EINTR, EIO}, 2, ""},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // A stream that has not written yet has no stdio buffer: the line
        // goes to its descriptor.
        FILE *file = std::tmpfile();
        ASSERT_NE(file, nullptr);
        {
            TraceTo to(file);
            const FailWrites fail(::fileno(file), c.errors);
            res_mgr::trace::line("L %s:%d enter\n", "op", 4);
            EXPECT_EQ(fail.calls(), c.calls);
        }
        char text[64] = {};
        EXPECT_EQ(::pread(::fileno(file), text, sizeof text - 1, 0),
                  static_cast<ssize_t>(std::strlen(c.file)));
        EXPECT_STREQ(text, c.file);
        std::fclose(file);
    }
}

// A stream on a packet socket: every write() of it arrives as one packet.
class PacketStream {
public:
    PacketStream()
    {
        int ends[2];
        if (::socketpair(AF_UNIX, SOCK_SEQPACKET, 0, ends) == 0) {
            stream_ = ::fdopen(ends[0], "w");
            reader_ = ends[1];
        }
    }
    ~PacketStream()
    {
        if (stream_ != nullptr) {
            std::fclose(stream_);
        }
        ::close(reader_);
    }
    PacketStream(const PacketStream &) = delete;
    PacketStream &operator=(const PacketStream &) = delete;

    FILE *stream() const { return stream_; }
    // The packets written so far, each one write().
    std::vector<std::string> packets() const
    {
        std::vector<std::string> all;
        std::vector<char> packet(1 << 16);
        for (;;) {
            const ssize_t got = ::recv(reader_, packet.data(), packet.size(), MSG_DONTWAIT);
            if (got < 0) {
                return all;
            }
            all.emplace_back(packet.data(), static_cast<size_t>(got));
        }
    }

private:
    FILE *stream_ = nullptr;
    int reader_ = -1;
};

// Rows and lines longer than the piece buffer go out in one write() of
// their own, on a stream that has written before or not, so that another
// stream or process writing the same file cannot land inside them. What a
// client left in the stream's buffer goes out before them, on its own.
TEST(TraceRow, LongerThanTheBufferGoesOutInOneWrite)
{
    for (const char *before : {"", "L op:1 enter\n", "a client's line, not ended"}) {
        SCOPED_TRACE(before);
        PacketStream out;
        ASSERT_NE(out.stream(), nullptr);
        TraceTo to(out.stream());
        const std::string written_before = before;
        if (written_before == "L op:1 enter\n") {
            res_mgr::trace::line("L %s:%d enter\n", "op", 1);
        } else if (!written_before.empty()) {
            std::fputs(before, out.stream());
        }
        const std::vector<uint8_t> bytes(3000, 0x5a);
        const std::string long_line = line_of(5000);
        {
            res_mgr::trace::Piece piece("op");
            piece.row(bytes.data(), 1364);
            piece.row(bytes.data(), 3000);
            put_line(piece, long_line);
        }
        std::vector<std::string> expected = {row_of(1364), row_of(3000), long_line};
        if (!written_before.empty()) {
            expected.insert(expected.begin(), written_before);
        }
        EXPECT_EQ(out.packets(), expected);
    }
}

// Without the memory to format it whole, a long row goes out a buffer at a
// time under the stream's lock, the last chunk ending the line.
TEST(TraceRow, LongRowWithoutMemoryGoesOutInChunksOfTheBuffer)
{
    const std::vector<uint8_t> bytes(3000, 0x5a);
    ChunkStream out(4096);
    TraceTo to(out.stream());
    {
        const FailNthAllocation fail(1);
        res_mgr::trace::Piece piece("op");
        piece.row(bytes.data(), 3000);
        EXPECT_EQ(fail.allocations(), 1);
    }
    EXPECT_EQ(out.text(), row_of(3000));
    ASSERT_GT(out.chunks().size(), 1u);
    for (const std::string &chunk : out.chunks()) {
        EXPECT_LE(chunk.size(), 4096u);
    }
    EXPECT_EQ(out.chunks().back().substr(out.chunks().back().size() - 2), "]\n");
}

}  // namespace
