// The C++ layer through the installed library: a free-all request built,
// its bytes checked, a reply's status read. Compiled with the strictest
// warnings and the headers on -I, as a client's own headers are.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <system_error>

#include "res_mgr_intf.hpp"

int main()
{
    static const uint8_t expected[18] = {
        0x01, 0x0a, 0x02, 0x0b, 0x03, 0x0d, 0x4e, 0x5f,  // magic_endian
        0x00, 0x00, 0x00, 0x00,                          // hix_id.type
        0x01, 0x02, 0x03, 0x04,                          // hix_id.res_id
        0x00, 0x01,                                      // hix_id.zel_id
    };
    const res_mgr::Result<res_mgr::Message> request = res_mgr::build_free_all_request(0x01020304);
    const bool built = request && request->size() == sizeof expected &&
                       std::memcmp(request->data(), expected, sizeof expected) == 0;

    static const uint8_t reply[4] = {0x00, 0x00, 0x00, 0x00};
    const res_mgr::Result<res_mgr::Status> status = res_mgr::parse_free_all_reply(reply);
    const bool read = status && *status == res_mgr::Status::ok;

    const std::error_code refused = res_mgr::parse_free_all_reply({}).error();
    const bool refusal = refused == std::errc::bad_message;

    std::printf("C++ layer: free-all request %s, reply %s, empty reply: %s\n",
                built ? "as expected" : "NOT as expected", read ? "read" : "NOT read",
                refused.message().c_str());
    return built && read && refusal ? EXIT_SUCCESS : EXIT_FAILURE;
}
