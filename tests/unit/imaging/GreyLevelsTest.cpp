#include "imaging/Effects.h"
#include "imaging/GreyLevels.h"

#include <gtest/gtest.h>

#include <QImage>

#include <algorithm>
#include <array>
#include <cstdint>
#include <vector>

namespace {

using imaging::GreyKernel;

constexpr std::size_t kColours = std::size_t{1} << 24;
constexpr std::size_t kPlane = std::size_t{1} << 16; // the colours of one red level

// Writes the colour 0xRRGGBB as a pixel of the layout.
void putPixel(std::uint8_t* pixel, imaging::PixelLayout layout, std::uint32_t colour)
{
    const auto red = static_cast<std::uint8_t>(colour >> 16);
    const auto green = static_cast<std::uint8_t>(colour >> 8);
    const auto blue = static_cast<std::uint8_t>(colour);
    pixel[0] = layout.redFirst ? red : blue;
    pixel[1] = green;
    pixel[2] = layout.redFirst ? blue : red;
    if (layout.bytesPerPixel == 4)
        pixel[3] = 0xA5; // must not count
}

struct KernelCase {
    const char* name;
    GreyKernel kernel;
    QImage::Format format;
};

// Makes sure every kernel gives the grey level of the 80-bit rule for all
// 2^24 colours in every layout it reads, whatever the row width and however
// the ties fall in its blocks.
class GreyKernelTest : public testing::TestWithParam<KernelCase> {
protected:
    static void SetUpTestSuite()
    {
        reference = std::vector<std::uint8_t>(kColours);
        for (std::size_t i = 0; i < kColours; ++i) {
            reference[i] = imaging::referenceGreyLevel(static_cast<std::uint8_t>(i >> 16),
                                                       static_cast<std::uint8_t>(i >> 8),
                                                       static_cast<std::uint8_t>(i));
        }
    }
    static void TearDownTestSuite() { reference = {}; }

    void SetUp() override
    {
        if (!imaging::kernelRuns(GetParam().kernel))
            GTEST_SKIP() << "this processor does not run the kernel";
        imaging::useKernel(GetParam().kernel);
    }
    void TearDown() override { imaging::useKernel(imaging::fastestKernel()); }

