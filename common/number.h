// Unsigned numbers as the simulator, the stand-in's forwarding and the tools
// read them from command lines, the environment, configuration text and
// input. The one parser, and the forms each reader accepts:
//
//   - the simulator (configuration, administration words, daemon options,
//     RES_MGR_SIM_SEED): radix 0, decimal digits or 0x / 0X and hex digits;
//     --mode in radix 8;
//   - res-mgr-simctl --timeout and the forwarding's
//     RES_MGR_SIM_SEND_TIMEOUT_MS: decimal, after any white space and one
//     '+' (Lead::blanks_and_plus, what strtoull passes over);
//   - the decoder: dump offsets in hex, octal or decimal, bytes in hex and
//     C array elements, in the radix their form gives.
//
// Never a '-', nothing after the digits, at least one digit, and no value
// above the reader's most (an overflow is one). Includes nothing of the
// project.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

namespace res_mgr::number {

// What may stand before the digits.
enum class Lead : uint8_t {
    none,             // the digits come first
    blanks_and_plus,  // white space, then at most one '+'
};

// The number all of `text` spells, if it is at most `max`. `radix` 2 to 16:
// digits of that radix, in either case; 0: decimal, or hex after 0x or 0X.
inline std::optional<uint64_t> parse(std::string_view text, uint64_t max, unsigned radix = 0,
                                     Lead lead = Lead::none)
{
    if (lead == Lead::blanks_and_plus) {
        const size_t digits = text.find_first_not_of(" \t\n\v\f\r");
        text.remove_prefix(digits == std::string_view::npos ? text.size() : digits);
        if (text.starts_with('+')) {
            text.remove_prefix(1);
        }
    }
    if (radix == 1 || radix > 16) {
        return std::nullopt;
    }
    if (radix == 0 && (text.starts_with("0x") || text.starts_with("0X"))) {
        text.remove_prefix(2);
        radix = 16;
    }
    const uint64_t base = radix == 0 ? 10 : radix;
    if (text.empty()) {
        return std::nullopt;
    }
    uint64_t value = 0;
    for (const char c : text) {
        uint64_t digit = base;  // no digit
        if (c >= '0' && c <= '9') {
            digit = static_cast<uint64_t>(c - '0');
        } else if (c >= 'a' && c <= 'f') {
            digit = static_cast<uint64_t>(c - 'a') + 10;
        } else if (c >= 'A' && c <= 'F') {
            digit = static_cast<uint64_t>(c - 'A') + 10;
        }
        if (digit >= base || value > (max - digit) / base) {
            return std::nullopt;
        }
        value = value * base + digit;
    }
    return value;
}

// The same for a C string, which may be null (an unset variable); false
// for anything else, with `value` untouched then.
inline bool parse_unsigned(const char *text, uint64_t max, uint64_t &value, unsigned radix = 0,
                           Lead lead = Lead::none)
{
    const std::optional<uint64_t> parsed =
        text == nullptr ? std::nullopt : parse(text, max, radix, lead);
    if (parsed) {
        value = *parsed;
    }
    return parsed.has_value();
}

}  // namespace res_mgr::number
