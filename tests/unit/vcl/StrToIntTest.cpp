// SPDX-License-Identifier: GPL-3.0-or-later
#include "platform/vcl/vcl.h"

#include "CaseName.h"

#include <gtest/gtest.h>

#include <optional>

namespace {

using lorvix::testing::CaseName;

struct Case {
    const char* name;
    const char* text;
    std::optional<std::int32_t> value; // none: a conversion error

    // Makes gtest show the quoted text in failure messages.
    friend void PrintTo(const Case& c, std::ostream* out) { *out << '"' << c.text << '"'; }
};

class StrToIntTest : public testing::TestWithParam<Case> { };

TEST_P(StrToIntTest, ReadsWholeTextOrRaises)
{
    const Case& c = GetParam();
    // With a value, the text must parse to exactly that value; without one, it must raise
    // EConvertError.
    if (c.value) {
        EXPECT_EQ(vcl::StrToInt(c.text), *c.value);
    } else {
        EXPECT_THROW(vcl::StrToInt(c.text), vcl::EConvertError);
    }
}

// Only spaces may lead, and a sign comes before the $ or 0x prefix. Nothing may trail. The range
// is that of a signed 32-bit integer, so $80000000 fails while -0x80000000 parses.
const Case kCases[] = {
    {"Zero", "0", 0},
    {"Decimal", "1234", 1234},
    {"LeadingZeros", "007", 7},
    {"LeadingBlanks", "   42", 42},
    {"PlusSign", "+5", 5},
    {"MinusSign", "-5", -5},
    {"BlanksThenSign", "  -17", -17},
    {"Largest", "2147483647", 2147483647},
    {"Smallest", "-2147483648", INT32_MIN},
    {"DollarHex", "$1F", 31},
    {"DollarHexLowerCase", "$ff", 255},
    {"ZeroXHex", "0x1F", 31},
    {"ZeroUpperXHex", "0X10", 16},
    {"NegativeHex", "-$10", -16},
    {"LargestHex", "$7FFFFFFF", 2147483647},
    {"SmallestHex", "-0x80000000", INT32_MIN},
    {"OnePastLargest", "2147483648", std::nullopt},
    {"OnePastSmallest", "-2147483649", std::nullopt},
    {"HexPastLargest", "$80000000", std::nullopt},
    {"FarPastLargest", "99999999999999999999999", std::nullopt},
    {"Empty", "", std::nullopt},
    {"BlanksOnly", "   ", std::nullopt},
    {"TrailingBlank", "12 ", std::nullopt},
    {"TabBefore", "\t12", std::nullopt},
    {"Exponent", "1e3", std::nullopt},
    {"TrailingLetter", "12a", std::nullopt},
    {"Letters", "abc", std::nullopt},
    {"SignOnly", "-", std::nullopt},
    {"DoubleSign", "--1", std::nullopt},
    {"BlankAfterSign", "- 1", std::nullopt},
    {"DollarOnly", "$", std::nullopt},
    {"ZeroXOnly", "0x", std::nullopt},
    {"HexWithoutPrefix", "1F", std::nullopt},
    {"Fraction", "1.5", std::nullopt},
    {"DigitGroups", "1,000", std::nullopt},
};

INSTANTIATE_TEST_SUITE_P(Texts, StrToIntTest, testing::ValuesIn(kCases), CaseName{});

TEST(StrToIntError, NamesTheOffendingText)
{
    try {
        vcl::StrToInt("12a");
        FAIL() << "no conversion error";
    } catch (const vcl::EConvertError& error) {
        // The message quotes the whole text, not just the character that stopped the conversion.
        EXPECT_STREQ(error.what(), "'12a' is not a valid integer value");
    }
}

} // namespace
