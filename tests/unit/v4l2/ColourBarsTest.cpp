// SPDX-License-Identifier: GPL-3.0-or-later
#include "platform/avicap/v4l2/Converter.h"
#include "platform/avicap/v4l2/YcbcrToBgr.h"

#include "CaseName.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <functional>
#include <gtest/gtest.h>
#include <linux/videodev2.h>
#include <random>
#include <string>

extern "C" {
#include <libavutil/cpu.h>
}

namespace v4l2::testing {
namespace {

using Bytes = std::vector<std::uint8_t>;
using lorvix::testing::CaseName;

struct Ycbcr {
    std::uint8_t y;
    std::uint8_t cb;
    std::uint8_t cr;
};

struct Bgr {
    std::uint8_t blue;
    std::uint8_t green;
    std::uint8_t red;
    bool operator==(const Bgr&) const = default;
};

std::ostream& operator<<(std::ostream& out, const Bgr& bgr)
{
    return out << "(" << int(bgr.blue) << ", " << int(bgr.green) << ", " << int(bgr.red) << ")";
}

// White, yellow, cyan, green, magenta, red, blue and black, as each encoding
// codes them, and the BGR of the exact formula, rounded.
struct Bars {
    const char* name;
    std::uint32_t ycbcrEncoding;
    bool fullRange;
    std::array<Ycbcr, 8> coded;
    std::array<Bgr, 8> expected;
};

const Bars kBt601Limited{"Bt601Limited", V4L2_YCBCR_ENC_601, false, // 75 % bars
    {{{180, 128, 128}, {162, 44, 142}, {131, 156, 44}, {112, 72, 58}, {84, 184, 198}, {65, 100, 212},
        {35, 212, 114}, {16, 128, 128}}},
    {{{191, 191, 191}, {1, 192, 192}, {190, 191, 0}, {0, 191, 0}, {192, 0, 191}, {1, 0, 191}, {192, 1, 0},
        {0, 0, 0}}}};
const Bars kBt709Limited{"Bt709Limited", V4L2_YCBCR_ENC_709, false, // 75 % bars
    {{{180, 128, 128}, {168, 44, 136}, {145, 147, 44}, {133, 63, 52}, {63, 193, 204}, {51, 109, 212},
        {28, 212, 120}, {16, 128, 128}}},
    {{{191, 191, 191}, {0, 191, 191}, {190, 191, 0}, {0, 191, 0}, {192, 0, 191}, {1, 0, 191}, {191, 0, 0},
        {0, 0, 0}}}};
const Bars kBt601Full{"Bt601Full", V4L2_YCBCR_ENC_601, true, // 100 % bars, as JPEG codes them
    {{{255, 128, 128}, {226, 1, 149}, {179, 171, 1}, {150, 44, 21}, {105, 212, 235}, {76, 85, 255},
        {29, 255, 107}, {0, 128, 128}}},
    {{{255, 255, 255}, {1, 255, 255}, {255, 255, 1}, {1, 255, 0}, {254, 0, 255}, {0, 0, 254}, {254, 0, 0},
        {0, 0, 0}}}};
const Bars kBt709Full{"Bt709Full", V4L2_YCBCR_ENC_709, true, // 100 % bars
    {{{255, 128, 128}, {237, 1, 140}, {201, 157, 1}, {182, 30, 12}, {73, 226, 244}, {54, 99, 255},
        {18, 255, 116}, {0, 128, 128}}},
    {{{255, 255, 255}, {1, 255, 255}, {255, 255, 1}, {0, 255, 0}, {255, 0, 255}, {0, 0, 254}, {254, 0, 0},
        {0, 0, 0}}}};

const Bars kGreyLimited{"GreyLimited", V4L2_YCBCR_ENC_601, false,
    {{{16, 128, 128}, {30, 128, 128}, {60, 128, 128}, {100, 128, 128}, {126, 128, 128}, {180, 128, 128},
        {220, 128, 128}, {235, 128, 128}}},
    {{{0, 0, 0}, {16, 16, 16}, {51, 51, 51}, {98, 98, 98}, {128, 128, 128}, {191, 191, 191}, {238, 238, 238},
        {255, 255, 255}}}};
const Bars kGreyFull{"GreyFull", V4L2_YCBCR_ENC_709, true,
    {{{0, 128, 128}, {1, 128, 128}, {60, 128, 128}, {127, 128, 128}, {128, 128, 128}, {200, 128, 128},
        {254, 128, 128}, {255, 128, 128}}},
    {{{0, 0, 0}, {1, 1, 1}, {60, 60, 60}, {127, 127, 127}, {128, 128, 128}, {200, 200, 200}, {254, 254, 254},
        {255, 255, 255}}}};

// A grey camera's levels are shown as they come, whatever range V4L2 names.
const Bars kGreyAsIs{"GreyLimitedAsIs", V4L2_YCBCR_ENC_601, false, kGreyFull.coded, kGreyFull.expected};

// How a layout lays out its samples, written here from V4L2's descriptions.
struct Layout {
    const char* name;
    std::uint32_t fourcc;
    enum Kind { Packed, SemiPlanar, Planar, Grey } kind;
    const char* order; // packed: the four bytes of two pixels; else the chroma's, Cb as U
    int chromaRows; // luma rows per chroma row
};

const std::array kLayouts{Layout{"Yuyv", V4L2_PIX_FMT_YUYV, Layout::Packed, "YUYV", 1},
    Layout{"Uyvy", V4L2_PIX_FMT_UYVY, Layout::Packed, "UYVY", 1},
    Layout{"Yvyu", V4L2_PIX_FMT_YVYU, Layout::Packed, "YVYU", 1},
    Layout{"Nv12", V4L2_PIX_FMT_NV12, Layout::SemiPlanar, "UV", 2},
    Layout{"Nv21", V4L2_PIX_FMT_NV21, Layout::SemiPlanar, "VU", 2},
    Layout{"Nv16", V4L2_PIX_FMT_NV16, Layout::SemiPlanar, "UV", 1},
    Layout{"Nv61", V4L2_PIX_FMT_NV61, Layout::SemiPlanar, "VU", 1},
    Layout{"Yuv420", V4L2_PIX_FMT_YUV420, Layout::Planar, "UV", 2},
    Layout{"Yvu420", V4L2_PIX_FMT_YVU420, Layout::Planar, "VU", 2},
    Layout{"Grey", V4L2_PIX_FMT_GREY, Layout::Grey, "", 1}};

// The sample at a pixel; chroma is read at the top left pixel of its area.
using Sampler = std::function<Ycbcr(int x, int y)>;

struct Frame {
    NodeFormat format;
    Bytes bytes;
};

constexpr std::uint8_t kPadding = 0x5A;

// A frame of `layout`, each row followed by `padding` bytes (half of them
// after each chroma row of planar 4:2:0, as V4L2 halves its stride).
Frame frameOf(const Layout& layout, int width, int height, int padding, const Sampler& sample)
{
    const bool packed = layout.kind == Layout::Packed;
    const int lumaStride = (packed ? width * 2 : width) + padding;
    Frame frame;
    frame.format.stream = {layout.fourcc, width, height, {1, 30}};
    frame.format.bytesPerLine = static_cast<std::uint32_t>(lumaStride);
    const int chromaHeight = height / layout.chromaRows;
    const int chromaStride = layout.kind == Layout::Planar ? lumaStride / 2 : lumaStride;
    const std::size_t lumaBytes = static_cast<std::size_t>(lumaStride) * height;
    const std::size_t chromaBytes = static_cast<std::size_t>(chromaStride) * chromaHeight;
    const std::size_t planes = layout.kind == Layout::Planar ? 2 : layout.kind == Layout::SemiPlanar ? 1 : 0;
    frame.bytes.assign(lumaBytes + planes * chromaBytes, kPadding);
    Bytes& bytes = frame.bytes;
    const auto chromaOf = [&](char letter, int x, int y) {
        const Ycbcr at = sample(x & ~1, y - y % layout.chromaRows);
        return letter == 'U' ? at.cb : at.cr;
    };
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            const std::size_t row = static_cast<std::size_t>(y) * lumaStride;
            if (!packed) {
                bytes[row + x] = sample(x, y).y;
                continue;
            }
            const std::string order = layout.order;
            const std::size_t pair = row + static_cast<std::size_t>(x / 2) * 4;
            bytes[pair + order.find('Y', x % 2 == 0 ? 0 : order.find('Y') + 1)] = sample(x, y).y;
            bytes[pair + order.find('U')] = chromaOf('U', x, y);
            bytes[pair + order.find('V')] = chromaOf('V', x, y);
        }
    }
    for (int y = 0; y < chromaHeight && planes > 0; ++y) {
        for (int x = 0; x < (width + 1) / 2; ++x) {
            for (int at = 0; at < 2; ++at) {
                const std::uint8_t value = chromaOf(layout.order[at], 2 * x, y * layout.chromaRows);
                if (layout.kind == Layout::SemiPlanar)
                    bytes[lumaBytes + static_cast<std::size_t>(y) * chromaStride + 2 * x + at] = value;
                else
                    bytes[lumaBytes + at * chromaBytes + static_cast<std::size_t>(y) * chromaStride + x]
                        = value;
            }
        }
    }
    return frame;
}

