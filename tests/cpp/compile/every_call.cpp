// Every type and function of the C++ layer, instantiated: compiled in each
// language mode with each compiler, warnings as errors and without
// exceptions (see tests/cpp/CMakeLists.txt). Nothing here runs.
#include <cstdint>
#include <cstdio>
#include <string>
#include <system_error>
#include <utility>
#include <vector>

#include "res_mgr_intf.hpp"

#if __cplusplus >= 202002L && __has_include(<span>)
#include <span>
#endif

namespace {

// Pushes the results of calls to the layer through a few sink functions that add them into one
// running total, so that the values have a use and warnings about discarded ones stay quiet. The
// sinks build on each other: rows go down to spans, spans to bytes, and bytes to the plain integer
// sink. The main function makes one 64-byte buffer and lets it stand in for key data and for the
// replies, so most later objects are views into it or are built from it. Its order follows C++
// lifetimes: a request is read before it is moved from, and a bitmap is read after the call that
// fills it.
uint64_t g_sink = 0;

void sink(uint64_t value)
{
    // Unsigned addition wraps, so callers need not keep their sums within a range.
    g_sink += value;
}

void sink_span(res_mgr::Span<const uint8_t> bytes)
{
    for (const uint8_t b : bytes) {
        sink(b);
    }
#if __cplusplus >= 202002L && __has_include(<span>)
    // Both conversions use copy initialisation, so they compile only while each is implicit. The
    // 64-byte buffer would add 64 + 64 = 128 here.
    const std::span<const uint8_t> standard = bytes;
    const res_mgr::Span<const uint8_t> back = standard;
    sink(standard.size() + back.size());
#endif
}

void sink_rows(const res_mgr::Rows &rows)
{
    for (const res_mgr::Span<const uint8_t> row : rows) {
        sink_span(row);
    }
    sink(rows.size() + rows.row_size() + rows.bytes().size());
}

// Touches only the error and the two success tests, not the value, which is why the same template
// also takes Result<void>.
template <class T>
void sink_result(const res_mgr::Result<T> &result)
{
    // Needs the error to convert implicitly to std::error_code; message() then reaches through the
    // category to its text.
    const std::error_code code = result.error();
    sink(static_cast<uint64_t>(code.value()) + code.message().size());
    sink(result.has_value() ? 1u : 0u);
    sink(static_cast<bool>(result) ? 1u : 0u);
}

}  // namespace

