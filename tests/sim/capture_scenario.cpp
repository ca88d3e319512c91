// Sends every kind of message the service exchanges, for the dissector's
// test (dissector_test.py), which lists the packets of the fixed steps:
//
//   capture_scenario FILE       in-process, the service recording to FILE
//   capture_scenario --daemon   to the daemon RES_MGR_SIM_SOCKET names,
//                               started with --record and the configuration
//   capture_scenario --config   prints that configuration
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "sim_client.h"

namespace {

constexpr resource_id_t kRes = 7;
constexpr resource_id_t kOneByteKeys = 9;

// The fourth list request's reply is cut, the fifth's refused.
const char *const kConfig =
    "nodes 12\n"
    "resource 7 key_size 2 keys 16 pool 100 8\n"
    "resource 9 key_size 1 keys 200 pool 500 2\n"
    "partition 3 node 11\n"
    "fault opcode 0x4c05 skip 3 count 1 truncate 75\n"
    "fault opcode 0x4c05 skip 4 count 1 status 0xc0ffee\n";

bool ok = true;

void expect(bool condition, const char *what)
{
    if (!condition) {
        static_cast<void>(std::fprintf(stderr, "capture_scenario: %s failed\n", what));
        ok = false;
    }
}

ListMessage alloc_head(resource_id_t res_id, uint32_t num_res, uint32_t key_siz)
{
    ListMessage m;
    m.res_id = res_id;
    m.zel_id = 1;
    m.num_res = num_res;
    m.key_siz = key_siz;
    m.val_siz = 4;
    m.with_status_block = false;
    return m;
}

}  // namespace

int main(int argc, char **argv)
{
    if (argc != 2) {
        static_cast<void>(
            std::fprintf(stderr, "usage: capture_scenario FILE | --daemon | --config\n"));
        return 2;
    }
    const std::string mode = argv[1];
    if (mode == "--config") {
        static_cast<void>(std::fputs(kConfig, stdout));
        return EXIT_SUCCESS;
    }
    libres_mgr_dbg_log_file = nullptr;
    res_mgr_sim_t *sim = nullptr;
    if (mode != "--daemon") {
        if (res_mgr_sim_create_from_text(kConfig, &sim, nullptr, 0) != RES_MGR_OK ||
            res_mgr_sim_record(sim, argv[1]) != RES_MGR_OK) {
            static_cast<void>(
                std::fprintf(stderr, "capture_scenario: cannot record to %s\n", argv[1]));
            return 1;
        }
        res_mgr_sim_attach(sim);
    }
    // Every partition hears its notifications: present in-process, or by
    // a receive that speaks for it on this process's connection.
    for (zel_id_t z = 1; z <= 3; ++z) {
        if (sim != nullptr) {
            res_mgr_sim_connect(sim, z);
        } else {
            AsPartition partition(z);
            expect(receive_message(0).status == QOB_ERR_TIMEOUT, "a receive");
        }
    }
    {
        AsPartition first(1);
        expect(send_alloc(kRes, {1, 2, 3}) == RES_MGR_OK, "alloc");
    }
    {
        AsPartition second(2);
        const std::vector<uint8_t> keys = keys16({3, 4});
        const std::vector<uint8_t> values = {0, 0, 0, 106, 0, 0, 0, 101};
        expect(res_mgr_alloc_res_with_suggested_val(0, 0, 0, kRes, 2, 2, keys.data(), 4,
                                                    values.data()) == RES_MGR_OK,
               "suggested values");
    }
    {
        AsPartition first(1);
        expect(send_free(kRes, {1, 9}) == RES_MGR_OK, "free");
        expect(send_free_all(kRes) == RES_MGR_OK, "free-all");
    }
    {
        AsPartition third(3);
        expect(send_current_state(kRes, 1) == RES_MGR_OK, "state");
        expect(send_current_state(kRes, 3) == RES_MGR_OK, "state of an unknown type");
        expect(res_mgr_get_resource_contention(0, 0, 0, kRes) == RES_MGR_OK, "contention");
        expect(res_mgr_get_resource_contention(0, 0, 0, 8) == RES_MGR_OK, "no such resource");
    }
    // Replies cut and refused by the faults.
    expect(send_alloc(kRes, {5}) == RES_MGR_OK, "alloc cut short");
    expect(send_alloc(kRes, {6, 7}) == RES_MGR_OK, "alloc refused");
    // Twenty keys of no byte: more entries than the decoder lists.
    expect(send_bytes(QOB_OPCODE_RES_MGR_LIST, alloc_head(kRes, 20, 0).bytes()) == RES_MGR_OK,
           "keys of no byte");
    // Eight one-byte keys, for a pool of two: flags without pad.
    uint8_t *msg = nullptr;
    uint32_t len = 0;
    const uint8_t eight[8] = {10, 11, 12, 13, 14, 15, 16, 17};
    expect(res_mgr_alloc_resource_with_value_build_qob(kOneByteKeys, 8, eight, 1, &msg, &len) ==
                   RES_MGR_OK &&
               send_built(QOB_OPCODE_RES_MGR_LIST, msg, len) == RES_MGR_OK,
           "eight keys");
    std::free(msg);
    // Suggested values of two bytes: refused, the reply's values as wide.
    const std::vector<uint8_t> key = keys16({8});
    const uint8_t two_bytes[2] = {0, 7};
    expect(res_mgr_alloc_res_with_suggested_val(0, 0, 0, kRes, 1, 2, key.data(), 2, two_bytes) ==
               RES_MGR_OK,
           "two-byte values");
    // What the service cannot read: answered all the same.
    ListMessage bad_magic = alloc_head(kRes, 1, 2);
    bad_magic.keys = {0, 1};
    bad_magic.magic[3] ^= 0xff;
    expect(send_bytes(QOB_OPCODE_RES_MGR_LIST, bad_magic.bytes()) == RES_MGR_OK, "bad magic");
    std::vector<uint8_t> one_more = alloc_head(kRes, 1, 2).head();
    one_more.insert(one_more.end(), {0, 1, 0});
    expect(send_bytes(QOB_OPCODE_RES_MGR_LIST, one_more) == RES_MGR_OK, "a byte too many");
    expect(send_bytes(QOB_OPCODE_RES_MGR_LIST, {}) == RES_MGR_OK, "empty");
    expect(send_bytes(0x4c00, {1, 2, 3}) == RES_MGR_OK, "unknown opcode");

    res_mgr_sim_destroy(sim);
    return ok ? EXIT_SUCCESS : EXIT_FAILURE;
}
