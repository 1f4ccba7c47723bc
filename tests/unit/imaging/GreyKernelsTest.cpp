// SPDX-License-Identifier: GPL-3.0-or-later
#include "imaging/GreyLevels.h"

#include "CaseName.h"

#include <gtest/gtest.h>

#include <QImage>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <limits>
#include <string>
#include <tuple>
#include <vector>

namespace {

using imaging::GreyKernel;
using lorvix::testing::CaseName;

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

struct KernelChoice {
    const char* name;
    GreyKernel kernel;
};

const KernelChoice kKernels[] = {
    {"Portable", GreyKernel::Portable},
    {"Ssse3", GreyKernel::Ssse3},
    {"Avx2", GreyKernel::Avx2},
    {"Avx512", GreyKernel::Avx512},
    {"Avx512Vbmi", GreyKernel::Avx512Vbmi},
    {"Neon", GreyKernel::Neon},
};

struct FormatChoice {
    const char* name;
    QImage::Format format;
};

const FormatChoice kFormats[] = {
    {"RGB32", QImage::Format_RGB32},
    {"RGBX8888", QImage::Format_RGBX8888},
    {"BGR888", QImage::Format_BGR888},
    {"RGB888", QImage::Format_RGB888},
};

// Rows of uneven widths put the colours at every place of a step and through the tails.
constexpr std::array<std::size_t, 7> kRowWidths{1021, 1, 31, 33, 64, 2050, 8192};
// Bytes between the rows of a frame.
constexpr std::array<std::size_t, 3> kRowPaddings{0, 1, 12};

// Calls row(start, width) on rows of kRowWidths that cover the colours of a plane.
template <class Row>
void forRowsOfPlane(Row row)
{
    for (std::size_t start = 0, i = 0; start < kPlane; ++i) {
        const std::size_t width = std::min(kRowWidths[i % kRowWidths.size()], kPlane - start);
        row(start, width);
        start += width;
    }
}

// The grey levels of the rule for all 2^24 colours, 0xRRGGBB, made once the
// first case that runs needs them.
const std::vector<std::uint8_t>& referenceLevels()
{
    static const std::vector<std::uint8_t> levels = [] {
        std::vector<std::uint8_t> made(kColours);
        for (std::size_t i = 0; i < kColours; ++i)
            made[i] = imaging::referenceGreyLevel(static_cast<std::uint8_t>(i >> 16),
                static_cast<std::uint8_t>(i >> 8), static_cast<std::uint8_t>(i));
        return made;
    }();
    return levels;
}

// A second order of all 2^24 colours (an odd factor is invertible modulo
// 2^24), so that each colour meets colours of every kind beside it.
std::uint32_t shuffledColour(std::size_t i)
{
    return static_cast<std::uint32_t>(i * 2654435761u) & 0xFFFFFF;
}

// Makes sure every kernel gives the grey level of the 80-bit rule for all
// 2^24 colours in every layout it reads, whatever the row width and however
// the ties fall in its steps, both as levels and as the sums of differences
// of the motion test over frames of many rows. A failure names the first
// colour, row or frame that differs. A kernel this processor lacks is skipped
// before the reference is made.
class GreyKernelTest : public testing::TestWithParam<std::tuple<KernelChoice, FormatChoice>> {
protected:
    void SetUp() override
    {
        if (!imaging::kernelRuns(std::get<0>(GetParam()).kernel))
            GTEST_SKIP() << "this processor does not run the " << std::get<0>(GetParam()).name << " kernel";
        imaging::useKernel(std::get<0>(GetParam()).kernel);
        layout = *imaging::pixelLayoutOf(std::get<1>(GetParam()).format);
    }
    void TearDown() override { imaging::useKernel(imaging::fastestKernel()); }

    // The pixels of colours colourOf(plane + i) for i below kPlane.
    template <class ColourOf>
    void fillPlane(std::vector<std::uint8_t>& pixels, std::size_t plane, ColourOf colourOf) const
    {
        const auto bytesPerPixel = static_cast<std::size_t>(layout.bytesPerPixel);
        pixels.resize(kPlane * bytesPerPixel);
        for (std::size_t i = 0; i < kPlane; ++i)
            putPixel(&pixels[i * bytesPerPixel], layout, colourOf(plane + i));
    }

    // The colours colourOf(from + i), i below count, in rows of width pixels
    // bytesPerLine apart; the bytes between rows must not count.
    template <class ColourOf>
    void fillFrame(std::vector<std::uint8_t>& pixels, std::size_t from, std::size_t count, std::size_t width,
        std::size_t bytesPerLine, ColourOf colourOf) const
    {
        const auto bytesPerPixel = static_cast<std::size_t>(layout.bytesPerPixel);
        pixels.assign((count + width - 1) / width * bytesPerLine, 0xA5);
        for (std::size_t i = 0; i < count; ++i)
            putPixel(
                &pixels[i / width * bytesPerLine + i % width * bytesPerPixel], layout, colourOf(from + i));
    }