Bgr pixelAt(const avicap::Frame& picture, int x, int y)
{
    const std::uint8_t* pixel
        = picture.bgr.data() + (static_cast<std::size_t>(y) * picture.width + x) * picture.pixelBytes;
    return {pixel[0], pixel[1], pixel[2]};
}

struct BarsCase {
    Layout layout;
    Bars bars;
    int padding;
};

void PrintTo(const BarsCase& row, std::ostream* out)
{
    *out << row.layout.name << row.bars.name;
}

// Makes sure colour bars of known YCbCr values come out as the exact BGR
// values of their encoding and range in every layout, whole and made
// smaller for the preview (two by two pixels a pixel there). A failure looks
// like values a level or more off (rounding, or libswscale's SIMD code
// choosing its own), bars of another colour (Cb and Cr swapped, the matrix or
// the range of another encoding), or stripes (a stride or chroma row wrong).
class ColourBarsTest : public ::testing::TestWithParam<BarsCase> { };

constexpr int kBarWidth = 8;
constexpr int kBarsHeight = 8;

TEST_P(ColourBarsTest, ExactValuesWholeAndSmaller)
{
    const BarsCase& row = GetParam();
    Frame frame = frameOf(row.layout, kBarWidth * 8, kBarsHeight, row.padding,
        [&](int x, int) { return row.bars.coded[static_cast<std::size_t>(x / kBarWidth)]; });
    frame.format.ycbcrEncoding = row.bars.ycbcrEncoding;
    frame.format.fullRange = row.bars.fullRange;
    FrameConverter converter(frame.format);
    const auto whole = converter.convert(frame.bytes);
    const auto smaller = converter.convert(frame.bytes, kBarWidth * 4, kBarsHeight / 2);
    ASSERT_TRUE(whole && smaller);
    ASSERT_EQ(smaller->width, kBarWidth * 4);
    ASSERT_EQ(smaller->pixelBytes, 4);
    for (const auto& picture : {whole, smaller}) {
        const int barWidth = picture->width / 8;
        for (int y = 0; y < picture->height; ++y)
            for (int x = 0; x < picture->width; ++x)
                ASSERT_EQ(pixelAt(*picture, x, y), row.bars.expected[static_cast<std::size_t>(x / barWidth)])
                    << picture->width << " wide, at " << x << ", " << y;
    }
}

