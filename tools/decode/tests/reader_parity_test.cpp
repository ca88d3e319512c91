// The decoder's dump of a reply is what the reply's reader writes into the
// trace for the same bytes: the same pieces, in the same order, stopping
// where the reader stops. Both run on one copy of the message, so even the
// address lines agree.
#include <gtest/gtest.h>

#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

#include "decode.h"
#include "exact_copy.h"
#include "list_message.h"
#include "res_mgr_intf.h"
#include "trace_capture.h"

namespace {

using res_mgr::decode::Kind;
using res_mgr::decode::Reader;

// How the reader's trace and the decoder's dump relate.
enum class Relation {
    same,             // line for line
    reader_goes_on,   // the reader then traces the records it fills
    decoder_goes_on,  // the decoder then shows fields the reader does not dump
};

struct ReaderCase {
    const char *name;
    Kind kind;
    Reader reader;
    Relation relation;
    std::function<void(const uint8_t *, uint32_t)> read;
};

const ReaderCase kReaders[] = {
    {"alloc_dissect", Kind::alloc_reply, Reader::usual, Relation::same,
     [](const uint8_t *msg, uint32_t len) {
         zel_id_t zel_id = 0;
         resource_id_t res_id = 0;
         uint32_t num_res = 0, key_siz = 0, val_siz = 0;
         const uint8_t *keys = nullptr, *flags = nullptr, *values = nullptr;
         res_mgr_alloc_resource_with_value_dissect_reply(msg, len, &zel_id, &res_id, &num_res,
                                                         &key_siz, &val_siz, &keys, &flags,
                                                         &values);
     }},
    {"alloc_parse_reply1", Kind::alloc_reply, Reader::parse_reply1, Relation::reader_goes_on,
     [](const uint8_t *msg, uint32_t len) {
         res_mgr_reply_summary_t *summary = nullptr;
         res_mgr_interleaved_reply_t *interleaved = nullptr;
         res_mgr_alloc_resource_with_value_parse_reply1(msg, len, &summary, &interleaved);
         std::free(summary);
         std::free(interleaved);
     }},
    {"free_dissect", Kind::free_reply, Reader::usual, Relation::same,
     [](const uint8_t *msg, uint32_t len) {
         zel_id_t zel_id = 0;
         resource_id_t res_id = 0;
         uint32_t num_res = 0, key_siz = 0, num_successful = 0;
         const uint8_t *keys = nullptr, *flags = nullptr;
         res_mgr_free_resource_with_value_dissect_reply(msg, len, &zel_id, &res_id, &num_res,
                                                        &key_siz, &num_successful, &keys, &flags);
     }},
    {"free_parse_reply", Kind::free_reply, Reader::parse_reply, Relation::same,
     [](const uint8_t *msg, uint32_t len) {
         res_mgr_reply_summary_t *summary = nullptr;
         res_mgr_free_resource_with_value_parse_reply(msg, len, &summary);
         std::free(summary);
     }},
    {"node_bitmap", Kind::node_bitmap_reply, Reader::usual, Relation::decoder_goes_on,
     [](const uint8_t *msg, uint32_t len) {
         resource_id_t res_id = 0;
         uint8_t zel_id = 0;
         uint32_t num_keys = 0, num_nodes = 0;
         const uint8_t *bitmaps = nullptr;
         res_mgr_get_resource_contention_node_bmp_dissect_reply(msg, len, &res_id, &zel_id,
                                                                &num_keys, &num_nodes, &bitmaps);
     }},
};

// A reply with values, spoilt or cut short as a case says.
struct MessageCase {
    const char *name;
    uint32_t num_res;
    uint32_t key_siz;
    uint32_t val_siz;
    std::function<void(ListMessage &)> spoil;
    size_t cut;  // bytes taken off the end
};

ListMessage reply(const MessageCase &c)
{
    ListMessage m;
    m.res_id = 0xfffffffe;
    m.zel_id = 0x0102;
    m.resv = 0xffffffff;
    m.format = 7;
    m.num_res = c.num_res;
    m.key_siz = c.key_siz;
    m.val_siz = c.val_siz;
    const uint64_t keys = uint64_t{c.num_res} * c.key_siz;
    for (uint64_t i = 0; i < keys && i < 4096; ++i) {
        m.keys.push_back(static_cast<uint8_t>(0x10 + i));
    }
    m.status = 0xfffffffe;
    m.num_successful_res = 2;
    for (uint32_t i = 0; i < pad8(c.num_res) && i < 4096; ++i) {
        m.invalid.push_back(static_cast<uint8_t>(i < c.num_res ? i % 2 : 0xa0 + i));
    }
    const uint64_t values = uint64_t{c.num_res} * c.val_siz;
    for (uint64_t i = 0; i < values && i < 4096; ++i) {
        m.values.push_back(static_cast<uint8_t>(0x80 + i));
    }
    if (c.spoil) {
        c.spoil(m);
    }
    return m;
}

const MessageCase kMessages[] = {
    {"three_keys", 3, 2, 4, nullptr, 0},
    {"no_keys", 0, 4, 4, nullptr, 0},
    {"eight_keys", 8, 1, 1, nullptr, 0},
    {"nine_keys_empty_values", 9, 1, 0, nullptr, 0},
    {"version_2", 3, 2, 4, [](ListMessage &m) { m.version = 2; }, 0},
    {"header_magic", 3, 2, 4, [](ListMessage &m) { m.magic[3] = 0; }, 0},
    {"list_op_magic", 3, 2, 4, [](ListMessage &m) { m.op_magic[7] = 0x5e; }, 0},
    {"type_1", 3, 2, 4, [](ListMessage &m) { m.type = 1; }, 0},
    {"short_head", 3, 2, 4, nullptr, 89 - 30},
    {"short_flags", 3, 2, 4, nullptr, 89 - 70},
    {"short_values", 3, 2, 4, nullptr, 3},
    {"huge_counts", 0x40000000, 0x40000000, 4, nullptr, 0},
};

std::string without_markers(const std::string &trace)
{
    std::string kept;
    size_t start = 0;
    while (start < trace.size()) {
        const size_t end = trace.find('\n', start);
        const std::string line = trace.substr(start, end - start + 1);
        if (line.find(" enter\n") == std::string::npos &&
            line.find(" leave\n") == std::string::npos) {
            kept += line;
        }
        start = end == std::string::npos ? trace.size() : end + 1;
    }
    return kept;
}

// Whether every line of `text` is one the decoder adds: numbered 0, or a
// row of bytes.
bool only_decoder_lines(const std::string &text)
{
    size_t start = 0;
    while (start < text.size()) {
        const size_t end = text.find('\n', start);
        const std::string line = text.substr(start, end - start);
        const bool numbered_0 = line.rfind("L ", 0) == 0 && line.find(":0 ") != std::string::npos;
        if (!numbered_0 && line.rfind("   [ ", 0) != 0) {
            return false;
        }
        start = end == std::string::npos ? text.size() : end + 1;
    }
    return true;
}

void PrintTo(const ReaderCase &c, std::ostream *os)
{
    *os << c.name;
}

void PrintTo(const MessageCase &c, std::ostream *os)
{
    *os << c.name;
}

class ReaderParity : public testing::TestWithParam<std::tuple<ReaderCase, MessageCase>> {};

TEST_P(ReaderParity, DecoderDumpsWhatTheReaderTraces)
{
    const auto &[reader, message] = GetParam();
    const std::vector<uint8_t> bytes = reply(message).bytes();
    const ExactCopy copy(bytes, bytes.size() - message.cut);

    std::string traced;
    {
        TraceCapture trace;
        reader.read(copy.data(), copy.len());
        traced = without_markers(trace.raw());
    }
    std::string dumped;
    {
        TraceCapture trace;
        res_mgr::decode::write_dump(reader.kind, {copy.data(), copy.len()}, reader.reader);
        dumped = trace.raw();
    }

    switch (reader.relation) {
        case Relation::same:
            EXPECT_EQ(dumped, traced);
            break;
        case Relation::reader_goes_on:
            ASSERT_LE(dumped.size(), traced.size()) << dumped;
            EXPECT_EQ(traced.substr(0, dumped.size()), dumped);
            if (traced.size() > dumped.size()) {
                const std::string next = traced.substr(dumped.size(), 200);
                EXPECT_TRUE(next.find("interleaving res") != std::string::npos ||
                            next.find("res_key [ num_res =") != std::string::npos)
                    << next;
            }
            break;
        case Relation::decoder_goes_on:
            ASSERT_GE(dumped.size(), traced.size()) << traced;
            EXPECT_EQ(dumped.substr(0, traced.size()), traced);
            EXPECT_TRUE(only_decoder_lines(dumped.substr(traced.size())))
                << dumped.substr(traced.size());
            break;
    }
}

INSTANTIATE_TEST_SUITE_P(Replies, ReaderParity,
                         testing::Combine(testing::ValuesIn(kReaders), testing::ValuesIn(kMessages)),
                         [](const testing::TestParamInfo<ReaderParity::ParamType> &param) {
                             return std::string(std::get<0>(param.param).name) + "_" +
                                    std::get<1>(param.param).name;
                         });

}  // namespace
