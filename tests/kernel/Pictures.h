// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "platform/avicap/driver.h"

#include <cstdint>
#include <string>
#include <vector>

namespace vivid {

// How far a picture is from the colour bars of a reference: the largest
// difference of a channel inside the eight bars (their edges left out, where
// chroma subsampling and demosaicking blur them), and where it is.
struct BarsDifference {
    int largest = 0;
    std::string where; // "bar 3 at 100,240: 16,235,16 for 0,255,0"
};

// reference: packed RGB of the same size as the picture.
BarsDifference compareBars(const avicap::Frame& picture, const std::vector<std::uint8_t>& reference);

// The reference as vivid's grey formats show it: the luma of each pixel, by
// BT.709's weights whatever the encoding.
std::vector<std::uint8_t> lumaOf(const std::vector<std::uint8_t>& rgb);

} // namespace vivid
