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
        : m_previous(inLayoutOf(previous, current))
        , m_current(inLayoutOf(current, previous))
        , m_layout(*imaging::pixelLayoutOf(m_previous.format()))
    {
        if (m_previous.bytesPerLine() != m_current.bytesPerLine()) {
            m_previous = m_previous.copy(QRect(QPoint(0, 0), size));
            m_current = m_current.copy(QRect(QPoint(0, 0), size));
        }
    }

    std::uint64_t sumOfGreyDifferences(QSize size) const
    {
        const imaging::FramePair frames{m_previous.constBits(), m_current.constBits(),
                                        static_cast<std::size_t>(m_previous.bytesPerLine())};
        return imaging::sumOfGreyDifferences(frames, m_layout, static_cast<std::size_t>(size.width()),
                                             static_cast<std::size_t>(size.height()));
    }

private:
    static QImage inLayoutOf(const QImage& frame, const QImage& other)
    {
        const auto layout = imaging::pixelLayoutOf(frame.format());
        return layout && layout == imaging::pixelLayoutOf(other.format()) ? frame
                                                                           : frame.convertToFormat(QImage::Format_RGB32);
    }

    QImage m_previous;
    QImage m_current;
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
    const QSize size(width, height);
    const std::uint64_t sum = FramesInOneLayout(previous, current, size).sumOfGreyDifferences(size);
    const auto area = static_cast<std::uint64_t>(width) * static_cast<std::uint64_t>(height);
    return roundedHalfToEven(sum, area) >= kMotionThreshold;
}
