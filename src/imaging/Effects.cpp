// SPDX-License-Identifier: GPL-3.0-or-later
#include "imaging/Effects.h"

#include "imaging/GreyLevels.h"

#include <QImage>

#include <vector>

// Works row by row: a null bitmap is left as it is, a format with no known pixel layout becomes
// BGR888, and each scan line's levels go into one width-sized buffer, then into the first three
// bytes of each pixel, so a fourth byte is kept.
void ConvertToGrey(QImage& bitmap)
{
    if (bitmap.isNull())
        return;
    if (!imaging::pixelLayoutOf(bitmap.format()))
        bitmap.convertTo(QImage::Format_BGR888);
    const imaging::PixelLayout layout = *imaging::pixelLayoutOf(bitmap.format());
    const auto width = static_cast<std::size_t>(bitmap.width());
    std::vector<std::uint8_t> grey(width);
    for (int y = 0; y < bitmap.height(); ++y) {
        std::uint8_t* pixel = bitmap.scanLine(y);
        imaging::greyLevels(pixel, layout, width, grey.data());
        for (const std::uint8_t level : grey) {
            pixel[0] = pixel[1] = pixel[2] = level;
            pixel += layout.bytesPerPixel;
        }
    }
}
