/*
 * Lays out keys and replies byte by byte and stores them by key count. The reply builders all
 * start from head(), and the alloc and free replies then append keys and a status block.
 * build_messages() fills the map that messages() reads, so it has to run first.
 */
#include "messages.h"

#include <map>

namespace bench {

namespace {

constexpr uint8_t kMagic[8] = {0x01, 0x0a, 0x02, 0x0b, 0x03, 0x0d, 0x4e, 0x5f};

// Most significant byte first: 0x4b000001 becomes 4b 00 00 01.
void put32(Bytes &out, uint32_t v)
{
    for (int shift = 24; shift >= 0; shift -= 8) {
        out.push_back(static_cast<uint8_t>(v >> shift));
    }
}

void put_magic(Bytes &out)
{
    for (const uint8_t byte : kMagic) {
        out.push_back(byte);
    }
}

// Appends 47 bytes in all, so whatever follows starts at offset 47.
Bytes head(uint32_t num_res, uint32_t key_siz, uint32_t val_siz)
{
    Bytes out;
    put_magic(out);
    out.push_back(1);  // version
    put32(out, 0);     // resv
    put32(out, 0);     // format
    put_magic(out);
    put32(out, 0);  // type
    put32(out, kResId);
    out.push_back(static_cast<uint8_t>(kZelId >> 8));
    out.push_back(static_cast<uint8_t>(kZelId));
    put32(out, num_res);
    put32(out, key_siz);
    put32(out, val_siz);
    return out;
}

void put_status_block(Bytes &out, uint32_t count)
{
    put_magic(out);
    put32(out, 0);
    put32(out, count - flagged_of(count));
    // Flags are padded with zeros to a multiple of 8: 1 key takes 8 bytes, 9 keys take 16.
    const uint32_t padded = (count + 7) / 8 * 8;
    for (uint32_t i = 0; i < padded; ++i) {
        // Flags indexes 2, 5, 8 and so on, which must stay in step with flagged_of(): 7 keys give
        // 2 flags, and 7 / 3 is 2.
        out.push_back(i < count && i % 3 == 2 ? 1 : 0);
    }
}

}  // namespace

Bytes keys_of(uint32_t count)
{
    Bytes keys;
    keys.reserve(size_t{count} * kKeySize);
    for (uint32_t i = 0; i < count; ++i) {
        put32(keys, 0x4b000000u + i);
    }
    return keys;
}

Bytes alloc_reply(uint32_t count)
{
    Bytes out = head(count, kKeySize, kValueSize);
    const Bytes keys = keys_of(count);
    out.insert(out.end(), keys.begin(), keys.end());
    put_status_block(out, count);
    for (uint32_t i = 0; i < count; ++i) {
        put32(out, 0x10000u + i);
    }
    return out;
}

Bytes free_reply(uint32_t count)
{
    Bytes out = head(count, kKeySize, 0);
    const Bytes keys = keys_of(count);
    out.insert(out.end(), keys.begin(), keys.end());
    put_status_block(out, count);
    return out;
}

Bytes contention_reply(uint32_t keys, uint32_t nodes)
{
    Bytes out = head(0, 0, 0);
    put32(out, keys);
    put32(out, nodes);
    // One bit per node, rounded up to whole bytes: 9 nodes need 2.
    const uint32_t bytes_per_key = (nodes + 7) / 8;
    for (uint32_t i = 0; i < keys * bytes_per_key; ++i) {
        out.push_back(static_cast<uint8_t>(i * 37));
    }
    return out;
}

namespace {

// Adding counts to a std::map leaves references to the existing entries valid.
std::map<uint32_t, Messages> g_messages;

}  // namespace

void build_messages(const std::vector<uint32_t> &counts)
{
    for (const uint32_t count : counts) {
        g_messages[count] = {keys_of(count), alloc_reply(count), free_reply(count)};
    }
}

const Messages &messages(uint32_t count)
{
    return g_messages.at(count);
}

}  // namespace bench
