// Replies to free-with-value requests, the trace text the two readers of
// such replies write, and the bytes a test spoils to break their checks.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "case_name.h"
#include "expected_dump.h"
#include "list_message.h"
#include "res_mgr_intf.h"
#include "trace_capture.h"

// A well-formed free reply: head, num_res keys of key_siz bytes, status
// block. Keys count up from 0x10; flag i is 1 for every third entry
// starting at 1, else 0; the pad bytes are a0 + their index, so that a
// dump that printed zeros instead of the message would show.
inline ListMessage free_reply(uint32_t res_id, uint16_t zel_id, uint32_t num_res, uint32_t key_siz,
                              quorin_t status, uint32_t num_successful_res)
{
    ListMessage m;
    m.res_id = res_id;
    m.zel_id = zel_id;
    m.num_res = num_res;
    m.key_siz = key_siz;
    m.val_siz = 0;
    for (uint32_t i = 0; i < num_res * key_siz; ++i) {
        m.keys.push_back(static_cast<uint8_t>(0x10 + i));
    }
    m.status = status;
    m.num_successful_res = num_successful_res;
    const uint32_t padded = RES_MGR_PAD_TO_UINT64(num_res);
    for (uint32_t i = 0; i < padded; ++i) {
        m.flags.push_back(i < num_res ? static_cast<uint8_t>(i % 3 == 1 ? 1 : 0)
                                      : static_cast<uint8_t>(0xa0 + i));
    }
    m.with_values = false;
    return m;
}

namespace free_trace {

// Entry marker, header dump and count lines: what a reader writes before
// it stops at a failed check.
inline std::string up_to_counts(const std::string &name, const uint8_t *m)
{
    return trace_line(name, "enter") + header_dump(name, m) + count_lines(name, m);
}

// Everything a reader writes for a well-formed reply.
inline std::string complete(const std::string &name, const uint8_t *m)
{
    return up_to_counts(name, m) + payload_dump(name, m);
}

}  // namespace free_trace

// One byte of a well-formed reply changed, and the check it breaks.
struct Corruption {
    const char *name;
    size_t offset;
    uint8_t value;
};

// Breaks comparison 1, 2 or 3: header magic or version.
inline const std::vector<Corruption> &header_corruptions()
{
    static const std::vector<Corruption> cases = {
        {"MagicByte0", 0, 0x00}, {"MagicByte3", 3, 0x0c}, {"MagicByte4", 4, 0x02},
        {"MagicByte7", 7, 0x5e}, {"Version2", 8, 2},      {"Version0", 8, 0},
    };
    return cases;
}

// Breaks comparison 4, 5 or 6: list-op magic or type.
inline const std::vector<Corruption> &list_op_corruptions()
{
    static const std::vector<Corruption> cases = {
        {"OpMagicByte17", 17, 0x00}, {"OpMagicByte20", 20, 0x0a}, {"OpMagicByte21", 21, 0x04},
        {"OpMagicByte24", 24, 0x5e}, {"TypeHighBit", 25, 0x80},   {"Type1", 28, 1},
    };
    return cases;
}

// Counts whose extent does not fit in 32 bits.
struct CountsCase {
    const char *name;
    uint32_t num_res;
    uint32_t key_siz;
};

inline const std::vector<CountsCase> &huge_counts()
{
    static const std::vector<CountsCase> cases = {
        {"KeyBytesPast32Bits", 0x10000, 0x10000},
        {"KeysFitStatusBlockDoesNot", 1, 0xffffffc0},
        {"MaximalKeyBytes", 0xffffffff, 1},
        // 0xfffffff9 flags: their padded size wraps to 0 in 32 bits.
        {"FlagBytesPast32Bits", 0xfffffff9, 0},
    };
    return cases;
}

// The head of a reply with those counts, with room for a status block at
// 47 should a reader look for one.
inline std::vector<uint8_t> head_with_counts(const CountsCase &c)
{
    ListMessage m = free_reply(4, 5, 0, 0, 0, 0);
    m.num_res = c.num_res;
    m.key_siz = c.key_siz;
    std::vector<uint8_t> bytes = m.head();
    bytes.resize(63);
    return bytes;
}
