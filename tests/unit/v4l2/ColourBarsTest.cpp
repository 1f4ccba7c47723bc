// SPDX-License-Identifier: GPL-3.0-or-later
#include "platform/avicap/v4l2/Converter.h"

#include <cstdint>
#include <gtest/gtest.h>
#include <linux/videodev2.h>
#include <random>
#include <string>
#include <vector>

extern "C" {
#include <libavutil/cpu.h>
}

namespace v4l2::testing {
namespace {

using Bytes = std::vector<std::uint8_t>;

// The 75 % colour bars in BT.601 limited range, and the BGR that libswscale's
// exact arithmetic (its C code) makes of them: up to 2 levels below the
// formula's values (191 for 75 %), as its integer tables round.
struct Bar {
    std::uint8_t y, cb, cr;
    std::uint8_t blue, green, red;
};

constexpr Bar kBars[] = {
    {180, 128, 128, 189, 189, 189}, // white
    {162, 44, 142, 0, 190, 190},    // yellow
    {131, 156, 44, 189, 190, 0},    // cyan
    {112, 72, 58, 0, 189, 0},       // green
    {84, 184, 198, 190, 0, 189},    // magenta
    {65, 100, 212, 0, 0, 189},      // red
    {35, 212, 114, 190, 0, 0},      // blue
    {16, 128, 128, 0, 0, 0},        // black
};
constexpr int kBarWidth = 16;
constexpr int kBarsWidth = kBarWidth * static_cast<int>(std::size(kBars));
constexpr int kBarsHeight = 16;

// How a format lays out its samples: the order within a pixel pair of a
// packed one, or the rows of chroma a row of luma has and their order.
struct BarFormat {
    const char* name;
    std::uint32_t fourcc;
    const char* packedOrder; // "YUYV" and the like, null for planes
    int lumaRowsPerChromaRow;
    bool chromaInterleaved; // the NVxx formats: Cb and Cr in pairs
    bool crFirst;
};

void PrintTo(const BarFormat& format, std::ostream* out)
{
    *out << format.name;
}

std::uint8_t sampleOf(char name, const Bar& bar)
{
    return static_cast<std::uint8_t>(name == 'Y' ? bar.y : name == 'U' ? bar.cb : bar.cr);
}

// The bars, side by side, each kBarWidth wide: chroma pairs never straddle two.
Bytes barsIn(const BarFormat& format)
{
    const auto barAt = [](int x) -> const Bar& { return kBars[x / kBarWidth]; };
    Bytes bytes;
    if (format.packedOrder) {
        for (int row = 0; row < kBarsHeight; ++row)
            for (int x = 0; x < kBarsWidth; x += 2)
                for (int at = 0; at < 4; ++at)
                    bytes.push_back(sampleOf(format.packedOrder[at], barAt(x)));
        return bytes;
    }
    for (int row = 0; row < kBarsHeight; ++row)
        for (int x = 0; x < kBarsWidth; ++x)
            bytes.push_back(barAt(x).y);
    const int chromaRows = kBarsHeight / format.lumaRowsPerChromaRow;
    const char first = format.crFirst ? 'V' : 'U';
    const char second = format.crFirst ? 'U' : 'V';
    if (format.chromaInterleaved) {
        for (int row = 0; row < chromaRows; ++row)
            for (int x = 0; x < kBarsWidth; x += 2) {
                bytes.push_back(sampleOf(first, barAt(x)));
                bytes.push_back(sampleOf(second, barAt(x)));
            }
        return bytes;
    }
    for (const char plane : {first, second})
        for (int row = 0; row < chromaRows; ++row)
            for (int x = 0; x < kBarsWidth; x += 2)
                bytes.push_back(sampleOf(plane, barAt(x)));
    return bytes;
}

NodeFormat nodeFormat(std::uint32_t fourcc, int width, int height)
{
    NodeFormat format;
    format.stream = {fourcc, width, height, {}};
    format.ycbcrEncoding = V4L2_YCBCR_ENC_601;
    return format;
}

const BarFormat kBarFormats[] = {
    {"Yuyv", V4L2_PIX_FMT_YUYV, "YUYV", 1, false, false},
    {"Uyvy", V4L2_PIX_FMT_UYVY, "UYVY", 1, false, false},
    {"Yvyu", V4L2_PIX_FMT_YVYU, "YVYU", 1, false, false},
    {"Nv12", V4L2_PIX_FMT_NV12, nullptr, 2, true, false},
    {"Nv21", V4L2_PIX_FMT_NV21, nullptr, 2, true, true},
    {"Nv16", V4L2_PIX_FMT_NV16, nullptr, 1, true, false},
    {"Nv61", V4L2_PIX_FMT_NV61, nullptr, 1, true, true},
    {"Yuv420", V4L2_PIX_FMT_YUV420, nullptr, 2, false, false},
    {"Yvu420", V4L2_PIX_FMT_YVU420, nullptr, 2, false, true},
};

// Makes sure each YUV format's colour bars come out as the colours they are,
// exactly, in the grab and in the preview at half the size: what the bars
// are does not depend on the processor. A failure names the bar and the
// colour made of it; the pixels next to a bar's edges mix two bars and are
// left out.
class ColourBarsTest : public ::testing::TestWithParam<BarFormat> { };

TEST_P(ColourBarsTest, BarsHaveTheirColours)
{
    FrameConverter converter(nodeFormat(GetParam().fourcc, kBarsWidth, kBarsHeight));
    const Bytes bytes = barsIn(GetParam());
    struct Made {
        const char* what;
        std::shared_ptr<avicap::Frame> frame;
        int barWidth;
    };
    const Made made[] = {{"grab", converter.convert(bytes), kBarWidth},
        {"preview", converter.convert(bytes, kBarsWidth / 2, kBarsHeight / 2), kBarWidth / 2}};
    for (const Made& picture : made) {
        ASSERT_TRUE(picture.frame) << picture.what;
        const avicap::Frame& frame = *picture.frame;
        ASSERT_EQ(frame.width, picture.barWidth * static_cast<int>(std::size(kBars))) << picture.what;
        for (int y = 0; y < frame.height; ++y)
            for (int x = 0; x < frame.width; ++x) {
                const int inBar = x % picture.barWidth;
                if (inBar < 2 || inBar >= picture.barWidth - 2)
                    continue;
                const std::uint8_t* pixel
                    = &frame.bgr[(static_cast<std::size_t>(y) * frame.width + x) * frame.pixelBytes];
                const Bar& bar = kBars[x / picture.barWidth];
                ASSERT_EQ(std::vector<int>(pixel, pixel + 3), (std::vector<int>{bar.blue, bar.green, bar.red}))
                    << picture.what << ": bar " << x / picture.barWidth << " at (" << x << ", " << y << ")";
            }
    }
}

INSTANTIATE_TEST_SUITE_P(PixelFormats, ColourBarsTest, ::testing::ValuesIn(kBarFormats),
    [](const auto& testInfo) { return std::string(testInfo.param.name); });

// What a converter made with libswscale's SIMD code (all the processor
// has), or without any (its C code alone, as FFmpeg's -cpuflags 0).
class WithoutSimd {
public:
    explicit WithoutSimd(bool off) { av_force_cpu_flags(off ? 0 : -1); }
    ~WithoutSimd() { av_force_cpu_flags(-1); }
    WithoutSimd(const WithoutSimd&) = delete;
    WithoutSimd& operator=(const WithoutSimd&) = delete;
};

struct Pictures {
    Bytes grab;
    Bytes preview;
};

Pictures convertedWith(bool simdOff, std::uint32_t fourcc, const Bytes& bytes)
{
    const WithoutSimd simd(simdOff);
    FrameConverter converter(nodeFormat(fourcc, 640, 480));
    const auto grab = converter.convert(bytes);
    const auto preview = converter.convert(bytes, 321, 241);
    if (!grab || !preview)
        return {};
    return {grab->bgr, preview->bgr};
}

// Makes sure a busy picture in each YUV format comes out the same with
// libswscale's SIMD code as with its C code alone, whole and scaled for the
// preview; a failure shows how far the SIMD code's colours are off.
class SimdFreeColoursTest : public ::testing::TestWithParam<BarFormat> { };

TEST_P(SimdFreeColoursTest, SameAsWithoutSimd)
{
    std::mt19937 random(7);
    Bytes bytes(640 * 480 * 2);
    for (std::uint8_t& byte : bytes)
        byte = static_cast<std::uint8_t>(random());
    const Pictures withSimd = convertedWith(false, GetParam().fourcc, bytes);
    const Pictures withoutSimd = convertedWith(true, GetParam().fourcc, bytes);
    ASSERT_FALSE(withSimd.grab.empty());
    ASSERT_FALSE(withoutSimd.grab.empty());
    const auto worst = [](const Bytes& one, const Bytes& other) {
        int far = 0;
        for (std::size_t at = 0; at < one.size(); ++at)
            far = std::max(far, std::abs(one[at] - other[at]));
        return far;
    };
    ASSERT_EQ(withSimd.grab.size(), withoutSimd.grab.size());
    ASSERT_EQ(withSimd.preview.size(), withoutSimd.preview.size());
    EXPECT_EQ(worst(withSimd.grab, withoutSimd.grab), 0) << "grab";
    EXPECT_EQ(worst(withSimd.preview, withoutSimd.preview), 0) << "preview";
}

INSTANTIATE_TEST_SUITE_P(PixelFormats, SimdFreeColoursTest, ::testing::ValuesIn(kBarFormats),
    [](const auto& testInfo) { return std::string(testInfo.param.name); });

} // namespace
} // namespace v4l2::testing
