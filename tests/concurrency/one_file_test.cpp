// Two writers on one trace file: two streams opened on it, between which
// a client redirects the trace while sixteen threads trace; and a forked
// child tracing beside its parent through the stream both hold. Rows up
// to a piece buffer (4 KiB) and beyond it, and markers between them: every
// line in the file must be whole.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <latch>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "list_message.h"
#include "res_mgr_intf.h"
#include "trace_lines.h"

namespace {

// A free reply of `num_res` keys of `key_siz` bytes: its dump has one row
// of 3 * key_siz + 7 bytes per key.
std::vector<uint8_t> free_reply(uint32_t num_res, uint32_t key_siz, uint32_t seed)
{
    ListMessage m;
    m.res_id = seed;
    m.num_res = num_res;
    m.key_siz = key_siz;
    for (uint32_t i = 0; i < num_res * key_siz; ++i) {
        m.keys.push_back(static_cast<uint8_t>(seed * 13 + i));
    }
    m.flags.assign(pad8(num_res), 0);
    m.with_values = false;
    return m.bytes();
}

// What each writer calls, over and over: dumps whose rows come close to
// the 4096-byte buffer (1300-byte keys make 3907-byte rows), fill it with
// many short ones or pass it, and markers alone.
struct Workload {
    std::vector<std::vector<uint8_t>> replies = {
        free_reply(3, 1300, 1), free_reply(2, 1000, 2),
        free_reply(40, 30, 3),  free_reply(1, 1363, 4),  // a row of exactly 4096 bytes
        free_reply(2, 2000, 5),                          // rows of 6007 bytes
        free_reply(1, 4000, 6),                          // a row of 12007 bytes
    };
    std::vector<uint8_t> keys = std::vector<uint8_t>(64, 0x4b);

    void run_once(size_t turn) const
    {
        const std::vector<uint8_t> &reply = replies[turn % replies.size()];
        zel_id_t zel_id = 0;
        resource_id_t res_id = 0;
        uint32_t num_res = 0;
        uint32_t key_siz = 0;
        uint32_t successful = 0;
        const uint8_t *res_key = nullptr;
        const uint8_t *invalid = nullptr;
        static_cast<void>(res_mgr_free_resource_with_value_dissect_reply(
            reply.data(), static_cast<uint32_t>(reply.size()), &zel_id, &res_id, &num_res, &key_siz,
            &successful, &res_key, &invalid));
        uint8_t *msg = nullptr;
        uint32_t len = 0;
        static_cast<void>(
            res_mgr_alloc_resource_with_value_build_qob(7, 16, keys.data(), 4, &msg, &len));
        std::free(msg);
    }
};

const TraceNames &names()
{
    static const TraceNames traced = {"res_mgr_free_resource_with_value_dissect_reply",
                                      "res_mgr_alloc_resource_with_value_build_qob"};
    return traced;
}

std::string read_file(const std::string &path)
{
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

class OneTraceFile : public testing::Test {
protected:
    void SetUp() override
    {
        char pattern[] = "/tmp/res_mgr_one_file_XXXXXX";
        const int fd = ::mkstemp(pattern);
        ASSERT_GE(fd, 0);
        ::close(fd);
        path_ = pattern;
        saved_ = libres_mgr_dbg_log_file;
    }
    void TearDown() override
    {
        libres_mgr_dbg_log_file = saved_;
        ::unlink(path_.c_str());
    }

    std::string path_;
    FILE *saved_ = nullptr;
};

void set_stream(FILE *stream)
{
    __atomic_store_n(&libres_mgr_dbg_log_file, stream, __ATOMIC_RELEASE);
}

// `threads` threads, each running `turns` turns of the workload.
void run_in_threads(const Workload &work, int threads, size_t turns, size_t seed)
{
    std::latch start(threads);
    std::vector<std::thread> running;
    for (int t = 0; t < threads; ++t) {
        running.emplace_back([&, t] {
            start.arrive_and_wait();
            for (size_t turn = 0; turn < turns; ++turn) {
                work.run_once(turn + seed + static_cast<size_t>(t));
            }
        });
    }
    for (std::thread &t : running) {
        t.join();
    }
}

TEST_F(OneTraceFile, SixteenThreadsOnTwoStreamsWriteWholeLines)
{
    constexpr int kThreads = 16;
    constexpr size_t kTurns = 150;
    const Workload work;
    FILE *first = std::fopen(path_.c_str(), "a");
    FILE *second = std::fopen(path_.c_str(), "a");
    ASSERT_NE(first, nullptr);
    ASSERT_NE(second, nullptr);
    set_stream(first);

    std::atomic<int> running{kThreads};
    std::latch start(kThreads + 1);
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&, t] {
            start.arrive_and_wait();
            for (size_t turn = 0; turn < kTurns; ++turn) {
                work.run_once(turn + static_cast<size_t>(t));
            }
            running.fetch_sub(1);
        });
    }
    threads.emplace_back([&] {
        start.arrive_and_wait();
        for (size_t i = 0; running.load() != 0; ++i) {
            set_stream(i % 2 == 0 ? second : first);
            std::this_thread::yield();
        }
    });
    for (std::thread &t : threads) {
        t.join();
    }
    set_stream(saved_);
    std::fclose(first);
    std::fclose(second);

    const FileCheck check = check_lines(read_file(path_), names(), 4094);
    EXPECT_EQ(check.broken, 0u) << describe("the file", check);
    // Every turn traces: markers, then the dump's lines and rows.
    EXPECT_GT(check.lines, size_t{kThreads} * kTurns * 4);
    EXPECT_GT(check.long_rows, 0u);  // the rows of 4096 bytes and more with their line end
}

// Parent and child each trace from four threads, started after fork()
// while the parent had one thread.
TEST_F(OneTraceFile, ForkedChildTracesBesideItsParent)
{
    constexpr int kThreads = 4;
    constexpr size_t kTurns = 150;
    const Workload work;
    // The trace file as the library opens it: read and write, no append,
    // one file offset that parent and child share after fork().
    const int fd = ::open(path_.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    ASSERT_GE(fd, 0);
    FILE *stream = ::fdopen(fd, "w+");
    ASSERT_NE(stream, nullptr);
    set_stream(stream);

    int go[2];
    ASSERT_EQ(::pipe(go), 0);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        char byte = 0;
        const bool started = ::read(go[0], &byte, 1) == 1;
        if (started) {
            run_in_threads(work, kThreads, kTurns, 1);
        }
        ::_exit(started ? 0 : 1);
    }
    ASSERT_EQ(::write(go[1], "g", 1), 1);
    run_in_threads(work, kThreads, kTurns, 0);
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    ::close(go[0]);
    ::close(go[1]);
    set_stream(saved_);
    std::fclose(stream);

    const FileCheck check = check_lines(read_file(path_), names(), 4094);
    EXPECT_EQ(check.broken, 0u) << describe("the file", check);
    EXPECT_GT(check.lines, 2 * kThreads * kTurns * 4);
    EXPECT_GT(check.long_rows, 0u);
}

}  // namespace
