// SPDX-License-Identifier: GPL-3.0-or-later
#include "platform/win/win.h"

#include "CaseName.h"

#include <QImage>

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

namespace {

using lorvix::testing::CaseName;

struct DibCase {
    const char* name;
    WORD bitCount;
    bool bottomUp;
};

// A 3 x 2 DIB whose pixel (x, y) from the top holds blue 10x+y, green 100+y, red 200+x.
std::vector<std::byte> dibPixels(const DibCase& c)
{
    const int bytesPerPixel = c.bitCount / 8;
    const int stride = (3 * c.bitCount + 31) / 32 * 4;
    std::vector<std::byte> pixels(std::size_t(stride) * 2, std::byte{0xEE});
    for (int y = 0; y < 2; ++y)
        for (int x = 0; x < 3; ++x) {
            std::byte* pixel = pixels.data() + stride * (c.bottomUp ? 1 - y : y) + bytesPerPixel * x;
            pixel[0] = std::byte(10 * x + y);
            pixel[1] = std::byte(100 + y);
            pixel[2] = std::byte(200 + x);
        }
    return pixels;
}

class CreateDIBitmapTest : public testing::TestWithParam<DibCase> { };

// Makes sure the bitmap object receives the DIB's picture upright, whatever its layout.
TEST_P(CreateDIBitmapTest, GivesUprightImage)
{
    const DibCase& c = GetParam();
    BITMAPINFO info{};
    info.bmiHeader = {sizeof(BITMAPINFOHEADER), 3, c.bottomUp ? 2 : -2, 1, c.bitCount, BI_RGB, 0, 0, 0, 0, 0};
    const std::vector<std::byte> pixels = dibPixels(c);
    const HDC dc = GetDC(0);
    const HBITMAP bitmap
        = CreateDIBitmap(dc, &info.bmiHeader, CBM_INIT, pixels.data(), &info, DIB_RGB_COLORS);
    EXPECT_EQ(ReleaseDC(0, dc), 1);
    ASSERT_NE(bitmap, 0u);
    const QImage image = takeBitmap(bitmap);
    ASSERT_EQ(image.size(), QSize(3, 2));
    for (int y = 0; y < 2; ++y)
        for (int x = 0; x < 3; ++x)
            EXPECT_EQ(image.pixel(x, y), qRgb(200 + x, 100 + y, 10 * x + y)) << x << ", " << y;
    EXPECT_TRUE(takeBitmap(bitmap).isNull());
}

const DibCase kDibCases[] = {
    {"TwentyFourBitsBottomUp", 24, true},
    {"TwentyFourBitsTopDown", 24, false},
    {"ThirtyTwoBitsBottomUp", 32, true},
};

INSTANTIATE_TEST_SUITE_P(Layouts, CreateDIBitmapTest, testing::ValuesIn(kDibCases), CaseName{});

// Makes sure formats it cannot read give no bitmap rather than a wrong one.
TEST(CreateDIBitmap, RefusesPalettedAndCompressedDibs)
{
    const std::byte pixels[64] = {};
    BITMAPINFO info{};
    info.bmiHeader = {sizeof(BITMAPINFOHEADER), 3, 2, 1, 8, BI_RGB, 0, 0, 0, 0, 0};
    EXPECT_EQ(CreateDIBitmap(0, &info.bmiHeader, CBM_INIT, pixels, &info, DIB_RGB_COLORS), 0u);
    info.bmiHeader.biBitCount = 24;
    info.bmiHeader.biCompression = 1;
    EXPECT_EQ(CreateDIBitmap(0, &info.bmiHeader, CBM_INIT, pixels, &info, DIB_RGB_COLORS), 0u);
}

// Makes sure a device context belongs to the window it was taken from.
TEST(GetDC, ReleasedOnceForItsOwnWindow)
{
    const HDC dc = GetDC(0);
    ASSERT_NE(dc, 0u);
    EXPECT_EQ(ReleaseDC(123, dc), 0);
    EXPECT_EQ(ReleaseDC(0, dc), 1);
    EXPECT_EQ(ReleaseDC(0, dc), 0);
    EXPECT_EQ(GetDC(0xFFFFFF), 0u);
}

} // namespace
