// The decoder agrees with the library's readers. Its dump of a reply is
// what the reply's reader writes into the trace for the same bytes: the
// same pieces, in the same order, stopping where the reader stops (both run
// on one copy of the message, so even the address lines agree). And the
// readers it names as refusing a message are exactly those that return
// RES_MGR_ERR_MALFORMED for it.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

#include "decode.h"
#include "exact_copy.h"
#include "list_message.h"
#include "res_mgr_intf.h"
#include "res_mgr_platform.h"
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

// One reader paired with the decoder settings that should reproduce its trace. `kind` and `reader`
// go to write_dump, `relation` picks the comparison, and `name` becomes part of the test name, so
// it must be unique and hold only letters, digits and underscores.
struct ReaderCase {
    const char *name;
    Kind kind;
    Reader reader;
    Relation relation;
    // Runs the reader for its trace alone. The status is dropped, so a refused message is as good
    // a case as an accepted one.
    std::function<void(const uint8_t *, uint32_t)> read;
};

const ReaderCase kReaders[] = {
    {"alloc_dissect", Kind::alloc_reply, Reader::usual, Relation::same,
     [](const uint8_t *msg, uint32_t len) {
         zel_id_t zel_id = 0;
         resource_id_t res_id = 0;
         uint32_t num_res = 0, key_siz = 0, val_siz = 0;
         const uint8_t *keys = nullptr, *flags = nullptr, *values = nullptr;
         res_mgr_alloc_resource_with_value_dissect_reply(
             msg, len, &zel_id, &res_id, &num_res, &key_siz, &val_siz, &keys, &flags, &values);
     }},
    {"alloc_parse_reply1", Kind::alloc_reply, Reader::parse_reply1, Relation::reader_goes_on,
     [](const uint8_t *msg, uint32_t len) {
         // Both pointers start as null because std::free does nothing with null, so the clean-up
         // holds even when the reader stops before it allocates anything.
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
         // This reader takes its zel_id through a uint8_t pointer, whereas the other dissectors
         // take a zel_id_t pointer, so the declaration cannot be copied from them.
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
    // May be null. The std::function is then empty, and reply() tests for that before calling it.
    std::function<void(ListMessage &)> spoil;
    // Must not exceed the length of the built message: it is subtracted from an unsigned size,
    // which would wrap round to a huge length.
    size_t cut;  // bytes taken off the end
};

// Builds a consistent reply from the counts first and lets the case spoil it last, so that nothing
// set here overwrites the damage.
ListMessage reply(const MessageCase &c)
{
    ListMessage m;
    m.res_id = 0xfffffffe;
    // Two different bytes, so a reader that swapped them would get 0x0201 and the traces would
    // differ.
    m.zel_id = 0x0102;
    m.resv = 0xffffffff;
    m.format = 7;
    m.num_res = c.num_res;
    m.key_siz = c.key_siz;
    m.val_siz = c.val_siz;
    // Widened before multiplying. For huge_counts the product is 2^60, which in 32 bits would wrap
    // to 0 and leave the reply without any keys.
    const uint64_t keys = uint64_t{c.num_res} * c.key_siz;
    // The cap of 4096 bytes keeps huge_counts small in memory: its head claims 2^30 keys while
    // only 4096 key bytes are stored.
    for (uint64_t i = 0; i < keys && i < 4096; ++i) {
        m.keys.push_back(static_cast<uint8_t>(0x10 + i));
    }
    m.status = 0xfffffffe;
    // Fixed at 2 for every case. It matches three_keys, whose flags 0, 1, 0 include two zeros, but
    // it does not follow the count in the others.
    m.num_successful_res = 2;
    for (uint32_t i = 0; i < pad8(c.num_res) && i < 4096; ++i) {
        // Flags alternate 0 and 1, and the padding gets values that are neither. With three keys
        // padded to eight bytes, the padding runs from 0xa3 to 0xa7, so a padding byte taken for a
        // flag stands out in the trace.
        m.invalid.push_back(static_cast<uint8_t>(i < c.num_res ? i % 2 : 0xa0 + i));
    }
    // Same widening as for the keys: 2^30 values of 4 bytes make 2^32, which would be 0 in 32
    // bits.
    const uint64_t values = uint64_t{c.num_res} * c.val_siz;
    for (uint64_t i = 0; i < values && i < 4096; ++i) {
        // Values start at 0x80 and keys at 0x10, so in the small cases the two ranges do not meet:
        // three_keys has keys 0x10 to 0x15 and values 0x80 to 0x8b.
        m.values.push_back(static_cast<uint8_t>(0x80 + i));
    }
    if (c.spoil) {
        c.spoil(m);
    }
    return m;
}

// Each case goes to every reader in kReaders and, through list_samples, to the alloc and free
// verdicts. The cuts written as 89 - n keep n bytes of a three-key reply of 89 bytes, so a change
// to that reply's size moves the point where they cut. Eight and nine keys lie either side of a
// padding step: eight flags need no padding, nine need seven bytes.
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

// Drops the lines that end in " enter" or " leave", which the readers' traces hold and the
// decoder's dump does not. The other lines are kept unchanged and in order.
std::string without_markers(const std::string &trace)
{
    std::string kept;
    size_t start = 0;
    while (start < trace.size()) {
        const size_t end = trace.find('\n', start);
        // The + 1 keeps the newline in the line, since the marker patterns below include it and
        // the kept text must match the dump byte for byte.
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
        // A last line without a newline ends the loop here. Adding 1 to npos would give 0 and
        // start the scan again from the top.
        start = end == std::string::npos ? text.size() : end + 1;
    }
    return true;
}

// GoogleTest finds this overload through the argument's namespace, so it must stay beside the
// type. Without it, a failure would print the raw bytes of the struct.
void PrintTo(const ReaderCase &c, std::ostream *os)
{
    *os << c.name;
}

void PrintTo(const MessageCase &c, std::ostream *os)
{
    *os << c.name;
}

// The parameters form a full cross of 5 readers and 12 messages, 60 tests in all. Each reader
// therefore also meets messages not shaped for it, such as the node bitmap reader given a list
// reply, and the decoder must stop at the same place.
class ReaderParity : public testing::TestWithParam<std::tuple<ReaderCase, MessageCase>> {};

TEST_P(ReaderParity, DecoderDumpsWhatTheReaderTraces)
{
    const auto &[reader, message] = GetParam();
    const std::vector<uint8_t> bytes = reply(message).bytes();
    const ExactCopy copy(bytes, bytes.size() - message.cut);

    std::string traced;
    {
        // Each capture has its own block, so the reader's is gone before the decoder's begins and
        // neither picks up the other's lines. The text has to be copied out before the block ends.
        TraceCapture trace;
        reader.read(copy.data(), copy.len());
        traced = without_markers(trace.raw());
    }
    std::string dumped;
    {
        TraceCapture trace;
        // The reader's kind decides how the bytes are decoded, whatever the message really is, and
        // the third argument selects which of that kind's readers to imitate.
        res_mgr::decode::write_dump(reader.kind, {copy.data(), copy.len()}, reader.reader);
        dumped = trace.raw();
    }

    switch (reader.relation) {
        case Relation::same:
            EXPECT_EQ(dumped, traced);
            break;
        case Relation::reader_goes_on:
            // A dump longer than the trace already disproves the relation, so the test stops here
            // and prints the dump.
            ASSERT_LE(dumped.size(), traced.size()) << dumped;
            EXPECT_EQ(traced.substr(0, dumped.size()), dumped);
            // Equal lengths are allowed: a reader that refuses the message has no records to
            // trace.
            if (traced.size() > dumped.size()) {
                // What follows starts with the records' lines, not inside the dump.
                const std::string next =
                    traced.substr(dumped.size(), traced.find('\n', dumped.size()) - dumped.size());
                EXPECT_TRUE(next.find(" interleaving res ") != std::string::npos ||
                            next.find(" uchar res_key [ num_res = ") != std::string::npos)
                    << next;
            }
            break;
        case Relation::decoder_goes_on:
            // This has to be an ASSERT: the substr calls below start at traced.size(), and
            // std::string throws when that lies past the end.
            ASSERT_GE(dumped.size(), traced.size()) << traced;
            EXPECT_EQ(dumped.substr(0, traced.size()), traced);
            EXPECT_TRUE(only_decoder_lines(dumped.substr(traced.size())))
                << dumped.substr(traced.size());
            break;
    }
}

INSTANTIATE_TEST_SUITE_P(Replies, ReaderParity,
                         testing::Combine(testing::ValuesIn(kReaders),
                                          testing::ValuesIn(kMessages)),
                         [](const testing::TestParamInfo<ReaderParity::ParamType> &param) {
                             // Gives names such as alloc_dissect_three_keys. GoogleTest requires
                             // them to be unique within the suite.
                             return std::string(std::get<0>(param.param).name) + "_" +
                                    std::get<1>(param.param).name;
                         });

// ---- Verdicts --------------------------------------------------------------

struct Sample {
    // Shown through SCOPED_TRACE when a check fails, as one verdict test runs through many
    // samples.
    std::string name;
    std::vector<uint8_t> bytes;
};

// The reply cases above, whole or cut short as each says.
std::vector<Sample> list_samples()
{
    std::vector<Sample> samples;
    for (const MessageCase &c : kMessages) {
        std::vector<uint8_t> bytes = reply(c).bytes();
        // Cuts the same bytes as the parity test does, so both tests see identical messages.
        bytes.resize(bytes.size() - c.cut);
        samples.push_back({c.name, bytes});
    }
    // A reply of free-with-value shape: keys and status block, no values.
    ListMessage free_reply;
    free_reply.num_res = 2;
    free_reply.key_siz = 1;
    // Set although no value bytes follow, because with_values is false below.
    free_reply.val_siz = 4;
    free_reply.keys = {0xa1, 0xb1};
    // Two flags and six bytes of padding, as the flags fill a multiple of eight.
    free_reply.invalid = std::vector<uint8_t>(8, 0);
    free_reply.with_values = false;
    samples.push_back({"no_values", free_reply.bytes()});
    return samples;
}

// The number of bitmap bytes is given apart from the counts, so that a sample can disagree with
// its own head. Each key's bitmap takes whole bytes: 3 keys of 12 nodes need 3 * 2 = 6 bytes, so 5
// is one short, while 1 key of 8 nodes needs 1 and the trailing sample has 3.
std::vector<uint8_t> node_bitmap_reply(uint32_t num_keys, uint32_t num_nodes, size_t bitmap_bytes)
{
    ListMessage head;
    head.format = 1;
    std::vector<uint8_t> bytes = head.head();
    put_be32(bytes, num_keys);
    put_be32(bytes, num_nodes);
    for (size_t i = 0; i < bitmap_bytes; ++i) {
        // One bit per byte, moving right: 0x80, 0x40, 0x20 and so on, starting again after eight
        // bytes.
        bytes.push_back(static_cast<uint8_t>(0x80 >> (i % 8)));
    }
    return bytes;
}

std::vector<Sample> node_bitmap_samples()
{
    // Built by hand because node_bitmap_reply makes its own head. One key of 8 nodes and one
    // bitmap byte agree with each other, so the length gives no reason to refuse it.
    ListMessage type_1;
    type_1.type = 1;
    std::vector<uint8_t> spoilt = type_1.head();
    put_be32(spoilt, 1);
    put_be32(spoilt, 8);
    spoilt.push_back(0x80);
    std::vector<uint8_t> counts_short = node_bitmap_reply(0, 0, 0);
    // With no bitmaps the counts come last, so this removes the final byte of num_nodes.
    counts_short.pop_back();
    return {
        {"three_keys_twelve_nodes", node_bitmap_reply(3, 12, 6)},
        {"no_keys", node_bitmap_reply(0, 100, 0)},
        {"no_nodes", node_bitmap_reply(5, 0, 0)},
        {"sixty_four_nodes", node_bitmap_reply(1, 64, 8)},
        {"sixty_five_nodes", node_bitmap_reply(1, 65, 9)},
        {"bitmaps_short", node_bitmap_reply(3, 12, 5)},
        {"trailing", node_bitmap_reply(1, 8, 3)},
        {"counts_short", counts_short},
        {"type_1", spoilt},
    };
}

// The status is the first four bytes, high byte first. The samples lie on both sides of that
// length, and one carries bytes beyond it.
std::vector<Sample> free_all_samples()
{
    return {
        {"status_0", {0, 0, 0, 0}},
        {"status_5_and_more", {0, 0, 0, 5, 0xff, 0xff}},
        {"three_bytes", {0, 0, 0}},
        {"one_byte", {0x41}},
    };
}

// A current-state reply: zel_id, res_id, 4 unread bytes, base, status, 2
// unread bytes, then the bit set (a capacity, one bit per position).
std::vector<uint8_t> state_reply(quorin_t status, uint32_t capacity, size_t bit_bytes)
{
    // The fixed part is 2 + 4 + 4 + 4 + 4 + 2 = 20 bytes, and the capacity follows at offset 20.
    // The cuts in state_samples are counted from this layout and must change with it.
    std::vector<uint8_t> bytes;
    put_be16(bytes, 3);
    put_be32(bytes, 7);
    put_be32(bytes, 0);
    put_be32(bytes, 100);
    put_be32(bytes, status);
    put_be16(bytes, 0);
    put_be32(bytes, capacity);
    for (size_t i = 0; i < bit_bytes; ++i) {
        bytes.push_back(0x84);
    }
    return bytes;
}

std::vector<Sample> state_samples()
{
    std::vector<uint8_t> head_short = state_reply(5, 0, 0);
    // The status occupies offsets 14 to 17, so 17 bytes lack its last byte and 18 bytes end just
    // after it.
    head_short.resize(17);
    std::vector<uint8_t> status_only = state_reply(5, 0, 0);
    status_only.resize(18);
    std::vector<uint8_t> no_bit_set = state_reply(0, 0, 0);
    // Keeps the whole fixed part but not the capacity. In bits_short the capacity is there, but 17
    // bits need three bytes and only two follow.
    no_bit_set.resize(20);
    return {
        {"sixteen_bits", state_reply(0, 16, 2)}, {"no_bits", state_reply(0, 0, 0)},
        {"bits_short", state_reply(0, 17, 2)},   {"no_bit_set", no_bit_set},
        {"status_5_alone", status_only},         {"head_short", head_short},
    };
}

// The sizes are literals and do not follow RES_MGR_NOTIF_SIZE, which sizes the buffer the reader
// copies into.
std::vector<Sample> notification_samples()
{
    return {
        {"whole", std::vector<uint8_t>(1032, 0xa5)},
        {"longer", std::vector<uint8_t>(1040, 0)},
        {"one_short", std::vector<uint8_t>(1031, 0)},
    };
}

struct VerdictCase {
    // Compared with the names in refused_by, so the spelling must match exactly. It also serves as
    // the test name.
    const char *reader;  // as the decoder names it
    Kind kind;
    // A function rather than a list, so the samples are built only when the test runs.
    std::vector<Sample> (*samples)();
    std::function<quorin_t(const uint8_t *, uint32_t)> read;
};

const VerdictCase kVerdicts[] = {
    {"res_mgr_alloc_resource_with_value_dissect_reply", Kind::alloc_reply, list_samples,
     [](const uint8_t *msg, uint32_t len) {
         zel_id_t zel_id = 0;
         resource_id_t res_id = 0;
         uint32_t num_res = 0, key_siz = 0, val_siz = 0;
         const uint8_t *keys = nullptr, *flags = nullptr, *values = nullptr;
         return res_mgr_alloc_resource_with_value_dissect_reply(
             msg, len, &zel_id, &res_id, &num_res, &key_siz, &val_siz, &keys, &flags, &values);
     }},
    {"res_mgr_alloc_resource_with_value_parse_reply", Kind::alloc_reply, list_samples,
     [](const uint8_t *msg, uint32_t len) {
         res_mgr_reply_summary_t *summary = nullptr;
         const quorin_t status = res_mgr_alloc_resource_with_value_parse_reply(msg, len, &summary);
         std::free(summary);
         return status;
     }},
    {"res_mgr_alloc_resource_with_value_parse_reply1", Kind::alloc_reply, list_samples,
     [](const uint8_t *msg, uint32_t len) {
         res_mgr_reply_summary_t *summary = nullptr;
         res_mgr_interleaved_reply_t *interleaved = nullptr;
         const quorin_t status =
             res_mgr_alloc_resource_with_value_parse_reply1(msg, len, &summary, &interleaved);
         std::free(summary);
         std::free(interleaved);
         return status;
     }},
    {"res_mgr_free_resource_with_value_dissect_reply", Kind::free_reply, list_samples,
     [](const uint8_t *msg, uint32_t len) {
         zel_id_t zel_id = 0;
         resource_id_t res_id = 0;
         uint32_t num_res = 0, key_siz = 0, num_successful = 0;
         const uint8_t *keys = nullptr, *flags = nullptr;
         return res_mgr_free_resource_with_value_dissect_reply(
             msg, len, &zel_id, &res_id, &num_res, &key_siz, &num_successful, &keys, &flags);
     }},
    {"res_mgr_free_resource_with_value_parse_reply", Kind::free_reply, list_samples,
     [](const uint8_t *msg, uint32_t len) {
         res_mgr_reply_summary_t *summary = nullptr;
         const quorin_t status = res_mgr_free_resource_with_value_parse_reply(msg, len, &summary);
         std::free(summary);
         return status;
     }},
    {"res_mgr_get_resource_contention_node_bmp_dissect_reply", Kind::node_bitmap_reply,
     node_bitmap_samples,
     [](const uint8_t *msg, uint32_t len) {
         // Only the bitmaps are asked for. The other four outputs are passed as null, unlike in
         // kReaders, where each has a variable.
         const uint8_t *bitmaps = nullptr;
         return res_mgr_get_resource_contention_node_bmp_dissect_reply(msg, len, nullptr, nullptr,
                                                                       nullptr, nullptr, &bitmaps);
     }},
    {"res_mgr_easy_get_resv_key_bmp", Kind::node_bitmap_reply, node_bitmap_samples,
     [](const uint8_t *msg, uint32_t len) {
         // Lays out a bit set by hand: a big-endian capacity of 64, then storage that resize fills
         // with zeros, so all bits start clear. The samples with 64 and 65 nodes lie either side
         // of this capacity.
         std::vector<uint8_t> keys;
         put_be32(keys, 64);
         keys.resize(BITS_STORAGE_SIZE(64));
         const res_mgr_key_bmp_req_t request{0, reinterpret_cast<bits_t *>(keys.data())};
         return res_mgr_easy_get_resv_key_bmp(msg, len, 0, 1, &request);
     }},
    {"res_mgr_free_all_resources_parse_reply", Kind::free_all_reply, free_all_samples,
     [](const uint8_t *msg, uint32_t len) {
         return res_mgr_free_all_resources_parse_reply(msg, len);
     }},
    {"res_mgr_get_current_state_parse_reply", Kind::state_reply, state_samples,
     [](const uint8_t *msg, uint32_t len) {
         res_mgr_current_state_t *state = nullptr;
         const quorin_t status = res_mgr_get_current_state_parse_reply(msg, len, 1, &state);
         std::free(state);
         return status;
     }},
    {"res_mgr_future_rsvd_change_notif_dissect_reply", Kind::notification, notification_samples,
     [](const uint8_t *msg, uint32_t len) {
         std::vector<uint8_t> copy(RES_MGR_NOTIF_SIZE);
         return res_mgr_future_rsvd_change_notif_dissect_reply(msg, len, copy.data());
     }},
};

void PrintTo(const VerdictCase &c, std::ostream *os)
{
    *os << c.reader;
}

class ReaderVerdict : public testing::TestWithParam<VerdictCase> {};

// Checks both directions for each sample: a refusal the decoder misses fails, and so does a reader
// named when it returned any other status, even another error.
TEST_P(ReaderVerdict, DecoderNamesTheReaderExactlyWhenItRefuses)
{
    const VerdictCase &c = GetParam();
    int refused = 0;
    int accepted = 0;
    for (const Sample &sample : c.samples()) {
        SCOPED_TRACE(sample.name);
        const ExactCopy copy(sample.bytes);
        // Declared outside the block so that it outlives TraceOff, which covers the reader's call
        // alone.
        quorin_t status = 0;
        {
            const TraceOff quiet;
            status = c.read(copy.data(), copy.len());
        }
        const res_mgr::decode::Findings findings =
            res_mgr::decode::check_message(c.kind, {copy.data(), copy.len()});
        const bool named = std::find(findings.refused_by.begin(), findings.refused_by.end(),
                                     c.reader) != findings.refused_by.end();
        EXPECT_EQ(named, status == RES_MGR_ERR_MALFORMED) << "status " << std::hex << status;
        // The dissectors stop at the first problem; the decoder sees it too.
        if (status == RES_MGR_ERR_MALFORMED) {
            // Being named is not enough: the findings must also hold an error or a note that tells
            // why.
            EXPECT_FALSE(findings.errors.empty() && findings.notes.empty());
        }
        (named ? refused : accepted) += 1;
    }
    // The samples show the reader both ways.
    EXPECT_GT(refused, 0);
    // Counts the samples for which the decoder did not name the reader. Without these two checks,
    // a list of only good or only bad samples would pass while testing just one side.
    EXPECT_GT(accepted, 0);
}

INSTANTIATE_TEST_SUITE_P(Readers, ReaderVerdict, testing::ValuesIn(kVerdicts),
                         [](const testing::TestParamInfo<VerdictCase> &param) {
                             return std::string(param.param.reader);
                         });

}  // namespace