std::vector<BarsCase> barsCases()
{
    std::vector<BarsCase> cases;
    for (const Layout& layout : kLayouts) {
        if (layout.kind != Layout::Grey)
            for (const Bars& bars : {kBt601Limited, kBt709Limited, kBt601Full, kBt709Full})
                cases.push_back({layout, bars, 32});
        cases.push_back({layout, layout.kind == Layout::Grey ? kGreyAsIs : kGreyLimited, 32});
        cases.push_back({layout, kGreyFull, 0});
    }
    return cases;
}

INSTANTIATE_TEST_SUITE_P(Layouts, ColourBarsTest, ::testing::ValuesIn(barsCases()),
    [](const auto& testInfo) { return std::string(testInfo.param.layout.name) + testInfo.param.bars.name; });

// Sets libavutil's processor flags for as long as it lives: none at all
// makes every FFmpeg library take its plain C code.
class ForcedCpuFlags {
public:
    explicit ForcedCpuFlags(int flags) { av_force_cpu_flags(flags); }
    ~ForcedCpuFlags() { av_force_cpu_flags(-1); }
    ForcedCpuFlags(const ForcedCpuFlags&) = delete;
    ForcedCpuFlags& operator=(const ForcedCpuFlags&) = delete;
};

struct Converted {
    Bytes whole;
    Bytes smaller;
};

Converted convertedWith(int cpuFlags, const Frame& frame)
{
    const ForcedCpuFlags forced(cpuFlags);
    FrameConverter converter(frame.format);
    const auto whole = converter.convert(frame.bytes);
    const auto smaller = converter.convert(frame.bytes, 40, 30);
    if (!whole || !smaller)
        return {};
    return {whole->bgr, smaller->bgr};
}

class SimdIndependenceTest : public ::testing::TestWithParam<Layout> { };

