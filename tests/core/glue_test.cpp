#include <gtest/gtest.h>

#include "res_mgr_intf.h"

namespace {

TEST(Glue, IsMagicZeroStatusZeroCountThenAllFlagsSet)
{
    const uint8_t head[16] = {0x01, 0x0a, 0x02, 0x0b, 0x03, 0x0d, 0x4e, 0x5f,
                              0,    0,    0,    0,    0,    0,    0,    0};
    ASSERT_EQ(sizeof glue, 8208u);
    for (size_t i = 0; i < sizeof head; ++i) {
        EXPECT_EQ(glue[i], head[i]) << "byte " << i;
    }
    size_t ones = 0;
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

TEST(StatusCodes, HaveTheirValues)
{
    EXPECT_EQ(RES_MGR_ERR_NO_MEMORY, 0x41740002u);
    EXPECT_EQ(RES_MGR_ERR_BAD_ARGUMENT, 0x41740003u);
    EXPECT_EQ(RES_MGR_ERR_MALFORMED, 0x41740016u);
}

}  // namespace
