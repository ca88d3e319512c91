// A message traced by every reader that dumps, read back: an accepted
// reply gives exactly its bytes as far as its counts reach, a refused one
// exactly the prefix its reader read, and nothing else is reported.
//
// Input: the reply.
#include <algorithm>

#include "dump_calls.h"

namespace {

using namespace fuzz_trace;

uint32_t be32(const Bytes &m, size_t at)
{
    return (uint32_t{m[at]} << 24) | (uint32_t{m[at + 1]} << 16) | (uint32_t{m[at + 2]} << 8) |
           m[at + 3];
}

bool magic_at(const Bytes &m, size_t at)
{
    static const uint8_t magic[8] = {0x01, 0x0a, 0x02, 0x0b, 0x03, 0x0d, 0x4e, 0x5f};
    return std::equal(magic, magic + 8, m.begin() + static_cast<std::ptrdiff_t>(at));
}

// How far the reader's dump reaches into the message, worked out apart
// from the library: 0 when the head does not fit and nothing is dumped.
size_t dumped(tr::Dumper dumper, const Bytes &m)
{
    if (m.size() < 47) {
        return 0;
    }
    const bool head_first =
        dumper != tr::Dumper::free_parse_reply && dumper != tr::Dumper::free_dissect;
    const bool checks = magic_at(m, 0) && m[8] == 1 && magic_at(m, 17) && be32(m, 25) == 0;
    const uint64_t num_res = be32(m, 35);
    const long double extent = 47 + static_cast<long double>(num_res) * be32(m, 39) + 16 +
                               ((num_res + 7) & ~uint64_t{7}) +
                               (head_first ? static_cast<long double>(num_res) * be32(m, 43) : 0);
    if (dumper == tr::Dumper::contention_dissect || !checks || extent > m.size()) {
        return head_first ? 35 : 47;
    }
    return static_cast<size_t>(extent);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size == 0) {
        return 0;  // a length of 0 tells a reader to trust the counts
    }
    const Bytes msg(data, data + size);
    for (const tr::Dumper dumper : kDumpers) {
        const std::string text = traced_call(dumper, msg);
        const ReadBack back = read_back(text);
        const size_t reach = dumped(dumper, msg);
        if (back.not_rebuilt != 0 || back.unclaimed != 0) {
            fail("a dump of one call not rebuilt, or a line unclaimed", text);
        }
        if (reach == 0) {
            if (!back.messages.empty()) {
                fail("a message where nothing was dumped", text);
            }
            continue;
        }
        if (back.messages.size() != 1 || back.messages[0].dumper != dumper) {
            fail("not exactly the one message", text);
        }
        const Bytes &got = back.messages[0].bytes;
        if (got.size() != reach || !std::equal(got.begin(), got.end(), msg.begin())) {
            fail("not the bytes the reader read", text);
        }
    }
    return 0;
}
