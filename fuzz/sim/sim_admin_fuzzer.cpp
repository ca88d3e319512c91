// Fuzzes the daemon's administration requests, which any peer it serves
// may send. An input is one control byte (bit 0: the peer may use files),
// then the body of an admin frame after its type, as the daemon reads it.
// Each runs on a service that holds more keys than an answer lists and has
// a journal. Promises:
//   - parse() accepts, or refuses with a reason and the request untouched;
//   - an accepted request names an absolute file when it names one;
//   - every answer is at most link::kMaxAnswer bytes; a JSON answer is one
//     JSON object, a text answer empty or whole lines, a refusal a reason;
//   - a request that only reads is answered, however much there is to show;
//   - an answer that is not done changed nothing: the state's snapshot,
//     the journal and its counts are as before.
// Files are kept to a folder of the target's own: a request's path is
// replaced by one there before it is carried out.
#include <stdlib.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <nlohmann/json.hpp>
#include <string>
#include <tuple>
#include <vector>

#include "admin.h"
#include "res_mgr_intf.h"
#include "res_mgr_platform.h"
#include "res_mgr_sim.h"
#include "service.h"
#include "wire.h"

namespace {

namespace admin = res_mgr::sim::admin;
namespace link = res_mgr::sim::link;
namespace wire = res_mgr::wire;

void require(bool promise)
{
    if (!promise) {
        std::abort();
    }
}

// More keys held than an answer lists (admin::kMostListed), and more than
// would fit in an answer if it listed them all.
constexpr uint32_t kHeldKeys = 8192;

res_mgr::sim::Config fuzz_config()
{
    res_mgr::sim::Config config;
    config.num_nodes = 4;
    config.resources.push_back({7, 2, 8192, 100, 8192});
    config.resources.push_back({8, 2, 8192, 100, 8192});
    config.resources.push_back({9, 1, 16, 1, 4});
    config.partitions.push_back({3, 1});
    config.seed = 1;
    return config;
}

void alloc(res_mgr::sim::Service &service, resource_id_t res_id, zel_id_t zel_id, uint32_t first,
           uint32_t count)
{
    std::vector<uint8_t> m(wire::head::kSize, 0);
    std::copy(wire::kMagicBytes.begin(), wire::kMagicBytes.end(), m.begin());
    m[wire::head::kVersionAt] = wire::kVersion;
    std::copy(wire::kMagicBytes.begin(), wire::kMagicBytes.end(),
              m.begin() + wire::head::kOpMagicAt);
    wire::store_be32(m.data() + wire::head::kResIdAt, res_id);
    wire::store_be16(m.data() + wire::head::kZelIdAt, zel_id);
    wire::store_be32(m.data() + wire::head::kNumResAt, count);
    wire::store_be32(m.data() + wire::head::kKeySizAt, 2);
    wire::store_be32(m.data() + wire::head::kValSizAt, 4);
    for (uint32_t k = first; k < first + count; ++k) {
        m.push_back(static_cast<uint8_t>(k >> 8));
        m.push_back(static_cast<uint8_t>(k));
    }
    std::vector<res_mgr::sim::Delivery> out;
    service.handle(QOB_OPCODE_RES_MGR_LIST, m.data(), static_cast<uint32_t>(m.size()), zel_id, out);
}

// The state an input starts from, made once: many keys held, some awaited.
const std::string &base_state()
{
    static const std::string state = [] {
        res_mgr::sim::Service service(fuzz_config());
        alloc(service, 7, 1, 0, kHeldKeys);
        alloc(service, 8, 2, 0, kHeldKeys);
        alloc(service, 7, 2, kHeldKeys - 10, 10);
        return service.snapshot();
    }();
    return state;
}

// A folder of this process's own and the one file there, removed at exit
// (plain arrays: nothing of theirs is destroyed before then).
char g_folder[] = "/tmp/res-mgr-sim-admin-fuzz-XXXXXX";
char g_snapshot[sizeof g_folder + 16];

const char *snapshot_file()
{
    static const bool made = [] {
        require(::mkdtemp(g_folder) != nullptr);
        static_cast<void>(std::snprintf(g_snapshot, sizeof g_snapshot, "%s/state", g_folder));
        require(std::atexit([] {
                    ::unlink(g_snapshot);
                    ::rmdir(g_folder);
                }) == 0);
        return true;
    }();
    return made ? g_snapshot : nullptr;
}

std::vector<res_mgr_sim_journal_entry_t> journal_of(const res_mgr::sim::Service &service)
{
    std::vector<res_mgr_sim_journal_entry_t> entries(64);
    entries.resize(service.journal().copy(1, entries.data(), 64));
    return entries;
}

bool same(const std::vector<res_mgr_sim_journal_entry_t> &a,
          const std::vector<res_mgr_sim_journal_entry_t> &b)
{
    const auto fields = [](const res_mgr_sim_journal_entry_t &e) {
        return std::make_tuple(e.sequence, e.time_ns, e.request, e.what, e.outcome, e.opcode,
                               e.status, e.res_id, e.length, e.delay_ms, e.fault, e.zel_id);
    };
    return a.size() == b.size() &&
           std::equal(a.begin(), a.end(), b.begin(),
                      [&fields](const auto &x, const auto &y) { return fields(x) == fields(y); });
}

bool same(const res_mgr_sim_counts_t &a, const res_mgr_sim_counts_t &b)
{
    return std::memcmp(&a, &b, sizeof a) == 0;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size == 0) {
        return 0;
    }
    const bool files_allowed = (data[0] & 1u) != 0;
    const uint8_t *body = data + 1;
    const size_t body_size = size - 1;

