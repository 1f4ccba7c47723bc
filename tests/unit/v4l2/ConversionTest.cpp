// SPDX-License-Identifier: GPL-3.0-or-later
#include "CaseName.h"
#include "Support.h"

#include "platform/avicap/v4l2/Converter.h"
#include "platform/avicap/v4l2/v4l2.h"

#include <cstdlib>
#include <gtest/gtest.h>

namespace v4l2::testing {
namespace {

using avicap::Clock;
using lorvix::testing::CaseName;

// The frame files are made at this size, and each converted frame must come out at it.
constexpr int kWidth = 64;
constexpr int kHeight = 48;

// file names a stored frame in fourcc's layout; blue, green and red are the colour every pixel
// must become, within tolerance levels a channel.
struct Conversion {
    const char* name;
    std::uint32_t fourcc;
    const char* file;
    std::uint8_t blue;
    std::uint8_t green;
    std::uint8_t red;
    int tolerance;
};

// device is declared before camera, so it is built first and exists when camera's initialiser
// connects to it; camera is null if connect fails, which each test checks.
class CameraOf {
public:
    explicit CameraOf(std::uint32_t fourcc)
        : device(std::make_shared<EmulatedDevice>(kDevicePath, singleFormat(fourcc, kWidth, kHeight)))
        , camera(makeV4l2Driver(kDevicePath, device)->connect())
    {
    }

