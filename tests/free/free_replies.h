// Replies to free-with-value requests, exactly sized heap copies of them,
// and the trace text the two readers of such replies write.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ostream>
#include <string>
#include <vector>

#include "list_message.h"
#include "res_mgr_intf.h"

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
        m.invalid.push_back(i < num_res ? static_cast<uint8_t>(i % 3 == 1 ? 1 : 0)
                                        : static_cast<uint8_t>(0xa0 + i));
    }
    m.with_values = false;
    return m;
}

// The first `size` bytes of a message in a heap block of exactly that size
// (bytes past the message's end are zero), so that the sanitizer reports
// any read past it.
class ExactCopy {
public:
    explicit ExactCopy(const std::vector<uint8_t> &bytes) : ExactCopy(bytes, bytes.size()) {}
    ExactCopy(const std::vector<uint8_t> &bytes, size_t size)
        : size_(size), data_(static_cast<uint8_t *>(std::calloc(size == 0 ? 1 : size, 1)))
    {
        const size_t copied = std::min(size, bytes.size());
        if (copied != 0) {
            std::memcpy(data_, bytes.data(), copied);
        }
    }
    ~ExactCopy() { std::free(data_); }
    ExactCopy(const ExactCopy &) = delete;
    ExactCopy &operator=(const ExactCopy &) = delete;

    const uint8_t *data() const { return data_; }
    uint32_t len() const { return static_cast<uint32_t>(size_); }

private:
    size_t size_;
    uint8_t *data_;
};

