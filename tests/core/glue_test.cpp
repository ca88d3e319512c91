/*
 * Pins the byte layout of the glue array, the arithmetic of the padding macro, and the numeric
 * status codes with their names. The tests share no state and compare with literal numbers instead
 * of the header's constants, so a changed value shows up here.
 */
#include <gtest/gtest.h>

#include <cstdlib>

#include "res_mgr_intf.h"

namespace {

TEST(Glue, IsMagicZeroStatusZeroCountThenAllFlagsSet)
{
    const uint8_t head[16] = {0x01, 0x0a, 0x02, 0x0b, 0x03, 0x0d, 0x4e, 0x5f,
                              0,    0,    0,    0,    0,    0,    0,    0};
    for (size_t i = 0; i < sizeof head; ++i) {
        EXPECT_EQ(glue[i], head[i]) << "byte " << i;
    }
    size_t ones = 0;
    // Counting the ones fixes how many flags are set, while still allowing trailing bytes of
    // another value.
    for (size_t i = 16; i < sizeof glue; ++i) {
        ones += glue[i] == 1 ? 1 : 0;
    }
    EXPECT_EQ(ones, 8192u);
}

TEST(PadToUint64, RaisesToTheNextMultipleOfEight)
{
    const struct {
        uint32_t n, padded;
    } cases[] = {{0, 0},
                 {1, 8},
                 {7, 8},
                 {8, 8},
                 {9, 16},
                 {8192, 8192},
                 {0xfffffff8u, 0xfffffff8u},
                 // n + 7 wraps in 32 bits, as the macro is defined.
                 {0xfffffff9u, 0}};
    for (const auto &c : cases) {
        EXPECT_EQ(RES_MGR_PAD_TO_UINT64(c.n), c.padded) << c.n;
    }
}

// The library's own codes as its functions return them, and the names the
// header gives them.
TEST(StatusCodes, AreWhatTheFunctionsReturn)
{
    const uint8_t short_reply[3] = {0, 0, 0};
    EXPECT_EQ(res_mgr_free_all_resources_parse_reply(short_reply, 3), 0x41740016u);
    uint8_t *msg = nullptr;
    uint32_t len = 0;
    EXPECT_EQ(res_mgr_get_current_state_build_qob(1, 7, &msg, &len), 0x41740003u);
    std::free(msg);
    // A request longer than 32 bits can describe is not built.
    const uint8_t key = 0;
    // 0x10000 keys of 0x10000 bytes make 2^32 bytes, one more than 32 bits can count. key is a
    // single byte, so the refusal has to come before the keys are copied.
    EXPECT_EQ(res_mgr_alloc_resource_with_value_build_qob(1, 0x10000, &key, 0x10000, &msg, &len),
              0x41740002u);
    EXPECT_EQ(msg, nullptr);

    EXPECT_STREQ(res_mgr_status_name(0), "RES_MGR_OK");
    EXPECT_STREQ(res_mgr_status_name(0x41740002u), "RES_MGR_ERR_NO_MEMORY");
    EXPECT_STREQ(res_mgr_status_name(0x41740003u), "RES_MGR_ERR_BAD_ARGUMENT");
    EXPECT_STREQ(res_mgr_status_name(0x41740016u), "RES_MGR_ERR_MALFORMED");
    // A code without a name gives null, not a placeholder text.
    EXPECT_EQ(res_mgr_status_name(0x41740001u), nullptr);
}

}  // namespace
