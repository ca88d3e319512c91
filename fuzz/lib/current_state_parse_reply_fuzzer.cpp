// res_mgr_get_current_state_parse_reply: a current-state reply read into a
// record of its identity, its count of set bits and, when wanted, the
// numbers those bits stand for.
//
// Input: the reply. Every input is read six times: with want_values 0 and
// 1, each under every trace stream (null, the library's own, a captured
// file).
#include <cstdlib>
#include <cstring>
#include <vector>

#include "fuzz_support.h"

namespace {

constexpr const char *kName = "res_mgr_get_current_state_parse_reply";

// Reply layout, and the bit set's as the platform lays it out.
constexpr uint32_t kZelId = 0;
constexpr uint32_t kResId = 2;
constexpr uint32_t kBase = 10;
constexpr uint32_t kStatus = 14;
constexpr uint32_t kStatusEnd = 18;
constexpr uint32_t kBits = 20;
constexpr uint32_t kBitsHead = 4;
constexpr size_t kRecordSize = 18;

// The set positions of the reply's bit set, when the reply holds it whole.
bool read_bit_set(const fuzz::Message &msg, std::vector<uint32_t> &positions)
{
    if (!msg.holds(kBits + kBitsHead)) {
        return false;
    }
    const uint32_t capacity = fuzz::be32(msg.data() + kBits);
    const uint64_t storage = (uint64_t{capacity} + 7) / 8;
    if (!msg.holds(kBits + kBitsHead + storage)) {
        return false;
    }
    const uint8_t *bits = msg.data() + kBits + kBitsHead;
    for (uint64_t byte = 0; byte < storage; ++byte) {
        for (uint32_t bit = 0; bit < 8; ++bit) {
            const uint64_t index = byte * 8 + bit;
            if (index < capacity && (bits[byte] & (0x80u >> bit)) != 0) {
                positions.push_back(static_cast<uint32_t>(index));
            }
        }
    }
    return true;
}

void check_with(const fuzz::Message &msg, fuzz::TraceStream stream, uint32_t want_values)
{
    res_mgr_current_state_t *const untouched = fuzz::sentinel<res_mgr_current_state_t>();
    res_mgr_current_state_t *state = untouched;
    fuzz::Call call(stream, {kName});
    const quorin_t result = call.run([&] {
        return res_mgr_get_current_state_parse_reply(msg.data(), msg.size(), want_values, &state);
    });

    if (!msg.holds(kStatusEnd)) {
        FUZZ_CHECK(result == RES_MGR_ERR_MALFORMED);
        FUZZ_CHECK(state == untouched);
        call.expect_new_blocks({});
        return;
    }
    // A reply that carries no state: its status, and no record.
    const uint32_t status = fuzz::be32(msg.data() + kStatus);
    if (status != 0) {
        FUZZ_CHECK(result == status);
        FUZZ_CHECK(state == untouched);
        call.expect_new_blocks({});
        return;
    }
    std::vector<uint32_t> positions;
    if (!read_bit_set(msg, positions)) {
        FUZZ_CHECK(result == RES_MGR_ERR_MALFORMED);
        FUZZ_CHECK(state == untouched);
        call.expect_new_blocks({});
        return;
    }
    FUZZ_CHECK(result == RES_MGR_OK);
    FUZZ_CHECK(state != untouched && state != nullptr);
    const size_t size = kRecordSize + (want_values != 0 ? 4 * positions.size() : 0);
    call.expect_new_blocks({{state, size}});

    FUZZ_CHECK(state->res_id == fuzz::be32(msg.data() + kResId));
    FUZZ_CHECK(state->zel_id == fuzz::be16(msg.data() + kZelId));
    for (const uint8_t byte : state->reserved) {
        FUZZ_CHECK(byte == 0);
    }
    FUZZ_CHECK(state->count == positions.size());
    if (want_values != 0) {
        const uint32_t base = fuzz::be32(msg.data() + kBase);
        const auto *values = reinterpret_cast<const uint8_t *>(state) + kRecordSize;
        for (size_t i = 0; i < positions.size(); ++i) {
            uint32_t value = 0;
            std::memcpy(&value, values + 4 * i, sizeof value);
            FUZZ_CHECK(value == base + positions[i]);  // wraps at 2^32
        }
    }
    std::free(state);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    fuzz::for_each_stream(data, size, [](const fuzz::Message &msg, fuzz::TraceStream stream) {
        check_with(msg, stream, 0);
        check_with(msg, stream, 1);
    });
    return 0;
}
