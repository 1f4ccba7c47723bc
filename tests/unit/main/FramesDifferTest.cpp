// SPDX-License-Identifier: GPL-3.0-or-later
#include "main/FramesDiffer.h"

#include "imaging/GreyLevels.h"

#include <gtest/gtest.h>

#include <QImage>

#include <functional>
#include <string>
#include <utility>
#include <vector>

namespace {

using Frames = std::pair<QImage, QImage>;

QImage filled(int width, int height, QRgb colour)
{
    QImage frame(width, height, QImage::Format_RGB32);
    frame.fill(colour);
    return frame;
}

// Because 0.30 + 0.59 + 0.11 = 1, a pixel with equal channels has that value as its grey level, so
// differences between these frames can be read directly from the levels.
QRgb grey(int level)
{
    return qRgb(level, level, level);
}

// Varied colours, as a camera gives them.
QImage scene(int width, int height)
{
    QImage frame(width, height, QImage::Format_RGB32);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
            frame.setPixel(x, y, qRgb((x * 7 + y * 3) & 0xFF, (x * y) & 0xFF, (x ^ y) & 0xFF));
    return frame;
}

// The first count pixels in row order get colour.
QImage withPixels(QImage frame, int count, QRgb colour)
{
    // Count may go past the width; the pixels then carry on row by row.
    for (int i = 0; i < count; ++i)
        frame.setPixel(i % frame.width(), i / frame.width(), colour);
    return frame;
}

struct MotionCase {
    const char* name;
    std::function<Frames()> frames;
    bool motion;
};

// This list is built once and shared by both suites; each case builds its frames only when it
// runs.
const std::vector<MotionCase>& motionCases()
{
    static const std::vector<MotionCase> cases{
        {"IdenticalFrames",
            [] {
                return Frames{scene(64, 48), scene(64, 48)};
            },
            false},
        {"EveryPixelTenLevelsBrighter",
            [] {
                // A mean difference of 10 is motion while 9 is not, so the threshold falls between
                // them, and darker counts the same as brighter.
                return Frames{filled(64, 48, grey(100)), filled(64, 48, grey(110))};
            },
            true},
        {"EveryPixelNineLevelsBrighter",
            [] {
                return Frames{filled(64, 48, grey(100)), filled(64, 48, grey(109))};
            },
            false},
        {"EveryPixelTenLevelsDarker",
            [] {
                return Frames{filled(64, 48, grey(100)), filled(64, 48, grey(90))};
            },
            true},
        {"MeanOfNineAndAHalfRoundsToTen",
            [] {
                // On 8 × 4 = 32 pixels, 16 × 9 + 16 × 10 = 304, and 304 / 32 = 9.5, which must
                // round up to 10.
                return Frames{filled(8, 4, grey(100)), withPixels(filled(8, 4, grey(109)), 16, grey(110))};
            },
            true},
        // Halves to even make 10 of it, halves up 11: both are motion.
        {"MeanOfTenAndAHalfCountsAsMotion",
            [] {
                return Frames{filled(8, 4, grey(100)), withPixels(filled(8, 4, grey(110)), 16, grey(111))};
            },
            true},
        // 29183 / 3072 = 9.49967..., one grey level short of a half.
        {"MeanJustUnderNineAndAHalf",
            [] {
                return Frames{
                    filled(64, 48, grey(100)), withPixels(filled(64, 48, grey(109)), 1535, grey(110))};
            },
            false},
        {"TenthOfPixelsChangedByHundred",
            [] {
                // On 40 × 30 = 1200 pixels, 120 × 100 / 1200 gives a mean of exactly 10; in the
                // next case, 113 × 100 / 1200 = 9.42, which rounds to 9.
                return Frames{filled(40, 30, grey(50)), withPixels(filled(40, 30, grey(50)), 120, grey(150))};
            },
            true},
        {"LessThanTenthChangedByHundred",
            [] {
                return Frames{filled(40, 30, grey(50)), withPixels(filled(40, 30, grey(50)), 113, grey(150))};
            },
            false},
        {"LargerCurrentCountsOnlyCommonArea",
            [] {
                // The region outside 40 × 30 differs by 200 levels, but it lies beyond the
                // previous frame, so the mean over the common area stays at 10.
                QImage current = filled(80, 60, grey(250));
                const QImage common = withPixels(filled(40, 30, grey(50)), 120, grey(150));
                for (int y = 0; y < 30; ++y)
                    for (int x = 0; x < 40; ++x)
                        current.setPixel(x, y, common.pixel(x, y));
                return Frames{filled(40, 30, grey(50)), current};
            },
            true},
        {"SmallerCurrentIgnoresTheRest",
            [] {
                // The first 4000 pixels are 50 whole rows of 80, so the common top-left 40 × 30 of
                // the previous frame is all white, just like the current frame.
                return Frames{
                    withPixels(filled(80, 60, grey(0)), 4000, grey(255)), filled(40, 30, grey(255))};
            },
            false},
        {"ChangeOnlyFarRightOfWideFrame",
            [] {
                // A difference of 255 on 1000 of 10000 pixels gives a mean of 25.5; the change
                // sits only at the end of the long rows, so the whole width of every row must be
                // summed.
                QImage current = filled(5000, 2, grey(0));
                for (int y = 0; y < 2; ++y)
                    for (int x = 4500; x < 5000; ++x)
                        current.setPixel(x, y, grey(255));
                return Frames{filled(5000, 2, grey(0)), current};
            },
            true},
        {"ColourChangeKeepingGreyLevel",
            [] {
                // 0.30 × 159 + 0.59 × 70 + 0.11 × 100 = 47.7 + 41.3 + 11 = 100, the same grey
                // level as the previous frame.
                return Frames{filled(64, 48, qRgb(100, 100, 100)), filled(64, 48, qRgb(159, 70, 100))};
            },
            false},
        // 0.59 × 57 + 0.11 × 17 is 35.5, 35 in 80 bits (exact decimal gives 36).
        {"TieRoundedAsExtendedPrecision",
            [] {
                // Only the level 35 makes the difference to 45 reach 10; 36 would make it 9.
                return Frames{filled(64, 48, qRgb(0, 57, 17)), filled(64, 48, grey(45))};
            },
            true},
        // 0.59 × 44 + 0.11 × 14 is 27.5, 28 in 80 bits (double precision gives 27).
        {"TieRoundedAsExtendedPrecisionNotDouble",
            [] {
                // Only 28 puts 18 ten levels away; 27 would give 9.
                return Frames{filled(64, 48, qRgb(0, 44, 14)), filled(64, 48, grey(18))};
            },
            true},
        {"NullPrevious",
            [] {
                // Without two frames to compare there is no motion, and the same holds for an
                // empty common area.
                return Frames{QImage(), filled(64, 48, grey(255))};
            },
            false},
        {"BothNull",
            [] {
                return Frames{QImage(), QImage()};
            },
            false},
        {"ZeroHeightCommonArea",
            [] {
                return Frames{filled(64, 48, grey(0)), QImage(64, 0, QImage::Format_RGB32)};
            },
            false},
        // 4096 × 2160 × 255 leaves the signed 32-bit range.
        {"FourKWhiteOverBlack",
            [] {
                // The mean is 255, so the sum of all differences must be carried in a type wider
                // than 32 bits.
                return Frames{filled(4096, 2160, grey(0)), filled(4096, 2160, grey(255))};
            },
            true},
    };
    return cases;
}

using imaging::GreyKernel;

struct KernelChoice {
    const char* name;
    GreyKernel kernel;
};

const KernelChoice kKernels[]
    = {{"Portable", GreyKernel::Portable}, {"Ssse3", GreyKernel::Ssse3}, {"Avx2", GreyKernel::Avx2},
        {"Avx512", GreyKernel::Avx512}, {"Avx512Vbmi", GreyKernel::Avx512Vbmi}, {"Neon", GreyKernel::Neon}};

// Makes sure the motion test decides each case as the rounded mean grey
// difference over the common area does, with every kernel.
class FramesDifferTest : public testing::TestWithParam<std::tuple<MotionCase, KernelChoice>> {
protected:
    void SetUp() override
    {
        // A kernel this processor lacks is skipped before useKernel selects it.
        if (!imaging::kernelRuns(std::get<1>(GetParam()).kernel))
            GTEST_SKIP() << "this processor does not run the kernel";
        imaging::useKernel(std::get<1>(GetParam()).kernel);
    }
    // Later tests then run with the usual kernel again, not the one this case chose.
    void TearDown() override { imaging::useKernel(imaging::fastestKernel()); }
};

TEST_P(FramesDifferTest, DecidesMotion)
{
    const MotionCase& c = std::get<0>(GetParam());
    const auto [previous, current] = c.frames();
    EXPECT_EQ(FramesDiffer(previous, current), c.motion);
}

INSTANTIATE_TEST_SUITE_P(Cases, FramesDifferTest,
    testing::Combine(testing::ValuesIn(motionCases()), testing::ValuesIn(kKernels)),
    [](const testing::TestParamInfo<FramesDifferTest::ParamType>& row) {
        return std::string(std::get<0>(row.param).name) + "_" + std::get<1>(row.param).name;
    });

struct FormatPair {
    const char* name;
    QImage::Format previous;
    QImage::Format current;
};

// The pairs also mix formats, so each frame is read in its own format and not in a format shared
// by both.
const FormatPair kFormatPairs[] = {
    {"Bgr888", QImage::Format_BGR888, QImage::Format_BGR888},
    {"Rgb888", QImage::Format_RGB888, QImage::Format_RGB888},
    {"Argb32", QImage::Format_ARGB32, QImage::Format_ARGB32},
    {"Rgbx8888", QImage::Format_RGBX8888, QImage::Format_RGBX8888},
    {"Rgb32AndBgr888", QImage::Format_RGB32, QImage::Format_BGR888},
    {"Indexed8AndRgb32", QImage::Format_Indexed8, QImage::Format_RGB32},
    {"Argb32PremultipliedAndIndexed8", QImage::Format_ARGB32_Premultiplied, QImage::Format_Indexed8},
};

// Makes sure the decision does not depend on the pixel format the frames come in.
class FramesDifferFormatTest : public testing::TestWithParam<std::tuple<MotionCase, FormatPair>> { };

QImage inFormat(const QImage& frame, QImage::Format format)
{
    // Null frames stay null, so the null cases reach FramesDiffer unchanged.
    return frame.isNull() ? frame : frame.convertToFormat(format);
}

TEST_P(FramesDifferFormatTest, DecidesAsInTheFramesOwnFormat)
{
    const MotionCase& c = std::get<0>(GetParam());
    const FormatPair& formats = std::get<1>(GetParam());
    const auto [previous, current] = c.frames();
    const QImage previousInFormat = inFormat(previous, formats.previous);
    const QImage currentInFormat = inFormat(current, formats.current);
    // The case only carries over if the conversion kept every colour; an 8-bit palette holds at
    // most 256 colours.
    ASSERT_EQ(inFormat(previousInFormat, QImage::Format_RGB32), previous) << "the conversion changed colours";
    ASSERT_EQ(inFormat(currentInFormat, QImage::Format_RGB32), current) << "the conversion changed colours";
    EXPECT_EQ(FramesDiffer(previousInFormat, currentInFormat), c.motion);
}

// IdenticalFrames uses the many colours of scene, more than an Indexed8 palette can hold, so the
// round-trip assertion would stop it; FourKWhiteOverBlack is left out as well.
std::vector<MotionCase> casesOfFewColours()
{
    std::vector<MotionCase> cases;
    for (const MotionCase& c : motionCases())
        if (c.name != std::string("IdenticalFrames") && c.name != std::string("FourKWhiteOverBlack"))
            cases.push_back(c);
    return cases;
}

INSTANTIATE_TEST_SUITE_P(Formats, FramesDifferFormatTest,
    testing::Combine(testing::ValuesIn(casesOfFewColours()), testing::ValuesIn(kFormatPairs)),
    [](const testing::TestParamInfo<FramesDifferFormatTest::ParamType>& row) {
        return std::string(std::get<0>(row.param).name) + "_" + std::get<1>(row.param).name;
    });

} // namespace
