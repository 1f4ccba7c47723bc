// SPDX-License-Identifier: GPL-3.0-or-later
#include "imaging/Effects.h"
#include "imaging/GreyLevels.h"

#include "CaseName.h"

#include <gtest/gtest.h>

#include <QImage>

#include <array>
#include <cstddef>
#include <cstdint>

namespace {

using lorvix::testing::CaseName;

// The format a picture starts in, and the format ConvertToGrey must leave it in.
struct ConvertCase {
    const char* name;
    QImage::Format format;
    QImage::Format greyFormat;
};

// Makes sure ConvertToGrey writes the level into the three colour bytes of
// every pixel, keeps a fourth byte, and makes other formats 24-bit first.
class ConvertToGreyTest : public testing::TestWithParam<ConvertCase> { };

TEST_P(ConvertToGreyTest, WritesTheGreyLevelOfEveryPixel)
{
    // The first three colours give the ties 3.5, 27.5 and 35.5; the alpha of 0x80 checks that a
    // fourth byte is kept.
    constexpr std::array<QRgb, 6> kColoursOfPicture{
        0xFF000505, 0xFF002C0E, 0xFF003911, 0xFFFFFFFF, 0x80C86432, 0xFF123456};
    QImage source(3, 2, QImage::Format_ARGB32);
    for (std::size_t i = 0; i < kColoursOfPicture.size(); ++i)
        source.setPixel(static_cast<int>(i % 3), static_cast<int>(i / 3), kColoursOfPicture[i]);
    QImage bitmap = source.convertToFormat(GetParam().format);
    // The expected levels come from the colours as the chosen format stores them, since for
    // example RGB16 drops low bits before the conversion.
    const QImage colours = bitmap.convertToFormat(QImage::Format_ARGB32);
    ConvertToGrey(bitmap);
    ASSERT_EQ(bitmap.format(), GetParam().greyFormat);
    for (int y = 0; y < 2; ++y)
        for (int x = 0; x < 3; ++x) {
            const QRgb colour = colours.pixel(x, y);
            const int level = imaging::referenceGreyLevel(static_cast<std::uint8_t>(qRed(colour)),
                static_cast<std::uint8_t>(qGreen(colour)), static_cast<std::uint8_t>(qBlue(colour)));
            const QRgb grey = bitmap.pixel(x, y);
            EXPECT_EQ(qRed(grey), level) << x << "," << y;
            EXPECT_EQ(qGreen(grey), level) << x << "," << y;
            EXPECT_EQ(qBlue(grey), level) << x << "," << y;
            // Only ARGB32 and RGBA8888 keep an alpha channel here, so only for those is the fourth
            // byte checked against the source.
            if (bitmap.hasAlphaChannel()) {
                EXPECT_EQ(qAlpha(grey), qAlpha(colour)) << x << "," << y;
            }
        }
}

const ConvertCase kConvertCases[] = {
    {"Bgr888", QImage::Format_BGR888, QImage::Format_BGR888},
    {"Rgb888", QImage::Format_RGB888, QImage::Format_RGB888},
    {"Rgb32", QImage::Format_RGB32, QImage::Format_RGB32},
    {"Argb32", QImage::Format_ARGB32, QImage::Format_ARGB32},
    {"Rgba8888", QImage::Format_RGBA8888, QImage::Format_RGBA8888},
    {"Rgb16BecomesBgr888", QImage::Format_RGB16, QImage::Format_BGR888},
};

INSTANTIATE_TEST_SUITE_P(Formats, ConvertToGreyTest, testing::ValuesIn(kConvertCases), CaseName{});

} // namespace
