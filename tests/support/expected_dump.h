// The trace text the readers of list messages write when they dump one,
// formatted here with the readers' format strings from the message's own
// bytes (or from a ListMessage, through its encoding), as the trace shows
// it with line numbers masked.
#pragma once

#include <cstdarg>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "list_message.h"
#include "trace_capture.h"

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

inline std::string pointer_text(const void *p)
{
    char text[32];
    std::snprintf(text, sizeof text, "%p", p);
    return text;
}

// A 32-bit field as %d prints it.
inline int as_int(uint32_t v)
{
    return static_cast<int>(static_cast<int32_t>(v));
}

// Eight big-endian bytes, as "0x%.16llx" prints them.
inline unsigned long long be64_at(const uint8_t *p)
{
    return (static_cast<unsigned long long>(get_be32(p)) << 32) | get_be32(p + 4);
}

// "   [ 01 02 ]\n"; with `dash_at` below the count, "- " goes before that byte.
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

// The twelve lines of the header dump of bytes 0..46 of `msg`.
inline std::string header_dump(const std::string &name, const uint8_t *msg)
{
    const char *n = name.c_str();
    std::string out;
    out += printed("L %s:# {\n", n);
    out +=
        printed("L %s:#   uint64                        magic_endian                 = 0x%.16llx\n",
                n, be64_at(msg));
    out += printed("L %s:#   res_mgr_ha_sync_msg_version_t version               :  8   = %d\n", n,
                   int{msg[8]});
    out += printed("L %s:#   uint32                        resv                  : 20   = %x\n", n,
                   get_be32(msg + 9));
    out += printed("L %s:#   uint32                        format                :  4   = %x\n", n,
                   get_be32(msg + 13));
    out += printed("L %s:#   res_mgr_list_op               first_op {\n", n);
    out +=
        printed("L %s:#     uint64                        magic_endian               = 0x%.16llx\n",
                n, be64_at(msg + 17));
    out += printed("L %s:#     hix_id_t                      hix_id {\n", n);
    out += printed(
        "L %s:#       res_mgr_hix_type_t            type                              = %x\n", n,
        get_be32(msg + 25));
    out += printed(
        "L %s:#       resource_id_t                 res_id                            = %d\n", n,
        as_int(get_be32(msg + 29)));
    out += printed(
        "L %s:#       zel_id_t                      zel_id                            = %d\n", n,
        (int{msg[33]} << 8) | int{msg[34]});
    out += printed("L %s:#     }\n", n);
    return out;
}

// The three count lines (bytes 35..46).
inline std::string count_lines(const std::string &name, const uint8_t *msg)
{
    const char *n = name.c_str();
    return printed("L %s:#     uint32                        num_res                    = %d\n", n,
                   as_int(get_be32(msg + 35))) +
           printed("L %s:#     uint32                        key_siz                    = %d\n", n,
                   as_int(get_be32(msg + 39))) +
           printed("L %s:#     uint32                        val_siz                    = %d\n", n,
                   as_int(get_be32(msg + 43)));
}

// Keys, status block and flag row, where "- " parts the flags from the pad
// bytes. The interleaving reader's form (`sized`) gives the payload's size
// in its first line and the status's in its status line.
inline std::string payload_dump(const std::string &name, const uint8_t *msg, bool sized = false)
{
    const char *n = name.c_str();
    const uint32_t num_res = get_be32(msg + 35);
    const uint32_t key_siz = get_be32(msg + 39);
    const uint32_t val_siz = get_be32(msg + 43);
    const uint32_t k = num_res * key_siz;
    const uint8_t *status_block = msg + 47 + k;
    std::string out;
    if (sized) {
        const uint32_t size = k + 16u + pad8(num_res) + num_res * val_siz;
        out += printed("L %s:#     struct payload_ size=%d {\n", n, as_int(size));
    } else {
        out += printed("L %s:#     struct payload_ {\n", n);
    }
    out += printed("L %s:#         uchar res_key [ num_res ] [ key_siz ]\n", n);
    for (uint32_t i = 0; i < num_res; ++i) {
        out += byte_row(msg + 47 + size_t{i} * key_siz, key_siz);
    }
    out +=
        printed("L %s:#         uint64 magic_endian                                  = 0x%.16llx\n",
                n, be64_at(status_block));
    if (sized) {
        out += printed(
            "L %s:#         quorin_t status                                      = %x,  size=%d\n",
            n, get_be32(status_block + 8), 4);
    } else {
        out += printed("L %s:#         quorin_t status                                      = %x\n",
                       n, get_be32(status_block + 8));
    }
    out += printed("L %s:#         uint32 num_successful_res                            = %d\n", n,
                   as_int(get_be32(status_block + 12)));
    out += printed("L %s:#         uchar invalid [ RES_MGR_PAD_TO_UINT64(num_res) ]\n", n);
    out += byte_row(status_block + 16, pad8(num_res), num_res);
    return out;
}

// The value rows, after the flags and their pad.
inline std::string value_section(const std::string &name, const uint8_t *msg)
{
    const uint32_t num_res = get_be32(msg + 35);
    const uint32_t key_siz = get_be32(msg + 39);
    const uint32_t val_siz = get_be32(msg + 43);
    const uint8_t *values = msg + 63 + num_res * key_siz + pad8(num_res);
    std::string out =
        printed("L %s:#         uchar res_idx [ num_res ] [ val_siz ]\n", name.c_str());
    for (uint32_t i = 0; i < num_res; ++i) {
        out += byte_row(values + size_t{i} * val_siz, val_siz);
    }
    return out;
}

// The same pieces for the encoding of `m`.
inline std::string header_dump(const std::string &name, const ListMessage &m)
{
    return header_dump(name, m.head().data());
}

inline std::string count_lines(const std::string &name, const ListMessage &m)
{
    return count_lines(name, m.head().data());
}

inline std::string payload_dump(const std::string &name, const ListMessage &m, bool sized = false)
{
    return payload_dump(name, m.bytes().data(), sized);
}

inline std::string value_section(const std::string &name, const ListMessage &m)
{
    return value_section(name, m.bytes().data());
}

inline std::string summary_lines(const std::string &name, uint32_t num_res, uint32_t status)
{
    return printed("L %s:#     (*reply)->num_res = %d\n", name.c_str(), as_int(num_res)) +
           printed("L %s:#     (*reply)->status = %d\n", name.c_str(), as_int(status));
}

// What closes the dump of a whole message.
inline std::string closing_lines(const std::string &name)
{
    return trace_line(name, "    }") + trace_line(name, "  }") + trace_line(name, "}");
}

// Where the reader found the head and the payload of the message at `msg`.
inline std::string address_lines(const std::string &name, const uint8_t *msg)
{
    return trace_line(name, "qob_payload_cursor           = " + pointer_text(msg)) +
           trace_line(name, "header                       = " + pointer_text(msg)) +
           trace_line(name, "sizeof(res_mgr_ha_msg_hdr_t) = 47") +
           trace_line(name, "sizeof(*header)              = 47") +
           trace_line(name, "payload                      = " + pointer_text(msg + 47)) +
           trace_line(name, "payload - header             = 47");
}
