// The README's first C++ client: build, send, receive, read; every block freed by its owner.
#include <cstdio>
#include <system_error>

#include "res_mgr_intf.hpp"  // the library, through its C++ layer
#include "res_mgr_sim.hpp"   // a simulated service in this process

int main()
{
    const auto service = res_mgr::sim::InProcess::from_text(
        "resource 42 key_size 2 keys 64 pool 200 6\n");  // attached while it lives
    const uint8_t keys[4] = {0, 1, 0, 2};                // keys 1 and 2, 2 bytes each
    const auto request = res_mgr::build_alloc_request(42, res_mgr::rows_of(keys, 2).value());
    if (!service || !request || !res_mgr::send(*request)) {  // sent with its own opcode
        return 1;
    }  // the request is freed when it goes
    const auto reply = res_mgr::receive_reply(1000, [](const auto &note) {  // notifications apart
        std::printf("notification about resource %u\n", note ? note->res_id() : 0u);
    });
    const auto parsed = reply.and_then(
        [](const res_mgr::Message &m) { return res_mgr::parse_alloc_reply(m.bytes()); });
    if (!parsed) {
        std::printf("refused: %s\n", std::error_code(parsed.error()).message().c_str());
        return 1;
    }
    for (const res_mgr::Record r : parsed->records) {  // freed when `parsed` goes
        std::printf("key %u: flag %u", res_mgr::read_be<uint16_t>(r.key), r.status);
        if (r.status == 0) {
            std::printf(", value %u", res_mgr::read_be<uint32_t>(r.value));
        }
        std::printf("\n");
    }
    return 0;
}
