// Reading traces back: every dumping reader's call on every message of the
// fuzz corpora and the test tables, traced to a file and read back, gives
// exactly the bytes the reader read; interleaved dumps of 16 threads and
// of two processes give only messages byte-exact against what each call
// was given; a trace cut anywhere in its last 200 bytes gives no wrong
// message; text that is no trace gives no message.
#include "trace_reader.h"

#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <latch>
#include <map>
#include <regex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "alloc_replies.h"
#include "free_replies.h"
#include "list_message.h"
#include "res_mgr_intf.h"

namespace {

namespace tr = res_mgr::trace_reader;
using Bytes = std::vector<uint8_t>;

// ---- Calling a reader with tracing on -----------------------------------------

constexpr quorin_t kMalformed = 0x41740016;

// Calls the reader on `msg` (a heap copy of exactly its size), tracing to
// the library's stream as it stands.
quorin_t call(tr::Dumper dumper, const Bytes &msg)
{
    const auto len = static_cast<uint32_t>(msg.size());
    // An empty message still gets one byte, because malloc(0) may return null; `len` stays 0, so
    // the reader is told the true size.
    auto *copy = static_cast<uint8_t *>(std::malloc(std::max<size_t>(msg.size(), 1)));
    std::copy(msg.begin(), msg.end(), copy);
    quorin_t result = 0;
    zel_id_t zel_id = 0;
    resource_id_t res_id = 0;
    uint32_t num_res = 0;
    uint32_t key_siz = 0;
    uint32_t val_siz = 0;
    uint32_t successful = 0;
    const uint8_t *keys = nullptr;
    const uint8_t *flags = nullptr;
    const uint8_t *values = nullptr;
    // A dumper without a case here would leave `result` at 0 and trace nothing, so a new one needs
    // its case here and its entry in kDumpers.
    switch (dumper) {
        case tr::Dumper::alloc_parse_reply1: {
            res_mgr_reply_summary_t *summary = nullptr;
            res_mgr_interleaved_reply_t *interleaved = nullptr;
            result =
                res_mgr_alloc_resource_with_value_parse_reply1(copy, len, &summary, &interleaved);
            // The summary and the records belong to the caller once the reader returns. Both
            // pointers start as null, so freeing them is harmless when the reader set neither.
            std::free(summary);
            std::free(interleaved);
            break;
        }
        case tr::Dumper::alloc_dissect:
            result = res_mgr_alloc_resource_with_value_dissect_reply(
                copy, len, &zel_id, &res_id, &num_res, &key_siz, &val_siz, &keys, &flags, &values);
            break;
        case tr::Dumper::free_parse_reply: {
            res_mgr_reply_summary_t *summary = nullptr;
            result = res_mgr_free_resource_with_value_parse_reply(copy, len, &summary);
            std::free(summary);
            break;
        }
        case tr::Dumper::free_dissect:
            result = res_mgr_free_resource_with_value_dissect_reply(
                copy, len, &zel_id, &res_id, &num_res, &key_siz, &successful, &keys, &flags);
            break;
        case tr::Dumper::contention_dissect: {
            uint8_t partition = 0;
            uint32_t num_keys = 0;
            uint32_t num_nodes = 0;
            const uint8_t *bitmap = nullptr;
            result = res_mgr_get_resource_contention_node_bmp_dissect_reply(
                copy, len, &res_id, &partition, &num_keys, &num_nodes, &bitmap);
            break;
        }
    }
    // Freed after every use of the reader's out pointers: they are dropped here unread, and the
    // result code alone leaves the function.
    std::free(copy);
    return result;
}

// The trace stream pointed at a temporary file while it lives.
class Traced {
public:
    // The library's stream is one global for the whole process, so everything that calls a reader
    // while this object lives, other threads included, writes to this file. The stream found on
    // entry is kept so that it can be put back.
    Traced() : saved_(libres_mgr_dbg_log_file), file_(std::tmpfile())
    {
        libres_mgr_dbg_log_file = file_;
    }
    ~Traced()
    {
        // The global is put back before the file is closed, so it does not point at a closed
        // stream in between.
        libres_mgr_dbg_log_file = saved_;
        static_cast<void>(std::fclose(file_));
    }
    // A copy would close the same file a second time and put the saved stream back twice.
    Traced(const Traced &) = delete;
    Traced &operator=(const Traced &) = delete;

