// The release family through the C++ layer: the request and its sender,
// the two readers of its reply, free-all.
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "alloc/alloc_replies.h"
#include "exact_copy.h"
#include "free/free_replies.h"
#include "res_mgr_intf.hpp"
#include "transport_spy.h"

namespace {

using res_mgr::Status;
using Bytes = std::vector<uint8_t>;

// Checks the requests byte by byte and reads replies assembled by the shared reply helpers. Built
// requests are compared with literal bytes, and sent ones are caught by a TransportSpy that
// records the arguments and pieces. On the reading side the tests keep two things apart: an error,
// meaning that the reply could not be read, and a status that a readable reply carries. This
// helper copies a span into a vector, so that a failed comparison shows the bytes.
Bytes bytes_of(res_mgr::Span<const uint8_t> span)
{
    return Bytes(span.begin(), span.end());
}

TEST(CppFreeRequest, ThreeKeysForResource9)
{
    // The request carries only the low 16 bits of this number: 0x00010203 gives the zel_id bytes
    // 02 03.
    const ZelContext partition(0x00010203);
    const Bytes keys = {0x11, 0x12, 0x21, 0x22, 0x31, 0x32};
    const res_mgr::Result<res_mgr::Message> request =
        res_mgr::build_free_request(9, res_mgr::rows_of(keys, 2).value());
    ASSERT_TRUE(request);
    // Numbers are big-endian. The part before the keys is 9 + 8 + 8 + 8 + 2 + 8 + 4 = 47 bytes,
    // and 3 keys of 2 bytes bring the request to 53.
    const Bytes expected = {
        0x01, 0x0a, 0x02, 0x0b, 0x03, 0x0d, 0x4e, 0x5f, 0x01,
        0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,  // format 0
        0x01, 0x0a, 0x02, 0x0b, 0x03, 0x0d, 0x4e, 0x5f,  // list-op magic
        0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x09,  // type, res_id
        0x02, 0x03,                                      // zel_id
        0x00, 0x00, 0x00, 0x03, 0x00, 0x00, 0x00, 0x02,  // num_res, key_siz
        0x00, 0x00, 0x00, 0x00,                          // val_siz 0
        0x11, 0x12, 0x21, 0x22, 0x31, 0x32,
    };
    EXPECT_EQ(bytes_of(request->bytes()), expected);
}

// The keys of a dissected reply are rows like any others: what an
// allocation got is freed without copying them out.
TEST(CppFreeRequest, FreesTheKeysOfADissectedReply)
{
    const ExactCopy reply(worked_example().bytes());
    const res_mgr::Result<res_mgr::AllocReplyView> view =
        res_mgr::dissect_alloc_reply({reply.data(), reply.len()});
    ASSERT_TRUE(view);
    const res_mgr::Result<res_mgr::Message> request = res_mgr::build_free_request(7, view->keys());
    ASSERT_TRUE(request);
    ASSERT_EQ(request->size(), 53u);
    // The keys start at offset 47, straight after the fixed part, and run to the end.
    EXPECT_EQ(Bytes(request->data() + 47, request->data() + 53),
              (Bytes{0xa1, 0xa2, 0xb1, 0xb2, 0xc1, 0xc2}));
}

TEST(CppFreeSender, TwoPiecesAndTheTransportsStatus)
{
    const Bytes keys = {0x00, 0x05, 0x00, 0x06};
    const res_mgr::Rows rows = res_mgr::rows_of(keys, 2).value();
    {
        // The inner scope ends this spy before the refusing one is constructed, so the two are
        // never alive together.
        const TransportSpy spy;
        ASSERT_TRUE(res_mgr::send_free_request({1, 6, 7}, 42, rows));
        EXPECT_EQ(spy.sent().opcode, 0x4c05u);
        EXPECT_EQ(spy.sent().arg1, 1u);
        EXPECT_EQ(spy.sent().arg6, 6u);
        EXPECT_EQ(spy.sent().arg7, 7u);
        ASSERT_EQ(spy.sent().pieces.size(), 2u);
        // The fixed part travels alone and the keys follow as a piece of their own, 47 and 4
        // bytes, where build_free_request makes one message.
        EXPECT_EQ(spy.sent().pieces[0].size(), 47u);
        // Offset 16 is the last, lowest byte of the eight-byte format field, which is 0 in a built
        // request.
        EXPECT_EQ(spy.sent().pieces[0][16], 0x01);  // format 1
        EXPECT_EQ(spy.sent().pieces[1], keys);
    }
    const TransportSpy refusing(0x51000099);
    // The transport's own number comes back unchanged as the error.
    EXPECT_EQ(res_mgr::code_of(res_mgr::send_free_request({}, 42, rows).error()), 0x51000099u);
}

TEST(CppFreeSummary, StatusFromTheStatusBlock)
{
    // The arguments are res_id, zel_id, number of keys, key size, status and success count, as the
    // expectations below read them back.
    const ExactCopy reply(free_reply(4, 5, 3, 2, 42, 1).bytes());
    const res_mgr::Result<res_mgr::Summary> summary =
        res_mgr::parse_free_summary({reply.data(), reply.len()});
    ASSERT_TRUE(summary);
    EXPECT_EQ(summary->res_id(), 4u);
    EXPECT_EQ(summary->zel_id(), 5u);
    EXPECT_EQ(summary->status(), res_mgr::status_of(42));
    EXPECT_EQ(summary->num_res(), 3u);
    EXPECT_EQ(summary->num_successful_res(), 3u);  // num_res again; the 1 is only traced
}

TEST(CppFreeDissect, KeysAndFlagsInPlace)
{
    const ExactCopy reply(free_reply(4, 5, 5, 4, 42, 3).bytes());
    const res_mgr::Result<res_mgr::FreeReplyView> view =
        res_mgr::dissect_free_reply({reply.data(), reply.len()});
    ASSERT_TRUE(view);
    EXPECT_EQ(view->res_id(), 4u);
    EXPECT_EQ(view->zel_id(), 5u);
    EXPECT_EQ(view->status(), res_mgr::status_of(42));
    EXPECT_EQ(view->num_successful_res(), 3u);
    EXPECT_EQ(view->size(), 5u);
    // Comparing pointers shows that the view refers to the reply and holds no copy, so the reply
    // must outlive it.
    EXPECT_EQ(view->keys().bytes().data(), reply.data() + 47);
    EXPECT_EQ(bytes_of(view->keys()[4]), (Bytes{0x20, 0x21, 0x22, 0x23}));
    // 5 keys of 4 bytes fill offsets 47 to 66; another 16 bytes lie between them and the flags at
    // 83.
    EXPECT_EQ(view->flags().data(), reply.data() + 83);
    EXPECT_EQ(bytes_of(view->flags()), (Bytes{0, 1, 0, 0, 1}));
}

TEST(CppFreeReaders, MalformedAndLookalikes)
{
    // The cases are picked by position, so reordering either table changes what is tested here.
    for (const Corruption &c : {header_corruptions()[4], list_op_corruptions()[5]}) {
        SCOPED_TRACE(c.name);
        // Built afresh on each pass, so that one corruption is present at a time.
        Bytes bytes = free_reply(4, 5, 2, 2, 0, 2).bytes();
        bytes[c.offset] = c.value;
        const ExactCopy reply(bytes);
        EXPECT_EQ(res_mgr::parse_free_summary({reply.data(), reply.len()}).error(),
                  Status::malformed);
        EXPECT_EQ(res_mgr::dissect_free_reply({reply.data(), reply.len()}).error(),
                  Status::malformed);
    }
    // 0x41740016 is the code of Status::malformed. This reply is well formed and merely carries
    // that number, so dissecting succeeds and the number shows up in status(), not in error().
    const ExactCopy lookalike(free_reply(4, 5, 2, 2, 0x41740016, 0).bytes());
    const res_mgr::Result<res_mgr::FreeReplyView> view =
        res_mgr::dissect_free_reply({lookalike.data(), lookalike.len()});
    ASSERT_TRUE(view);
    EXPECT_EQ(view->status(), Status::malformed);
}

TEST(CppFreeAll, RequestOfEighteenBytes)
{
    const ZelContext partition(0x00012345);
    const res_mgr::Result<res_mgr::Message> request = res_mgr::build_free_all_request(0x01020304);
    ASSERT_TRUE(request);
    // 8 bytes of magic, 4 of type, 4 of res_id and the low 16 bits of the partition, 23 45, make
    // 18.
    EXPECT_EQ(bytes_of(request->bytes()),
              (Bytes{0x01, 0x0a, 0x02, 0x0b, 0x03, 0x0d, 0x4e, 0x5f, 0x00, 0x00, 0x00, 0x00, 0x01,
                     0x02, 0x03, 0x04, 0x23, 0x45}));
}

// The reply's status is the value, whatever it is; only a reply too short
// to hold one is an error.
TEST(CppFreeAll, ReplyStatusIsTheValue)
{
    struct Case {
        const char *what;
        Bytes reply;
        bool has_value;
        quorin_t status;
    };
    const Case cases[] = {
        {"success", {0, 0, 0, 0}, true, 0},
        {"service status", {0x52, 0x53, 0x00, 0x04, 0xff}, true, 0x52530004},
        {"status that reads like a refusal", {0x41, 0x74, 0x00, 0x16}, true, 0x41740016},
        {"three bytes", {0, 0, 0}, false, 0x41740016},
        {"nothing", {}, false, 0x41740016},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        const ExactCopy reply(c.reply);
        // The empty case passes a default-constructed span and not the copy's pointer with length
        // 0.
        const res_mgr::Result<Status> status = res_mgr::parse_free_all_reply(
            c.reply.empty() ? res_mgr::Span<const uint8_t>()
                            : res_mgr::Span<const uint8_t>(reply.data(), reply.len()));
        EXPECT_EQ(status.has_value(), c.has_value);
        EXPECT_EQ(res_mgr::code_of(c.has_value ? *status : status.error()), c.status);
    }
}

}  // namespace
