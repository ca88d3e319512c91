// What both trace fuzz targets do: call a reader that dumps, tracing into
// a memory stream, and read a trace's text back.
#pragma once

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "res_mgr_intf.h"
#include "trace_reader.h"

namespace fuzz_trace {

namespace tr = res_mgr::trace_reader;
using Bytes = std::vector<uint8_t>;

// The switch in traced_call has no default, so a dumper added here also needs a case there;
// without one no reader runs and the trace comes back empty.
inline constexpr tr::Dumper kDumpers[] = {
    tr::Dumper::alloc_parse_reply1, tr::Dumper::alloc_dissect,      tr::Dumper::free_parse_reply,
    tr::Dumper::free_dissect,       tr::Dumper::contention_dissect,
};

// Aborting makes the fuzzer keep the input as a crash. The detail is printed as a C string, so
// output stops at its first zero byte.
[[noreturn]] inline void fail(const char *what, const std::string &detail = {})
{
    std::fprintf(stderr, "broken: %s\n%s\n", what, detail.c_str());
    std::abort();
}

// The reader's call on a heap copy of exactly the message, traced; the
// trace's text.
inline std::string traced_call(tr::Dumper dumper, const Bytes &msg)
{
    char *text = nullptr;
    size_t size = 0;
    FILE *stream = open_memstream(&text, &size);
    if (stream == nullptr) {
        fail("open_memstream");
    }
    // The trace stream is one global shared by the whole process, so calls to this function must
    // not overlap in several threads.
    FILE *saved = libres_mgr_dbg_log_file;
    libres_mgr_dbg_log_file = stream;
    const auto len = static_cast<uint32_t>(msg.size());
    // The block is exactly as long as the message, so a memory checker such as AddressSanitizer
    // sees a read even one byte past its end.
    auto *copy = static_cast<uint8_t *>(std::malloc(msg.empty() ? 1 : msg.size()));
    if (!msg.empty()) {
        std::memcpy(copy, msg.data(), msg.size());
    }
    zel_id_t zel_id = 0;
    resource_id_t res_id = 0;
    uint32_t a = 0, b = 0, c = 0;
    const uint8_t *p = nullptr, *q = nullptr, *r = nullptr;
    switch (dumper) {
        case tr::Dumper::alloc_parse_reply1: {
            res_mgr_reply_summary_t *summary = nullptr;
            res_mgr_interleaved_reply_t *records = nullptr;
            static_cast<void>(
                res_mgr_alloc_resource_with_value_parse_reply1(copy, len, &summary, &records));
            std::free(summary);
            std::free(records);
            break;
        }
        case tr::Dumper::alloc_dissect:
            static_cast<void>(res_mgr_alloc_resource_with_value_dissect_reply(
                copy, len, &zel_id, &res_id, &a, &b, &c, &p, &q, &r));
            break;
        case tr::Dumper::free_parse_reply: {
            // Must start as null: a reply rejected for its header leaves it untouched, while a
            // malformed list op leaves an allocated summary, and the free below has to suit both.
            res_mgr_reply_summary_t *summary = nullptr;
            static_cast<void>(res_mgr_free_resource_with_value_parse_reply(copy, len, &summary));
            std::free(summary);
            break;
        }
        case tr::Dumper::free_dissect:
            static_cast<void>(res_mgr_free_resource_with_value_dissect_reply(
                copy, len, &zel_id, &res_id, &a, &b, &c, &p, &q));
            break;
        case tr::Dumper::contention_dissect: {
            uint8_t partition = 0;
            static_cast<void>(res_mgr_get_resource_contention_node_bmp_dissect_reply(
                copy, len, &res_id, &partition, &a, &b, &p));
            break;
        }
    }
    std::free(copy);
    // Restored before the close, so the library's variable never names a closed stream.
    libres_mgr_dbg_log_file = saved;
    // Closing flushes the stream and settles text and size, so both are read only afterwards; the
    // buffer is then ours to free.
    std::fclose(stream);
    std::string out(text, size);
    std::free(text);
    return out;
}

struct ReadBack {
    std::vector<tr::Message> messages;
    size_t not_rebuilt = 0;
    size_t unclaimed = 0;
};

inline ReadBack read_back(std::string_view text, tr::Options options = {})
{
    ReadBack out;
    tr::Reader reader({nullptr, [&](const tr::Message &m) { out.messages.push_back(m); },
                       [&](const tr::NotRebuilt &) { ++out.not_rebuilt; },
                       [&](const tr::Unclaimed &) { ++out.unclaimed; }},
                      options);
    size_t at = 0;
    // "ab\ncd" gives the line "ab", then "cd" with false because no newline ends it. Text ending
    // in a newline yields no extra empty line.
    while (at < text.size()) {
        const size_t nl = text.find('\n', at);
        if (nl == std::string_view::npos) {
            reader.line(text.substr(at), false);
            break;
        }
        reader.line(text.substr(at, nl - at));
        at = nl + 1;
    }
    // Called while out is still in scope, since the callbacks write to it by reference.
    reader.finish();
    return out;
}

}  // namespace fuzz_trace
