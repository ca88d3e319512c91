// Snapshots of the service's state. A file is a 24-byte head
//
//   0   8  "RMSIMSNP"
//   8   4  format version, 1
//   12  4  CRC-32 (IEEE 802.3) of the body
//   16  8  length of the body
//
// then the body, every integer big-endian:
//
//   seed (64), requests drawn (64), notifications sent, the five statistics
//   nodes; partitions: count, then zel_id (16) and node each
//   resources: count, then each: res_id, key_siz, num_keys, pool_first,
//     pool_size; held keys: count, then key, holder (16), value each, in
//     ascending key order; keys waited for: count, then key, number of
//     partitions waiting and their zel_ids (16) in the order they began
//   faults: count, then kind, opcode, match_resource, res_id, skip, count,
//     arg, mask, probability (the 64 bits of the double), seen, applied
//   delays: count, then kind, opcode, ms, max_ms, sigma (64 bits)
//
// (32 bits where no width is given). A snapshot is trusted only whole:
// head, length and checksum first, then every count against what remains
// and every invariant of the state, into a new state that replaces the old
// one only when all of it holds.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <bit>
#include <cerrno>
#include <cstring>
#include <set>

#include "service.h"
#include "wire.h"

namespace res_mgr::sim {

namespace {

constexpr uint8_t kSnapshotMagic[8] = {'R', 'M', 'S', 'I', 'M', 'S', 'N', 'P'};
constexpr uint32_t kFormatVersion = 1;
// The sum of the head's fields, 8 + 4 + 4 + 8. The offsets below must agree with it and with the
// magic's 8 bytes, after which the version is stored.
constexpr uint32_t kHeadSize = 24;
constexpr uint32_t kCrcAt = 12;
constexpr uint32_t kLengthAt = 16;
// Larger files are refused unread; a state that needs more is not built
// from a file either (a snapshot is untrusted input).
constexpr uint64_t kMaxFileSize = 256u << 20;
// Limits on the sums over all resources. A resource states its keys and pool as plain numbers with
// no bytes behind them, so a record of 28 bytes could ask for billions, and the size of the file
// would not bound the memory. These two limits do: 4194304 keys and 67108864 pool values.
constexpr uint64_t kMaxKeysInAll = 1u << 22;
constexpr uint64_t kMaxPoolInAll = 1u << 26;
// The number of different 16-bit partition ids; a longer list would have to name one twice.
constexpr uint32_t kMaxWaiters = 65536;

// Entry i is what eight shift steps make of the byte i, with the low bit handled first. For i =
// 128, seven steps shift it down to 1, and the eighth gives 0xedb88320. Being constexpr, the table
// is worked out by the compiler.
constexpr std::array<uint32_t, 256> make_crc_table()
{
    std::array<uint32_t, 256> table{};
    for (uint32_t i = 0; i < 256; ++i) {
        uint32_t c = i;
        for (int bit = 0; bit < 8; ++bit) {
            c = (c & 1u) != 0 ? 0xedb88320u ^ (c >> 1) : c >> 1;
        }
        table[i] = c;
    }
    return table;
}

uint32_t crc32(const uint8_t *data, size_t size)
{
    static constexpr std::array<uint32_t, 256> kTable = make_crc_table();
    uint32_t c = 0xffffffffu;
    for (size_t i = 0; i < size; ++i) {
        // Takes in one byte at a time: the low byte of the running value, mixed with the data,
        // picks the table entry, and the rest moves down by 8 bits. The register starts inverted
        // and is inverted again at the end, so an empty body gives 0.
        c = kTable[(c ^ data[i]) & 0xffu] ^ (c >> 8);
    }
    return c ^ 0xffffffffu;
}

class Writer {
public:
    void u16(uint16_t v) { wire::store_be16(grow(2), v); }
    void u32(uint32_t v) { wire::store_be32(grow(4), v); }
    void u64(uint64_t v) { wire::store_be64(grow(8), v); }
    // Stores the bits of the double, not a rounded text, so a restored probability or sigma is
    // exactly the one saved.
    void real(double v) { u64(std::bit_cast<uint64_t>(v)); }
    std::vector<uint8_t> &bytes() { return out_; }

private:
    // Extends the buffer by n bytes and returns where they start. The next call may move the
    // buffer, so the pointer has to be used at once, as the methods above do.
    uint8_t *grow(size_t n)
    {
        out_.resize(out_.size() + n);
        return out_.data() + out_.size() - n;
    }
    std::vector<uint8_t> out_;
};

// The partitions named in one list, to find one named twice.
class ZelSet {
public:
    // True the first time an id is given, false if it was seen before.
    bool insert(zel_id_t z)
    {
        const bool fresh = !seen_[z];
        seen_[z] = true;
        return fresh;
    }

private:
    // One flag for every 16-bit value, so any id read from a file is a valid index.
    std::vector<bool> seen_ = std::vector<bool>(65536, false);
};

}  // namespace

// Reads the body; the first read past its end, or the first value that
// breaks an invariant, sets the error and every later read fails.
class SnapshotReader {
public:
    SnapshotReader(const uint8_t *data, size_t size) : data_(data), size_(size) {}

