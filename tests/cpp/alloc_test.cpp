// The allocation family through the C++ layer: the request, the three
// readers of its reply, suggested values with the sender, the iterator.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <ranges>
#include <string>
#include <vector>

#include "alloc/alloc_replies.h"
#include "exact_copy.h"
#include "res_mgr_intf.hpp"
#include "res_mgr_platform.h"
#include "trace_capture.h"
#include "transport_spy.h"

namespace {

using res_mgr::Status;
using Bytes = std::vector<uint8_t>;

Bytes bytes_of(res_mgr::Span<const uint8_t> span)
{
    // The copy gives a vector that owns its bytes, so spans can be compared with literals by ==
    // and printed by gtest on failure.
    return Bytes(span.begin(), span.end());
}

res_mgr::Rows rows(const Bytes &bytes, uint32_t row_size)
{
    // Splits the bytes into rows of row_size, 8 bytes by 4 giving 2 rows. The rows refer to the
    // caller's vector, whose address later turns up in the request pieces, so that vector must
    // outlive them. value() is taken unchecked because each test passes whole rows.
    return res_mgr::rows_of(bytes, row_size).value();
}

TEST(CppAllocRequest, TwoKeysForResource7)
{
    // Only the low 16 bits of the value reach the message: 0x00012345 appears as zel_id 23 45. The
    // object must stay in scope while the request is built.
    const ZelContext partition(0x00012345);
    const Bytes keys = {0xde, 0xad, 0xbe, 0xef, 0x01, 0x02, 0x03, 0x04};
    // No value size is passed, yet the head carries val_siz 4: the builder supplies it.
    const res_mgr::Result<res_mgr::Message> request =
        res_mgr::build_alloc_request(7, rows(keys, 4));
    ASSERT_TRUE(request) << res_mgr::code_of(request.error());
    const Bytes expected = {
        0x01, 0x0a, 0x02, 0x0b, 0x03, 0x0d, 0x4e, 0x5f,  // magic
        0x01,                                            // version
        0x00, 0x00, 0x00, 0x00,                          // resv
        0x00, 0x00, 0x00, 0x00,                          // format 0
        0x01, 0x0a, 0x02, 0x0b, 0x03, 0x0d, 0x4e, 0x5f,  // list-op magic
        0x00, 0x00, 0x00, 0x00,                          // type
        0x00, 0x00, 0x00, 0x07,                          // res_id
        0x23, 0x45,                                      // zel_id
        0x00, 0x00, 0x00, 0x02,                          // num_res
        0x00, 0x00, 0x00, 0x04,                          // key_siz
        0x00, 0x00, 0x00, 0x04,                          // val_siz
        0xde, 0xad, 0xbe, 0xef, 0x01, 0x02, 0x03, 0x04,  // keys
    };
    EXPECT_EQ(request->size(), expected.size());
    EXPECT_EQ(bytes_of(request->bytes()), expected);

    // No keys is still a valid request, consisting of the 47-byte head alone.
    const res_mgr::Result<res_mgr::Message> none = res_mgr::build_alloc_request(7, {});
    ASSERT_TRUE(none);
    EXPECT_EQ(none->size(), 47u);
}

TEST(CppAllocRequest, TracesTheBuilder)
{
    // The capture has to exist before the call, or the enter line would be missed. The comparison
    // is with the whole trace, so a second traced call would fail the test too.
    TraceCapture trace;
    const res_mgr::Result<res_mgr::Message> request = res_mgr::build_alloc_request(7, {});
    ASSERT_TRUE(request);
    const std::string name = "res_mgr_alloc_resource_with_value_build_qob";
    EXPECT_EQ(trace.masked(), trace_line(name, "enter") + trace_line(name, "leave"));
}

TEST(CppAllocSummary, WorkedExample)
{
    // The same reply carries status 5 and one flagged entry, as the next test shows. Reading only
    // the head, the summary reports ok and counts all 3 entries as successful.
    const ExactCopy reply(worked_example().bytes());
    const res_mgr::Result<res_mgr::Summary> summary =
        res_mgr::parse_alloc_summary({reply.data(), reply.len()});
    ASSERT_TRUE(summary);
    EXPECT_EQ(summary->res_id(), 7u);
    EXPECT_EQ(summary->zel_id(), 2u);
    EXPECT_EQ(summary->num_res(), 3u);
    EXPECT_EQ(summary->status(), Status::ok);  // the payload is not read
    EXPECT_EQ(summary->key_siz(), 2u);
    EXPECT_EQ(summary->val_siz(), 4u);
    EXPECT_EQ(summary->num_successful_res(), 3u);
}

TEST(CppAllocReply, WorkedExampleAsRecords)
{
    const ExactCopy reply(worked_example().bytes());
    const res_mgr::Result<res_mgr::AllocReply> parsed =
        res_mgr::parse_alloc_reply({reply.data(), reply.len()});
    ASSERT_TRUE(parsed);
    // With the payload read, the summary changes: the status comes from the status block, and the
    // successes are 3 entries less the 1 flagged, so 2.
    EXPECT_EQ(parsed->summary.status(), res_mgr::status_of(5));
    EXPECT_EQ(parsed->summary.num_successful_res(), 2u);
    ASSERT_EQ(parsed->records.size(), 3u);

    struct Expected {
        uint32_t status;
        Bytes key;
        Bytes value;
    };
    // A flagged entry has an empty value here, although the reply does hold four bytes for it; the
    // in-place view below still shows them as 00 00 00 22.
    const std::vector<Expected> expected = {
        {0, {0xa1, 0xa2}, {0x00, 0x00, 0x00, 0x11}},
        {1, {0xb1, 0xb2}, {}},  // flagged: no value
        {0, {0xc1, 0xc2}, {0x00, 0x00, 0x00, 0x33}},
    };
    size_t i = 0;
    for (const res_mgr::Record record : parsed->records) {
        SCOPED_TRACE(i);
        // Stops before expected is indexed past its end if the range yields too many records. The
        // count after the loop catches the opposite case, too few.
        ASSERT_LT(i, expected.size());
        EXPECT_EQ(record.status, expected[i].status);
        EXPECT_EQ(bytes_of(record.key), expected[i].key);
        EXPECT_EQ(bytes_of(record.value), expected[i].value);
        ++i;
    }
    EXPECT_EQ(i, 3u);
    // A standard range: the algorithms of <ranges> take it.
    EXPECT_EQ(std::ranges::count_if(parsed->records,
                                    [](const res_mgr::Record &r) { return r.status == 0; }),
              2);
}

TEST(CppAllocDissect, WorkedExampleInPlace)
{
    const ExactCopy reply(worked_example().bytes());
    const res_mgr::Result<res_mgr::AllocReplyView> view =
        res_mgr::dissect_alloc_reply({reply.data(), reply.len()});
    ASSERT_TRUE(view);
    EXPECT_EQ(view->zel_id(), 2u);
    EXPECT_EQ(view->res_id(), 7u);
    EXPECT_EQ(view->status(), res_mgr::status_of(5));
    // The size counts entries, not bytes.
    EXPECT_EQ(view->size(), 3u);
    // Into the reply itself: keys at 47, flags at 63 + K, values after the padded flags.
    EXPECT_EQ(view->keys().bytes().data(), reply.data() + 47);
    EXPECT_EQ(view->keys().row_size(), 2u);
    // K is 3 * 2 = 6, so the flags are at 63 + 6 = 69. Three flags are padded to 8 bytes, which
    // puts the values at 77. Equal addresses mean nothing was copied, so the reply must outlive
    // the view.
    EXPECT_EQ(view->flags().data(), reply.data() + 69);
    EXPECT_EQ(view->values().bytes().data(), reply.data() + 77);
    EXPECT_EQ(bytes_of(view->keys()[2]), (Bytes{0xc1, 0xc2}));
    // The span covers one flag per entry and leaves out the five padding bytes.
    EXPECT_EQ(bytes_of(view->flags()), (Bytes{0x00, 0x01, 0x00}));
    EXPECT_EQ(bytes_of(view->values()[1]), (Bytes{0x00, 0x00, 0x00, 0x22}));
}

// The C reader cannot tell a service status of 0x41740016 from its own
// refusal; the view can: it is a reply, with that status.
TEST(CppAllocDissect, ServiceStatusEqualToMalformedIsAReply)
{
    ListMessage m = worked_example();
    // The same number as Status::malformed. Success of the result and the status inside the view
    // are separate answers, so a caller must test the result first and only then read status().
    m.status = 0x41740016;
    const ExactCopy reply(m.bytes());
    const res_mgr::Result<res_mgr::AllocReplyView> view =
        res_mgr::dissect_alloc_reply({reply.data(), reply.len()});
    ASSERT_TRUE(view);
    EXPECT_EQ(view->status(), Status::malformed);
    EXPECT_EQ(view->size(), 3u);
}

// Each reader refuses a malformed reply with Status::malformed and holds
// nothing; the leak checker sees the summary that a list-op failure leaves
// the C caller, were it not released.
struct Spoiled {
    // Shown by SCOPED_TRACE, so a failure tells which row it came from.
    const char *name;
    size_t offset;  // SIZE_MAX: the message one byte short instead
    uint8_t value;
};

// Each row breaks one thing in an otherwise valid reply, so a refusal can be put down to that
// change. Offsets 24 and 28 are the last bytes of the second magic and of the type, which a
// comparison that stops early would miss.
const Spoiled kSpoiled[] = {
    {"magic byte 0", 0, 0x00},           {"version 2", 8, 2},
    {"list-op magic byte 24", 24, 0x5e}, {"type 1", 28, 1},
    {"one byte short", SIZE_MAX, 0},
};

// What a refused reply held is released (the sanitizer build's leak check sees one kept).
TEST(CppAllocReaders, MalformedRepliesAreRefused)
{
    for (const Spoiled &s : kSpoiled) {
        SCOPED_TRACE(s.name);
        Bytes bytes = worked_example().bytes();
        size_t size = bytes.size();
        if (s.offset == SIZE_MAX) {
            --size;
        } else {
            bytes[s.offset] = s.value;
        }
        const ExactCopy reply(bytes, size);
        const res_mgr::Span<const uint8_t> span(reply.data(), reply.len());

        const res_mgr::Result<res_mgr::Summary> summary = res_mgr::parse_alloc_summary(span);
        const res_mgr::Result<res_mgr::AllocReply> parsed = res_mgr::parse_alloc_reply(span);
        const res_mgr::Result<res_mgr::AllocReplyView> view = res_mgr::dissect_alloc_reply(span);
        if (s.offset == SIZE_MAX) {  // the summary reads the head alone
            EXPECT_TRUE(summary);
        } else {
            EXPECT_EQ(summary.error(), Status::malformed);
        }
        EXPECT_EQ(parsed.error(), Status::malformed);
        EXPECT_EQ(view.error(), Status::malformed);
    }
}

// To a C reader a length of 0 means "not known": an empty span is refused
// before the library is called, so nothing is read or traced.
TEST(CppAllocReaders, EmptySpanIsRefusedUntraced)
{
    TraceCapture trace;
    EXPECT_EQ(res_mgr::parse_alloc_summary({}).error(), Status::malformed);
    EXPECT_EQ(res_mgr::parse_alloc_reply({}).error(), Status::malformed);
    EXPECT_EQ(res_mgr::dissect_alloc_reply({}).error(), Status::malformed);
    // The raw trace being empty shows that the refusal comes before any traced call; a refusal
    // inside the library would leave enter and leave lines.
    EXPECT_EQ(trace.raw(), "");
}

TEST(CppSuggestedValues, FourPiecesOverKeysGlueAndValues)
{
    const ZelContext partition(0x00010203);
    const Bytes keys = {1, 1, 1, 1, 2, 2, 2, 2, 3, 3, 3, 3};
    const Bytes values(24, 0x77);
    res_mgr::SuggestedValueRequest request;
    // A request that has not been built has no pieces.
    EXPECT_TRUE(request.pieces().empty());
    ASSERT_TRUE(res_mgr::build_suggested_value_request(request, 9, rows(keys, 4), rows(values, 8)));
    const res_mgr::Span<const struct iovec> pieces = request.pieces();
    // Sent in order, the pieces form one message laid out like a reply: head to 47, keys to 59,
    // status block and padded flags to 83, values to 107.
    ASSERT_EQ(pieces.size(), 4u);
    EXPECT_EQ(pieces[0].iov_len, 47u);
    // The pieces carry the caller's own addresses, so keys and values must stay alive and
    // unchanged until the request has been sent.
    EXPECT_EQ(pieces[1].iov_base, keys.data());
    EXPECT_EQ(pieces[1].iov_len, 12u);
    // The shared glue block stands in for the status block and the flags: 16 bytes plus 3 flags
    // padded to 8 make 24. Its address is the same for any request; only the length depends on the
    // number of keys.
    EXPECT_EQ(pieces[2].iov_base, glue);
    EXPECT_EQ(pieces[2].iov_len, 24u);
    EXPECT_EQ(pieces[3].iov_base, values.data());
    EXPECT_EQ(pieces[3].iov_len, 24u);
    const auto *head = static_cast<const uint8_t *>(pieces[0].iov_base);
    const Bytes expected_head = {
        0x01, 0x0a, 0x02, 0x0b, 0x03, 0x0d, 0x4e, 0x5f, 0x01, 0x00, 0x00, 0x00,
        0x00, 0x00, 0x00, 0x00, 0x01,  // format 1
        0x01, 0x0a, 0x02, 0x0b, 0x03, 0x0d, 0x4e, 0x5f, 0x00, 0x00, 0x00, 0x00,
        0x00, 0x00, 0x00, 0x09,  // res_id
        0x02, 0x03,              // zel_id
        0x00, 0x00, 0x00, 0x03, 0x00, 0x00, 0x00, 0x04, 0x00, 0x00, 0x00, 0x08,
    };
    // zel_id is again the low half, 02 03 from 0x00010203. The sizes 4 and 8 are the row sizes of
    // keys and values.
    EXPECT_EQ(Bytes(head, head + 47), expected_head);
}

TEST(CppSuggestedValues, RefusedRequestsLeaveNothingBuilt)
{
    const Bytes keys = {1, 1, 2, 2};
    const Bytes one_value = {0, 0, 0, 5};
    res_mgr::SuggestedValueRequest request;
    // A value for each key, or it is no request.
    EXPECT_EQ(res_mgr::build_suggested_value_request(request, 9, rows(keys, 2), rows(one_value, 4))
                  .error(),
              Status::bad_argument);
    // More entries than glue has flags.
    const res_mgr::Rows too_many(keys.data(), RES_MGR_MAX_SUGGESTED + 1, 0);
    EXPECT_EQ(res_mgr::build_suggested_value_request(request, 9, too_many, too_many).error(),
              Status::bad_argument);
    // Neither failed attempt may leave pieces behind, or a caller could send a half-built request.
    EXPECT_TRUE(request.pieces().empty());

    const TransportSpy spy;
    EXPECT_EQ(res_mgr::send_suggested_values({}, 9, rows(keys, 2), rows(one_value, 4)).error(),
              Status::bad_argument);
    // The sender checks its arguments before it calls the transport, so bad input leads to no call
    // at all.
    EXPECT_EQ(spy.sent().calls, 0);
}

TEST(CppSuggestedValues, SenderPassesTheTransportThroughBothWays)
{
    const Bytes keys = {1, 1, 2, 2};
    const Bytes values = {0, 0, 0, 5, 0, 0, 0, 6};
    {
        // The inner block ends this spy's life before the refusing one is set up.
        const TransportSpy spy;
        ASSERT_TRUE(
            res_mgr::send_suggested_values({11, 66, 77}, 9, rows(keys, 2), rows(values, 4)));
        EXPECT_EQ(spy.sent().calls, 1);
        // The three transport values arrive as arguments 1, 6 and 7 in the order given: 11, 66,
        // 77.
        EXPECT_EQ(spy.sent().arg1, 11u);
        EXPECT_EQ(spy.sent().arg6, 66u);
        EXPECT_EQ(spy.sent().arg7, 77u);
        EXPECT_EQ(spy.sent().opcode, 0x4c05u);
        ASSERT_EQ(spy.sent().pieces.size(), 4u);
        // Pieces 0 and 2 are the head and the glue, checked above; here the keys and values must
        // come through in places 1 and 3.
        EXPECT_EQ(spy.sent().pieces[1], keys);
        EXPECT_EQ(spy.sent().pieces[3], values);
    }
    const TransportSpy refusing(0x51000099);
    const res_mgr::Result<void> sent =
        res_mgr::send_suggested_values({}, 9, rows(keys, 2), rows(values, 4));
    // The transport's code comes back unchanged rather than being mapped to one of the layer's own
    // statuses.
    EXPECT_EQ(res_mgr::code_of(sent.error()), 0x51000099u);
}

TEST(CppAllocIteration, StepsThroughTheListWithTheLibrarysIterator)
{
    // Type 1, length 2, value aa bb; type 5, length 0; then the end.
    const Bytes bytes = {0, 0, 0, 1, 0, 0, 0, 2, 0xaa, 0xbb, 0, 0, 0, 5, 0, 0, 0, 0};
    // The list points into bytes, so the vector has to outlive the walk.
    tlv_list_t list{bytes.data(), static_cast<uint32_t>(bytes.size())};
    TraceCapture trace;
    res_mgr::AllocIteration walk(list);
    std::vector<std::vector<uint32_t>> seen;
    for (const res_mgr::TlvElement &e : walk) {
        seen.push_back({e.cursor, e.type, e.length, e.value_offset});
    }
    // The first element takes 8 bytes of type and length plus 2 of value, so the second starts at
    // 10. Its value offset, 18, equals the size of the list, which is valid because its length is
    // 0.
    EXPECT_EQ(seen, (std::vector<std::vector<uint32_t>>{{0, 1, 2, 8}, {10, 5, 0, 18}}));
    // Read after the loop, this tells a list that ended properly from one that broke off.
    EXPECT_EQ(walk.end_status(), TLV_ERR_END);
    // One step of the library's iterator per element, and one that found the end.
    const std::string name = "res_mgr_resource_alloc_iterator";
    const std::string step = trace_line(name, "enter") + trace_line(name, "leave");
    EXPECT_EQ(trace.masked(), step + step + step);
}

TEST(CppAllocIteration, EndsAtAMalformedElement)
{
    // Type 3 claims 9 bytes of which one is there.
    const Bytes bytes = {0, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0, 3, 0, 0, 0, 9, 0xcc};
    tlv_list_t list{bytes.data(), static_cast<uint32_t>(bytes.size())};
    res_mgr::AllocIteration walk(list);
    uint32_t count = 0;
    for (const res_mgr::TlvElement &e : walk) {
        EXPECT_EQ(e.type, 1u);
        ++count;
    }
    // The good element before the damage is still delivered and the bad one is not. The loop ends
    // as it would on a sound list, so only end_status() reveals the difference.
    EXPECT_EQ(count, 1u);
    EXPECT_EQ(walk.end_status(), TLV_ERR_MALFORMED);

    const Bytes empty;
    tlv_list_t none{empty.data(), 0};
    res_mgr::AllocIteration nothing(none, 0);
    // With no elements begin() already equals end(), and the status is the ordinary end, not an
    // error.
    EXPECT_EQ(nothing.begin(), nothing.end());
    EXPECT_EQ(nothing.end_status(), TLV_ERR_END);
}

}  // namespace
