// A C++ client's own test against the installed simulated service, with
// res_mgr_sim.hpp and no test framework: its client code runs against a
// service made for each scenario, then the holdings check says whether it
// released everything. A scenario that keeps a key must fail the check,
// naming the key.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <utility>

#include "res_mgr_host.h"
#include "res_mgr_intf.hpp"
#include "res_mgr_sim.hpp"

namespace {

// Runs the same client round against successive services, each living in its own block, and checks
// both a clean release and a deliberate leak. Creating a service is enough for the client code to
// reach it, and leaving the block takes it away, so the blocks mark where requests can succeed.
// The client round folds every failure into one status code, while the checks add to a shared
// counter that sets the exit status.
constexpr resource_id_t kResource = 42;
const char *const kConfig = "resource 42 key_size 2 keys 64 pool 200 6\n";

int g_failures = 0;

void check(bool condition, const char *what)
{
    if (!condition) {
        std::printf("FAILED: %s\n", what);
        ++g_failures;
    }
}

// The client code under test: takes keys 1, 2 and 3, gives back the first
// `give_back` of them.
quorin_t take_and_give_back(uint32_t give_back)
{
    static const uint8_t keys[6] = {0, 1, 0, 2, 0, 3};
    static const uint8_t address[8] = RES_MGR_SIM_ADDRESS_INIT;
    uint8_t reply[4096];
    uint32_t len = 0;
    uint32_t opcode = 0;
    // Three rows of two bytes each, matching key_size 2 in the configuration.
    const res_mgr::Result<res_mgr::Message> request =
        res_mgr::build_alloc_request(kResource, res_mgr::Rows(keys, 3, 2));
    if (!request) {
        return res_mgr::code_of(request.error());
    }
    qob_msg_desc_t desc{};
    desc.kind = 1;
    quorin_t rc = qob_send(0, address, QOB_OPCODE_RES_MGR_LIST, request->data(), request->size(), 0,
                           0, &desc);
    if (rc == RES_MGR_OK) {
        rc = qob_host_receive(reply, sizeof reply, &len, &opcode, 1000);
    }
    if (rc == RES_MGR_OK) {
        const res_mgr::Result<res_mgr::Summary> summary =
            res_mgr::parse_alloc_summary(res_mgr::Span<const uint8_t>(reply, len));
        // Two different failures end up in rc: a reply that could not be parsed, or a readable
        // reply in which the service reports an error.
        rc = summary ? res_mgr::code_of(summary->status()) : res_mgr::code_of(summary.error());
    }
    // With give_back 0 no free request is sent, so the receive below is skipped too: there would
    // be no reply to collect.
    if (rc == RES_MGR_OK && give_back != 0) {
        // On success error() holds an empty error code, which has to map to RES_MGR_OK for the
        // round to continue.
        rc = res_mgr::code_of(
            res_mgr::send_free_request({}, kResource, res_mgr::Rows(keys, give_back, 2)).error());
    }
    if (rc == RES_MGR_OK && give_back != 0) {
        rc = qob_host_receive(reply, sizeof reply, &len, &opcode, 1000);
    }
    return rc;
}

}  // namespace

int main()
{
    res_mgr::sim::ErrorText why;
    const res_mgr::Result<res_mgr::sim::InProcess> refused =
        res_mgr::sim::InProcess::from_text("resource 42 keys 64\n", &why);
    check(!refused &&
              std::strcmp(why.c_str(), "line 1: resource: key_size and pool are required") == 0,
          "a refused configuration says where and why");

    {
        res_mgr::Result<res_mgr::sim::InProcess> service =
            res_mgr::sim::InProcess::from_text(kConfig, &why);
        check(static_cast<bool>(service), "creating the service");
        // check() only records the failure, so this return keeps the code below from dereferencing
        // a result that holds no service.
        if (!service) {
            std::printf("%s\n", why.c_str());
            return EXIT_FAILURE;
        }
        check(take_and_give_back(3) == RES_MGR_OK, "the client's round");
        const res_mgr::sim::HoldingsCheck released = service->check_released();
        check(released.ok() && released.description()[0] == '\0', "everything released");
        const res_mgr::Result<res_mgr::sim::Counts> counts =
            service->counts(QOB_OPCODE_RES_MGR_LIST, ZEL_HOST_DEFAULT_CTXT);
        check(counts && counts->requests == 2 && counts->replies == 2,
              "two list requests of the partition, two replies");
    }
    {
        // A new service starts with no keys held, so the count of 1 below comes from this round
        // alone.
        const res_mgr::Result<res_mgr::sim::InProcess> service =
            res_mgr::sim::InProcess::from_text(kConfig);
        check(take_and_give_back(2) == RES_MGR_OK, "the leaking client's round");
        const res_mgr::sim::HoldingsCheck leaked = service->check_released();
        // Keys 1, 2 and 3 are taken and the first two given back, leaving key 3 with its value
        // 202.
        check(!leaked.ok() && leaked.count() == 1 &&
                  std::strcmp(leaked.description(),
                              "partition 1, resource 42: holds 1 key (3=202)\n") == 0,
              "the key kept is named");
        std::printf("a leaking scenario's check says: %s", leaked.description());
    }
    // The service detached when it went.
    check(take_and_give_back(3) != RES_MGR_OK, "no service once the scope has ended");

    std::printf("%s\n", g_failures == 0 ? "C++ client test passed" : "C++ client test FAILED");
    return g_failures == 0 ? EXIT_SUCCESS : EXIT_FAILURE;
}