    // take moves the position on first, so the value is loaded from just behind it. On failure v
    // keeps what it had, which lets callers start with zeros and test for the error later.
    bool u16(uint16_t &v) { return take(2) && (v = wire::load_be16(data_ + at_ - 2), true); }
    bool u32(uint32_t &v) { return take(4) && (v = wire::load_be32(data_ + at_ - 4), true); }
    bool u64(uint64_t &v) { return take(8) && (v = wire::load_be64(data_ + at_ - 8), true); }
    bool real(double &v)
    {
        uint64_t bits = 0;
        return u64(bits) && (v = std::bit_cast<double>(bits), true);
    }
    // A count of entries of at least entry_size bytes each, which must
    // fit in what remains (so that nothing is reserved for entries that
    // are not there).
    bool count(uint32_t &n, size_t entry_size, const char *what)
    {
        if (!u32(n)) {
            return false;
        }
        // The product is computed in 64 bits: 0x10000000 entries of 48 bytes would come to 0 in 32
        // bits and pass. On failure n keeps the number read, so callers must look at the result or
        // the error before using it.
        if (uint64_t{n} * entry_size > size_ - at_) {
            return fail(std::string(what) + ": " + std::to_string(n) + " do not fit in the " +
                        std::to_string(size_ - at_) + " bytes left");
        }
        return true;
    }
    bool fail(const std::string &why)
    {
        // Keeps the first reason, since later ones usually follow from it. The head's 24 bytes are
        // added so the offset counts from the start of the file, and the text is made before the
        // position moves.
        if (error_.empty()) {
            error_ = "offset " + std::to_string(kHeadSize + at_) + ": " + why;
        }
        // Moving to the end leaves no bytes for later reads, and take refuses them because of the
        // error.
        at_ = size_;
        return false;
    }
    // Also true after a failure, so it means a complete read only when there is no error.
    bool done() const { return at_ == size_; }
    const std::string &error() const { return error_; }

private:
    bool take(size_t n)
    {
        if (!error_.empty()) {
            return false;
        }
        // The position never passes size_, so the subtraction can't wrap; adding n to the position
        // instead might overflow.
        if (n > size_ - at_) {
            return fail("cut short");
        }
        at_ += n;
        return true;
    }

