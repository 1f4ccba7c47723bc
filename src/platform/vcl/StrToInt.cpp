// SPDX-License-Identifier: GPL-3.0-or-later
#include "platform/vcl/vcl.h"

#include <charconv>

namespace vcl {
namespace {

[[noreturn]] void raiseNotAnInteger(std::string_view text)
{
    // The message quotes the whole text as given, blanks and sign included.
    throw EConvertError("'" + std::string(text) + "' is not a valid integer value");
}

bool startsWithHexPrefix(std::string_view digits, std::size_t& prefixLength)
{
    if (digits.starts_with('$')) {
        prefixLength = 1;
        return true;
    }
    if (digits.starts_with("0x") || digits.starts_with("0X")) {
        prefixLength = 2;
        return true;
    }
    return false;
}

} // namespace

std::int32_t StrToInt(std::string_view text)
{
    std::string_view rest = text;
    // Only leading spaces are skipped; a text of spaces alone leaves rest empty, and trailing
    // blanks stop from_chars early and are rejected.
    rest.remove_prefix(std::min(rest.find_first_not_of(' '), rest.size()));

    bool negative = false;
    if (!rest.empty() && (rest.front() == '+' || rest.front() == '-')) {
        negative = rest.front() == '-';
        rest.remove_prefix(1);
    }

    int base = 10;
    std::size_t prefixLength = 0;
    // The prefix comes after the sign: "-$10" reads as -16.
    if (startsWithHexPrefix(rest, prefixLength)) {
        base = 16;
        rest.remove_prefix(prefixLength);
    }

    // from_chars takes no sign and no blanks of its own, so only digits remain
    // to be read; the magnitude is read wide to hold -2147483648.
    std::uint64_t magnitude = 0;
    const char* end = rest.data() + rest.size();
    auto [stop, error] = std::from_chars(rest.data(), end, magnitude, base);
    // A lone sign or prefix leaves rest empty; more digits than 64 bits hold give an out-of-range
    // error.
    if (rest.empty() || error != std::errc() || stop != end)
        raiseNotAnInteger(text);

    // "-2147483648" has magnitude 2147483648 and passes, while "2147483648" exceeds the positive
    // limit.
    const std::uint64_t limit = negative ? 2147483648u : 2147483647u;
    if (magnitude > limit)
        raiseNotAnInteger(text);
    return negative ? static_cast<std::int32_t>(-static_cast<std::int64_t>(magnitude))
                    : static_cast<std::int32_t>(magnitude);
}

} // namespace vcl
