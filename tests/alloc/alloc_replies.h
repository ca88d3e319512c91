// Alloc-with-value replies for the allocation tests, and the trace text the
// readers are expected to write for them, formatted here from the test's own
// fields with the readers' format strings.
#pragma once

#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "list_message.h"
#include "res_mgr_intf.h"
#include "trace_capture.h"

// A message copied into a heap block of exactly its size, so that reading a
// byte past its end is caught by AddressSanitizer.
class ExactBuffer {
public:
    explicit ExactBuffer(const std::vector<uint8_t> &bytes)
        : size_(bytes.size()), data_(new uint8_t[bytes.empty() ? 1 : bytes.size()])
    {
        if (!bytes.empty()) {
            std::memcpy(data_.get(), bytes.data(), bytes.size());
        }
    }
    // The first `size` bytes of `bytes` only.
    ExactBuffer(const std::vector<uint8_t> &bytes, size_t size)
        : ExactBuffer(std::vector<uint8_t>(bytes.begin(),
                                           bytes.begin() + static_cast<std::ptrdiff_t>(size)))
    {
    }

    const uint8_t *data() const { return data_.get(); }
    uint32_t len() const { return static_cast<uint32_t>(size_); }

private:
    size_t size_;
    std::unique_ptr<uint8_t[]> data_;
};

// A field of a packed record, copied out: gtest binds its arguments to
// references, which a packed field cannot carry.
template <typename T>
T field(T value)
{
    return value;
}

inline uint32_t pad8(uint32_t n)
{
    return (n + 7u) / 8u * 8u;
}

// Extent of a complete reply: head, keys, status block, flags and values.
inline uint32_t reply_extent(const ListMessage &m)
{
    return 63u + m.num_res * m.key_siz + pad8(m.num_res) + m.num_res * m.val_siz;
}

// A reply of num_res entries whose keys and values are distinct byte
// patterns: key i byte j is 0xa0 + 0x10 * i + j (wrapping), value i byte j is
// 0x10 * (i + 1) + j. Flags are as given (missing ones 0), pad bytes 0.
inline ListMessage reply_of(uint32_t num_res, uint32_t key_siz, uint32_t val_siz,
                            const std::vector<uint8_t> &flags = {})
{
    ListMessage m;
    m.res_id = 0x01020304;
    m.zel_id = 0x0506;
    m.num_res = num_res;
    m.key_siz = key_siz;
    m.val_siz = val_siz;
    for (uint32_t i = 0; i < num_res; ++i) {
        for (uint32_t j = 0; j < key_siz; ++j) {
            m.keys.push_back(static_cast<uint8_t>(0xa0u + 0x10u * i + j));
        }
        for (uint32_t j = 0; j < val_siz; ++j) {
            m.values.push_back(static_cast<uint8_t>(0x10u * (i + 1u) + j));
        }
    }
    m.invalid.assign(pad8(num_res), 0);
    for (size_t i = 0; i < flags.size() && i < num_res; ++i) {
        m.invalid[i] = flags[i];
    }
    m.status = 0;
    m.num_successful_res = num_res;
    return m;
}

// The reply of the worked example: keys a1 a2, b1 b2, c1 c2; flags 00 01 00
// and five pad bytes; values 11, 22 and 33; status 5, two successful.
inline ListMessage worked_example()
{
    ListMessage m;
    m.res_id = 7;
    m.zel_id = 2;
    m.num_res = 3;
    m.key_siz = 2;
    m.val_siz = 4;
    m.keys = {0xa1, 0xa2, 0xb1, 0xb2, 0xc1, 0xc2};
    m.status = 5;
    m.num_successful_res = 2;
    m.invalid = {0x00, 0x01, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00};
    m.values = {0x00, 0x00, 0x00, 0x11, 0x00, 0x00, 0x00, 0x22, 0x00, 0x00, 0x00, 0x33};
    return m;
}

// ---- Expected trace text ------------------------------------------------

inline std::string pointer_text(const void *p)
{
    char text[32];
    std::snprintf(text, sizeof text, "%p", p);
    return text;
}

inline std::string printed(const char *format, ...) __attribute__((format(printf, 1, 2)));
inline std::string printed(const char *format, ...)
{
    char text[512];
    va_list args;
    va_start(args, format);
    std::vsnprintf(text, sizeof text, format, args);
    va_end(args);
    return text;
}

inline int as_int(uint32_t v)
{
    return static_cast<int>(static_cast<int32_t>(v));
}

inline unsigned long long be64_of(const std::vector<uint8_t> &bytes)
{
    unsigned long long v = 0;
    for (uint8_t b : bytes) {
        v = (v << 8) | b;
    }
    return v;
}

// "   [ 01 02 ]\n"; with `dash_at` below the size, "- " goes before that byte.
inline std::string byte_row(const uint8_t *bytes, size_t count, size_t dash_at = SIZE_MAX)
{
    std::string out = "   [ ";
    for (size_t i = 0; i < count; ++i) {
        if (i == dash_at) {
            out += "- ";
        }
        out += printed("%.2x ", bytes[i]);
    }
    return out + "]\n";
}

inline std::string byte_row(const std::vector<uint8_t> &bytes)
{
    return byte_row(bytes.data(), bytes.size());
}