namespace free_trace {

inline uint64_t be64(const uint8_t *p)
{
    return (uint64_t{get_be32(p)} << 32) | get_be32(p + 4);
}

inline int32_t as_int(uint32_t v)
{
    return static_cast<int32_t>(v);
}

inline std::string enter(const std::string &name)
{
    return "L " + name + ":# enter\n";
}

// The twelve lines of the header dump of message m (bytes 0..46).
inline std::string header(const std::string &name, const uint8_t *m)
{
    const char *n = name.c_str();
    char line[256];
    std::string out;
    std::snprintf(line, sizeof line, "L %s:# {\n", n);
    out += line;
    std::snprintf(
        line, sizeof line,
        "L %s:#   uint64                        magic_endian                 = 0x%.16llx\n", n,
        static_cast<unsigned long long>(be64(m)));
    out += line;
    std::snprintf(line, sizeof line,
                  "L %s:#   res_mgr_ha_sync_msg_version_t version               :  8   = %d\n", n,
                  static_cast<int>(m[8]));
    out += line;
    std::snprintf(line, sizeof line,
                  "L %s:#   uint32                        resv                  : 20   = %x\n", n,
                  static_cast<unsigned>(get_be32(m + 9)));
    out += line;
    std::snprintf(line, sizeof line,
                  "L %s:#   uint32                        format                :  4   = %x\n", n,
                  static_cast<unsigned>(get_be32(m + 13)));
    out += line;
    std::snprintf(line, sizeof line, "L %s:#   res_mgr_list_op               first_op {\n", n);
    out += line;
    std::snprintf(
        line, sizeof line,
        "L %s:#     uint64                        magic_endian               = 0x%.16llx\n", n,
        static_cast<unsigned long long>(be64(m + 17)));
    out += line;
    std::snprintf(line, sizeof line, "L %s:#     hix_id_t                      hix_id {\n", n);
    out += line;
    std::snprintf(
        line, sizeof line,
        "L %s:#       res_mgr_hix_type_t            type                              = %x\n", n,
        static_cast<unsigned>(get_be32(m + 25)));
    out += line;
    std::snprintf(
        line, sizeof line,
        "L %s:#       resource_id_t                 res_id                            = %d\n", n,
        as_int(get_be32(m + 29)));
    out += line;
    std::snprintf(
        line, sizeof line,
        "L %s:#       zel_id_t                      zel_id                            = %d\n", n,
        (m[33] << 8) | m[34]);
    out += line;
    std::snprintf(line, sizeof line, "L %s:#     }\n", n);
    out += line;
    return out;
}

// The three count lines (bytes 35..46).
inline std::string counts(const std::string &name, const uint8_t *m)
{
    const char *n = name.c_str();
    char line[256];
    std::string out;
    std::snprintf(line, sizeof line,
                  "L %s:#     uint32                        num_res                    = %d\n", n,
                  as_int(get_be32(m + 35)));
    out += line;
    std::snprintf(line, sizeof line,
                  "L %s:#     uint32                        key_siz                    = %d\n", n,
                  as_int(get_be32(m + 39)));
    out += line;
    std::snprintf(line, sizeof line,
                  "L %s:#     uint32                        val_siz                    = %d\n", n,
                  as_int(get_be32(m + 43)));
    out += line;
    return out;
}

inline std::string byte_row(const uint8_t *bytes, uint32_t count, uint32_t dash_before)
{
    std::string out = "   [ ";
    char cell[8];
    for (uint32_t i = 0; i < count; ++i) {
        if (i == dash_before) {
            out += "- ";
        }
        std::snprintf(cell, sizeof cell, "%.2x ", static_cast<unsigned>(bytes[i]));
        out += cell;
    }
    return out + "]\n";
}

// The payload dump: keys, the status block and the flag row, which ends it.
inline std::string payload(const std::string &name, const uint8_t *m)
{
    const char *n = name.c_str();
    const uint32_t num_res = get_be32(m + 35);
    const uint32_t key_siz = get_be32(m + 39);
    const uint32_t k = num_res * key_siz;
    char line[256];
    std::string out;
    std::snprintf(line, sizeof line, "L %s:#     struct payload_ {\n", n);
    out += line;
    std::snprintf(line, sizeof line, "L %s:#         uchar res_key [ num_res ] [ key_siz ]\n", n);
    out += line;
    for (uint32_t i = 0; i < num_res; ++i) {
        out += byte_row(m + 47 + i * key_siz, key_siz, key_siz);
    }
    std::snprintf(
        line, sizeof line,
        "L %s:#         uint64 magic_endian                                  = 0x%.16llx\n", n,
        static_cast<unsigned long long>(be64(m + 47 + k)));
    out += line;
    std::snprintf(line, sizeof line,
                  "L %s:#         quorin_t status                                      = %x\n", n,
                  static_cast<unsigned>(get_be32(m + 55 + k)));
    out += line;
    std::snprintf(line, sizeof line,
                  "L %s:#         uint32 num_successful_res                            = %d\n", n,
                  as_int(get_be32(m + 59 + k)));
    out += line;
    std::snprintf(line, sizeof line,
                  "L %s:#         uchar invalid [ RES_MGR_PAD_TO_UINT64(num_res) ]\n", n);
    out += line;
    out += byte_row(m + 63 + k, RES_MGR_PAD_TO_UINT64(num_res), num_res);
    return out;
}

// Entry marker, header dump and count lines: what a reader writes before
// it stops at a failed check.
inline std::string up_to_counts(const std::string &name, const uint8_t *m)
{
    return enter(name) + header(name, m) + counts(name, m);
}

// Everything a reader writes for a well-formed reply.
inline std::string complete(const std::string &name, const uint8_t *m)
{
    return up_to_counts(name, m) + payload(name, m);
}

}  // namespace free_trace

// One byte of a well-formed reply changed, and the check it breaks.
struct Corruption {
    const char *name;
    size_t offset;
    uint8_t value;
};

inline void PrintTo(const Corruption &c, std::ostream *os)
{
    *os << c.name;
}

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

// Names a parameterised case after its `name` member.
struct CaseName {
    template <typename Case>
    std::string operator()(const testing::TestParamInfo<Case> &param) const
    {
        return param.param.name;
    }
};
