// SPDX-License-Identifier: GPL-3.0-or-later
// Arbitrary text through the text-to-integer conversion, checked against a
// plain digit-by-digit reading of the same rule.
#include "platform/vcl/vcl.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string_view>

namespace {

int digitValue(char c, int base)
{
    // Starting at base makes any character outside 0-9, a-f and A-F fail the final check; the same
    // check rejects letters in base 10, since 'a' gives 10, which is not below 10.
    int value = base;
    if (c >= '0' && c <= '9')
        value = c - '0';
    else if (c >= 'a' && c <= 'f')
        value = c - 'a' + 10;
    else if (c >= 'A' && c <= 'F')
        value = c - 'A' + 10;
    return value < base ? value : -1;
}

std::optional<std::int32_t> referenceReading(std::string_view text)
{
    std::size_t at = 0;
    // Only blanks are skipped, and at most one sign is taken.
    while (at < text.size() && text[at] == ' ')
        ++at;
    const bool negative = at < text.size() && text[at] == '-';
    if (at < text.size() && (text[at] == '-' || text[at] == '+'))
        ++at;
    int base = 10;
    if (text.substr(at, 1) == "$") {
        base = 16;
        at += 1;
    } else if (text.substr(at, 2) == "0x" || text.substr(at, 2) == "0X") {
        base = 16;
        at += 2;
    }
    // A sign or prefix with no digit after it, such as "-" or "0x", reads as no number.
    if (at == text.size())
        return std::nullopt;
    std::int64_t magnitude = 0;
    for (; at < text.size(); ++at) {
        const int digit = digitValue(text[at], base);
        if (digit < 0)
            return std::nullopt;
        magnitude = magnitude * base + digit;
        // Stopping once past 2^31 keeps the int64 from overflowing; 2^31 itself is kept for the
        // negative case, so "-$80000000" reads as -2147483648 and "$80000000" as none.
        if (magnitude > std::int64_t{1} << 31)
            return std::nullopt;
    }
    if (!negative && magnitude == std::int64_t{1} << 31)
        return std::nullopt;
    return static_cast<std::int32_t>(negative ? -magnitude : magnitude);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    std::optional<std::int32_t> value;
    try {
        // A conversion error counts as no value, so both readings must also agree on what they
        // reject.
        value = vcl::StrToInt(text);
    } catch (const vcl::EConvertError&) {
    }
    if (value != referenceReading(text))
        std::abort();
    return 0;
}