// Kept outside the unnamed namespace: with internal linkage and no caller it would draw an
// unused-function warning, and warnings are errors here.
void every_call(tlv_list_t &list, bits_t *bits, std::FILE *stream)
{
    // A named vector, since the views made below point into it and must not outlive it. Cut into
    // rows of 4, its 64 bytes give 16 keys.
    const std::vector<uint8_t> bytes(64, 1);
    const res_mgr::Span<const uint8_t> reply = bytes;

    const res_mgr::Result<res_mgr::Rows> keys = res_mgr::rows_of(bytes, 4);
    sink_result(keys);
    sink_rows(keys.value_or(res_mgr::Rows()));

    // Not const, because the Message is moved out of it below; its bytes are read before that.
    res_mgr::Result<res_mgr::Message> request = res_mgr::build_alloc_request(7, *keys);
    sink_result(request);
    sink_span(request->bytes());
    res_mgr::Message moved = std::move(request).value();
    sink(moved.size() + (moved.empty() ? 1u : 0u));
    // release() gives up ownership, so the deleter is called by hand on the returned pointer.
    res_mgr::FreeDeleter()(moved.release());

    const res_mgr::Result<res_mgr::Summary> summary = res_mgr::parse_alloc_summary(reply);
    sink_result(summary);
    sink(summary->res_id() + summary->zel_id() + summary->num_res() + summary->key_siz() +
         summary->val_siz() + summary->num_successful_res() + res_mgr::code_of(summary->status()) +
         (summary->empty() ? 1u : 0u) + (summary->get() == nullptr ? 1u : 0u));

    res_mgr::Result<res_mgr::AllocReply> parsed = res_mgr::parse_alloc_reply(reply);
    sink_result(parsed);
    for (const res_mgr::Record record : parsed->records) {
        sink(record.status);
        sink_span(record.key);
        sink_span(record.value);
    }
    sink(parsed->records.size() + (parsed->records.get() == nullptr ? 1u : 0u));

    const res_mgr::Result<res_mgr::AllocReplyView> view = res_mgr::dissect_alloc_reply(reply);
    sink_result(view);
    sink(view->zel_id() + view->res_id() + res_mgr::code_of(view->status()) + view->size());
    sink_rows(view->keys());
    sink_rows(view->values());
    sink_span(view->flags());

    res_mgr::SuggestedValueRequest suggested;
    // The request is filled through the first argument and the result reports only success or
    // failure. Passing the same rows as keys and values meets the rule of one value for each key,
    // 16 against 16. The pieces refer to the caller's rows and do not copy them.
    sink_result(res_mgr::build_suggested_value_request(suggested, 7, *keys, *keys));
    sink(suggested.pieces().size());
    // The three numbers reach the transport as its first, sixth and seventh arguments.
    sink_result(res_mgr::send_suggested_values({1, 2, 3}, 7, *keys, *keys));

    res_mgr::AllocIteration walk(list, 0);
    for (const res_mgr::TlvElement &element : walk) {
        sink(element.cursor + element.type + element.length + element.value_offset);
    }
    // Read after the loop, when it tells a list that ended properly from one cut off by a
    // malformed element.
    sink(walk.end_status());

    sink_result(res_mgr::build_free_request(7, *keys));
    sink_result(res_mgr::send_free_request(res_mgr::Transport(), 7, *keys));
    sink_result(res_mgr::parse_free_summary(reply));
    const res_mgr::Result<res_mgr::FreeReplyView> freed = res_mgr::dissect_free_reply(reply);
    sink_result(freed);
    sink(freed->zel_id() + freed->res_id() + freed->num_successful_res() + freed->size());
    sink_rows(freed->keys());
    sink_span(freed->flags());
    sink_result(res_mgr::build_free_all_request(7));
    // The value type is itself a Status, so has_value() is what separates a status carried as the
    // value from one reported as the error.
    const res_mgr::Result<res_mgr::Status> all = res_mgr::parse_free_all_reply(reply);
    sink_result(all);
    sink(res_mgr::code_of(all.value_or(res_mgr::Status::ok)));

    sink_result(res_mgr::build_current_state_request(7, 1));
    const res_mgr::Result<res_mgr::CurrentState> state =
        res_mgr::parse_current_state(reply, res_mgr::WithValues::yes);
    sink_result(state);
    sink(state->res_id() + state->zel_id() + state->count() + (state->has_values() ? 1u : 0u) +
         (state->empty() ? 1u : 0u) + (state->get() == nullptr ? 1u : 0u));
    for (const uint32_t value : state->values()) {
        sink(value);
    }

    sink_result(res_mgr::send_contention_query({}, 7));
    const res_mgr::Result<res_mgr::NodeBitmapReplyView> nodes =
        res_mgr::dissect_node_bitmap_reply(reply);
    sink_result(nodes);
    sink(nodes->res_id() + nodes->zel_id() + nodes->bitmaps().num_keys() +
         nodes->bitmaps().num_nodes() + nodes->bitmaps().flags(0) +
         (nodes->bitmaps().test(0, 0) ? 1u : 0u));
    sink_rows(nodes->bitmaps().rows());
    const res_mgr::KeyBitmapRequest requests[1] = {{0, bits}};
    sink_result(res_mgr::fill_reserved_key_bitmaps(reply, 0, requests));

    const res_mgr::Result<res_mgr::Notification> note = res_mgr::copy_notification(reply);
    sink_result(note);
    sink(note->size() + note->res_id() + note->zel_id() + note->cause() + note->sequence() +
         note->flags() + (note->more() ? 1u : 0u) + (note->empty() ? 1u : 0u));
    for (const res_mgr::Event e : *note) {
        sink(static_cast<uint64_t>(e.kind) + e.other + e.key);
    }
    sink((*note)[0].key + static_cast<uint64_t>(note->end() - note->begin()));
    // A second copy of the same bytes, so that equality is tried between two separate objects,
    // first on the notifications and then on the results holding them.
    const res_mgr::Result<res_mgr::Notification> other_note = res_mgr::copy_notification(reply);
    sink(*note == *other_note ? 1u : 0u);
    sink(note == other_note ? 1u : 0u);

    res_mgr::BitSet<64> key_bits;
    // The request refers to the storage of key_bits, so the set must outlive the fill and is read
    // only after it.
    const res_mgr::KeyBitmapRequest typed[1] = {key_bits.request(0)};
    sink_result(res_mgr::fill_reserved_key_bitmaps(reply, 0, typed));
    sink(key_bits.count() + key_bits.first() + key_bits.next(0) + (key_bits.test(1) ? 1u : 0u) +
         res_mgr::BitSet<64>::capacity());

    // Reading helpers and the spans' pieces.
    sink(res_mgr::read_be<uint8_t>(reply) + res_mgr::read_be<uint16_t>(reply) +
         res_mgr::read_be<uint32_t>(reply) + res_mgr::read_be<uint64_t>(reply));
    // Of the 64 bytes, these four take bytes 0 and 1, bytes 62 and 63, bytes 1 and 2, and then
    // everything from byte 1 on, which is 63 bytes.
    sink_span(reply.first(2));
    sink_span(reply.last(2));
    sink_span(reply.subspan(1, 2));
    sink_span(reply.subspan(1));
    const res_mgr::Rows rows = view->keys();
    sink_span(*(rows.begin() + 1));
    sink_span(rows.begin()[0]);
    // The iterator difference is signed, hence the cast before it joins an unsigned sum.
    sink(static_cast<uint64_t>(rows.end() - rows.begin()) + (rows.begin() < rows.end() ? 1u : 0u));

    // The transport.
    const res_mgr::Result<res_mgr::Message> to_send = res_mgr::build_free_all_request(7);
    // Sending takes the message as const and leaves it intact, which lets to_send be sent again
    // and measured below.
    sink_result(res_mgr::send(*to_send));
    sink_result(res_mgr::send(*to_send, {1, 6, 7}));
    const res_mgr::Result<res_mgr::Message> received = res_mgr::receive(10);
    sink_result(received);
    sink(static_cast<uint64_t>(received->opcode()));
    // The callback receives a Result, so it can be handed an error as well as a notification.
    const res_mgr::Result<res_mgr::Message> answer = res_mgr::receive_reply(
        10, [](const res_mgr::Result<res_mgr::Notification> &n) { sink_result(n); });
    sink_result(answer);

    // Composition, as std::expected's.
    const res_mgr::Result<uint32_t> size =
        to_send.transform([](const res_mgr::Message &m) { return m.size(); });
    sink(size.value_or(0u));
    // The callback of and_then must return a Result itself, so the return type is spelled out;
    // otherwise n * 2u would deduce a plain integer. A size of 20 would become 40, while an error
    // passes through untouched.
    const res_mgr::Result<uint32_t> doubled =
        size.and_then([](uint32_t n) -> res_mgr::Result<uint32_t> { return n * 2u; });
    sink(doubled.or_else([](res_mgr::Status) -> res_mgr::Result<uint32_t> { return 0u; }).value());
    sink(size == doubled ? 1u : 0u);
    sink(size != res_mgr::Unexpected{res_mgr::Status::malformed} ? 1u : 0u);
    sink(size == 18u ? 1u : 0u);
    const res_mgr::Result<void> sent_too = res_mgr::send(*to_send);
    // With no value to hand over, the callbacks for and_then and transform take no argument;
    // or_else still receives the Status.
    sink_result(sent_too.and_then([] { return res_mgr::Result<int>(1); }));
    sink_result(sent_too.transform([] { return 1; }));
    sink_result(sent_too.or_else([](res_mgr::Status) { return res_mgr::Result<void>(); }));
    sink(sent_too == res_mgr::Result<void>() ? 1u : 0u);

    const res_mgr::TraceTo trace(stream);
    sink(trace.previous() == nullptr ? 1u : 0u);

    const char *name = res_mgr::status_name(res_mgr::Status::malformed);
    sink(name == nullptr ? 0u : 1u);
    const std::error_code code = res_mgr::Status::no_memory;
    // Comparing with std::errc goes through the category's mapping to generic conditions, not
    // through equal numbers.
    sink(code == std::errc::not_enough_memory ? 1u : 0u);
    // Error categories are compared by address, so status_category() has to return the same object
    // each time.
    sink(&code.category() == &res_mgr::status_category() ? 1u : 0u);
    sink(res_mgr::code_of(res_mgr::status_of(5)));

#if defined(__cpp_lib_expected)
    std::expected<res_mgr::Message, res_mgr::Status> expected =
        res_mgr::build_free_all_request(7).to_expected();
    sink(expected.has_value() ? expected->size() : 0u);
    const std::expected<void, res_mgr::Status> done =
        res_mgr::send_contention_query({}, 7).to_expected();
    sink(done.has_value() ? 1u : 0u);
    // view is a const lvalue, so this conversion has to copy the view, whereas the two above start
    // from temporaries.
    const std::expected<res_mgr::AllocReplyView, res_mgr::Status> copied = view.to_expected();
    sink(copied.has_value() ? 1u : 0u);
#endif
}
