#include "main/FramesDiffer.h"

#include "imaging/GreyLevels.h"

#include <QImage>

#include <algorithm>
#include <cstddef>
#include <cstdint>

namespace {

constexpr std::uint64_t kMotionThreshold = 10;

// Two frames whose rows the grey kernels read in one layout: the frames
// themselves when they have it, else 32-bit copies. A fourth byte (alpha) is
// ignored, as when a bitmap is drawn onto a 24-bit one.
class FramesInOneLayout {
public:
    FramesInOneLayout(const QImage& previous, const QImage& current)
        : m_previous(inLayoutOf(previous, current))
        , m_current(inLayoutOf(current, previous))
        , m_layout(*imaging::pixelLayoutOf(m_previous.format()))
    {
    }

    // The sum of the grey differences of the first width pixels of row y.
    std::uint64_t sumOfGreyDifferences(int y, std::size_t width) const
    {
        return imaging::sumOfGreyDifferences(m_previous.constScanLine(y), m_current.constScanLine(y), m_layout,
                                             width);
    }

private:
    static QImage inLayoutOf(const QImage& frame, const QImage& other)
    {
        const auto layout = imaging::pixelLayoutOf(frame.format());
        return layout && layout == imaging::pixelLayoutOf(other.format()) ? frame
                                                                           : frame.convertToFormat(QImage::Format_RGB32);
    }

    const QImage m_previous;
    const QImage m_current;
    const imaging::PixelLayout m_layout;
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
    const FramesInOneLayout frames(previous, current);
    std::uint64_t sum = 0;
    for (int y = 0; y < height; ++y)
        sum += frames.sumOfGreyDifferences(y, static_cast<std::size_t>(width));
    const auto area = static_cast<std::uint64_t>(width) * static_cast<std::uint64_t>(height);
    return roundedHalfToEven(sum, area) >= kMotionThreshold;
}
