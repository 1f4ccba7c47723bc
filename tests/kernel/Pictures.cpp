// SPDX-License-Identifier: GPL-3.0-or-later
#include "Pictures.h"

#include <cmath>
#include <cstdlib>

namespace vivid {

// Returns the largest per-channel absolute gap over the middle half of the rows (height/4 up to
// 3*height/4) of each of eight equal-width bars, with a margin cut from both sides of every bar.
BarsDifference compareBars(const avicap::Frame& picture, const std::vector<std::uint8_t>& reference)
{
    constexpr int kBars = 8;
    const int width = picture.width;
    const int height = picture.height;
    BarsDifference difference;
    if (reference.size() != static_cast<std::size_t>(width) * height * 3
        || picture.bgr.size() != reference.size()) {
        // No gap between two 8-bit channels can exceed 255, so 256 fails any tolerance a case
        // checks against.
        difference.largest = 256;
        difference.where = "sizes differ";
        return difference;
    }
    // For a width of 640 the margin is 640/32 = 20, so bar 0 is compared only at x 20 to 59 of its
    // 0 to 79.
    const int margin = width / (kBars * 4);
    for (int bar = 0; bar < kBars; ++bar) {
        for (int y = height / 4; y < height * 3 / 4; ++y) {
            for (int x = bar * width / kBars + margin; x < (bar + 1) * width / kBars - margin; ++x) {
                const std::size_t at = (static_cast<std::size_t>(y) * width + x) * 3;
                const std::uint8_t* shown = &picture.bgr[at];
                const std::uint8_t* wanted = &reference[at];
                for (int channel = 0; channel < 3; ++channel) {
                    // The picture is stored BGR and the reference RGB, so reference channel 0
                    // (red) is matched against shown[2].
                    const int gap = std::abs(int{shown[2 - channel]} - int{wanted[channel]});
                    // A strictly greater gap is needed to replace the record, so `where` names the
                    // first pixel scanned that reached the largest gap.
                    if (gap <= difference.largest)
                        continue;
                    difference.largest = gap;
                    difference.where = "bar " + std::to_string(bar) + " at " + std::to_string(x) + ','
                        + std::to_string(y) + ": " + std::to_string(shown[2]) + ',' + std::to_string(shown[1])
                        + ',' + std::to_string(shown[0]) + " for " + std::to_string(wanted[0]) + ','
                        + std::to_string(wanted[1]) + ',' + std::to_string(wanted[2]);
                }
            }
        }
    }
    return difference;
}

// Each RGB triplet becomes its luma repeated in all three channels, e.g. 0,255,0 gives 0.7152*255
// = 182.4, rounded to 182; a trailing incomplete triplet stays zero.
std::vector<std::uint8_t> lumaOf(const std::vector<std::uint8_t>& rgb)
{
    std::vector<std::uint8_t> grey(rgb.size());
    for (std::size_t at = 0; at + 2 < rgb.size(); at += 3) {
        const double luma = 0.2126 * rgb[at] + 0.7152 * rgb[at + 1] + 0.0722 * rgb[at + 2];
        const auto level = static_cast<std::uint8_t>(std::lround(luma));
        grey[at] = grey[at + 1] = grey[at + 2] = level;
    }
    return grey;
}

} // namespace vivid