// Makes sure a picture is byte for byte the same whether FFmpeg may use the
// processor's SIMD code or none, whole and made smaller by an uneven
// ratio; a failure looks like levels a few apart (libswscale's rounding) or
// far apart (its C code reusing a 4:2:2 chroma row for two rows).
TEST_P(SimdIndependenceTest, SameWithAndWithoutSimd)
{
    std::mt19937 random(7);
    std::uniform_int_distribution<int> level(0, 255);
    for (const bool fullRange : {false, true}) {
        Frame frame = frameOf(GetParam(), 96, 64, 32, [&](int, int) {
            return Ycbcr{static_cast<std::uint8_t>(level(random)), static_cast<std::uint8_t>(level(random)),
                static_cast<std::uint8_t>(level(random))};
        });
        frame.format.fullRange = fullRange;
        const Converted withSimd = convertedWith(-1, frame);
        const Converted withoutSimd = convertedWith(0, frame);
        ASSERT_FALSE(withSimd.whole.empty());
        EXPECT_EQ(withSimd.whole, withoutSimd.whole) << "full range " << fullRange;
        EXPECT_EQ(withSimd.smaller, withoutSimd.smaller) << "full range " << fullRange;
    }
}

INSTANTIATE_TEST_SUITE_P(Layouts, SimdIndependenceTest, ::testing::ValuesIn(kLayouts), CaseName{});

struct Encoding {
    const char* name;
    std::uint32_t ycbcrEncoding;
    double redWeight;
    double blueWeight;
};

void PrintTo(const Encoding& encoding, std::ostream* out)
{
    *out << encoding.name;
}

class IntegerRuleTest : public ::testing::TestWithParam<Encoding> { };

// Makes sure the integer rule gives, for each of the 2^24 YCbCr colours, the
// textbook formula rounded to the nearest level, in both ranges; only where
// the exact value lies within a thousandth of a half may it round the other
// way. A failure looks like a wrong weight, range or rounding.
TEST_P(IntegerRuleTest, IsTheFormulaRounded)
{
    const Encoding& encoding = GetParam();
    std::array<std::uint8_t, 256> lumaRow{};
    std::vector<std::uint8_t> blues(1 << 16);
    std::vector<std::uint8_t> reds(1 << 16);
    for (int index = 0; index < 256; ++index)
        lumaRow[static_cast<std::size_t>(index)] = static_cast<std::uint8_t>(index);
    for (std::size_t row = 0; row < blues.size(); ++row) {
        blues[row] = static_cast<std::uint8_t>(row >> 8);
        reds[row] = static_cast<std::uint8_t>(row);
    }
    // Every row the same 256 luma levels; row r of one Cb and one Cr.
    const YcbcrPicture picture{
        256, 1 << 16, {lumaRow.data(), 1, 0}, {blues.data(), 0, 1}, {reds.data(), 0, 1}, 1};
    Bytes bgr(std::size_t{256} * (1 << 16) * 3);
    for (const bool fullRange : {false, true}) {
        YcbcrToBgr(encoding.ycbcrEncoding, fullRange).convert(picture, 3, bgr.data());
        const double greenWeight = 1 - encoding.redWeight - encoding.blueWeight;
        const double lumaScale = fullRange ? 1 : 255.0 / 219;
        const double chromaScale = fullRange ? 1 : 255.0 / 224;
        std::size_t wrong = 0;
        for (std::size_t row = 0; row < blues.size(); ++row) {
            const double cb = chromaScale * (blues[row] - 128);
            const double cr = chromaScale * (reds[row] - 128);
            for (int y = 0; y < 256; ++y) {
                const double luma = lumaScale * (y - (fullRange ? 0 : 16));
                const double exact[3] = {luma + 2 * (1 - encoding.blueWeight) * cb,
                    luma - 2 * (1 - encoding.blueWeight) * encoding.blueWeight / greenWeight * cb
                        - 2 * (1 - encoding.redWeight) * encoding.redWeight / greenWeight * cr,
                    luma + 2 * (1 - encoding.redWeight) * cr};
                const std::uint8_t* pixel = bgr.data() + (row * 256 + static_cast<std::size_t>(y)) * 3;
                for (int channel = 0; channel < 3; ++channel) {
                    const double value = std::clamp(exact[channel], 0.0, 255.0);
                    const double off = std::abs(pixel[channel] - value);
                    const bool nearHalf = std::abs(value - std::floor(value) - 0.5) < 1e-3;
                    wrong += off > 0.5 && !(nearHalf && off < 0.501 + 1e-3) ? 1 : 0;
                }
            }
        }
        EXPECT_EQ(wrong, 0u) << "full range " << fullRange;
    }
}

INSTANTIATE_TEST_SUITE_P(Encodings, IntegerRuleTest,
    ::testing::Values(Encoding{"Bt601", V4L2_YCBCR_ENC_601, 0.299, 0.114},
        Encoding{"Bt709", V4L2_YCBCR_ENC_709, 0.2126, 0.0722},
        Encoding{"Bt2020", V4L2_YCBCR_ENC_BT2020, 0.2627, 0.0593},
        Encoding{"Smpte240m", V4L2_YCBCR_ENC_SMPTE240M, 0.212, 0.087}),
    CaseName{});

} // namespace
} // namespace v4l2::testing
