// Clients of the daemon for its fairness, memory and load tests: a client
// that behaves, written with the library as an application would, and raw
// connections that flood it, read slowly or never read.
#pragma once

#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "daemon_harness.h"
#include "list_message.h"
#include "sim_client.h"

namespace daemon_clients {

using namespace daemon_harness;

// The daemon's configuration for them: resource 7 for clients that
// behave, 12 for replies of 512 KiB (its contention table, 64 nodes).
inline constexpr const char *kConfig =
    "nodes 64\n"
    "resource 7 key_size 2 keys 256 pool 100 4096\n"
    "resource 11 key_size 64 keys 8192 pool 1 8192\n"
    "resource 12 key_size 2 keys 65536 pool 1 16\n";

// In a process of its own, as partition zel_id, asks for `keys` of
// resource 7: the values it got ("{}" when the round trip failed).
inline std::string take_keys(zel_id_t zel_id, const std::vector<uint16_t> &keys)
{
    Client taker([zel_id, &keys](int) {
        AsPartition partition(zel_id);
        if (send_alloc(7, keys) != RES_MGR_OK) {
            return std::string("{}");
        }
        return list(read_alloc(receive_reply(nullptr, 10000)).values);
    });
    return taker.join();
}

// A contention query of resource 12 for partition zel_id, as a send frame.
inline std::vector<uint8_t> big_reply_query(uint16_t zel_id)
{
    ListMessage query;
    query.res_id = 12;
    query.zel_id = zel_id;
    return raw_send(zel_id, QOB_OPCODE_RES_MGR_CONTENTION, query.head());
}

// `count` round trips as partition zel_id (1..127), fewer if `until`
// comes first, alternately taking and freeing two keys of its own of
// resource 7: each reply must be its own, none may be missing or extra.
// Each round trip's time in milliseconds is appended to `samples`; what
// went wrong is returned.
inline std::string behave(zel_id_t zel_id, int count, std::vector<double> &samples,
                          Clock::time_point until = Clock::time_point::max())
{
    AsPartition partition(zel_id);
    const std::vector<uint16_t> keys = {static_cast<uint16_t>(2 * zel_id),
                                        static_cast<uint16_t>(2 * zel_id + 1)};
    const std::vector<uint8_t> key_bytes = keys16(keys);
    Report r;
    for (int i = 0; i < count && r.text().empty() && Clock::now() < until; ++i) {
        const auto start = Clock::now();
        const quorin_t sent = i % 2 == 0 ? send_alloc(7, keys) : send_free(7, keys);
        const Received reply = receive_reply(nullptr, 10000);
        samples.push_back(std::chrono::duration<double, std::milli>(Clock::now() - start).count());
        r.expect(sent == RES_MGR_OK, "send " + std::to_string(i) + ": " + std::to_string(sent));
        if (reply.status != RES_MGR_OK) {
            r.expect(false, "reply " + std::to_string(i) + " lost");
            break;
        }
        uint16_t to = 0;
        uint32_t num_res = 0, key_siz = 0, val_siz = 0;
        const uint8_t *got_keys = nullptr, *flags = nullptr, *values = nullptr;
        const quorin_t status = res_mgr_alloc_resource_with_value_dissect_reply(
            reply.bytes.data(), static_cast<uint32_t>(reply.bytes.size()), &to, nullptr, &num_res,
            &key_siz, &val_siz, &got_keys, &flags, &values);
        r.expect(status == RES_MGR_OK && to == zel_id && num_res == keys.size() &&
                     std::memcmp(got_keys, key_bytes.data(), key_bytes.size()) == 0,
                 "reply " + std::to_string(i) + " was not its own");
    }
    r.expect(receive_message(200).status == QOB_ERR_TIMEOUT, "an extra reply");
    return r.text();
}

// Samples as text, one a line, and back.
inline std::string samples_text(const std::vector<double> &samples)
{
    std::string out;
    for (double s : samples) {
        out += std::to_string(s) + "\n";
    }
    return out;
}

inline std::vector<double> samples_of(const std::string &text)
{
    std::vector<double> out;
    for (const std::string &w : words(text)) {
        out.push_back(std::stod(w));
    }
    return out;
}

// Keeps its socket full of pipelined requests (of an unknown opcode: the
// reply is 4 bytes) and reads whatever comes back, until killed; tells
// `ready` once its socket first fills up. Returns when it is dropped.
inline std::string flood(const std::string &path, int ready)
{
    const int fd = raw_connect(path);
    std::vector<uint8_t> burst;
    const std::vector<uint8_t> one = raw_send(40, 0x1234, {});
    while (burst.size() < (64u << 10)) {
        burst.insert(burst.end(), one.begin(), one.end());
    }
    uint8_t sink[65536];
    bool told = false;
    size_t at = 0;
    while (true) {
        const ssize_t n =
            ::send(fd, burst.data() + at, burst.size() - at, MSG_DONTWAIT | MSG_NOSIGNAL);
        if (n > 0) {
            at = (at + static_cast<size_t>(n)) % burst.size();
        } else if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK) {
            return "flooder dropped";
        } else if (!told) {
            Client::signal_ready(ready);
            told = true;
        }
        while (::recv(fd, sink, sizeof sink, MSG_DONTWAIT) > 0) {
        }
    }
}

