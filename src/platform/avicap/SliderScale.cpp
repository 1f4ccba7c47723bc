// SPDX-License-Identifier: GPL-3.0-or-later
#include "platform/avicap/SliderScale.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace avicap {
namespace {

// Enough for a smooth drag across a wide range.
constexpr int kSpreadPositions = 1 << 16;

} // namespace

SliderScale::SliderScale(std::int64_t minimum, std::int64_t maximum, std::int64_t step)
    : minimum_(minimum)
    , step_(static_cast<std::uint64_t>(std::max<std::int64_t>(step, 1)))
    , steps_(maximum > minimum
              ? (static_cast<std::uint64_t>(maximum) - static_cast<std::uint64_t>(minimum)) / step_
              : 0)
    , highestPosition_(steps_ <= static_cast<std::uint64_t>(std::numeric_limits<int>::max())
              ? static_cast<int>(steps_)
              : kSpreadPositions)
{
}

int SliderScale::positionOf(std::int64_t value) const
{
    if (value <= minimum_ || steps_ == 0)
        return 0;
    const std::uint64_t stepsIn = std::min(
        steps_, (static_cast<std::uint64_t>(value) - static_cast<std::uint64_t>(minimum_)) / step_);
    if (static_cast<std::uint64_t>(highestPosition_) == steps_)
        return static_cast<int>(stepsIn);
    // long double holds every 64-bit integer exactly.
    return static_cast<int>(std::lround(static_cast<long double>(stepsIn) * highestPosition_ / steps_));
}

std::int64_t SliderScale::valueAt(int position) const
{
    // Unsigned, so that a span wider than the signed type wraps back correctly.
    return static_cast<std::int64_t>(static_cast<std::uint64_t>(minimum_) + stepsAt(position) * step_);
}

std::uint64_t SliderScale::stepsAt(int position) const
{
    const int clamped = std::clamp(position, 0, highestPosition_);
    if (static_cast<std::uint64_t>(highestPosition_) == steps_)
        return static_cast<std::uint64_t>(clamped);
    if (clamped == highestPosition_)
        return steps_;
    // Below steps_, so the rounded share still fits.
    const long double share = static_cast<long double>(steps_) / highestPosition_ * clamped;
    return static_cast<std::uint64_t>(share + 0.5L);
}

} // namespace avicap