    const uint8_t *data_;
    size_t size_;
    size_t at_ = 0;
    std::string error_;
};

// Writes the body in the very order in which restore and read_resources take it apart. The format
// has no field names or tags, so any change to order or width must be made on both sides and calls
// for a new format version.
std::vector<uint8_t> Service::snapshot() const
{
    Writer w;
    const State &s = state_;
    w.u64(s.seed);
    w.u64(s.requests_drawn);
    w.u32(s.notifications_sent);
    for (uint32_t v : {s.stats.requests, s.stats.malformed, s.stats.replies, s.stats.notifications,
                       s.stats.faults}) {
        w.u32(v);
    }
    w.u32(s.num_nodes);
    w.u32(static_cast<uint32_t>(s.partitions.size()));
    // An entry takes 2 + 4 bytes, the 6 that restore passes to its count.
    for (const res_mgr_sim_partition_t &p : s.partitions) {
        w.u16(p.zel_id);
        w.u32(p.node);
    }
    w.u32(static_cast<uint32_t>(s.resources.size()));
    for (const Resource &r : s.resources) {
        for (uint32_t v : {r.config.res_id, r.config.key_siz, r.config.num_keys,
                           r.config.pool_first, r.config.pool_size}) {
            w.u32(v);
        }
        // Counts stand before their entries, so the keys are gone through once to count and again
        // to write. Which pool values are in use is not stored, as it follows from the held keys.
        uint32_t held = 0;
        uint32_t waited = 0;
        for (const KeyState &k : r.keys) {
            held += k.held ? 1u : 0u;
            waited += k.waiters.empty() ? 0u : 1u;
        }
        w.u32(held);
        // Going by index gives the ascending order that the reader insists on.
        for (uint32_t key = 0; key < r.config.num_keys; ++key) {
            if (r.keys[key].held) {
                w.u32(key);
                w.u16(r.keys[key].holder);
                w.u32(r.keys[key].value);
            }
        }
        w.u32(waited);
        for (uint32_t key = 0; key < r.config.num_keys; ++key) {
            const std::vector<zel_id_t> &waiters = r.keys[key].waiters;
            if (!waiters.empty()) {
                w.u32(key);
                w.u32(static_cast<uint32_t>(waiters.size()));
                // The order of the list is part of the state and is kept: it tells who began to
                // wait first.
                for (zel_id_t z : waiters) {
                    w.u16(z);
                }
            }
        }
    }
    w.u32(static_cast<uint32_t>(s.faults.size()));
    // An entry is eight 32-bit fields, a double and two counters: 32 + 8 + 8 = 48 bytes. The
    // counters are saved so that a fault with a limited count carries on where it was.
    for (const ActiveFault &f : s.faults) {
        for (uint32_t v :
             {static_cast<uint32_t>(f.fault.kind), f.fault.opcode, f.fault.match_resource,
              f.fault.res_id, f.fault.skip, f.fault.count, f.fault.arg, f.fault.mask}) {
            w.u32(v);
        }
        w.real(f.fault.probability);
        w.u32(f.seen);
        w.u32(f.applied);
    }
    w.u32(static_cast<uint32_t>(s.delays.size()));
    // Four 32-bit fields and a double make 24 bytes.
    for (const res_mgr_sim_delay_t &d : s.delays) {
        for (uint32_t v : {static_cast<uint32_t>(d.kind), d.opcode, d.ms, d.max_ms}) {
            w.u32(v);
        }
        w.real(d.sigma);
    }

    // The head is made last, because its checksum and length need the finished body.
    const std::vector<uint8_t> &body = w.bytes();
    std::vector<uint8_t> out(kHeadSize + body.size());
    std::memcpy(out.data(), kSnapshotMagic, sizeof kSnapshotMagic);
    wire::store_be32(out.data() + sizeof kSnapshotMagic, kFormatVersion);
    wire::store_be32(out.data() + kCrcAt, crc32(body.data(), body.size()));
    wire::store_be64(out.data() + kLengthAt, body.size());
    if (!body.empty()) {
        std::memcpy(out.data() + kHeadSize, body.data(), body.size());
    }
    return out;
}

// Checks the head, then reads the body into a separate State through a SnapshotReader. The reader
// remembers its first error, so most results of reads are not tested one by one; the error is
// looked at before the new state is put in place. On false, the running state is unchanged and
// error holds the reason.
bool Service::restore(const uint8_t *bytes, size_t size, std::string &error)
{
    // Has to come first: the magic, version, checksum and length are all read from these 24 bytes,
    // and size - kHeadSize below would wrap for a shorter input.
    if (size < kHeadSize) {
        error = "cut short: " + std::to_string(size) + " bytes, less than the 24 of the head";
        return false;
    }
    if (std::memcmp(bytes, kSnapshotMagic, sizeof kSnapshotMagic) != 0) {
        error = "not a snapshot of the simulated service";
        return false;
    }
    const uint32_t version = wire::load_be32(bytes + sizeof kSnapshotMagic);
    if (version != kFormatVersion) {
        error = "format version " + std::to_string(version) + "; this service reads version 1";
        return false;
    }
    const uint64_t length = wire::load_be64(bytes + kLengthAt);
    // Must match exactly, so both a file cut short and one with bytes added are refused, with a
    // clearer message than a checksum error.
    if (length != size - kHeadSize) {
        error = "the head gives a body of " + std::to_string(length) + " bytes, the file holds " +
                std::to_string(size - kHeadSize);
        return false;
    }
    const uint8_t *body = bytes + kHeadSize;
    // A match shows that the body is as it was written, not that its values make sense, so all of
    // them are still checked below.
    if (crc32(body, size - kHeadSize) != wire::load_be32(bytes + kCrcAt)) {
        error = "checksum mismatch: the file is corrupt";
        return false;
    }

    SnapshotReader r(body, size - kHeadSize);
    State s;
    r.u64(s.seed);
    r.u64(s.requests_drawn);
    r.u32(s.notifications_sent);
    for (uint32_t *v : {&s.stats.requests, &s.stats.malformed, &s.stats.replies,
                        &s.stats.notifications, &s.stats.faults}) {
        r.u32(*v);
    }
    if (r.u32(s.num_nodes) && (s.num_nodes == 0 || s.num_nodes > kMaxNodes)) {
        r.fail("nodes must be 1 to 64");
    }
    uint32_t n = 0;
    if (r.count(n, 6, "partitions")) {
        ZelSet placed;
        s.partitions.resize(n);
        for (res_mgr_sim_partition_t &p : s.partitions) {
            // Nodes are numbered from 0, so with 2 nodes a partition may be on 0 or 1. A partition
            // may be placed once.
            if (r.u16(p.zel_id) && r.u32(p.node) &&
                (p.node >= s.num_nodes || !placed.insert(p.zel_id))) {
                r.fail("partition " + std::to_string(p.zel_id) + " placed twice or off the nodes");
            }
        }
    }
    read_resources(r, s);
    if (r.count(n, 48, "faults")) {
        for (uint32_t i = 0; i < n && r.error().empty(); ++i) {
            ActiveFault f{};
            uint32_t kind = 0;
            r.u32(kind);
            // Copies the bits, because the number may not be one of the enum's values. The copy
            // assumes the enum is 32 bits wide.
            std::memcpy(&f.fault.kind, &kind, sizeof kind);  // checked below, as a number
            for (uint32_t *v : {&f.fault.opcode, &f.fault.match_resource, &f.fault.res_id,
                                &f.fault.skip, &f.fault.count, &f.fault.arg, &f.fault.mask}) {
                r.u32(*v);
            }
            r.real(f.fault.probability);
            r.u32(f.seen);
            r.u32(f.applied);
            const std::string problem = check_fault(f.fault);
            if (!problem.empty()) {
                r.fail(problem);
            } else if (f.applied > f.seen || (f.fault.count != 0 && f.applied > f.fault.count)) {
                r.fail("a fault applied more often than it may");
            }
            // A bad entry is added too, but the loop then ends and the whole State is thrown away.
            s.faults.push_back(f);
        }
    }
    if (r.count(n, 24, "delays")) {
        for (uint32_t i = 0; i < n && r.error().empty(); ++i) {
            res_mgr_sim_delay_t d{};
            uint32_t kind = 0;
            r.u32(kind);
            std::memcpy(&d.kind, &kind, sizeof kind);  // checked below, as a number
            for (uint32_t *v : {&d.opcode, &d.ms, &d.max_ms}) {
                r.u32(*v);
            }
            r.real(d.sigma);
            const std::string problem = check_delay(d);
            if (!problem.empty()) {
                r.fail(problem);
            }
            s.delays.push_back(d);
        }
    }
    // A correct length and checksum don't rule out leftover bytes: they would mean that the counts
    // and the body disagree.
    if (r.error().empty() && !r.done()) {
        r.fail("bytes after the last delay");
    }
    if (!r.error().empty()) {
        error = r.error();
        return false;
    }
    // The one place where the running state changes, after everything has been accepted.
    state_ = std::move(s);
    return true;
}

// Reads the resources with their held keys and waiting lists, and rebuilds each pool's in_use
// flags from the held values. It returns early on an error without reporting it, as the reader
// carries it back to restore.
void Service::read_resources(SnapshotReader &r, State &s)
{
    // Sums in 64 bits, since two resources of 0x80000000 keys would add up to 0 in 32 bits.
    uint64_t keys_in_all = 0;
    uint64_t pool_in_all = 0;
    std::set<resource_id_t> given;
    uint32_t num_resources = 0;
    r.count(num_resources, 28, "resources");
    // If the count did not fit, num_resources still holds the number read; the test for an error
    // is what keeps the loop from running.
    for (uint32_t i = 0; i < num_resources && r.error().empty(); ++i) {
        res_mgr_sim_resource_t rc{};
        for (uint32_t *v : {&rc.res_id, &rc.key_siz, &rc.num_keys, &rc.pool_first, &rc.pool_size}) {
            r.u32(*v);
        }
        // Stops before checking a resource of which only part was read.
        if (!r.error().empty()) {
            return;
        }
        const std::string problem = check_resource(rc);
        keys_in_all += rc.num_keys;
        pool_in_all += rc.pool_size;
        if (!problem.empty()) {
            r.fail(problem);
        } else if (!given.insert(rc.res_id).second) {
            r.fail("resource " + std::to_string(rc.res_id) + " given twice");
        } else if (keys_in_all > kMaxKeysInAll || pool_in_all > kMaxPoolInAll) {
            r.fail("more keys or values in all than a snapshot may hold");
        }
        // Must be settled before make_resource, whose keys and in_use are sized by these numbers.
        if (!r.error().empty()) {
            return;
        }
        Resource res = make_resource(rc);
        uint32_t held = 0;
        // A held key takes 4 + 2 + 4 bytes.
        r.count(held, 10, "held keys");
        for (uint32_t j = 0, last = 0; j < held && r.error().empty(); ++j) {
            uint32_t key = 0;
            uint16_t holder = 0;
            uint32_t value = 0;
            if (!r.u32(key) || !r.u16(holder) || !r.u32(value)) {
                return;
            }
            // Keys must strictly ascend, which also rules out a key given twice. The test of j
            // lets the first key be 0, although last starts at 0.
            if (key >= rc.num_keys || (j != 0 && key <= last)) {
                r.fail("held key " + std::to_string(key) + " out of order or outside the keys");
            } else if (value < rc.pool_first || value - rc.pool_first >= rc.pool_size ||
                       res.in_use[value - rc.pool_first]) {
                r.fail("value " + std::to_string(value) + " outside the pool or held twice");
            } else {
                res.keys[key].held = true;
                res.keys[key].holder = holder;
                res.keys[key].value = value;
                // Marks the value as taken, both for the test of the next held keys and for the
                // running service later.
                res.in_use[value - rc.pool_first] = true;
            }
            last = key;
        }
        uint32_t waited = 0;
        // The smallest entry is a key, a number and one partition: 4 + 4 + 2 = 10 bytes.
        r.count(waited, 10, "keys waited for");
        for (uint32_t j = 0, last = 0; j < waited && r.error().empty(); ++j) {
            uint32_t key = 0;
            uint32_t waiting = 0;
            if (!r.u32(key) || !r.count(waiting, 2, "partitions waiting")) {
                return;
            }
            // A key that nobody waits for is not written by snapshot, so a number of 0 is refused
            // as well.
            if (key >= rc.num_keys || (j != 0 && key <= last) || waiting == 0 ||
                waiting > kMaxWaiters) {
                r.fail("key " + std::to_string(key) + " waited for out of order or outside");
                return;
            }
            // A new set for each key: a partition may wait for several keys, but only once for
            // each.
            ZelSet named;
            KeyState &k = res.keys[key];
            for (uint32_t w = 0; w < waiting && r.error().empty(); ++w) {
                zel_id_t z = 0;
                // The held keys were read first, so the holder is known here, and a partition that
                // waits for a key it holds itself can be refused.
                if (r.u16(z) && (!named.insert(z) || (k.held && k.holder == z))) {
                    r.fail("partition " + std::to_string(z) + " waits twice or for its own key");
                }
                k.waiters.push_back(z);
            }
            last = key;
        }
        s.resources.push_back(std::move(res));
    }
}

bool Service::save(const std::string &path, std::string &error) const
{
    const std::vector<uint8_t> bytes = snapshot();
    // Written beside its place and renamed into it: the file is whole or absent.
    std::string temporary = path + ".XXXXXX";
    // Replaces the six X in place with a name not yet in use. Since the path is only extended, the
    // temporary file is in the same directory, as rename needs both names on one file system.
    const int fd = ::mkostemp(temporary.data(), O_CLOEXEC);
    if (fd < 0) {
        error = path + ": " + std::strerror(errno);
        return false;
    }
    size_t done = 0;
    while (done < bytes.size()) {
        // A write may take only part of the data, so the loop goes on from where it stopped.
        const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            break;
        }
        done += static_cast<size_t>(n);
    }
    // Closing counts as part of writing, because some file systems report a failed write only
    // then. The rename below happens only if both went well, so an earlier snapshot at this path
    // survives a failure.
    const bool written = done == bytes.size() && ::close(fd) == 0;
    if (!written || ::rename(temporary.c_str(), path.c_str()) != 0) {
        // Kept before the clean-up, whose calls may change errno, and put back at the end for the
        // caller.
        const int why = errno;
        if (!written) {
            ::close(fd);
        }
        ::unlink(temporary.c_str());
        error = path + ": " + std::strerror(why);
        errno = why;
        return false;
    }
    return true;
}

