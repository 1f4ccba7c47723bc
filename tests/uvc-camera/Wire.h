// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

namespace uvccam {

// USB puts every field little-endian, whatever the host's order.
inline void appendLe(std::vector<std::uint8_t>& out, std::uint64_t value, std::size_t bytes)
{
    for (std::size_t i = 0; i < bytes; ++i)
        out.push_back(static_cast<std::uint8_t>(value >> (8 * i)));
}

// A field past the end of what was sent reads as 0.
inline std::uint32_t readLe(std::span<const std::uint8_t> in, std::size_t offset, std::size_t bytes)
{
    std::uint32_t value = 0;
    for (std::size_t i = 0; i < bytes && offset + i < in.size(); ++i)
        value |= static_cast<std::uint32_t>(in[offset + i]) << (8 * i);
    return value;
}

} // namespace uvccam