    std::shared_ptr<EmulatedDevice> device;
    std::unique_ptr<avicap::Camera> camera;
};

// Makes sure every pixel format turns into the BGR colour it was made from.
class ConversionTest : public ::testing::TestWithParam<Conversion> { };

TEST_P(ConversionTest, FrameHasKnownColour)
{
    const Conversion& row = GetParam();
    CameraOf rig(row.fourcc);
    ASSERT_TRUE(rig.camera);
    const std::vector<std::uint8_t> bytes = frameFile(row.file);
    ASSERT_FALSE(bytes.empty());
    const Clock::time_point before = Clock::now();
    ASSERT_TRUE(rig.device->deliver(bytes));
    const auto frame = frameSince(*rig.camera, before);
    ASSERT_TRUE(frame);
    ASSERT_EQ(frame->width, kWidth);
    ASSERT_EQ(frame->height, kHeight);
    ASSERT_EQ(frame->bgr.size(), std::size_t{kWidth} * kHeight * 3);
    int worst = 0;
    // Walks three bytes a pixel, keeping the largest channel difference from the expected colour
    // over the whole frame.
    for (std::size_t pixel = 0; pixel < frame->bgr.size(); pixel += 3) {
        // The bytes promote to int before subtracting, so a negative difference is not wrapped.
        worst = std::max({worst, std::abs(frame->bgr[pixel] - row.blue),
            std::abs(frame->bgr[pixel + 1] - row.green), std::abs(frame->bgr[pixel + 2] - row.red)});
    }
    EXPECT_LE(worst, row.tolerance);
}

// Formats passing through YCbCr may be up to four levels off; the RGB and grey cases must match
// exactly.
constexpr int kYuvTolerance = 4;

INSTANTIATE_TEST_SUITE_P(PixelFormats, ConversionTest,
    ::testing::Values(Conversion{"YUYV", V4L2_PIX_FMT_YUYV, "color.yuyv", 0xC0, 0x80, 0x30, kYuvTolerance},
        Conversion{"UYVY", V4L2_PIX_FMT_UYVY, "color.uyvy", 0xC0, 0x80, 0x30, kYuvTolerance},
        Conversion{"NV12", V4L2_PIX_FMT_NV12, "color.nv12", 0xC0, 0x80, 0x30, kYuvTolerance},
        Conversion{"YUV420", V4L2_PIX_FMT_YUV420, "color.yuv420", 0xC0, 0x80, 0x30, kYuvTolerance},
        Conversion{"RGB24", V4L2_PIX_FMT_RGB24, "color.rgb24", 0xC0, 0x80, 0x30, 0},
        Conversion{"BGR24", V4L2_PIX_FMT_BGR24, "color.bgr24", 0xC0, 0x80, 0x30, 0},
        Conversion{"GREY", V4L2_PIX_FMT_GREY, "color.grey", 0x6F, 0x6F, 0x6F, 0},
        Conversion{"MJPEG", V4L2_PIX_FMT_MJPEG, "color.jpg", 0xC0, 0x80, 0x30, kYuvTolerance}),
    CaseName{});

struct LimitedRgb {
    const char* name;
    std::uint32_t fourcc;
    // The frame is built by repeating this one pixel for every pixel.
    std::vector<std::uint8_t> pixel; // red 235, green 126, blue 16 in the format's byte order
};

void PrintTo(const LimitedRgb& row, std::ostream* out)
{
    *out << row.name;
}

// Makes sure RGB that the driver reports in limited range (16 to 235), as
// vivid sends it when told, is shown in full range, whoever converts it.
class LimitedRgbTest : public ::testing::TestWithParam<LimitedRgb> { };

TEST_P(LimitedRgbTest, WidenedToFullRange)
{
    const LimitedRgb& row = GetParam();
    Profile profile = singleFormat(row.fourcc, kWidth, kHeight);
    // Only the single offered format is marked limited range; all else stays as singleFormat makes
    // it.
    profile.formats.front().quantization = V4L2_QUANTIZATION_LIM_RANGE;
    auto device = std::make_shared<EmulatedDevice>(kDevicePath, profile);
    const auto camera = makeV4l2Driver(kDevicePath, device)->connect();
    ASSERT_TRUE(camera);
    std::vector<std::uint8_t> bytes;
    for (int pixel = 0; pixel < kWidth * kHeight; ++pixel)
        bytes.insert(bytes.end(), row.pixel.begin(), row.pixel.end());
    const Clock::time_point before = Clock::now();
    ASSERT_TRUE(device->deliver(bytes));
    const auto frame = frameSince(*camera, before);
    ASSERT_TRUE(frame);
    // Widening maps (v - 16) * 255 / 219: blue 16 gives 0, red 235 gives 255, green 126 gives 110
    // * 255 / 219 ≈ 128.08, so 128 within one level.
    EXPECT_NEAR(frame->bgr[0], 0, 1);
    EXPECT_NEAR(frame->bgr[1], 128, 1);
    EXPECT_NEAR(frame->bgr[2], 255, 1);
}

INSTANTIATE_TEST_SUITE_P(PixelFormats, LimitedRgbTest,
    ::testing::Values(LimitedRgb{"RGB24", V4L2_PIX_FMT_RGB24, {235, 126, 16}},
        LimitedRgb{"BGR24", V4L2_PIX_FMT_BGR24, {16, 126, 235}},
        LimitedRgb{"XRGB32", V4L2_PIX_FMT_XRGB32, {0, 235, 126, 16}},
        LimitedRgb{"XBGR32", V4L2_PIX_FMT_XBGR32, {16, 126, 235, 0}}),
    CaseName{});

struct Unshown {
    const char* name;
    std::uint32_t fourcc;
    std::vector<std::uint8_t> bytes;
};

std::vector<std::uint8_t> truncated(std::vector<std::uint8_t> bytes, std::size_t percent)
{
    // Keeps the first percent of the bytes, rounded down: 1000 bytes at 90 keeps 900.
    bytes.resize(bytes.size() * percent / 100);
    return bytes;
}

// Makes sure a damaged frame is skipped, not shown, and the next good one is.
class UnshownFrameTest : public ::testing::TestWithParam<Unshown> { };

TEST_P(UnshownFrameTest, DamagedFrameIsSkipped)
{
    CameraOf rig(GetParam().fourcc);
    ASSERT_TRUE(rig.camera);
    // The damaged buffer must be taken before newest is checked, so its absence means it was
    // skipped.
    ASSERT_TRUE(rig.device->deliverAndWaitTaken(GetParam().bytes));
    EXPECT_FALSE(rig.camera->frames().newest());
    const std::vector<std::uint8_t> good
        = frameFile(GetParam().fourcc == V4L2_PIX_FMT_MJPEG ? "color.jpg" : "color.yuyv");
    ASSERT_TRUE(rig.device->deliverAndWaitTaken(good));
    ASSERT_TRUE(rig.camera->frames().newest());
    // Sequence 1 shows the damaged buffer was not counted as a frame.
    EXPECT_EQ(rig.camera->frames().newest()->sequence, 1u);
}

// ShortYuyvFrame keeps 75 %, 4608 of the 6144 bytes 64 x 48 YUYV needs; EmptyJpeg gives zero
// bytes.
INSTANTIATE_TEST_SUITE_P(Frames, UnshownFrameTest,
    ::testing::Values(Unshown{"TruncatedJpeg", V4L2_PIX_FMT_MJPEG, truncated(frameFile("pattern.jpg"), 90)},
        Unshown{"HalfAJpeg", V4L2_PIX_FMT_MJPEG, truncated(frameFile("pattern.jpg"), 50)},
        Unshown{"NotAJpeg", V4L2_PIX_FMT_MJPEG, std::vector<std::uint8_t>(600, 0x33)},
        Unshown{"EmptyJpeg", V4L2_PIX_FMT_MJPEG, {}},
        Unshown{"ShortYuyvFrame", V4L2_PIX_FMT_YUYV, truncated(frameFile("color.yuyv"), 75)}),
    CaseName{});

// Makes sure pictures handed out keep their pixels while the converter goes
// on, however many are held, and that a picture made again once the earlier
// ones are let go is byte for byte the one made first, at either size.
TEST(FrameConverterTest, HandedOutPicturesStayAsMade)
{
    NodeFormat format;
    // The converter needs only the stream's fourcc and size here; the interval is left empty.
    format.stream = {V4L2_PIX_FMT_MJPEG, kWidth, kHeight, {}};
    const std::vector<std::vector<std::uint8_t>> frames{frameFile("color.jpg"), frameFile("pattern.jpg")};
    FrameConverter converter(format);
    std::vector<std::vector<std::uint8_t>> madeFirst;
    std::vector<std::shared_ptr<const avicap::Frame>> held;
    for (std::size_t index = 0; index < 6; ++index) {
        // Six pictures alternating the two files are all held, so the converter may not reuse
        // memory a held picture still shows.
        held.push_back(converter.convert(frames[index % 2]));
        ASSERT_TRUE(held.back());
        // The first picture of each file is copied as that file's reference.
        if (madeFirst.size() < 2)
            madeFirst.push_back(held.back()->bgr);
    }
    // The two files must convert differently, or a mixed-up picture could pass.
    ASSERT_NE(madeFirst[0], madeFirst[1]);
    for (std::size_t index = 0; index < held.size(); ++index)
        EXPECT_EQ(held[index]->bgr, madeFirst[index % 2]) << "held picture " << index;
    // A fresh converter makes the half-size reference, untouched by any state the main converter
    // builds up.
    const auto fittedFirst = FrameConverter(format).convert(frames[1], kWidth / 2, kHeight / 2);
    ASSERT_TRUE(fittedFirst);
    // Letting every held picture go lets the converter reuse their memory, and results must still
    // match the references.
    held.clear();
    for (std::size_t index = 0; index < 6; ++index) {
        const auto again = converter.convert(frames[index % 2]);
        ASSERT_TRUE(again);
        EXPECT_EQ(again->bgr, madeFirst[index % 2]) << "made again " << index;
        // Full and half sizes are interleaved, so switching size between calls must not change
        // either result.
        const auto fitted = converter.convert(frames[1], kWidth / 2, kHeight / 2);
        ASSERT_TRUE(fitted);
        EXPECT_EQ(fitted->width, kWidth / 2);
        EXPECT_EQ(fitted->bgr, fittedFirst->bgr) << "fitted " << index;
    }
}

} // namespace
} // namespace v4l2::testing
