/*
 * Builds pcapng blocks in memory and writes each one whole to a descriptor. Capture::open closes a
 * running capture, writes the section and interface blocks to a new file, and keeps its descriptor
 * only once that file is in place. Capture::write then appends one packet block per call through
 * that descriptor. fd_ is the state the methods share: at -1 nothing is recorded and write returns
 * at once, which is also how a failed write ends the capture.
 */
#include "capture.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <vector>

#include "files.h"
#include "wire.h"

namespace res_mgr::sim {

namespace {

// Block types and option codes of pcapng.
constexpr uint32_t kSectionHeader = 0x0a0d0d0au;
constexpr uint32_t kInterfaceDescription = 1;
constexpr uint32_t kEnhancedPacket = 6;
constexpr uint32_t kByteOrderMagic = 0x1a2b3c4du;
// Codes 0 and 1 mean the same in every block. Those from 2 up belong to a block type, so
// kInterfaceName and kPacketFlags can both be 2.
constexpr uint16_t kEndOfOptions = 0;
constexpr uint16_t kComment = 1;
constexpr uint16_t kUserApplication = 4;  // section header
constexpr uint16_t kInterfaceName = 2;
constexpr uint16_t kTimestampResolution = 9;
constexpr uint16_t kPacketFlags = 2;
constexpr uint32_t kInbound = 1;
constexpr uint32_t kOutbound = 2;
constexpr uint8_t kNanoseconds = 9;  // resolution 10^-9 s

// A block in the writer's byte order (readers take either, by the
// section's byte-order magic): type, total length, body, total length.
class Block {
public:
    explicit Block(uint32_t type)
    {
        put32(type);
        put32(0);  // total length, set by done()
    }
    void put16(uint16_t v) { put(&v, sizeof v); }
    void put32(uint32_t v) { put(&v, sizeof v); }
    void put64(uint64_t v) { put(&v, sizeof v); }
    void put(const void *data, size_t size)
    {
        const auto *bytes = static_cast<const uint8_t *>(data);
        out_.insert(out_.end(), bytes, bytes + size);
    }
    // Rounds the size up to a multiple of four with zero bytes, as pcapng aligns option values and
    // packet data: 11 bytes become 12, 12 stay 12.
    void pad() { out_.resize((out_.size() + 3) & ~size_t{3}, 0); }
    void option(uint16_t code, const void *value, uint16_t size)
    {
        put16(code);
        put16(size);
        put(value, size);
        pad();
    }
    // Call once, last: it appends the end of options and the trailing length, then copies that
    // length over the placeholder at offset 4. The 4 added to the size is the trailing length
    // itself: a section naming "res-mgr-sim" has 44 bytes before it and a total of 48. The
    // reference is valid only as long as the block.
    const std::vector<uint8_t> &done()
    {
        option(kEndOfOptions, nullptr, 0);
        const auto total = static_cast<uint32_t>(out_.size() + 4);
        put32(total);
        std::memcpy(out_.data() + 4, &total, sizeof total);
        return out_;
    }

private:
    std::vector<uint8_t> out_;
};

}  // namespace

bool Capture::open(const std::string &path, std::string &error, const char *application)
{
    close();
    // A new file renamed into place: whatever was at the path (another
    // user's file, a FIFO, a link) is replaced, never written to.
    NewFile file;
    if (!file.create(path, error)) {
        return false;
    }

    Block section(kSectionHeader);
    section.put32(kByteOrderMagic);
    section.put16(1);  // version 1.0
    section.put16(0);
    section.put64(UINT64_MAX);  // section length not given
    application_ = application;
    section.option(kUserApplication, application, static_cast<uint16_t>(std::strlen(application)));

    Block interface(kInterfaceDescription);
    interface.put16(RES_MGR_SIM_LINKTYPE);
    interface.put16(0);
    interface.put32(RES_MGR_SIM_CAPTURE_SNAPLEN);
    const char name[] = "res_mgr";
    // Option strings carry their length and no terminating zero, hence the 1 taken off.
    interface.option(kInterfaceName, name, sizeof name - 1);
    interface.option(kTimestampResolution, &kNanoseconds, 1);

    const std::vector<uint8_t> &head = section.done();
    const std::vector<uint8_t> &description = interface.done();
    if (!file.write(head.data(), head.size()) ||
        !file.write(description.data(), description.size())) {
        error = path + ": " + std::strerror(errno);
        return false;
    }
    // Both blocks are written before the file takes its place, so the path does not show a capture
    // without its header.
    if (!file.put_in_place(error, false)) {
        return false;
    }
    // The descriptor passes to this object, which closes it in close() or its destructor.
    fd_ = file.release();
    path_ = path;
    return true;
}

void Capture::close()
{
    if (fd_ >= 0) {
        ::close(fd_);
    }
    fd_ = -1;
}

void Capture::write(const res_mgr_sim_journal_entry_t &entry, const uint8_t *message,
                    uint64_t unix_ns, std::string_view comment)
{
    if (fd_ < 0) {
        return;
    }
    uint8_t head[RES_MGR_SIM_CAPTURE_HEAD_SIZE] = {};
    head[RES_MGR_SIM_CAPTURE_VERSION] = 1;
    head[RES_MGR_SIM_CAPTURE_WHAT] = static_cast<uint8_t>(entry.what);
    wire::store_be16(head + RES_MGR_SIM_CAPTURE_ZEL_ID, entry.zel_id);
    wire::store_be32(head + RES_MGR_SIM_CAPTURE_OPCODE, entry.opcode);
    wire::store_be32(head + RES_MGR_SIM_CAPTURE_STATUS,
                     entry.what == RES_MGR_SIM_JOURNAL_REQUEST ? entry.status : 0);
    wire::store_be32(head + RES_MGR_SIM_CAPTURE_DELAY_MS, entry.delay_ms);

    // The sum is taken in 64 bits and capped, as the packet's length field has 32.
    const auto original = static_cast<uint32_t>(
        std::min<uint64_t>(uint64_t{RES_MGR_SIM_CAPTURE_HEAD_SIZE} + entry.length, UINT32_MAX));
    const uint32_t captured = std::min(original, RES_MGR_SIM_CAPTURE_SNAPLEN);
    Block packet(kEnhancedPacket);
    packet.put32(0);  // interface
    packet.put32(static_cast<uint32_t>(unix_ns >> 32));
    packet.put32(static_cast<uint32_t>(unix_ns));
    packet.put32(captured);
    packet.put32(original);
    packet.put(head, sizeof head);
    // The message is read only here, so it may be null when the entry's length is 0; otherwise it
    // must hold at least the bytes captured.
    if (captured > sizeof head) {
        packet.put(message, captured - sizeof head);
    }
    packet.pad();
    if (!comment.empty()) {
        // The cap is 65532, the largest multiple of four that fits the option's 16-bit length.
        packet.option(kComment, comment.data(),
                      static_cast<uint16_t>(std::min<size_t>(comment.size(), UINT16_MAX & ~3u)));
    }
    const uint32_t flags = entry.what == RES_MGR_SIM_JOURNAL_REQUEST ? kInbound : kOutbound;
    packet.option(kPacketFlags, &flags, sizeof flags);
    const std::vector<uint8_t> &block = packet.done();
    if (!write_all(fd_, block.data(), block.size())) {
        // The message comes before close(), which could change errno.
        static_cast<void>(std::fprintf(stderr, "%s: capture %s stopped: %s\n", application_.c_str(),
                                       path_.c_str(), std::strerror(errno)));
        close();
    }
}

}  // namespace res_mgr::sim