    imaging::PixelLayout layout{};
};

TEST_P(GreyKernelTest, LevelsMatchReferenceForEveryColour)
{
    const std::vector<std::uint8_t>& reference = referenceLevels();
    const auto bytesPerPixel = static_cast<std::size_t>(layout.bytesPerPixel);
    std::vector<std::uint8_t> pixels;
    std::vector<std::uint8_t> grey(kPlane);
    std::size_t mismatches = 0;
    std::uint32_t firstMismatch = 0;
    for (std::size_t plane = 0; plane < kColours; plane += kPlane) {
        fillPlane(pixels, plane, [](std::size_t i) { return static_cast<std::uint32_t>(i); });
        forRowsOfPlane([&](std::size_t start, std::size_t width) {
            imaging::greyLevels(&pixels[start * bytesPerPixel], layout, width, &grey[start]);
        });
        for (std::size_t i = 0; i < kPlane; ++i)
            if (grey[i] != reference[plane + i] && mismatches++ == 0)
                firstMismatch = static_cast<std::uint32_t>(plane + i);
    }
    EXPECT_EQ(mismatches, 0u) << "first colour 0x" << std::hex << firstMismatch << std::dec << " should give "
                              << int{reference[firstMismatch]};
}

TEST_P(GreyKernelTest, DifferencesMatchReferenceForEveryColour)
{
    const std::vector<std::uint8_t>& reference = referenceLevels();
    std::vector<std::uint8_t> first;
    std::vector<std::uint8_t> second;
    std::size_t mismatches = 0;
    std::uint32_t firstMismatch = 0;
    // Each plane as a frame of whole rows, then its last pixels as a row of their own.
    const auto check = [&](std::size_t from, std::size_t count, std::size_t width, std::size_t padding) {
        const std::size_t bytesPerLine = width * static_cast<std::size_t>(layout.bytesPerPixel) + padding;
        fillFrame(first, from, count, width, bytesPerLine,
            [](std::size_t i) { return static_cast<std::uint32_t>(i); });
        fillFrame(second, from, count, width, bytesPerLine, shuffledColour);
        std::uint64_t expected = 0;
        for (std::size_t i = from; i < from + count; ++i)
            expected += static_cast<std::uint64_t>(
                std::abs(int{reference[i]} - int{reference[shuffledColour(i)]}));
        const std::uint64_t sum = imaging::sumOfGreyDifferences(
            {first.data(), second.data(), bytesPerLine}, layout, width, count / width);
        if (sum != expected && mismatches++ == 0)
            firstMismatch = static_cast<std::uint32_t>(from);
    };
    for (std::size_t plane = 0, i = 0; plane < kColours; plane += kPlane, ++i) {
        const std::size_t width = kRowWidths[i % kRowWidths.size()];
        const std::size_t padding = kRowPaddings[i % kRowPaddings.size()];
        const std::size_t whole = kPlane / width * width;
        check(plane, whole, width, padding);
        if (whole < kPlane)
            check(plane + whole, kPlane - whole, kPlane - whole, padding);
    }
    EXPECT_EQ(mismatches, 0u) << "first in the frame that starts at colour 0x" << std::hex << firstMismatch;
}

INSTANTIATE_TEST_SUITE_P(Kernels, GreyKernelTest,
    testing::Combine(testing::ValuesIn(kKernels), testing::ValuesIn(kFormats)),
    [](const testing::TestParamInfo<GreyKernelTest::ParamType>& row) {
        return std::string(std::get<0>(row.param).name) + "_" + std::get<1>(row.param).name;
    });

struct ReferenceCase {
    const char* name;
    std::uint8_t red, green, blue;
    int level;
};

// Makes sure the reference keeps 80-bit arithmetic: these colours sit on a
// half, and exact decimal or double precision would round them otherwise.
class ReferenceGreyLevelTest : public testing::TestWithParam<ReferenceCase> { };

TEST_P(ReferenceGreyLevelTest, RoundsTheTieAsExtendedPrecisionDoes)
{
    const ReferenceCase& c = GetParam();
    EXPECT_EQ(imaging::referenceGreyLevel(c.red, c.green, c.blue), c.level);
}

const ReferenceCase kReferenceCases[] = {
    {"ExactDecimalAndDoubleRoundUp", 0, 5, 5, 3}, // 3.5
    {"DoubleRoundsDown", 0, 44, 14, 28}, // 27.5
    {"ExactDecimalRoundsToEven", 0, 57, 17, 35}, // 35.5
    {"White", 255, 255, 255, 255},
    {"Black", 0, 0, 0, 0},
};

INSTANTIATE_TEST_SUITE_P(Colours, ReferenceGreyLevelTest, testing::ValuesIn(kReferenceCases), CaseName{});

// Makes sure the integer reference is the rule as x87 computes it, for all
// 2^24 colours, where long double is x87's 80-bit format; elsewhere the
// kernels are held to the integer reference checked here.
TEST(ExtendedPrecisionTest, ReferenceIsTheLongDoubleFormulaForEveryColour)
{
    if (std::numeric_limits<long double>::digits != 64)
        GTEST_SKIP() << "long double is not the 80-bit extended format here";
    std::size_t mismatches = 0;
    std::uint32_t firstMismatch = 0;
    for (std::uint32_t colour = 0; colour < kColours; ++colour) {
        const auto red = static_cast<std::uint8_t>(colour >> 16);
        const auto green = static_cast<std::uint8_t>(colour >> 8);
        const auto blue = static_cast<std::uint8_t>(colour);
        const long level = std::lrint(0.30L * red + 0.59L * green + 0.11L * blue);
        if (imaging::referenceGreyLevel(red, green, blue) != level && mismatches++ == 0)
            firstMismatch = colour;
    }
    EXPECT_EQ(mismatches, 0u) << "first colour 0x" << std::hex << firstMismatch;
}

} // namespace
