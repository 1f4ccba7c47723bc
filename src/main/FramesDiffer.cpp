// SPDX-License-Identifier: GPL-3.0-or-later
#include "main/FramesDiffer.h"

#include "imaging/GreyLevels.h"

#include <QImage>

#include <algorithm>
#include <cstddef>
#include <cstdint>

namespace {

constexpr std::uint64_t kMotionThreshold = 10;

// Two frames whose rows the grey kernels read in one layout, the same number
// of bytes apart: the frames themselves when they have both, else copies
// (32-bit where the layouts differ). A fourth byte (alpha) is ignored, as
// when a bitmap is drawn onto a 24-bit one.
class FramesInOneLayout {
public:
    FramesInOneLayout(const QImage& previous, const QImage& current, QSize size)
        : previous_(inLayoutOf(previous, current))
        , current_(inLayoutOf(current, previous))
        , layout_(*imaging::pixelLayoutOf(previous_.format()))
    {
        if (previous_.bytesPerLine() != current_.bytesPerLine()) {
            previous_ = previous_.copy(QRect(QPoint(0, 0), size));
            current_ = current_.copy(QRect(QPoint(0, 0), size));
        }
    }

    std::uint64_t sumOfGreyDifferences(QSize size) const
    {
        const imaging::FramePair frames{
            previous_.constBits(), current_.constBits(), static_cast<std::size_t>(previous_.bytesPerLine())};
        return imaging::sumOfGreyDifferences(
            frames, layout_, static_cast<std::size_t>(size.width()), static_cast<std::size_t>(size.height()));
    }

private:
    static QImage inLayoutOf(const QImage& frame, const QImage& other)
    {
        const auto layout = imaging::pixelLayoutOf(frame.format());
        return layout && layout == imaging::pixelLayoutOf(other.format())
            ? frame
            : frame.convertToFormat(QImage::Format_RGB32);
    }

    QImage previous_;
    QImage current_;
    const imaging::PixelLayout layout_;
};

std::uint64_t roundedHalfToEven(std::uint64_t dividend, std::uint64_t divisor)
{
    const std::uint64_t quotient = dividend / divisor;
    const std::uint64_t twiceRemainder = 2 * (dividend % divisor);
    const bool up = twiceRemainder > divisor || (twiceRemainder == divisor && quotient % 2 == 1);
    return quotient + (up ? 1 : 0);
}

} // namespace

bool FramesDiffer(const QImage& previous, const QImage& current)
{
    const int width = std::min(previous.width(), current.width());
    const int height = std::min(previous.height(), current.height());
    if (width <= 0 || height <= 0)
        return false;
    const QSize size(width, height);
    const std::uint64_t sum = FramesInOneLayout(previous, current, size).sumOfGreyDifferences(size);
    const auto area = static_cast<std::uint64_t>(width) * static_cast<std::uint64_t>(height);
    return roundedHalfToEven(sum, area) >= kMotionThreshold;
}
