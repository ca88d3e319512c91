// TraceTo: the trace stream redirected for a scope, and put back.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "res_mgr_intf.hpp"
#include "trace_capture.h"

namespace {

// The flush must come before the switch from writing to reading, and the rewind makes reading
// start at the first byte. The loop ends at a zero count, so an empty file gives an empty string.
// The file stays open, and the caller closes it.
std::string text_of(std::FILE *file)
{
    std::fflush(file);
    std::rewind(file);
    std::string text;
    char chunk[4096];
    size_t got = 0;
    while ((got = std::fread(chunk, 1, sizeof chunk, file)) > 0) {
        text.append(chunk, got);
    }
    return text;
}

void build_one()
{
    const res_mgr::Result<res_mgr::Message> request = res_mgr::build_free_all_request(7);
    ASSERT_TRUE(request);
}

std::FILE *current_stream()
{
    // The load is atomic because another thread may be tracing while the stream is read.
    return __atomic_load_n(&libres_mgr_dbg_log_file, __ATOMIC_ACQUIRE);
}

TEST(CppTraceTo, RedirectsForTheScopeAndPutsBack)
{
    std::FILE *const before = current_stream();
    std::FILE *outer_file = std::tmpfile();
    std::FILE *inner_file = std::tmpfile();
    ASSERT_NE(outer_file, nullptr);
    ASSERT_NE(inner_file, nullptr);
    {
        const res_mgr::TraceTo outer(outer_file);
        EXPECT_EQ(outer.previous(), before);
        build_one();
        {
            const res_mgr::TraceTo inner(inner_file);
            EXPECT_EQ(inner.previous(), outer_file);
            build_one();
            {
                // A null stream turns tracing off for this scope. The call inside must leave no
                // line in either file, which the exact comparison with a single pair proves
                // further down.
                const res_mgr::TraceTo silent(nullptr);
                build_one();
            }
            EXPECT_EQ(current_stream(), inner_file);
        }
        EXPECT_EQ(current_stream(), outer_file);
    }
    EXPECT_EQ(current_stream(), before);
    const std::string pair =
        "L res_mgr_free_all_resources_build_qob:# enter\n"
        "L res_mgr_free_all_resources_build_qob:# leave\n";
    // Source line numbers are masked so that edits to the traced code don't break the test: "L
    // f:123 enter" becomes "L f:# enter". The newline is captured and put back through $1, so
    // lines after the first match too and stay separate.
    const std::regex line_number("(^|\n)L ([^:\n]+):[0-9]+");
    EXPECT_EQ(std::regex_replace(text_of(outer_file), line_number, "$1L $2:#"), pair);
    EXPECT_EQ(std::regex_replace(text_of(inner_file), line_number, "$1L $2:#"), pair);
    std::fclose(outer_file);
    std::fclose(inner_file);
}

// Redirections while other threads trace: every line lands whole in one of
// the streams (the thread sanitizer checks the stores and loads).
TEST(CppTraceTo, SafeBesideOtherThreadsTracedCalls)
{
    std::FILE *const before = current_stream();
    std::FILE *files[2] = {std::tmpfile(), std::tmpfile()};
    ASSERT_NE(files[0], nullptr);
    ASSERT_NE(files[1], nullptr);
    std::atomic<bool> stop{false};
    std::vector<std::thread> callers;
    for (int t = 0; t < 4; ++t) {
        callers.emplace_back([&stop] {
            while (!stop.load()) {
                const res_mgr::Result<res_mgr::Message> request =
                    res_mgr::build_free_all_request(7);
                if (!request) {
                    return;
                }
            }
        });
    }
    for (int i = 0; i < 300; ++i) {
        // The streams rotate: i = 0 picks files[0], 1 picks files[1] and 2 picks null, so the
        // array is never indexed with 2. The scope ends with each pass, so the earlier stream is
        // back before the next redirection.
        const res_mgr::TraceTo scope(i % 3 == 2 ? nullptr : files[i % 3]);
        std::this_thread::yield();
    }
    stop.store(true);
    for (std::thread &caller : callers) {
        caller.join();
    }
    EXPECT_EQ(current_stream(), before);
    // Streams stay open until no call can still write to them: now.
    const std::regex whole_line("L res_mgr_free_all_resources_build_qob:[0-9]+ (enter|leave)");
    for (std::FILE *file : files) {
        const std::string text = text_of(file);
        size_t start = 0;
        while (start < text.size()) {
            const size_t end = text.find('\n', start);
            // This has to stop the test: npos + 1 wraps to 0, and the loop would start over on the
            // same text forever.
            ASSERT_NE(end, std::string::npos) << "a line without its end";
            const std::string line = text.substr(start, end - start);
            EXPECT_TRUE(std::regex_match(line, whole_line)) << line;
            start = end + 1;
        }
        std::fclose(file);
    }
}

}  // namespace
