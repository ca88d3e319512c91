#include "number.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>

namespace {

using res_mgr::number::Lead;
using res_mgr::number::parse;

struct Form {
    const char *text;
    uint64_t max;
    unsigned radix;
    Lead lead;
    std::optional<uint64_t> value;
};

// Each reader's forms: the simulator's (radix 0, and 8 for --mode),
// simctl's and the forwarding's timeouts (decimal after blanks and '+'),
// and the decoder's offsets and bytes (radix 16, 8 or 10, digits alone).
TEST(Number, ReadsEachFormAndNothingElse)
{
    constexpr uint64_t kAll = UINT64_MAX;
    const Form forms[] = {
        {"42", kAll, 0, Lead::none, 42},
        {"0x2A", kAll, 0, Lead::none, 42},
        {"0X2a", kAll, 0, Lead::none, 42},
        {"0x", kAll, 0, Lead::none, std::nullopt},
        {"", kAll, 0, Lead::none, std::nullopt},
        {"4 2", kAll, 0, Lead::none, std::nullopt},
        {"-1", kAll, 0, Lead::none, std::nullopt},
        {"+1", kAll, 0, Lead::none, std::nullopt},
        {" 1", kAll, 0, Lead::none, std::nullopt},
        {"2a", kAll, 0, Lead::none, std::nullopt},
        {"18446744073709551615", kAll, 0, Lead::none, UINT64_MAX},
        {"18446744073709551616", kAll, 0, Lead::none, std::nullopt},
        {"4294967295", 4294967295u, 0, Lead::none, 4294967295u},
        {"4294967296", 4294967295u, 0, Lead::none, std::nullopt},
        {"0777", 0777, 8, Lead::none, 0777},
        {"1000", 0777, 8, Lead::none, std::nullopt},
        {"8", 0777, 8, Lead::none, std::nullopt},
        {"0x10", kAll, 16, Lead::none, std::nullopt},
        {"fF", kAll, 16, Lead::none, 255},
        {"g", kAll, 16, Lead::none, std::nullopt},
        {"0010", kAll, 10, Lead::none, 10},
        {"10", kAll, 1, Lead::none, std::nullopt},
        {"10", kAll, 17, Lead::none, std::nullopt},
        {" \t+86400000", 86400000, 10, Lead::blanks_and_plus, 86400000},
        {"86400001", 86400000, 10, Lead::blanks_and_plus, std::nullopt},
        {"++5", kAll, 10, Lead::blanks_and_plus, std::nullopt},
        {"+", kAll, 10, Lead::blanks_and_plus, std::nullopt},
        {"   ", kAll, 10, Lead::blanks_and_plus, std::nullopt},
        {" -5", kAll, 10, Lead::blanks_and_plus, std::nullopt},
        {"5 ", kAll, 10, Lead::blanks_and_plus, std::nullopt},
        {"0x5", kAll, 10, Lead::blanks_and_plus, std::nullopt},
    };
    for (const Form &f : forms) {
        EXPECT_EQ(parse(f.text, f.max, f.radix, f.lead), f.value)
            << "'" << f.text << "' radix " << f.radix;
    }
}

TEST(Number, ACStringMayBeNullAndLeavesTheValueAloneWhenRefused)
{
    uint64_t value = 7;
    EXPECT_FALSE(res_mgr::number::parse_unsigned(nullptr, UINT64_MAX, value));
    EXPECT_FALSE(res_mgr::number::parse_unsigned("x", UINT64_MAX, value));
    EXPECT_EQ(value, 7u);
    EXPECT_TRUE(res_mgr::number::parse_unsigned("0x10", UINT64_MAX, value));
    EXPECT_EQ(value, 16u);
}

}  // namespace
