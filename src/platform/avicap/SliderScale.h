// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <cstdint>

namespace avicap {

// Slider positions for a control's range of 64-bit values: one position a
// step where they fit a slider, else evenly spread, each on a step. The ends
// of the range are always reached.
class SliderScale {
public:
    SliderScale(std::int64_t minimum, std::int64_t maximum, std::int64_t step);

    int highestPosition() const { return highestPosition_; }
    int positionOf(std::int64_t value) const;
    std::int64_t valueAt(int position) const;

private:
    std::uint64_t stepsAt(int position) const;

    std::int64_t minimum_;
    std::uint64_t step_;
    std::uint64_t steps_; // from the minimum to the highest value on a step
    int highestPosition_;
};

} // namespace avicap
