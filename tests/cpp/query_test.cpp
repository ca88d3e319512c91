// Queries and notifications through the C++ layer: current state,
// contention and node bitmaps, reserved-key bitmaps, notifications.
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "exact_copy.h"
#include "query/query_replies.h"
#include "res_mgr_intf.hpp"
#include "transport_spy.h"

namespace {

using res_mgr::Status;
using Bytes = std::vector<uint8_t>;

// The span only points into `copy`, which must outlive the span and any view dissected from it.
res_mgr::Span<const uint8_t> span_of(const ExactCopy &copy)
{
    return {copy.data(), copy.len()};
}

TEST(CppCurrentState, Request)
{
    // The partition is no argument of the build call. It is taken from this context and appears as
    // the leading bytes 0x00, 0x03.
    const ZelContext partition(3);
    const res_mgr::Result<res_mgr::Message> request = res_mgr::build_current_state_request(7, 2);
    ASSERT_TRUE(request);
    // Big-endian and without padding: two bytes of partition 3, four of resource 7, four of query
    // type 2, ten in all.
    EXPECT_EQ(Bytes(request->bytes().begin(), request->bytes().end()),
              (Bytes{0x00, 0x03, 0x00, 0x00, 0x00, 0x07, 0x00, 0x00, 0x00, 0x02}));
}

// The library builds a request for any query type and says it is wrong;
// the layer keeps nothing of it (the sanitizer build's leak check sees a
// request kept).
TEST(CppCurrentState, BadQueryTypeIsRefused)
{
    for (const uint32_t query_type : {0u, 3u}) {
        SCOPED_TRACE(query_type);
        const res_mgr::Result<res_mgr::Message> request =
            res_mgr::build_current_state_request(7, query_type);
        EXPECT_EQ(request.error(), Status::bad_argument);
    }
}

TEST(CppCurrentState, RecordWithAndWithoutValues)
{
    // Flags 0, 5 and 9 over the base value 100 stand for the values 100, 105 and 109.
    const ExactCopy reply(current_state_reply(3, 7, 100, 0, BitSet(16, {0, 5, 9}).bytes()));
    const res_mgr::Result<res_mgr::CurrentState> with =
        res_mgr::parse_current_state(span_of(reply), res_mgr::WithValues::yes);
    ASSERT_TRUE(with);
    EXPECT_EQ(with->res_id(), 7u);
    EXPECT_EQ(with->zel_id(), 3u);
    EXPECT_EQ(with->count(), 3u);
    EXPECT_TRUE(with->has_values());
    std::vector<uint32_t> values;
    for (const uint32_t v : with->values()) {
        values.push_back(v);
    }
    EXPECT_EQ(values, (std::vector<uint32_t>{100, 105, 109}));
    // Iterators of two calls of values() make one range.
    EXPECT_EQ(std::vector<uint32_t>(with->values().begin(), with->values().end()), values);

    // Without values the count is still 3. A caller must ask has_values() and not infer from
    // count() that there is something to iterate over.
    const res_mgr::Result<res_mgr::CurrentState> without =
        res_mgr::parse_current_state(span_of(reply), res_mgr::WithValues::no);
    ASSERT_TRUE(without);
    EXPECT_EQ(without->count(), 3u);
    EXPECT_FALSE(without->has_values());
    EXPECT_TRUE(without->values().empty());
}

TEST(CppCurrentState, ServiceStatusAndShortReplyAreErrors)
{
    const ExactCopy refused(current_state_reply(3, 7, 100, 0x52530011, BitSet(16).bytes()));
    const res_mgr::Result<res_mgr::CurrentState> state =
        res_mgr::parse_current_state(span_of(refused), res_mgr::WithValues::yes);
    EXPECT_EQ(res_mgr::code_of(state.error()), 0x52530011u);

    const Bytes whole = current_state_reply(3, 7, 100, 0, BitSet(16, {1}).bytes());
    const ExactCopy short_reply(whole, whole.size() - 1);
    EXPECT_EQ(res_mgr::parse_current_state(span_of(short_reply), res_mgr::WithValues::no).error(),
              Status::malformed);
}

TEST(CppContention, QueryGoesOutAsOnePiece)
{
    {
        // The inner scope ends this spy before the refusing one below is made, so the two never
        // overlap.
        const TransportSpy spy;
        // The three leading numbers travel as separate transport arguments: 5 as arg1, 6 as arg6
        // and 7 as arg7. The query itself is the single 47-byte payload.
        ASSERT_TRUE(res_mgr::send_contention_query({5, 6, 7}, 42));
        EXPECT_EQ(spy.sent().opcode, 0x4c09u);
        EXPECT_EQ(spy.sent().arg1, 5u);
        EXPECT_EQ(spy.sent().arg6, 6u);
        EXPECT_EQ(spy.sent().arg7, 7u);
        EXPECT_EQ(spy.sent().payload.size(), 47u);
    }
    // This spy makes the send fail with the given status, which must reach the caller unchanged.
    const TransportSpy refusing(0x51000099);
    EXPECT_EQ(res_mgr::code_of(res_mgr::send_contention_query({}, 42).error()), 0x51000099u);
}

// Builds a reply from one list of flagged nodes per key. The outer size gives the number of keys,
// and an empty inner list makes a key that no node has flagged.
NodeBitmapReply contention_reply(uint32_t num_nodes,
                                 const std::vector<std::vector<uint32_t>> &nodes_of_key)
{
    NodeBitmapReply r;
    r.head.res_id = 42;
    // The two bytes differ, so a test can tell which of them the view reports.
    r.head.zel_id = 0x0102;
    r.num_keys = static_cast<uint32_t>(nodes_of_key.size());
    r.num_nodes = num_nodes;
    r.node_bmp = flag_table(num_nodes, nodes_of_key);
    return r;
}

TEST(CppContention, NodeBitmapsAsKeysByNodes)
{
    const ExactCopy reply(contention_reply(10, {{0}, {1, 9}, {}}).bytes());
    const res_mgr::Result<res_mgr::NodeBitmapReplyView> view =
        res_mgr::dissect_node_bitmap_reply(span_of(reply));
    ASSERT_TRUE(view);
    EXPECT_EQ(view->res_id(), 42u);
    EXPECT_EQ(view->zel_id(), 0x02);  // the low byte only
    const res_mgr::NodeBitmaps bitmaps = view->bitmaps();
    EXPECT_EQ(bitmaps.num_keys(), 3u);
    EXPECT_EQ(bitmaps.num_nodes(), 10u);
    // The rows point into the reply itself, just after its 55 leading bytes. Nothing is copied, so
    // the reply must outlive the bitmaps.
    EXPECT_EQ(bitmaps.rows().bytes().data(), reply.data() + 55);
    // Ten flags round up to two whole bytes.
    EXPECT_EQ(bitmaps.rows().row_size(), 2u);
    // The last node sits at bit 0, so a node's bit is num_nodes - 1 - node: 10 - 1 - 1 = 8 and 10
    // - 1 - 9 = 0.
    EXPECT_EQ(bitmaps.flags(1), 0x101u);  // node 1 at bit 8, node 9 at bit 0
    std::vector<std::vector<uint32_t>> flagged(3);
    for (uint32_t key = 0; key < 3; ++key) {
        // Runs to 12 on purpose. Nodes 10 and 11 would fit in the two-byte row but lie past the
        // ten nodes, so they must read as not flagged.
        for (uint32_t node = 0; node < 12; ++node) {
            if (bitmaps.test(key, node)) {
                flagged[key].push_back(node);
            }
        }
    }
    EXPECT_EQ(flagged, (std::vector<std::vector<uint32_t>>{{0}, {1, 9}, {}}));
    EXPECT_FALSE(bitmaps.test(3, 0));  // past the keys
}

// The flag value holds 64 nodes: past them nothing is flagged, and no
// shift runs past its width (the sanitizer would say).
TEST(CppContention, MoreThan64NodesFlagNothing)
{
    // Nodes 0 and 64 are both flagged in the bytes. The reply still dissects and its rows are 9
    // bytes wide, but test() answers false for both.
    const ExactCopy reply(contention_reply(65, {{0, 64}}).bytes());
    const res_mgr::Result<res_mgr::NodeBitmapReplyView> view =
        res_mgr::dissect_node_bitmap_reply(span_of(reply));
    ASSERT_TRUE(view);
    EXPECT_EQ(view->bitmaps().rows().row_size(), 9u);
    EXPECT_FALSE(view->bitmaps().test(0, 0));
    EXPECT_FALSE(view->bitmaps().test(0, 64));
}

TEST(CppContention, MalformedReply)
{
    NodeBitmapReply r = contention_reply(8, {{1}});
    r.head.version = 2;
    const ExactCopy reply(r.bytes());
    EXPECT_EQ(res_mgr::dissect_node_bitmap_reply(span_of(reply)).error(), Status::malformed);
    // Fifty bytes end before offset 55, where the bitmap table starts.
    const ExactCopy head_only(contention_reply(8, {{1}}).bytes(), 50);
    EXPECT_EQ(res_mgr::dissect_node_bitmap_reply(span_of(head_only)).error(), Status::malformed);
}

// An empty span is refused before the C reader, to which a length of 0
// means "not known": it would read a reply that is not there.
TEST(CppEmptySpan, RefusedWithoutCallingTheReader)
{
    // Bytes of a whole reply behind the empty span: the reader must not see them.
    const ExactCopy state(current_state_reply(3, 7, 100, 0, BitSet(16, {1}).bytes()));
    EXPECT_EQ(res_mgr::parse_current_state({state.data(), 0}, res_mgr::WithValues::yes).error(),
              Status::malformed);
    const ExactCopy nodes(contention_reply(8, {{1}}).bytes());
    EXPECT_EQ(res_mgr::dissect_node_bitmap_reply({nodes.data(), 0}).error(), Status::malformed);
}

TEST(CppReservedKeyBitmaps, KeysOfEachNodeIntoTheCallersBitSets)
{
    // The reply lists nodes by key, while the call turns this round and gives keys by node. Node 1
    // is flagged for keys 1 and 2, node 9 for key 1 only.
    const ExactCopy reply(contention_reply(10, {{0}, {1, 9}, {1}}).bytes());
    BitSet node1(3);
    BitSet node9(3, {0});  // set before: stays set
    // The call's second argument is added to each request's number: 0 + 1 asks for node 1 and 8 +
    // 1 for node 9.
    const res_mgr::KeyBitmapRequest requests[] = {{0, node1.handle()}, {8, node9.handle()}};
    ASSERT_TRUE(res_mgr::fill_reserved_key_bitmaps(span_of(reply), 1, requests));
    EXPECT_EQ(node1.indexes(), (std::vector<uint32_t>{1, 2}));
    EXPECT_EQ(node9.indexes(), (std::vector<uint32_t>{0, 1}));
}

TEST(CppReservedKeyBitmaps, RefusedRepliesSetNoBit)
{
    BitSet bits(2);
    const res_mgr::KeyBitmapRequest requests[] = {{0, bits.handle()}};
    const ExactCopy too_many_nodes(contention_reply(65, {{0}, {0}}).bytes());
    EXPECT_EQ(res_mgr::fill_reserved_key_bitmaps(span_of(too_many_nodes), 0, requests).error(),
              Status::malformed);
    EXPECT_EQ(res_mgr::fill_reserved_key_bitmaps({}, 0, requests).error(), Status::malformed);
    // A length of 0 is "not known" to the C function: refused before it.
    const ExactCopy good(contention_reply(8, {{0}}).bytes());
    EXPECT_EQ(res_mgr::fill_reserved_key_bitmaps({good.data(), 0}, 0, requests).error(),
              Status::malformed);
    EXPECT_TRUE(bits.indexes().empty());
}

// More requests than a 32-bit count says: refused before the C function,
// which would see the count cut and set bits for only some of them. The
// span claims 2^32 requests over one: nothing of it is read.
TEST(CppReservedKeyBitmaps, MoreThan32BitsOfRequestsAreRefused)
{
    if (sizeof(std::size_t) < 8) {
        GTEST_SKIP() << "a span of 2^32 requests needs a 64-bit size";
    }
    const ExactCopy reply(contention_reply(8, {{0}}).bytes());
    BitSet bits(1);
    const res_mgr::KeyBitmapRequest one[] = {{0, bits.handle()}};
    const std::uint64_t too_many = std::uint64_t{UINT32_MAX} + 1u;
    EXPECT_EQ(res_mgr::fill_reserved_key_bitmaps(span_of(reply), 0,
                                                 {one, static_cast<std::size_t>(too_many)})
                  .error(),
              Status::bad_argument);
    EXPECT_TRUE(bits.indexes().empty());
    // 2^32 - 1 is the most there may be; one of them, as a check that the
    // request itself is good.
    EXPECT_TRUE(res_mgr::fill_reserved_key_bitmaps(span_of(reply), 0, one));
    EXPECT_EQ(bits.indexes(), (std::vector<uint32_t>{0}));
}

TEST(CppNotification, CopiedWhole)
{
    Bytes message(RES_MGR_NOTIF_SIZE + 8);
    for (size_t i = 0; i < message.size(); ++i) {
        message[i] = static_cast<uint8_t>(i * 7);
    }
    for (const size_t size : {size_t{RES_MGR_NOTIF_SIZE}, message.size()}) {
        SCOPED_TRACE(size);
        const ExactCopy copy(message, size);
        const res_mgr::Result<res_mgr::Notification> note =
            res_mgr::copy_notification(span_of(copy));
        ASSERT_TRUE(note);
        EXPECT_EQ(Bytes(note->data(), note->data() + RES_MGR_NOTIF_SIZE),
                  Bytes(message.begin(), message.begin() + RES_MGR_NOTIF_SIZE));
    }
    const ExactCopy short_copy(message, RES_MGR_NOTIF_SIZE - 1);
    EXPECT_EQ(res_mgr::copy_notification(span_of(short_copy)).error(), Status::malformed);
    EXPECT_EQ(res_mgr::copy_notification({}).error(), Status::malformed);
}

}  // namespace