// Keeps `outstanding` queries with 512 KiB replies pipelined while
// go_on() says so, and reads at most `rate` bytes a second. Every reply
// must arrive before its acknowledgement; a drop by the daemon is said,
// not judged.
inline std::string read_slowly(const std::string &path, int outstanding, size_t rate,
                               const std::function<bool()> &go_on)
{
    const int fd = raw_connect(path);
    const std::vector<uint8_t> query = big_reply_query(41);
    Report r;
    uint64_t sent = 0;
    for (; sent < static_cast<uint64_t>(outstanding); ++sent) {
        r.expect(::send(fd, query.data(), query.size(), MSG_NOSIGNAL) ==
                     static_cast<ssize_t>(query.size()),
                 "send");
    }
    AckCounter counter;
    std::vector<uint8_t> chunk(rate / 100);
    bool dropped = false;
    while (go_on() && !dropped) {
        ::usleep(10000);  // a hundredth of the rate at a time
        const ssize_t n = ::recv(fd, chunk.data(), chunk.size(), MSG_DONTWAIT);
        dropped = n == 0 || (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK);
        if (n > 0) {
            counter.feed(chunk.data(), static_cast<size_t>(n));
        }
        for (; sent < counter.acks() + static_cast<uint64_t>(outstanding); ++sent) {
            dropped = dropped || ::send(fd, query.data(), query.size(), MSG_NOSIGNAL) < 0;
        }
    }
    ::close(fd);
    r.expect(!counter.broken(), "slow reader: broken framing");
    // Dropped, it is sent only the acknowledgements it is owed.
    r.expect(
        dropped ? counter.deliveries() <= counter.acks() : counter.deliveries() == counter.acks(),
        "slow reader: " + std::to_string(counter.deliveries()) + " replies for " +
            std::to_string(counter.acks()) + " acknowledgements");
    std::printf("slow reader: %llu replies of 512 KiB%s\n",
                static_cast<unsigned long long>(counter.acks()), dropped ? ", then dropped" : "");
    static_cast<void>(std::fflush(stdout));
    return r.text();
}

// Writes `request` over and over on `fd` whenever the socket takes it,
// never reading; tells `ready` once it is first full. Killed at the end.
[[noreturn]] inline void write_without_reading(int fd, const std::vector<uint8_t> &request,
                                               int ready)
{
    std::vector<uint8_t> burst;
    while (burst.size() < (64u << 10)) {
        burst.insert(burst.end(), request.begin(), request.end());
    }
    bool told = false;
    size_t at = 0;
    while (true) {
        const ssize_t n =
            ::send(fd, burst.data() + at, burst.size() - at, MSG_DONTWAIT | MSG_NOSIGNAL);
        if (n > 0) {
            at = (at + static_cast<size_t>(n)) % burst.size();
            continue;
        }
        if (!told) {
            Client::signal_ready(ready);
            told = true;
        }
        ::usleep(1000);
    }
}

// Queries with 512 KiB replies, never read.
[[noreturn]] inline void never_read(const std::string &path, uint16_t zel_id, int ready)
{
    write_without_reading(raw_connect(path), big_reply_query(zel_id), ready);
}

}  // namespace daemon_clients
