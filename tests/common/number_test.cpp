/*
 * Checks the number parser shared by several command-line and environment readers. The tables and
 * refusal lists run through parse(), which takes a largest value, a radix and a rule for leading
 * characters, and gives an empty optional on refusal. The last test covers parse_unsigned(), which
 * reports through a bool and an output argument.
 */
#include "number.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <initializer_list>
#include <optional>
#include <span>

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

void expect_forms(std::span<const Form> forms)
{
    for (const Form &f : forms) {
        EXPECT_EQ(parse(f.text, f.max, f.radix, f.lead), f.value)
            << "'" << f.text << "' radix " << f.radix;
    }
}

void expect_refused(std::initializer_list<const char *> texts, uint64_t max, unsigned radix,
                    Lead lead = Lead::none)
{
    for (const char *text : texts) {
        EXPECT_EQ(parse(text, max, radix, lead), std::nullopt) << "'" << text << "'";
    }
}

constexpr uint64_t kAll = UINT64_MAX;

// The simulator's numbers: decimal, or hex after 0x, up to a reader's most.
TEST(Number, TheSimulatorReadsDecimalOrPrefixedHex)
{
    const Form numbers[] = {
        {"42", kAll, 0, Lead::none, 42},
        {"0x2A", kAll, 0, Lead::none, 42},
        {"0X2a", kAll, 0, Lead::none, 42},
        {"18446744073709551615", kAll, 0, Lead::none, UINT64_MAX},
        {"4294967295", 4294967295u, 0, Lead::none, 4294967295u},
    };
    expect_forms(numbers);
    // Radix 0 takes hex digits only after 0x, so 2a is refused. 18446744073709551616 is 2^64, one
    // past the largest value, and must be refused, not wrapped to 0.
    expect_refused({"0x", "", "4 2", "2a", "18446744073709551616", "-1", "+1", " 1"}, kAll, 0);
    expect_refused({"4294967296"}, 4294967295u, 0);
}

// --mode in octal, and the decoder's offsets and bytes in the radix their
// form gives, digits alone.
TEST(Number, AGivenRadixTakesItsDigitsAlone)
{
    EXPECT_EQ(parse("0777", 0777, 8), 0777u);
    EXPECT_EQ(parse("fF", kAll, 16), 255u);
    EXPECT_EQ(parse("0010", kAll, 10), 10u);
    // Octal 1000 is 512, one above the limit 0777 = 511; 8 is no octal digit.
    expect_refused({"1000", "8"}, 0777, 8);
    expect_refused({"0x10", "g"}, kAll, 16);
    expect_refused({"10"}, kAll, 1);
    // Both characters would be digits in base 17, so it is the radix that is refused.
    expect_refused({"10"}, kAll, 17);
}

// simctl's --timeout and the forwarding's RES_MGR_SIM_SEND_TIMEOUT_MS:
// decimal after white space and one '+', as strtoull read them.
TEST(Number, TimeoutsMayHaveBlanksAndAPlusBefore)
{
    // The limit is inclusive: 86400000 passes and 86400001 does not.
    EXPECT_EQ(parse(" \t+86400000", 86400000, 10, Lead::blanks_and_plus), 86400000u);
    expect_refused({"86400001"}, 86400000, 10, Lead::blanks_and_plus);
    expect_refused({"++5", "+", "   ", " -5", "5 ", "0x5"}, kAll, 10, Lead::blanks_and_plus);
}

TEST(Number, ACStringMayBeNullAndLeavesTheValueAloneWhenRefused)
{
    uint64_t value = 7;
    EXPECT_FALSE(res_mgr::number::parse_unsigned(nullptr, UINT64_MAX, value));
    EXPECT_FALSE(res_mgr::number::parse_unsigned("x", UINT64_MAX, value));
    // Read after both refusals, so 7 shows that neither wrote to the output.
    EXPECT_EQ(value, 7u);
    EXPECT_TRUE(res_mgr::number::parse_unsigned("0x10", UINT64_MAX, value));
    EXPECT_EQ(value, 16u);
}

}  // namespace