    std::string text() const
    {
        // Gives the whole file from its start. The flush is needed because the stream was last
        // written to, and C wants a flush or a seek between writing and reading. The position is
        // moved to the start and left at the end, so callers must have stopped their writers
        // first: the tests below join their threads or wait for the child before they call this.
        static_cast<void>(std::fflush(file_));
        std::string out;
        std::rewind(file_);
        char buffer[65536];
        size_t got = 0;
        while ((got = std::fread(buffer, 1, sizeof buffer, file_)) != 0) {
            out.append(buffer, got);
        }
        return out;
    }

private:
    FILE *saved_;
    FILE *file_;
};

// ---- Reading a trace back -------------------------------------------------------

struct ReadBack {
    // Each vector keeps the order in which the reader reported. Tests with a single writer rely on
    // it and compare message i with call i.
    std::vector<tr::Message> messages;
    std::vector<tr::NotRebuilt> not_rebuilt;
    std::vector<tr::Unclaimed> unclaimed;
    std::vector<tr::Marker> markers;
};

// Feeds the text to a reader line by line, without the newlines, and gathers what it reports. Text
// that ends in a newline gives no empty last line: "a\nb\n" gives two lines, "a" and "b".
ReadBack read_back(const std::string &text, tr::Options options = {})
{
    ReadBack out;
    // The callbacks are told apart by position: marker, message, not rebuilt, unclaimed. That is
    // not the order of ReadBack's fields. They write into `out`, which is declared first and so
    // outlives the reader.
    tr::Reader reader({
                          [&](const tr::Marker &m) { out.markers.push_back(m); },
                          [&](const tr::Message &m) { out.messages.push_back(m); },
                          [&](const tr::NotRebuilt &n) { out.not_rebuilt.push_back(n); },
                          [&](const tr::Unclaimed &u) { out.unclaimed.push_back(u); },
                      },
                      options);
    size_t at = 0;
    while (at < text.size()) {
        const size_t nl = text.find('\n', at);
        if (nl == std::string::npos) {
            // Characters after the last newline go in with `false`, which marks a line the file
            // ends inside. For "a\nb" the second call gets "b" this way, and the cut-trace tests
            // depend on it.
            reader.line(std::string_view(text).substr(at), false);
            break;
        }
        reader.line(std::string_view(text).substr(at, nl - at));
        at = nl + 1;
    }
    // Comes after the last line and before `out` is returned, so that whatever the reader reports
    // only at the end of its input is still gathered.
    reader.finish();
    return out;
}

// ---- What a reader reads of a message, worked out apart from the library --------

uint32_t be32(const Bytes &m, size_t at)
{
    // Four bytes, the highest first: 00 00 00 02 gives 2. The bytes are widened before the shift
    // because a plain uint8_t would be promoted to a signed int, whose sign bit the shift by 24
    // could reach. Nothing checks the bounds here: at + 4 must not pass the end of the message.
    return (uint32_t{m[at]} << 24) | (uint32_t{m[at + 1]} << 16) | (uint32_t{m[at + 2]} << 8) |
           m[at + 3];
}

bool magic_at(const Bytes &m, size_t at)
{
    // The same eight bytes open the message at offset 0 and its list operation at offset 17. As
    // with be32, the caller must know that eight bytes are there.
    static const uint8_t magic[8] = {0x01, 0x0a, 0x02, 0x0b, 0x03, 0x0d, 0x4e, 0x5f};
    return std::equal(magic, magic + 8, m.begin() + static_cast<std::ptrdiff_t>(at));
}

// What the dump of one message should come to. The defaults describe a message that is not dumped
// at all: no bytes and no verdict.
struct Expected {
    bool dumped = false;  // the head lies within the message
    size_t length = 0;    // the bytes the dump shows
    tr::Verdict verdict = tr::Verdict::unknown;
};

// Works out from the raw bytes how much of the message the given reader dumps and whether the
// trace can show that it was accepted. It calls nothing of the library, so an error in the library
// or the trace reader is not repeated here.
Expected expected(tr::Dumper dumper, const Bytes &m)
{
    Expected e;
    // The head ends at 47: the last of its three counts, at 35, 39 and 43, takes bytes 43 to 46.
    // This test also keeps the be32 and magic_at calls below within the message.
    if (m.size() < 47) {
        return e;
    }
    e.dumped = true;
    // Where the dump stops when the message is not accepted: the two free readers have by then
    // shown the counts as well, 47 bytes in all, while the others stop ahead of them at 35.
    const bool head_first =
        dumper != tr::Dumper::free_parse_reply && dumper != tr::Dumper::free_dissect;
    const size_t early = head_first ? 35 : 47;
    // The fields that decide on refusal: both magic numbers, the version byte 1 at offset 8 and
    // the zero type at 25. The bytes from 9 to 16 are not looked at.
    const bool checks = magic_at(m, 0) && m[8] == 1 && magic_at(m, 17) && be32(m, 25) == 0;
    const uint64_t num_res = be32(m, 35);
    // One flag byte for each resource, padded up to a multiple of eight: 2 gives 8, 9 gives 16 and
    // 0 stays 0. In 64 bits, adding 7 to a count near the top of 32 bits does not wrap.
    const uint64_t flags = (num_res + 7) & ~uint64_t{7};
    const long double values = head_first ? static_cast<long double>(num_res) * be32(m, 43) : 0;
    // Head, keys, a status block of 16 bytes, flags and values. For kFreeDissectMessage below this
    // is 47 + 2 * 2 + 16 + 8 + 0 = 75. It is floating point because the two products of 32-bit
    // counts can together pass 64 bits, and a wrapped sum could look as if it fitted the message.
    const long double extent =
        47 + static_cast<long double>(num_res) * be32(m, 39) + 16 + flags + values;
    // This reader's dump ends at 35 whatever the counts say, so its verdict rests on the checks
    // alone and is never unknown here.
    if (dumper == tr::Dumper::contention_dissect) {
        e.length = 35;
        e.verdict = checks ? tr::Verdict::accepted : tr::Verdict::refused;
    } else if (!checks) {
        e.length = early;
        e.verdict = tr::Verdict::refused;
    } else if (extent > m.size()) {
        e.length = early;  // refused for its length: the trace cannot tell
        e.verdict = tr::Verdict::unknown;
    } else {
        // The extent may be smaller than the message. Bytes after it are not part of the dump, and
        // the message still counts as accepted.
        e.length = static_cast<size_t>(extent);
        e.verdict = tr::Verdict::accepted;
    }
    return e;
}

// ---- The messages ----------------------------------------------------------------

// A folder of the test data, cases/ (traces the library wrote) or corpora/
// (the library's fuzz seeds), in the folder the environment names: ctest
// names the build's links into the source tree, run-ptest the copy
// installed beside the tests.
std::string data_folder(const char *sub)
{
    const char *data = std::getenv("RES_MGR_TRACE_TEST_DATA");
    if (data == nullptr) {
        // ADD_FAILURE, because a fatal assertion returns without a value and this function has to
        // return a path. The path given back names no folder, so the test cannot go on with other
        // data.
        ADD_FAILURE() << "RES_MGR_TRACE_TEST_DATA names no folder of test data";
        return "/nonexistent";
    }
    return std::string(data) + "/" + sub;
}

std::vector<std::pair<std::string, Bytes>> corpus_messages()
{
    std::vector<std::pair<std::string, Bytes>> out;
    namespace fs = std::filesystem;
    std::vector<fs::path> files;
    for (const auto &room : fs::directory_iterator(data_folder("corpora"))) {
        for (const auto &file : fs::directory_iterator(room.path())) {
            files.push_back(file.path());
        }
    }
    // Directory iteration has no set order; sorting makes the messages, and so the failures, come
    // in the same order on each machine.
    std::sort(files.begin(), files.end());
    for (const fs::path &file : files) {
        std::ifstream in(file, std::ios::binary);
        Bytes bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        out.emplace_back(file.parent_path().filename().string() + "/" + file.filename().string(),
                         std::move(bytes));
    }
    return out;
}

// Messages built in code to reach the edges a seed file may miss: the padding of the flags, single
// corrupted bytes, counts far beyond the message, very long rows and empty ones.
std::vector<std::pair<std::string, Bytes>> table_messages()
{
    std::vector<std::pair<std::string, Bytes>> out;
    out.emplace_back("worked example", worked_example().bytes());
    // Counts around the multiples of eight to which the flags are padded: 7 and 8 both take 8 flag
    // bytes, 9 takes 16 and 33 takes 40, while 0 takes none.
    for (uint32_t n : {0U, 1U, 7U, 8U, 9U, 33U}) {
        out.emplace_back("alloc reply of " + std::to_string(n),
                         reply_of(n, 3, 5, {1, 0, 1}).bytes());
        out.emplace_back("free reply of " + std::to_string(n),
                         free_reply(9, 2, n, 4, 7, n / 2).bytes());
    }
    const Bytes good = free_reply(3, 1, 5, 2, 0, 5).bytes();
    for (const Corruption &c : header_corruptions()) {
        // A fresh copy for each corruption, so that a message differs from the good one in a
        // single place and the refusal can be put down to it.
        Bytes bad = good;
        bad[c.offset] = c.value;
        out.emplace_back("header corruption at " + std::to_string(c.offset), bad);
    }
    for (const Corruption &c : list_op_corruptions()) {
        Bytes bad = good;
        bad[c.offset] = c.value;
        out.emplace_back("list-op corruption at " + std::to_string(c.offset), bad);
    }
    for (const CountsCase &c : huge_counts()) {
        out.emplace_back("huge counts", head_with_counts(c));
    }
    ListMessage wide = reply_of(2, 1400, 1500, {0, 1});  // rows past the piece buffer
    out.emplace_back("rows longer than a piece", wide.bytes());
    // Two resources whose keys and values are zero bytes long: the rows are empty, yet the message
    // still has its 8 flag bytes and comes to 47 + 0 + 16 + 8 + 0 = 71.
    ListMessage zero_keys = reply_of(2, 0, 0, {});
    out.emplace_back("empty keys and values", zero_keys.bytes());
    return out;
}

// The readers that both round-trip tests go through. One left out of this list would go untested
// there without any failure.
constexpr tr::Dumper kDumpers[] = {
    tr::Dumper::alloc_parse_reply1, tr::Dumper::alloc_dissect,      tr::Dumper::free_parse_reply,
    tr::Dumper::free_dissect,       tr::Dumper::contention_dissect,
};

// Has the library dump one message, reads the trace back and holds the result against expected():
// the same reader, the bytes up to where the dump ends, the verdict and the line it starts on.
void expect_round_trip(tr::Dumper dumper, const std::string &what, const Bytes &msg)
{
    SCOPED_TRACE(std::string(tr::name_of(dumper)) + " on " + what);
    std::string text;
    quorin_t result = 0;
    {
        // The block ends the tracing before anything is checked; the text has to be taken while
        // the temporary file is still open.
        Traced traced;
        result = call(dumper, msg);
        text = traced.text();
    }
    const Expected e = expected(dumper, msg);
    const ReadBack back = read_back(text);
    // What follows << is evaluated only if the check fails, so element 0 is not touched while the
    // vector is empty. The same holds for the next line.
    EXPECT_TRUE(back.not_rebuilt.empty()) << back.not_rebuilt[0].reason;
    EXPECT_TRUE(back.unclaimed.empty()) << back.unclaimed[0].reason;
    // Below 47 bytes there is nothing to rebuild, and the checks above have already made sure that
    // the reader's few lines were not taken for a broken dump.
    if (!e.dumped) {
        EXPECT_TRUE(back.messages.empty());
        return;
    }
    ASSERT_EQ(back.messages.size(), 1U) << text;
    const tr::Message &m = back.messages[0];
    EXPECT_EQ(m.dumper, dumper);
    ASSERT_EQ(m.bytes.size(), e.length);
    EXPECT_TRUE(std::equal(m.bytes.begin(), m.bytes.end(), msg.begin()));
    EXPECT_EQ(m.verdict, e.verdict) << m.why;
    // A prefix is a dump that shows less than the full extent. That is so for each message not
    // accepted, and for the contention reader even when it accepts, since it stops at 35.
    EXPECT_EQ(m.prefix,
              e.verdict != tr::Verdict::accepted || dumper == tr::Dumper::contention_dissect);
    // The return code is compared only where the header checks alone decide it. For a message too
    // short for its counts the verdict is unknown, and the code is not looked at.
    if (e.verdict == tr::Verdict::refused) {
        EXPECT_EQ(result, kMalformed);
    }
    EXPECT_EQ(m.first_line, dumper == tr::Dumper::contention_dissect ? 1U : 2U);
}

TEST(TraceReadBack, EveryDumpingReaderOnEveryCorpusMessageGivesTheBytesItRead)
{
    const auto messages = corpus_messages();
    // Guards against a loop over nothing: with an empty or wrong corpora folder the test would
    // otherwise pass without checking a message.
    ASSERT_GT(messages.size(), 100U);
    for (const tr::Dumper dumper : kDumpers) {
        for (const auto &[what, msg] : messages) {
            expect_round_trip(dumper, what, msg);
        }
    }
}

TEST(TraceReadBack, EveryDumpingReaderOnTheTestTablesGivesTheBytesItRead)
{
    for (const tr::Dumper dumper : kDumpers) {
        for (const auto &[what, msg] : table_messages()) {
            expect_round_trip(dumper, what, msg);
        }
    }
}

// ---- The lines themselves, as the library's trace tests pin them ----------------

// A free-with-value reply dissected: entry marker, 12 header lines, 3
// count lines, the payload (2 keys of 2 bytes, status 7, one of two
// successful, flags 00 01 and six pad bytes).
const char kFreeDissectTrace[] =
    "L res_mgr_free_resource_with_value_dissect_reply:17 enter\n"
    "L res_mgr_free_resource_with_value_dissect_reply:48 {\n"
    "L res_mgr_free_resource_with_value_dissect_reply:49   uint64                        "
    "magic_endian                 = 0x010a020b030d4e5f\n"
    "L res_mgr_free_resource_with_value_dissect_reply:52   res_mgr_ha_sync_msg_version_t "
    "version               :  8   = 1\n"
    "L res_mgr_free_resource_with_value_dissect_reply:55   uint32                        "
    "resv                  : 20   = 0\n"
    "L res_mgr_free_resource_with_value_dissect_reply:58   uint32                        "
    "format                :  4   = 0\n"
    "L res_mgr_free_resource_with_value_dissect_reply:61   res_mgr_list_op               "
    "first_op {\n"
    "L res_mgr_free_resource_with_value_dissect_reply:62     uint64                        "
    "magic_endian               = 0x010a020b030d4e5f\n"
    "L res_mgr_free_resource_with_value_dissect_reply:65     hix_id_t                      "
    "hix_id {\n"
    "L res_mgr_free_resource_with_value_dissect_reply:66       res_mgr_hix_type_t            "
    "type                              = 0\n"
    "L res_mgr_free_resource_with_value_dissect_reply:70       resource_id_t                 "
    "res_id                            = -1\n"
    "L res_mgr_free_resource_with_value_dissect_reply:74       zel_id_t                      "
    "zel_id                            = 513\n"
    "L res_mgr_free_resource_with_value_dissect_reply:78     }\n"
    "L res_mgr_free_resource_with_value_dissect_reply:84     uint32                        "
    "num_res                    = 2\n"
    "L res_mgr_free_resource_with_value_dissect_reply:87     uint32                        "
    "key_siz                    = 2\n"
    "L res_mgr_free_resource_with_value_dissect_reply:90     uint32                        "
    "val_siz                    = 0\n"
    "L res_mgr_free_resource_with_value_dissect_reply:105     struct payload_ {\n"
    "L res_mgr_free_resource_with_value_dissect_reply:37         uchar res_key [ num_res ] "
    "[ key_siz ]\n"
    "   [ 00 2a ]\n"
    "   [ ff 01 ]\n"
    "L res_mgr_free_resource_with_value_dissect_reply:40         uint64 magic_endian        "
    "                          = 0x010a020b030d4e5f\n"
    "L res_mgr_free_resource_with_value_dissect_reply:108         quorin_t status           "
    "                           = 7\n"
    "L res_mgr_free_resource_with_value_dissect_reply:44         uint32 num_successful_res  "
    "                          = 1\n"
    "L res_mgr_free_resource_with_value_dissect_reply:47         uchar invalid [ "
    "RES_MGR_PAD_TO_UINT64(num_res) ]\n"
    "   [ 00 01 - 00 00 00 00 00 00 ]\n";

// The 75 bytes behind kFreeDissectTrace: 47 of head, 4 of keys, 16 of status block and 8 of flags.
// Numbers stand high byte first, so 02 01 at offset 33 is the zel_id 513, and the four ff bytes
// before it are the res_id that the trace prints as -1.
const Bytes kFreeDissectMessage =
    {
        0x01, 0x0a, 0x02, 0x0b, 0x03, 0x0d, 0x4e, 0x5f, 0x01, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,
        0x00, 0x00, 0x01, 0x0a, 0x02, 0x0b, 0x03, 0x0d, 0x4e, 0x5f, 0x00, 0x00, 0x00, 0x00, 0xff,
        0xff, 0xff, 0xff, 0x02, 0x01, 0x00, 0x00, 0x00, 0x02, 0x00, 0x00, 0x00, 0x02, 0x00, 0x00,
        0x00, 0x00,              // head
        0x00, 0x2a, 0xff, 0x01,  // keys
        0x01, 0x0a, 0x02, 0x0b, 0x03, 0x0d, 0x4e, 0x5f, 0x00, 0x00, 0x00, 0x07, 0x00, 0x00, 0x00,
        0x01,                                            // status block
        0x00, 0x01, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,  // flags
};

TEST(TraceReadBack, ATraceWrittenOutByHandGivesItsMessage)
{
    const ReadBack back = read_back(kFreeDissectTrace);
    ASSERT_EQ(back.messages.size(), 1U);
    EXPECT_EQ(back.messages[0].bytes, kFreeDissectMessage);
    EXPECT_EQ(back.messages[0].first_line, 2U);
    EXPECT_EQ(back.messages[0].last_line, 25U);
    EXPECT_EQ(back.messages[0].verdict, tr::Verdict::accepted);
    ASSERT_EQ(back.markers.size(), 1U);
    EXPECT_EQ(back.markers[0].line, 1U);
    // The number after the function's name in the trace line, not a position in the trace.
    EXPECT_EQ(back.markers[0].source_line, 17);
}

// Lines `first` to `last` (from 1) of `text`, source line numbers masked.
std::string masked_lines(const std::string &text, uint64_t first, uint64_t last)
{
    // Only the number after "L name:" is replaced, so "L f:84 x" becomes "L f:# x", while rows,
    // which start with spaces, stay as they are. Without the mask a dump would differ wherever the
    // written-out trace and the library disagree on a source line, which says nothing about the
    // message.
    static const std::regex number("^(L [^: ]+):[0-9]+", std::regex::multiline);
    std::string out;
    uint64_t line = 1;
    size_t at = 0;
    while (at < text.size() && line <= last) {
        size_t nl = text.find('\n', at);
        // A last line without a newline ends at the end of the text; `at` then goes past the end
        // and the loop stops.
        nl = nl == std::string::npos ? text.size() : nl;
        if (line >= first) {
            out += text.substr(at, nl - at + 1);
        }
        at = nl + 1;
        ++line;
    }
    return std::regex_replace(out, number, "$1:#");
}

// One character changed anywhere in the dump's lines: whatever message is
// still reported is one whose dump, as the library writes it, is exactly
// the lines it was read from. Nothing is made up from lines the library
// could not have written.
TEST(TraceReadBack, AChangedCharacterNeverGivesAMessageThoseLinesDoNotShow)
{
    const std::string good = kFreeDissectTrace;
    // Digits that keep a hex or decimal field well formed but change its value, characters that
    // spoil it, and a newline that breaks one line into two.
    const char replacements[] = {'x', ' ', '1', 'f', '-', '\n', '0'};
    size_t reported = 0;
    for (size_t at = 0; at < good.size(); ++at) {
        for (const char c : replacements) {
            if (good[at] == c) {
                continue;
            }
            std::string bad = good;
            bad[at] = c;
            for (const tr::Message &m : read_back(bad).messages) {
                // A prefix is dumped alike with zeros behind it: too few
                // for any count to reach further.
                Bytes input = m.bytes;
                // A prefix of 35 bytes gets 12 zeros, which are its three counts. An alloc reader
                // then needs 47 + 16 = 63 bytes, finds 47 and stops its dump at 35 again. Left at
                // 35 bytes, the message would not be dumped at all.
                input.resize(std::max<size_t>(input.size(), 47));
                std::string again;
                {
                    Traced traced;
                    call(m.dumper, input);
                    again = traced.text();
                }
                // The library's dump of it, its entry marker aside.
                const size_t lines =
                    static_cast<size_t>(std::count(again.begin(), again.end(), '\n'));
                EXPECT_EQ(masked_lines(bad, m.first_line, m.last_line),
                          masked_lines(again, 2, lines))
                    << "at " << at << " '" << c << "'";
                ++reported;
            }
        }
    }
    // Without this the test would also pass if the reader reported nothing for any changed trace.
    EXPECT_GT(reported, 0U);
}

// A row where a trace line is due, between the interleaving reader's
// address lines and its records: no dump takes it, and the dump around it
// is read as if it were not there.
TEST(TraceReadBack, ARowWhereATraceLineIsDueIsTakenByNoDump)
{
    std::ifstream in(data_folder("cases") + "/000001_XEQ_00000_00077");
    std::string text;
    std::string line;
    uint64_t number = 0;
    while (std::getline(in, line)) {
        text += line + "\n";
        if (++number == 41) {  // "payload - header = 47" of the first dump
            // Makes sure that the stored trace still has the expected line at 41; the row would
            // otherwise land somewhere it might be allowed.
            ASSERT_NE(line.find("payload - header"), std::string::npos);
            text += "   [ 00 00 00 11 ]\n";
        }
    }
    const ReadBack back = read_back(text);
    ASSERT_EQ(back.unclaimed.size(), 1U);
    EXPECT_EQ(back.unclaimed[0].first_line, 42U);
    EXPECT_EQ(back.unclaimed[0].reason, "a row no open dump expects");
    ASSERT_FALSE(back.messages.empty());
    EXPECT_EQ(back.messages[0].dumper, tr::Dumper::alloc_parse_reply1);
    EXPECT_EQ(back.messages[0].verdict, tr::Verdict::accepted);
    EXPECT_EQ(back.messages[0].last_line, 77U);
}

// ---- Cut traces ------------------------------------------------------------------

TEST(TraceReadBack, ATraceCutAnywhereInItsLast200BytesGivesNoWrongMessage)
{
    std::string text;
    std::vector<Bytes> given;
    {
        Traced traced;
        // Four dumps, an alloc and a free reply in turn, written by one thread, so that `given`
        // has the order of the trace.
        for (uint32_t n : {3U, 9U}) {
            given.push_back(reply_of(n, 2, 4, {0, 1, 0, 1}).bytes());
            call(tr::Dumper::alloc_parse_reply1, given.back());
            given.push_back(free_reply(5, 1, n, 3, 1, 1).bytes());
            call(tr::Dumper::free_dissect, given.back());
        }
        text = traced.text();
    }
    const ReadBack whole = read_back(text);
    ASSERT_EQ(whole.messages.size(), given.size());
    for (size_t cut = text.size() - 200; cut < text.size(); ++cut) {
        SCOPED_TRACE("cut at " + std::to_string(cut));
        const ReadBack back = read_back(text.substr(0, cut));
        // The cut falls in the last dump, so the three before it must still be there and only the
        // fourth may be missing.
        ASSERT_GE(back.messages.size(), given.size() - 1);
        for (size_t i = 0; i < back.messages.size(); ++i) {
            const tr::Message &m = back.messages[i];
            // Checked first, and fatally, so that the comparison after it does not run past the
            // end of the message given. A cut dump may still be reported as a prefix: shorter, but
            // with no wrong byte.
            ASSERT_LE(m.bytes.size(), given[i].size());
            EXPECT_TRUE(std::equal(m.bytes.begin(), m.bytes.end(), given[i].begin()));
            if (!m.prefix) {
                EXPECT_EQ(m.bytes, given[i]);
            }
        }
    }
}

// ---- Interleaving ----------------------------------------------------------------

// What one call was given, told apart from every other's by its res_id.
struct Given {
    // Both parts are needed to judge a report: the same bytes under another reader's name would
    // mean that lines of two calls were mixed.
    tr::Dumper dumper;
    Bytes bytes;
};

uint32_t res_id_of(const Bytes &m)
{
    // Offset 29 lies within the first 35 bytes, so even a dump that stops ahead of the counts can
    // be traced to its call.
    return be32(m, 29);
}

// Checks every reported message against what its call was given; the
// number rebuilt.
size_t check_interleaved(const ReadBack &back, const std::map<uint32_t, Given> &given)
{
    // Each message is looked up by its res_id and must match its call's bytes in full. A prefix
    // fails here too, because message_for builds whole replies only.
    for (const tr::Message &m : back.messages) {
        EXPECT_GE(m.bytes.size(), 35U);
        const auto it = given.find(res_id_of(m.bytes));
        if (it == given.end()) {
            ADD_FAILURE() << "a message no call was given, lines " << m.first_line << "-"
                          << m.last_line;
            continue;
        }
        EXPECT_EQ(m.dumper, it->second.dumper);
        EXPECT_EQ(m.bytes, it->second.bytes) << "lines " << m.first_line << "-" << m.last_line;
    }
    std::set<uint32_t> seen;
    for (const tr::Message &m : back.messages) {
        // Each call is made once, so a res_id that comes up twice means that one dump was rebuilt
        // twice.
        EXPECT_TRUE(seen.insert(res_id_of(m.bytes)).second) << "reported twice";
    }
    return back.messages.size();
}

// Builds the reply a call is given, in the form its reader takes. The sizes vary with `turn`, so
// that dumps running side by side differ in their numbers of rows and row lengths.
Bytes message_for(tr::Dumper dumper, uint32_t res_id, uint32_t turn)
{
    const uint32_t num_res = 1 + turn % 12;
    ListMessage m = dumper == tr::Dumper::free_dissect || dumper == tr::Dumper::free_parse_reply
                        ? free_reply(res_id, 1, num_res, 1 + turn % 5, turn, 1)
                        : reply_of(num_res, 1 + turn % 5, 1 + turn % 3, {1, 0, 0, 1});
    // Set for both kinds, as reply_of is not given a res_id and the tests find the call by it.
    m.res_id = res_id;
    if (turn % 7 == 3) {  // rows past the piece buffer
        // The keys have to grow with key_siz, or the buffer would not match the counts. Turn 3
        // gives 4 resources with keys of 4 * 400 = 1600 bytes, so 6400 bytes of keys.
        m.key_siz = m.key_siz * 400;
        m.keys.assign(size_t{num_res} * m.key_siz, static_cast<uint8_t>(res_id));
    }
    return m.bytes();
}

// The contention reader is left out: it dumps 35 bytes, and check_interleaved wants the whole
// message.
constexpr tr::Dumper kFullDumpers[] = {tr::Dumper::alloc_parse_reply1, tr::Dumper::alloc_dissect,
                                       tr::Dumper::free_parse_reply, tr::Dumper::free_dissect};

TEST(TraceReadBack, SixteenThreadsDumpingAtOnceGiveOnlyExactMessages)
{
    constexpr uint32_t kThreads = 16;
    constexpr uint32_t kCalls = 40;
    std::map<uint32_t, Given> given;
    for (uint32_t t = 0; t < kThreads; ++t) {
        for (uint32_t c = 0; c < kCalls; ++c) {
            // 16 * 40 calls get the ids 1000 to 1639, one each. Adding the thread to the turn
            // gives neighbouring threads different readers at the same turn.
            const uint32_t res_id = 1000 + t * kCalls + c;
            const tr::Dumper dumper = kFullDumpers[(t + c) % 4];
            given[res_id] = {dumper, message_for(dumper, res_id, c)};
        }
    }
    std::string text;
    {
        Traced traced;
        // Holds each thread until all 16 have arrived. Otherwise the first could be done before
        // the last was started, and little would interleave.
        std::latch start(kThreads);
        std::vector<std::thread> threads;
        for (uint32_t t = 0; t < kThreads; ++t) {
            threads.emplace_back([&, t] {
                start.arrive_and_wait();
                for (uint32_t c = 0; c < kCalls; ++c) {
                    // The map is filled before the threads start, and at() does not insert, so
                    // they only read it; operator[] could change it under them.
                    const Given &g = given.at(1000 + t * kCalls + c);
                    call(g.dumper, g.bytes);
                }
            });
        }
        for (std::thread &thread : threads) {
            thread.join();
        }
        text = traced.text();
    }
    const ReadBack back = read_back(text);
    const size_t rebuilt = check_interleaved(back, given);
    // No dump may vanish: each of the 640 calls is either rebuilt or reported as not rebuilt. How
    // many fall on each side depends on how the threads were scheduled, so the test asks only for
    // more than none.
    EXPECT_EQ(rebuilt + back.not_rebuilt.size(), given.size());
    RecordProperty("rebuilt", static_cast<int>(rebuilt));
    std::printf("16 threads: %zu of %zu messages rebuilt, %zu not\n", rebuilt, given.size(),
                back.not_rebuilt.size());
    EXPECT_GT(rebuilt, 0U);
}

TEST(TraceReadBack, TwoProcessesOnOneFileGiveOnlyExactMessages)
{
    constexpr uint32_t kCalls = 300;
    std::map<uint32_t, Given> given;
    for (uint32_t p = 0; p < 2; ++p) {
        for (uint32_t c = 0; c < kCalls; ++c) {
            const uint32_t res_id = 5000 + p * kCalls + c;
            // The parent is p = 0 and the child p = 1; the step of two makes them use different
            // readers at the same turn.
            const tr::Dumper dumper = kFullDumpers[(p * 2 + c) % 4];
            given[res_id] = {dumper, message_for(dumper, res_id, c)};
        }
    }
    std::string text;
    {
        Traced traced;
        // fork copies the stream's buffer. Anything still in it would be written by both
        // processes.
        static_cast<void>(std::fflush(libres_mgr_dbg_log_file));
        int ready[2];
        ASSERT_EQ(pipe(ready), 0);
        const pid_t child = fork();
        ASSERT_GE(child, 0);
        const uint32_t p = child == 0 ? 1 : 0;
        if (child == 0) {
            close(ready[0]);
        } else {
            // Each side closes the end it does not use. With its own write end closed, the
            // parent's read returns at the end of the pipe instead of waiting forever if the child
            // dies before it writes.
            close(ready[1]);
        }
        // Both start together: the child says it is ready, the parent goes.
        if (child == 0) {
            static_cast<void>(write(ready[1], "x", 1));
            close(ready[1]);
        } else {
            char c = 0;
            static_cast<void>(read(ready[0], &c, 1));
            close(ready[0]);
        }
        for (uint32_t c = 0; c < kCalls; ++c) {
            const Given &g = given.at(5000 + p * kCalls + c);
            call(g.dumper, g.bytes);
        }
        if (child == 0) {
            // _exit does not flush streams, so the child's last lines would be lost without this.
            // It is used rather than a return so that the child does not carry on as a second test
            // runner.
            static_cast<void>(std::fflush(libres_mgr_dbg_log_file));
            _exit(0);
        }
        int status = 0;
        // After the fork both processes share one file offset, which makes their writes follow
        // each other. text() moves that offset to the start, so the child must have finished.
        ASSERT_EQ(waitpid(child, &status, 0), child);
        ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
        text = traced.text();
    }
    const ReadBack back = read_back(text);
    const size_t rebuilt = check_interleaved(back, given);
    EXPECT_EQ(rebuilt + back.not_rebuilt.size(), given.size());
    std::printf("two processes: %zu of %zu messages rebuilt, %zu not\n", rebuilt, given.size(),
                back.not_rebuilt.size());
    EXPECT_GT(rebuilt, 0U);
}

// ---- Serial reading ---------------------------------------------------------------

// A refused reply of one reader, then an accepted one of the same reader:
// without --serial the second call's lines could be the first's too; with
// it, the first ends where the second begins.
TEST(TraceReadBack, SerialReadingEndsAShortReplysDumpAtTheNextCall)
{
    Bytes whole = reply_of(3, 2, 4, {1}).bytes();
    // The whole reply is 47 + 6 + 16 + 8 + 12 = 89 bytes. With 88 it passes the header checks and
    // is refused for its length, so its dump stops at 35 bytes with nothing in the trace to say
    // why.
    Bytes short_reply(whole.begin(), whole.end() - 1);
    std::string text;
    {
        Traced traced;
        call(tr::Dumper::alloc_dissect, short_reply);
        call(tr::Dumper::alloc_dissect, whole);
        text = traced.text();
    }
    const ReadBack cautious = read_back(text);
    for (const tr::Message &m : cautious.messages) {
        EXPECT_NE(m.verdict, tr::Verdict::accepted);
    }
    // Lines after the first dump's head could belong to either call, so neither message is given
    // out rather than risk a wrong one.
    EXPECT_EQ(cautious.not_rebuilt.size(), 2U);

    tr::Options serial;
    serial.serial = true;
    const ReadBack back = read_back(text, serial);
    ASSERT_EQ(back.messages.size(), 2U);
    // expected() calls such a dump unknown when it stands alone. Here the next call's lines show
    // that it went no further, and that settles it as refused.
    EXPECT_EQ(back.messages[0].verdict, tr::Verdict::refused);
    EXPECT_EQ(back.messages[0].bytes, Bytes(whole.begin(), whole.begin() + 35));
    EXPECT_EQ(back.messages[1].verdict, tr::Verdict::accepted);
    EXPECT_EQ(back.messages[1].bytes, whole);
}

// ---- Input that is no trace ---------------------------------------------------------

TEST(TraceReadBack, TextThatIsNoTraceIsToldApart)
{
    struct Case {
        std::string what;
        std::string text;
        bool trace;
    };
    // The binary text is given with its length, 10, because the string would otherwise end at the
    // first zero byte. Its literal is split after \x7f since the E that follows would be read as
    // another hex digit. The last two cases differ only in the number after the colon.
    const std::vector<Case> cases = {
        {"empty", "", false},
        {"binary",
         std::string("\x7f"
                     "ELF\x02\x01\x01\0\0\0",
                     10),
         false},
        {"prose", "hello\nworld\n", false},
        {"a row", "   [ 00 01 ]\n", true},
        {"a marker", "L res_mgr_free_all_resources_build_qob:12 enter\n", true},
        {"no line number", "L res_mgr_free_all_resources_build_qob: enter\n", false},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(tr::sniff(c.text).trace, c.trace) << c.what;
    }
}

TEST(TraceReadBack, MalformedLinesAreUnclaimedAndCrashNothing)
{
    const std::string long_line(size_t{1} << 20, 'a');
    // Seven lines: a good marker, one of a mebibyte, two bad rows, a line whose source number is
    // no number, control bytes with a zero among them, and a row cut off by the end of the text.
    const std::string text = "L x:1 enter\n" + long_line + "\n   [ zz ]\n   [ 0 ]\nL y:z {\n" +
                             std::string("\0\1\2\n", 4) + "   [ 00 ";
    const ReadBack back = read_back(text);
    EXPECT_TRUE(back.messages.empty());
    uint64_t lines = 0;
    for (const tr::Unclaimed &u : back.unclaimed) {
        lines += u.last_line - u.first_line + 1;
    }
    EXPECT_EQ(lines, 6U);
    EXPECT_EQ(back.unclaimed.back().reason, "the line is cut: the file ends inside it");
}

TEST(TraceReadBack, TraceFileNamesGiveTheProcessId)
{
    const auto name = tr::parse_file_name("000003_XEQ_00000_01234");
    ASSERT_TRUE(name);
    EXPECT_EQ(name->links, 3);
    EXPECT_EQ(name->tag, "XEQ");
    // Read as decimal in spite of the leading zero; as octal it would be 668.
    EXPECT_EQ(name->pid, 1234);
    // The first field may carry a minus sign, and a process id may be longer than the five digits
    // it is padded to.
    const auto negative = tr::parse_file_name("-00001_XEQ_00000_123456");
    ASSERT_TRUE(negative);
    EXPECT_EQ(negative->links, -1);
    EXPECT_EQ(negative->pid, 123456);
    EXPECT_FALSE(tr::parse_file_name("trace.log"));
    // All the separators are there but no digits follow the last one: a name without a process id
    // is refused, not read as process 0.
    EXPECT_FALSE(tr::parse_file_name("000000_XEQ_00000_"));
}

}  // namespace
