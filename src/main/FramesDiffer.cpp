#include "main/FramesDiffer.h"

#include "imaging/GreyLevels.h"

#include <QImage>

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>

namespace {

constexpr std::uint64_t kMotionThreshold = 10;
constexpr std::size_t kStretch = 4096;

// A frame whose rows the grey kernels read: the frame itself when its format
// has three colour bytes a pixel, else one 32-bit copy of it. A fourth byte
// (alpha) is ignored, as when a bitmap is drawn onto a 24-bit one.
class GreyRowReader {
public:
    explicit GreyRowReader(const QImage& frame)
        : m_frame(imaging::pixelLayoutOf(frame.format()) ? frame : frame.convertToFormat(QImage::Format_RGB32))
        , m_layout(*imaging::pixelLayoutOf(m_frame.format()))
    {
    }

    // The grey levels of count pixels of row y from x on.
    void read(int y, std::size_t x, std::size_t count, std::uint8_t* grey) const
    {
        imaging::greyLevels(m_frame.constScanLine(y) + x * m_layout.bytesPerPixel, m_layout, count, grey);
    }

private:
    const QImage m_frame;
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
    const GreyRowReader previousRows(previous);
    const GreyRowReader currentRows(current);
    // The grey levels pass through two short stretches that stay in the first-level cache.
    std::array<std::uint8_t, kStretch> previousGrey;
    std::array<std::uint8_t, kStretch> currentGrey;
    std::uint64_t sum = 0;
    for (int y = 0; y < height; ++y)
        for (std::size_t x = 0; x < static_cast<std::size_t>(width); x += kStretch) {
            const std::size_t count = std::min(kStretch, static_cast<std::size_t>(width) - x);
            previousRows.read(y, x, count, previousGrey.data());
            currentRows.read(y, x, count, currentGrey.data());
            sum += imaging::sumOfAbsoluteDifferences(previousGrey.data(), currentGrey.data(), count);
        }
    const auto area = static_cast<std::uint64_t>(width) * static_cast<std::uint64_t>(height);
    return roundedHalfToEven(sum, area) >= kMotionThreshold;
}
