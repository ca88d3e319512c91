// Replaying a trace: a client's scenario against the model, traced; the
// same scenario against a service that replays that trace gets the same
// replies, and its own trace reads back into the same messages; a request
// the trace has no reply for is answered with the configured status; the
// journal tells which recorded reply answered which request.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "admin.h"
#include "config_text.h"
#include "res_mgr_host.h"
#include "res_mgr_intf.h"
#include "res_mgr_platform.h"
#include "service.h"
#include "trace_reader.h"

namespace {

namespace sim = res_mgr::sim;
namespace tr = res_mgr::trace_reader;
using Bytes = std::vector<uint8_t>;

constexpr const char *kModel =
    "nodes 2\n"
    "resource 42 key_size 2 keys 64 pool 200 6\n"
    "partition 7 node 1\n";
constexpr zel_id_t kPartition = 7;

std::string temporary(const char *name)
{
    return testing::TempDir() + name + std::to_string(getpid());
}

sim::Config config_of(const std::string &text)
{
    sim::Config config;
    std::string error;
    EXPECT_TRUE(sim::parse_config(text, config, error)) << error;
    return config;
}

// The request the library built, handled by the service; the reply.
Bytes exchange(sim::Service &service, uint8_t *msg, uint32_t len)
{
    std::vector<sim::Delivery> out;
    static_cast<void>(service.handle(QOB_OPCODE_RES_MGR_LIST, msg, len, kPartition, out));
    std::free(msg);
    for (sim::Delivery &d : out) {
        if (d.reply) {
            return std::move(d.bytes);
        }
    }
    ADD_FAILURE() << "no reply";
    return {};
}

Bytes keys(std::initializer_list<uint8_t> numbers)
{
    Bytes out;
    for (const uint8_t n : numbers) {
        out.push_back(0);
        out.push_back(n);
    }
    return out;
}

Bytes alloc(sim::Service &service, const Bytes &k)
{
    uint8_t *msg = nullptr;
    uint32_t len = 0;
    EXPECT_EQ(res_mgr_alloc_resource_with_value_build_qob(42, static_cast<uint32_t>(k.size() / 2),
                                                          k.data(), 2, &msg, &len),
              RES_MGR_OK);
    return exchange(service, msg, len);
}

Bytes release(sim::Service &service, const Bytes &k)
{
    uint8_t *msg = nullptr;
    uint32_t len = 0;
    EXPECT_EQ(res_mgr_free_resource_with_value_build_qob(42, static_cast<uint32_t>(k.size() / 2),
                                                         k.data(), 2, &msg, &len),
              RES_MGR_OK);
    return exchange(service, msg, len);
}

// What the client makes of each reply, as its readers tell it.
struct Seen {
    std::vector<Bytes> replies;
    std::vector<quorin_t> results;
};

// The client: two allocations and two frees, each reply read by another
// of the readers that dump it, all of it traced to `trace`.
Seen scenario(sim::Service &service, const std::string &trace)
{
    FILE *stream = std::fopen(trace.c_str(), "w");
    EXPECT_NE(stream, nullptr);
    libres_mgr_dbg_log_file = stream;
    zel_host_set_ctxt(kPartition);
    Seen seen;
    zel_id_t zel_id = 0;
    resource_id_t res_id = 0;
    uint32_t a = 0;
    uint32_t b = 0;
    uint32_t c = 0;
    const uint8_t *p = nullptr;
    const uint8_t *q = nullptr;
    const uint8_t *r = nullptr;

    Bytes reply = alloc(service, keys({1, 2, 3}));
    res_mgr_reply_summary_t *summary = nullptr;
    res_mgr_interleaved_reply_t *records = nullptr;
    seen.results.push_back(res_mgr_alloc_resource_with_value_parse_reply1(
        reply.data(), static_cast<uint32_t>(reply.size()), &summary, &records));
    std::free(summary);
    std::free(records);
    seen.replies.push_back(reply);

    reply = alloc(service, keys({3, 4}));
    seen.results.push_back(res_mgr_alloc_resource_with_value_dissect_reply(
        reply.data(), static_cast<uint32_t>(reply.size()), &zel_id, &res_id, &a, &b, &c, &p, &q,
        &r));
    seen.replies.push_back(reply);

    reply = release(service, keys({1, 2}));
    seen.results.push_back(res_mgr_free_resource_with_value_dissect_reply(
        reply.data(), static_cast<uint32_t>(reply.size()), &zel_id, &res_id, &a, &b, &c, &p, &q));
    seen.replies.push_back(reply);

    reply = release(service, keys({9}));
    summary = nullptr;
    seen.results.push_back(res_mgr_free_resource_with_value_parse_reply(
        reply.data(), static_cast<uint32_t>(reply.size()), &summary));
    if (summary != nullptr) {
        const quorin_t status = summary->status;  // a field of a packed record, copied out
        seen.results.push_back(status);
    }
    std::free(summary);
    seen.replies.push_back(reply);

    libres_mgr_dbg_log_file = nullptr;
    static_cast<void>(std::fclose(stream));
    return seen;
}

std::vector<Bytes> messages_of(const std::string &trace)
{
    std::vector<Bytes> out;
    tr::Reader reader(
        {nullptr, [&](const tr::Message &m) { out.push_back(m.bytes); }, nullptr, nullptr});
    FILE *stream = std::fopen(trace.c_str(), "rb");
    EXPECT_NE(stream, nullptr);
    EXPECT_TRUE(tr::read_stream(stream, reader));
    static_cast<void>(std::fclose(stream));
    return out;
}

std::string journal_text(sim::Service &service)
{
    sim::admin::Request request;
    request.command = sim::admin::Command::journal;
    return sim::admin::execute(request, service, {}, false).text;
}

TEST(TraceReplay, TheClientGetsTheRepliesOfTheTracedRunAndTracesTheSameMessages)
{
    const std::string field = temporary("field_trace");
    const std::string again = temporary("replayed_trace");
    sim::Service model(config_of(kModel));
    const Seen recorded = scenario(model, field);
    ASSERT_EQ(recorded.replies.size(), 4U);
    // The scenario is worth replaying: a refusal in part and a failed free.
    EXPECT_NE(recorded.replies[0], recorded.replies[1]);

    // No resource of the model's: every reply must come from the trace.
    sim::Service replaying(
        config_of("nodes 2\npartition 7 node 1\nreplay " + field + " serial status 0x52530005\n"));
    const Seen replayed = scenario(replaying, again);
    EXPECT_EQ(replayed.replies, recorded.replies);
    EXPECT_EQ(replayed.results, recorded.results);
    const std::vector<Bytes> messages = messages_of(field);
    EXPECT_EQ(messages.size(), 4U);
    EXPECT_EQ(messages_of(again), messages);

    const std::string journal = journal_text(replaying);
    EXPECT_NE(journal.find("recorded alloc reply 1 of 2, trace lines "), std::string::npos)
        << journal;
    EXPECT_NE(journal.find("recorded alloc reply 2 of 2, trace lines "), std::string::npos);
    EXPECT_NE(journal.find("recorded free reply 2 of 2, trace lines "), std::string::npos);

    // A fifth request: the trace holds no more alloc replies.
    const Bytes refused = alloc(replaying, keys({5}));
    zel_id_t zel_id = 0;
    resource_id_t res_id = 0;
    uint32_t a = 0;
    uint32_t b = 0;
    uint32_t c = 0;
    const uint8_t *p = nullptr;
    const uint8_t *q = nullptr;
    const uint8_t *r = nullptr;
    EXPECT_EQ(res_mgr_alloc_resource_with_value_dissect_reply(
                  refused.data(), static_cast<uint32_t>(refused.size()), &zel_id, &res_id, &a, &b,
                  &c, &p, &q, &r),
              0x52530005U);
    EXPECT_NE(journal_text(replaying).find("no recorded reply: answered with status 0x52530005"),
              std::string::npos);
    static_cast<void>(std::remove(field.c_str()));
    static_cast<void>(std::remove(again.c_str()));
}

TEST(TraceReplay, AReplayStatementNamesAReadableTraceWithReplies)
{
    sim::Config config;
    std::string error;
    EXPECT_FALSE(sim::parse_config("replay /nonexistent/trace\n", config, error));
    EXPECT_NE(error.find("replay: /nonexistent/trace: No such file"), std::string::npos) << error;
    const std::string empty = temporary("empty_trace");
    FILE *f = std::fopen(empty.c_str(), "w");
    ASSERT_NE(f, nullptr);
    static_cast<void>(std::fputs("L res_mgr_free_all_resources_build_qob:12 enter\n", f));
    static_cast<void>(std::fclose(f));
    EXPECT_FALSE(sim::parse_config("replay " + empty + "\n", config, error));
    EXPECT_NE(error.find("no reply dumped whole in it"), std::string::npos) << error;
    static_cast<void>(std::remove(empty.c_str()));
}

}  // namespace
