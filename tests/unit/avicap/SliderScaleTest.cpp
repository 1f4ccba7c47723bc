// SPDX-License-Identifier: GPL-3.0-or-later
#include "platform/avicap/SliderScale.h"

#include "CaseName.h"

#include <gtest/gtest.h>

#include <limits>

namespace lorvix::testing {
namespace {

using avicap::SliderScale;

// These limits give the Whole64Bits row a range whose width, maximum minus minimum, does not fit
// in a signed 64-bit value, so the scale must not compute it in int64_t.
constexpr std::int64_t kLowest = std::numeric_limits<std::int64_t>::min();
constexpr std::int64_t kHighest = std::numeric_limits<std::int64_t>::max();

// One expected scale per row; for example, Stepped from 3 to 2047 with step 4 must give a
// highestPosition of (2047 - 3) / 4 = 511.
struct ScaleCase : NamedCase {
    std::int64_t minimum;
    std::int64_t maximum;
    std::int64_t step;
    // Ranges too wide for one position per value are expected to top out at 1 << 16, except
    // Wide64BitSteps, where (2^63 - 1) / 2^32 rounds down to exactly INT_MAX.
    int highestPosition;
    // Values that sit on a position of their own and come back from it exactly.
    std::vector<std::int64_t> exact;
};

// Makes sure every range, 64-bit ones included, reaches both ends exactly,
// keeps values on steps, and is never cut to 32 bits; a failure looks like
// a slider whose end sets some other value than the camera's maximum.
class SliderScaleTest : public ::testing::TestWithParam<ScaleCase> { };

TEST_P(SliderScaleTest, EndsAndStepsComeBackExactly)
{
    const ScaleCase& row = GetParam();
    const SliderScale scale(row.minimum, row.maximum, row.step);
    EXPECT_EQ(scale.highestPosition(), row.highestPosition);
    EXPECT_EQ(scale.valueAt(0), row.minimum);
    EXPECT_EQ(scale.positionOf(row.minimum), 0);
    const std::int64_t top = scale.valueAt(scale.highestPosition());
    EXPECT_LE(top, row.maximum);
    // The top value may fall short of the maximum, but by less than one step; a step of 0 counts
    // as 1 here.
    EXPECT_GT(top, row.maximum - std::max<std::int64_t>(row.step, 1));
    EXPECT_EQ(scale.positionOf(row.maximum), scale.highestPosition());
    for (const std::int64_t value : row.exact)
        EXPECT_EQ(scale.valueAt(scale.positionOf(value)), value) << value;
    // The stride samples about eight positions; tried is 64-bit so that adding a stride near
    // INT_MAX (Wide64BitSteps) cannot overflow int.
    const std::int64_t stride = std::max(1, scale.highestPosition() / 7);
    for (std::int64_t tried = 0; tried <= scale.highestPosition(); tried += stride) {
        const int position = static_cast<int>(tried);
        const std::int64_t value = scale.valueAt(position);
        EXPECT_GE(value, row.minimum);
        EXPECT_LE(value, row.maximum);
        // The distance from the minimum is taken in unsigned 64-bit, where wrap-around gives the
        // exact gap even across the whole signed range.
        EXPECT_EQ((static_cast<std::uint64_t>(value) - static_cast<std::uint64_t>(row.minimum))
                % static_cast<std::uint64_t>(std::max<std::int64_t>(row.step, 1)),
            0u);
        EXPECT_EQ(scale.positionOf(value), position);
    }
}

// Values and positions outside the scale clamp to the nearest end, never wrap.
TEST(SliderScale, OutsideValuesGoToTheEnds)
{
    const SliderScale scale(-64, 64, 1);
    EXPECT_EQ(scale.positionOf(-1000), 0);
    EXPECT_EQ(scale.positionOf(1000), 128);
    EXPECT_EQ(scale.valueAt(-5), -64);
    EXPECT_EQ(scale.valueAt(500), 64);
}

// NoStep shows step 0 acting as step 1, giving one position per value from 0 to 10.
INSTANTIATE_TEST_SUITE_P(Ranges, SliderScaleTest,
    ::testing::Values(ScaleCase{{"Brightness"}, -64, 64, 1, 128, {-64, -1, 0, 63, 64}},
        ScaleCase{{"Stepped"}, 3, 2047, 4, 511, {3, 7, 2043}},
        ScaleCase{{"NoStep"}, 0, 10, 0, 10, {0, 5, 10}}, ScaleCase{{"Single"}, 5, 5, 1, 0, {5}},
        ScaleCase{{"Whole32Bits"}, std::numeric_limits<std::int32_t>::min(),
            std::numeric_limits<std::int32_t>::max(), 1, 1 << 16, {std::numeric_limits<std::int32_t>::min()}},
        ScaleCase{{"Beyond32Bits"}, -(std::int64_t{1} << 40), std::int64_t{1} << 40, 1, 1 << 16,
            {-(std::int64_t{1} << 40), 0, std::int64_t{1} << 40}},
        ScaleCase{{"Whole64Bits"}, kLowest, kHighest, 1, 1 << 16, {kLowest, kHighest}},
        ScaleCase{{"Wide64BitSteps"}, 0, kHighest, std::int64_t{1} << 32, std::numeric_limits<int>::max(),
            {0, std::int64_t{1} << 32}}),
    CaseName());

} // namespace
} // namespace lorvix::testing