    admin::Request request;
    request.path = "untouched";
    std::string error;
    if (!admin::parse(body, body_size, request, error)) {
        require(!error.empty() && error.size() < 512);
        require(request.path == "untouched" && request.command == admin::Command::state);
        return 0;
    }
    require(request.path != "untouched");
    if (admin::uses_files(request.command)) {
        require(!request.path.empty() && request.path[0] == '/');
        request.path = snapshot_file();
    }

    res_mgr::sim::Service service(fuzz_config());
    std::string restored;
    require(service.restore(base_state(), restored));
    alloc(service, 9, 3, 1, 2);
    alloc(service, 7, 4, 0, 1);  // waits for a key partition 1 holds
    const std::string before = service.snapshot();
    const std::vector<res_mgr_sim_journal_entry_t> journal_before = journal_of(service);
    const res_mgr_sim_counts_t counts_before =
        service.journal().counts(0, RES_MGR_SIM_ALL_PARTITIONS);

    admin::Figures figures;
    figures.connections = 2;
    figures.max_connections = 1024;
    const admin::Answer answer = admin::execute(request, service, figures, files_allowed);
    require(answer.text.size() <= link::kMaxAnswer);
    const bool reads_only =
        request.command == admin::Command::state || request.command == admin::Command::holdings ||
        request.command == admin::Command::journal || request.command == admin::Command::stats ||
        (request.command == admin::Command::seed && !request.set_seed);
    require(!reads_only || answer.status == link::AnswerStatus::done);
    if (answer.status != link::AnswerStatus::done) {
        require(!answer.text.empty() && answer.text.back() != '\n');
        require(service.snapshot() == before);
        require(same(journal_of(service), journal_before));
        require(same(service.journal().counts(0, RES_MGR_SIM_ALL_PARTITIONS), counts_before));
        return 0;
    }
    if (request.json) {
        const nlohmann::json parsed = nlohmann::json::parse(answer.text, nullptr, false);
        require(!parsed.is_discarded() && parsed.is_object());
    } else {
        require(answer.text.empty() || answer.text.back() == '\n');
    }
    return 0;
}