// Reads the file whole and passes it to restore. Unreadable means the system could not supply the
// bytes, and errno is then set; refused means the file was too large or its content was not
// accepted.
Loaded Service::load(const std::string &path, std::string &error)
{
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        error = path + ": " + std::strerror(errno);
        return Loaded::unreadable;
    }
    struct stat st {};
    int why = 0;
    // Asks about the open descriptor and not the path, so the answer is about the very file that
    // is read, even if the name is given to another one meanwhile.
    if (::fstat(fd, &st) != 0) {
        why = errno;
    } else if (S_ISDIR(st.st_mode)) {
        why = EISDIR;  // a directory opens for reading
    } else if (!S_ISREG(st.st_mode)) {
        why = EINVAL;
    }
    if (why != 0) {
        ::close(fd);
        // EINVAL was set above for something that is neither a directory nor a regular file, where
        // the system's text would say little.
        error = path + ": " + (why == EINVAL ? "not a regular file" : std::strerror(why));
        errno = why;
        return Loaded::unreadable;
    }
    // Tested before the buffer is allocated. A file of exactly the limit, 268435456 bytes, is
    // still read.
    if (static_cast<uint64_t>(st.st_size) > kMaxFileSize) {
        ::close(fd);
        error = path + ": larger than any snapshot";
        return Loaded::refused;
    }
    std::vector<uint8_t> bytes(static_cast<size_t>(st.st_size));
    size_t done = 0;
    // Reads no more than the size found above, so a file that grows meanwhile is judged by its
    // first part.
    while (done < bytes.size()) {
        const ssize_t n = ::read(fd, bytes.data() + done, bytes.size() - done);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n < 0) {
            why = errno;
            ::close(fd);
            error = path + ": " + std::strerror(why);
            errno = why;
            return Loaded::unreadable;
        }
        if (n == 0) {
            bytes.resize(done);  // shrank while read: judged as it is
            break;
        }
        done += static_cast<size_t>(n);
    }
    ::close(fd);
    std::string problem;
    // restore names the fault but not the file, so the path is put in front here.
    if (!restore(bytes.data(), bytes.size(), problem)) {
        error = path + ": " + problem;
        return Loaded::refused;
    }
    return Loaded::ok;
}

}  // namespace res_mgr::sim