inline std::string header_dump(const std::string &name, const ListMessage &m)
{
    const char *n = name.c_str();
    std::string out;
    out += printed("L %s:# {\n", n);
    out +=
        printed("L %s:#   uint64                        magic_endian                 = 0x%.16llx\n",
                n, be64_of(m.magic));
    out += printed("L %s:#   res_mgr_ha_sync_msg_version_t version               :  8   = %d\n", n,
                   int{m.version});
    out += printed("L %s:#   uint32                        resv                  : 20   = %x\n", n,
                   m.resv);
    out += printed("L %s:#   uint32                        format                :  4   = %x\n", n,
                   m.format);
    out += printed("L %s:#   res_mgr_list_op               first_op {\n", n);
    out +=
        printed("L %s:#     uint64                        magic_endian               = 0x%.16llx\n",
                n, be64_of(m.op_magic));
    out += printed("L %s:#     hix_id_t                      hix_id {\n", n);
    out += printed(
        "L %s:#       res_mgr_hix_type_t            type                              = %x\n", n,
        m.type);
    out += printed(
        "L %s:#       resource_id_t                 res_id                            = %d\n", n,
        as_int(m.res_id));
    out += printed(
        "L %s:#       zel_id_t                      zel_id                            = %d\n", n,
        int{m.zel_id});
    out += printed("L %s:#     }\n", n);
    return out;
}

inline std::string summary_lines(const std::string &name, uint32_t num_res, uint32_t status)
{
    return printed("L %s:#     (*reply)->num_res = %d\n", name.c_str(), as_int(num_res)) +
           printed("L %s:#     (*reply)->status = %d\n", name.c_str(), as_int(status));
}

inline std::string count_lines(const std::string &name, const ListMessage &m)
{
    const char *n = name.c_str();
    return printed("L %s:#     uint32                        num_res                    = %d\n", n,
                   as_int(m.num_res)) +
           printed("L %s:#     uint32                        key_siz                    = %d\n", n,
                   as_int(m.key_siz)) +
           printed("L %s:#     uint32                        val_siz                    = %d\n", n,
                   as_int(m.val_siz));
}

// Keys, status block and flag row. The interleaving reader's form (`sized`)
// gives the payload's size in its first line and the status's in its status
// line.
inline std::string payload_dump(const std::string &name, const ListMessage &m, bool sized)
{
    const char *n = name.c_str();
    std::string out;
    if (sized) {
        const uint32_t size = m.num_res * m.key_siz + 16u + pad8(m.num_res) + m.num_res * m.val_siz;
        out += printed("L %s:#     struct payload_ size=%d {\n", n, as_int(size));
    } else {
        out += printed("L %s:#     struct payload_ {\n", n);
    }
    out += printed("L %s:#         uchar res_key [ num_res ] [ key_siz ]\n", n);
    for (uint32_t i = 0; i < m.num_res; ++i) {
        out += byte_row(m.keys.data() + size_t{i} * m.key_siz, m.key_siz);
    }
    out +=
        printed("L %s:#         uint64 magic_endian                                  = 0x%.16llx\n",
                n, be64_of(m.status_magic));
    if (sized) {
        out += printed(
            "L %s:#         quorin_t status                                      = %x,  size=%d\n",
            n, m.status, 4);
    } else {
        out += printed("L %s:#         quorin_t status                                      = %x\n",
                       n, m.status);
    }
    out += printed("L %s:#         uint32 num_successful_res                            = %d\n", n,
                   as_int(m.num_successful_res));
    out += printed("L %s:#         uchar invalid [ RES_MGR_PAD_TO_UINT64(num_res) ]\n", n);
    out += byte_row(m.invalid.data(), m.invalid.size(), m.num_res);
    return out;
}

inline std::string value_section(const std::string &name, const ListMessage &m)
{
    std::string out =
        printed("L %s:#         uchar res_idx [ num_res ] [ val_siz ]\n", name.c_str());
    for (uint32_t i = 0; i < m.num_res; ++i) {
        out += byte_row(m.values.data() + size_t{i} * m.val_siz, m.val_siz);
    }
    return out;
}

inline std::string closing_lines(const std::string &name)
{
    return trace_line(name, "    }") + trace_line(name, "  }") + trace_line(name, "}");
}

inline std::string address_lines(const std::string &name, const uint8_t *msg)
{
    return trace_line(name, "qob_payload_cursor           = " + pointer_text(msg)) +
           trace_line(name, "header                       = " + pointer_text(msg)) +
           trace_line(name, "sizeof(res_mgr_ha_msg_hdr_t) = 47") +
           trace_line(name, "sizeof(*header)              = 47") +
           trace_line(name, "payload                      = " + pointer_text(msg + 47)) +
           trace_line(name, "payload - header             = 47");
}

// The lines of `text` that contain `needle`, each with its line end.
inline std::vector<std::string> lines_with(const std::string &text, const std::string &needle)
{
    std::vector<std::string> out;
    size_t start = 0;
    while (start < text.size()) {
        size_t end = text.find('\n', start);
        end = end == std::string::npos ? text.size() : end + 1;
        const std::string line = text.substr(start, end - start);
        if (line.find(needle) != std::string::npos) {
            out.push_back(line);
        }
        start = end;
    }
    return out;
}
