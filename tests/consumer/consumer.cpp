// The C++ layer through the installed library: a free-all request built,
// its bytes checked, a reply's status read; a node-bitmap reply read
// through NodeBitmaps::test (the platform's flag tables) and into bit sets
// (fill_reserved_key_bitmaps), which links the platform libraries with no
// flag beyond the documented ones. Compiled with the strictest warnings
// and the headers on -I, as a client's own headers are.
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

    // Resource 42, two keys over 10 nodes: key 0 on node 0, key 1 on nodes 1 and 9.
    static const uint8_t contention[] = {
        0x01, 0x0a, 0x02, 0x0b, 0x03, 0x0d, 0x4e, 0x5f,  // magic_endian
        0x01,                                            // version
        0x00, 0x00, 0x00, 0x00,                          // resv
        0x00, 0x00, 0x00, 0x00,                          // format
        0x01, 0x0a, 0x02, 0x0b, 0x03, 0x0d, 0x4e, 0x5f,  // first_op.magic_endian
        0x00, 0x00, 0x00, 0x00,                          // type
        0x00, 0x00, 0x00, 0x2a,                          // res_id
        0x00, 0x07,                                      // zel_id
        0x00, 0x00, 0x00, 0x00,                          // num_res
        0x00, 0x00, 0x00, 0x00,                          // key_siz
        0x00, 0x00, 0x00, 0x00,                          // val_siz
        0x00, 0x00, 0x00, 0x02,                          // num_keys
        0x00, 0x00, 0x00, 0x0a,                          // num_nodes
        0x80, 0x00,                                      // key 0: node 0
        0x40, 0x40,                                      // key 1: nodes 1 and 9
    };
    const res_mgr::Result<res_mgr::NodeBitmapReplyView> view =
        res_mgr::dissect_node_bitmap_reply(contention);
    const bool tested = view && view->bitmaps().test(0, 0) && !view->bitmaps().test(0, 1) &&
                        view->bitmaps().test(1, 1) && view->bitmaps().test(1, 9);
    res_mgr::BitSet<2> node1;
    res_mgr::BitSet<2> node9;
    const res_mgr::KeyBitmapRequest requests[] = {node1.request(1), node9.request(9)};
    const bool filled = res_mgr::fill_reserved_key_bitmaps(contention, 0, requests) &&
                        !node1.test(0) && node1.test(1) && node9.count() == 1 && node9.first() == 1;

    std::printf(
        "C++ layer: free-all request %s, reply %s, empty reply: %s; node bitmaps %s, "
        "bit sets %s\n",
        built ? "as expected" : "NOT as expected", read ? "read" : "NOT read",
        refused.message().c_str(), tested ? "read" : "NOT read", filled ? "filled" : "NOT filled");
    return built && read && refusal && tested && filled ? EXIT_SUCCESS : EXIT_FAILURE;
}
