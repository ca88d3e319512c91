// Writes a trace file of at least SIZE MiB with the library itself: over
// and over, a builder and each reader that dumps, on replies of a few
// shapes (some refused), as a busy client's trace on a device would read.
//
//   res_mgr_trace_gen FILE SIZE_MIB
#include <sys/stat.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "alloc_replies.h"
#include "free_replies.h"
#include "list_message.h"
#include "res_mgr_intf.h"

// Fixed replies are built once, then each turn runs the builder and the readers on them while the
// library logs to FILE, until the file has reached the wanted size. Only the log matters here:
// what the calls return is dropped, and the memory they hand out is freed in the same turn.
int main(int argc, char **argv)
{
    if (argc != 3) {
        static_cast<void>(std::fprintf(stderr, "usage: %s FILE SIZE_MIB\n", argv[0]));
        return 2;
    }
    FILE *out = std::fopen(argv[1], "w");
    if (out == nullptr) {
        std::perror(argv[1]);
        return 1;
    }
    // The shift turns MiB into bytes: 3 becomes 3145728.
    const long long want = std::atoll(argv[2]) << 20;
    libres_mgr_dbg_log_file = out;
    std::vector<std::vector<uint8_t>> alloc_replies;
    std::vector<std::vector<uint8_t>> free_replies;
    for (uint32_t n : {1U, 4U, 9U, 32U}) {
        alloc_replies.push_back(reply_of(n, 4, 4, {0, 1, 0, 0, 1}).bytes());
        free_replies.push_back(free_reply(42, 7, n, 2, 0, n).bytes());
    }
    // This is a copy of the reply for n = 4, so changing byte 8 leaves the reply in the rotation
    // as it was.
    std::vector<uint8_t> refused = free_replies[1];
    refused[8] = 2;
    const uint8_t keys[8] = {0, 0, 0, 1, 0, 0, 0, 2};
    for (uint64_t turn = 0;; ++turn) {
        // The size is looked at once in 64 turns, so the file may end somewhat larger than asked.
        // The flush comes first because fstat does not see bytes still in the stdio buffer.
        if (turn % 64 == 0) {
            static_cast<void>(std::fflush(out));
            struct stat st {};
            if (fstat(fileno(out), &st) == 0 && st.st_size >= want) {
                break;
            }
        }
        uint8_t *msg = nullptr;
        uint32_t len = 0;
        res_mgr_alloc_resource_with_value_build_qob(42, 2, keys, 4, &msg, &len);
        std::free(msg);
        // Both lists hold four replies, so a turn uses the same n in each: turn 6 takes index 2,
        // the replies for 9.
        const std::vector<uint8_t> &a = alloc_replies[turn % alloc_replies.size()];
        const std::vector<uint8_t> &f = free_replies[turn % free_replies.size()];
        res_mgr_reply_summary_t *summary = nullptr;
        res_mgr_interleaved_reply_t *records = nullptr;
        res_mgr_alloc_resource_with_value_parse_reply1(a.data(), static_cast<uint32_t>(a.size()),
                                                       &summary, &records);
        std::free(summary);
        std::free(records);
        zel_id_t zel_id = 0;
        resource_id_t res_id = 0;
        uint32_t x = 0, y = 0, z = 0;
        const uint8_t *p = nullptr, *q = nullptr, *r = nullptr;
        res_mgr_alloc_resource_with_value_dissect_reply(a.data(), static_cast<uint32_t>(a.size()),
                                                        &zel_id, &res_id, &x, &y, &z, &p, &q, &r);
        // The old pointer was freed above. Cleared, it cannot be freed a second time should the
        // next call leave it unset.
        summary = nullptr;
        res_mgr_free_resource_with_value_parse_reply(f.data(), static_cast<uint32_t>(f.size()),
                                                     &summary);
        std::free(summary);
        res_mgr_free_resource_with_value_dissect_reply(f.data(), static_cast<uint32_t>(f.size()),
                                                       &zel_id, &res_id, &x, &y, &z, &p, &q);
        if (turn % 8 == 0) {
            res_mgr_free_resource_with_value_dissect_reply(refused.data(),
                                                           static_cast<uint32_t>(refused.size()),
                                                           &zel_id, &res_id, &x, &y, &z, &p, &q);
        }
    }
    // The library must let go of the stream before it is closed. A failed last write shows up in
    // fclose and gives status 1.
    libres_mgr_dbg_log_file = nullptr;
    return std::fclose(out) == 0 ? 0 : 1;
}