    static std::vector<std::uint8_t> reference;
};

std::vector<std::uint8_t> GreyKernelTest::reference;

TEST_P(GreyKernelTest, MatchesReferenceForEveryColour)
{
    const imaging::PixelLayout layout = *imaging::pixelLayoutOf(GetParam().format);
    const auto bytesPerPixel = static_cast<std::size_t>(layout.bytesPerPixel);
    std::vector<std::uint8_t> pixels(kPlane * bytesPerPixel);
    std::vector<std::uint8_t> grey(kPlane);
    std::size_t mismatches = 0;
    std::uint32_t firstMismatch = 0;
    for (std::size_t plane = 0; plane < kColours; plane += kPlane) {
        for (std::size_t i = 0; i < kPlane; ++i)
            putPixel(&pixels[i * bytesPerPixel], layout, static_cast<std::uint32_t>(plane + i));
        // Rows of uneven widths put the colours at every place of a block and through the tails.
        constexpr std::array<std::size_t, 7> kWidths{1021, 1, 31, 33, 64, 2050, 8192};
        for (std::size_t start = 0, row = 0; start < kPlane; ++row) {
            const std::size_t width = std::min(kWidths[row % kWidths.size()], kPlane - start);
            imaging::greyLevels(&pixels[start * bytesPerPixel], layout, width, &grey[start]);
            start += width;
        }
        for (std::size_t i = 0; i < kPlane; ++i)
            if (grey[i] != reference[plane + i] && mismatches++ == 0)
                firstMismatch = static_cast<std::uint32_t>(plane + i);
    }
    EXPECT_EQ(mismatches, 0u) << "first colour 0x" << std::hex << firstMismatch << std::dec << " should give "
                              << int{reference[firstMismatch]};
}

const KernelCase kKernelCases[] = {
    {"Portable_RGB32", GreyKernel::Portable, QImage::Format_RGB32},
    {"Portable_RGBX8888", GreyKernel::Portable, QImage::Format_RGBX8888},
    {"Portable_BGR888", GreyKernel::Portable, QImage::Format_BGR888},
    {"Portable_RGB888", GreyKernel::Portable, QImage::Format_RGB888},
    {"Sse2_RGB32", GreyKernel::Sse2, QImage::Format_RGB32},
    {"Sse2_RGBX8888", GreyKernel::Sse2, QImage::Format_RGBX8888},
    {"Sse2_BGR888", GreyKernel::Sse2, QImage::Format_BGR888},
    {"Avx2_RGB32", GreyKernel::Avx2, QImage::Format_RGB32},
    {"Avx2_RGBX8888", GreyKernel::Avx2, QImage::Format_RGBX8888},
    {"Avx2_BGR888", GreyKernel::Avx2, QImage::Format_BGR888},
    {"Avx2_RGB888", GreyKernel::Avx2, QImage::Format_RGB888},
};

INSTANTIATE_TEST_SUITE_P(Kernels, GreyKernelTest, testing::ValuesIn(kKernelCases),
                         [](const testing::TestParamInfo<KernelCase>& row) { return row.param.name; });

struct ReferenceCase {
    const char* name;
    std::uint8_t red, green, blue;
    int level;
};

// Makes sure the reference keeps 80-bit arithmetic: these colours sit on a
// half, and exact decimal or double precision would round them otherwise.
class ReferenceGreyLevelTest : public testing::TestWithParam<ReferenceCase> {};

TEST_P(ReferenceGreyLevelTest, RoundsTheTieAsExtendedPrecisionDoes)
{
    const ReferenceCase& c = GetParam();
    EXPECT_EQ(imaging::referenceGreyLevel(c.red, c.green, c.blue), c.level);
}

const ReferenceCase kReferenceCases[] = {
    {"ExactDecimalAndDoubleRoundUp", 0, 5, 5, 3},  // 3.5
    {"DoubleRoundsDown", 0, 44, 14, 28},           // 27.5
    {"ExactDecimalRoundsToEven", 0, 57, 17, 35},   // 35.5
    {"White", 255, 255, 255, 255},
    {"Black", 0, 0, 0, 0},
};

INSTANTIATE_TEST_SUITE_P(Colours, ReferenceGreyLevelTest, testing::ValuesIn(kReferenceCases),
                         [](const testing::TestParamInfo<ReferenceCase>& row) { return row.param.name; });

struct ConvertCase {
    const char* name;
    QImage::Format format;
    QImage::Format greyFormat;
};

// Makes sure ConvertToGrey writes the level into the three colour bytes of
// every pixel, keeps a fourth byte, and makes other formats 24-bit first.
class ConvertToGreyTest : public testing::TestWithParam<ConvertCase> {};

TEST_P(ConvertToGreyTest, WritesTheGreyLevelOfEveryPixel)
{
    constexpr std::array<QRgb, 6> kColoursOfPicture{0xFF000505, 0xFF002C0E, 0xFF003911,
                                                    0xFFFFFFFF, 0x80C86432, 0xFF123456};
    QImage source(3, 2, QImage::Format_ARGB32);
    for (std::size_t i = 0; i < kColoursOfPicture.size(); ++i)
        source.setPixel(static_cast<int>(i % 3), static_cast<int>(i / 3), kColoursOfPicture[i]);
    QImage bitmap = source.convertToFormat(GetParam().format);
    const QImage colours = bitmap.convertToFormat(QImage::Format_ARGB32);
    ConvertToGrey(bitmap);
    ASSERT_EQ(bitmap.format(), GetParam().greyFormat);
    for (int y = 0; y < 2; ++y)
        for (int x = 0; x < 3; ++x) {
            const QRgb colour = colours.pixel(x, y);
            const int level = imaging::referenceGreyLevel(static_cast<std::uint8_t>(qRed(colour)),
                                                          static_cast<std::uint8_t>(qGreen(colour)),
                                                          static_cast<std::uint8_t>(qBlue(colour)));
            const QRgb grey = bitmap.pixel(x, y);
            EXPECT_EQ(qRed(grey), level) << x << "," << y;
            EXPECT_EQ(qGreen(grey), level) << x << "," << y;
            EXPECT_EQ(qBlue(grey), level) << x << "," << y;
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

INSTANTIATE_TEST_SUITE_P(Formats, ConvertToGreyTest, testing::ValuesIn(kConvertCases),
                         [](const testing::TestParamInfo<ConvertCase>& row) { return row.param.name; });

} // namespace
