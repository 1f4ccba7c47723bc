// SPDX-License-Identifier: GPL-3.0-or-later
#include "CaseName.h"
#include "Support.h"

#include "platform/avicap/v4l2/Formats.h"
#include "platform/avicap/v4l2/Libv4lConverter.h"
#include "platform/avicap/v4l2/Node.h"
#include "platform/avicap/v4l2/v4l2.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <unistd.h>

namespace v4l2::testing {
namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<std::uint8_t>;
using lorvix::testing::CaseName;

// How the frame ffmpeg writes becomes the frame the camera delivers.
enum class Layout {
    // Delivered byte for byte as ffmpeg wrote it.
    AsWritten,
    SwappedChromaPlanes, // YVU420 from yuv420p
    PairedChroma, // NV16 from yuv422p
    PairedChromaSwapped, // NV61 from yuv422p
    BayerFromRgb, // one colour of each RGB pixel, by the mosaic
};

// One case: how the source frame is made and shaped, the format and colours the emulated driver
// reports, and how the reference is converted.
struct Pattern {
    const char* name;
    std::uint32_t fourcc;
    const char* written; // ffmpeg's pixel format of the frame written
    Layout layout;
    int width;
    int height;
    // Filler bytes appended to each row of the first plane and of the chroma plane where present;
    // planar 4:2:0 gets half on its half-width chroma rows.
    std::uint32_t padding; // bytes after each row (half after each chroma row of planar 4:2:0)
    std::uint32_t colorspace;
    std::uint32_t quantization;
    const char* matrix; // what the frame's YCbCr is, for the reference conversion
    const char* range;
    // Compared against the 98th percentile of absolute per-channel differences.
    int tolerance; // per channel, for 98 % of the pixels (demosaicking differs at edges)
};

void PrintTo(const Pattern& pattern, std::ostream* out)
{
    *out << pattern.name;
}

std::string folder()
{
    // Created once per process on first use, a fresh unique directory shared by every case, and
    // removed by TearDownTestSuite.
    static const fs::path path = [] {
        char name[] = "/tmp/lorvix-patterns-XXXXXX";
        return fs::path(::mkdtemp(name));
    }();
    return path.string();
}

Bytes readFile(const std::string& path)
{
    // A missing or unreadable file gives an empty vector.
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

bool ffmpeg(const std::string& arguments)
{
    // Runs through the shell; -y overwrites outputs left by a previous case. Success means a zero
    // exit status.
    return std::system(("ffmpeg -loglevel error -y " + arguments).c_str()) == 0;
}

const char* bayerOf(std::uint32_t fourcc)
{
    // Any fourcc not named here, including SRGGB8, maps to the RGGB order.
    switch (fourcc) {
    case V4L2_PIX_FMT_SBGGR8: return "bayer_bggr8";
    case V4L2_PIX_FMT_SGBRG8: return "bayer_gbrg8";
    case V4L2_PIX_FMT_SGRBG8: return "bayer_grbg8";
    default: return "bayer_rggb8";
    }
}

// The colour (0 red, 1 green, 2 blue) that the mosaic keeps at a pixel.
int mosaicColour(std::uint32_t fourcc, int x, int y)
{
    // The string lists the mosaic's 2×2 tile row by row: top-left, top-right, bottom-left,
    // bottom-right.
    const char* order = fourcc == V4L2_PIX_FMT_SBGGR8 ? "BGGR"
        : fourcc == V4L2_PIX_FMT_SGBRG8               ? "GBRG"
        : fourcc == V4L2_PIX_FMT_SGRBG8               ? "GRBG"
                                                      : "RGGB";
    // For example, BGGR at x=1, y=1 reads index 3, which is 'R', giving 0; at x=1, y=0 it reads
    // index 1, which is 'G', giving 1.
    const char colour = order[(y % 2) * 2 + x % 2];
    return colour == 'R' ? 0 : colour == 'G' ? 1 : 2;
}

Bytes mosaic(const Bytes& rgb, const Pattern& row)
{
    // One byte per pixel: a 96×64 rgb24 frame of 18432 bytes becomes 6144.
    Bytes out(static_cast<std::size_t>(row.width) * row.height);
    for (int y = 0; y < row.height; ++y)
        for (int x = 0; x < row.width; ++x)
            out[static_cast<std::size_t>(y) * row.width + x]
                = rgb[(static_cast<std::size_t>(y) * row.width + x) * 3 + mosaicColour(row.fourcc, x, y)];
    return out;
}

Bytes swapChromaPlanes(Bytes yuv, int width, int height)
{
    // yuv420p holds Y, then U, then V, each chroma plane a quarter of the luma. Exchanging the two
    // chroma ranges gives YVU420, e.g. 6144 luma bytes followed by two planes of 1536 for 96×64.
    const std::size_t luma = static_cast<std::size_t>(width) * height;
    const std::size_t chroma = luma / 4;
    std::swap_ranges(yuv.begin() + luma, yuv.begin() + luma + chroma, yuv.begin() + luma + chroma);
    return yuv;
}

// ffmpeg writes no NV16 before version 6: its planes paired here, Cr first for NV61.
Bytes pairChromaPlanes(const Bytes& yuv, int width, int height, bool crFirst)
{
    const std::size_t luma = static_cast<std::size_t>(width) * height;
    // Each 4:2:2 chroma plane is half the luma, so the pairs fill the same total size: 96×64 gives
    // 6144 luma bytes plus 3072 pairs.
    const std::size_t chroma = luma / 2;
    Bytes paired(yuv.begin(), yuv.begin() + static_cast<std::ptrdiff_t>(luma));
    for (std::size_t at = 0; at < chroma; ++at) {
        paired.push_back(yuv[luma + (crFirst ? chroma : 0) + at]);
        paired.push_back(yuv[luma + (crFirst ? 0 : chroma) + at]);
    }
    return paired;
}

// Rows of `bytes` (packed) spread to the stride of the camera's buffer.
Bytes padded(const Bytes& bytes, const Pattern& row, std::uint32_t packedLine)
{
    // Unpadded cases are delivered as they are.
    if (row.padding == 0)
        return bytes;
    const bool planar = row.fourcc == V4L2_PIX_FMT_YUV420 || row.fourcc == V4L2_PIX_FMT_YVU420;
    const bool semiPlanar = row.fourcc == V4L2_PIX_FMT_NV12 || row.fourcc == V4L2_PIX_FMT_NV21;
    const bool semiPlanar422 = row.fourcc == V4L2_PIX_FMT_NV16 || row.fourcc == V4L2_PIX_FMT_NV61;
    Bytes out;
    std::size_t at = 0;
    // Copies `rows` lines of `line` bytes from the packed source, each followed by `padding` bytes
    // of 0x5A; `at` walks the source across successive calls, so the calls must follow the plane
    // order.
    const auto copyRows = [&](std::size_t rows, std::size_t line, std::size_t padding) {
        for (std::size_t r = 0; r < rows; ++r, at += line) {
            out.insert(out.end(), bytes.begin() + at, bytes.begin() + at + line);
            out.insert(out.end(), padding, 0x5A);
        }
    };
    const auto height = static_cast<std::size_t>(row.height);
    // The whole frame for packed formats, or the luma plane of planar, semi-planar, grey and Bayer
    // frames.
    copyRows(height, packedLine, row.padding);
    if (semiPlanar)
        copyRows(height / 2, packedLine, row.padding);
    if (semiPlanar422)
        copyRows(height, packedLine, row.padding);
    if (planar)
        copyRows(height, packedLine / 2, row.padding / 2);
    return out;
}

std::uint32_t packedLineOf(const Pattern& row)
{
    // Bytes in one unpadded row of the first plane; this must agree with how padded walks the
    // source.
    switch (row.fourcc) {
    case V4L2_PIX_FMT_YUYV:
    case V4L2_PIX_FMT_UYVY:
    case V4L2_PIX_FMT_YVYU:
    case V4L2_PIX_FMT_RGB565:
    case V4L2_PIX_FMT_RGB565X:
    case V4L2_PIX_FMT_RGB555:
    case V4L2_PIX_FMT_RGB555X:
    case V4L2_PIX_FMT_XRGB555:
    case V4L2_PIX_FMT_ARGB555:
    case V4L2_PIX_FMT_XRGB555X:
    case V4L2_PIX_FMT_ARGB555X: return static_cast<std::uint32_t>(row.width * 2);
    case V4L2_PIX_FMT_RGB24:
    case V4L2_PIX_FMT_BGR24: return static_cast<std::uint32_t>(row.width * 3);
    // Planar and semi-planar luma, grey and Bayer use one byte per pixel.
    default: return static_cast<std::uint32_t>(row.width);
    }
}

struct Sample {
    int y;
    int cb;
    int cr;
};

// The YCbCr of a pixel of a frame as ffmpeg wrote it, each chroma sample
// covering the pixels it belongs to.
Sample sampleOf(const Bytes& frame, const std::string& written, int width, int height, int x, int y)
{
    const std::size_t luma = static_cast<std::size_t>(width) * height;
    const std::size_t pixel = static_cast<std::size_t>(y) * width + x;
    // Offset of the four-byte group holding pixels x&~1 and x|1. For example, x=5, y=0 gives 8, so
    // yuyv422 reads Y at 10, Cb at 9 and Cr at 11.
    const std::size_t pair = (static_cast<std::size_t>(y) * width + (x & ~1)) * 2;
    const std::size_t planar420 = static_cast<std::size_t>(y / 2) * (width / 2) + x / 2;
    const std::size_t planar422 = static_cast<std::size_t>(y) * (width / 2) + x / 2;
    // Offset of the Cb byte of the interleaved 4:2:0 chroma row for this pixel; Cr follows it, and
    // nv21 swaps the two.
    const std::size_t paired420 = luma + static_cast<std::size_t>(y / 2) * width + (x & ~1);
    if (written == "yuyv422")
        return {frame[pair + (x & 1) * 2], frame[pair + 1], frame[pair + 3]};
    if (written == "uyvy422")
        return {frame[pair + 1 + (x & 1) * 2], frame[pair], frame[pair + 2]};
    if (written == "yvyu422")
        return {frame[pair + (x & 1) * 2], frame[pair + 3], frame[pair + 1]};
    if (written == "nv12")
        return {frame[pixel], frame[paired420], frame[paired420 + 1]};
    if (written == "nv21")
        return {frame[pixel], frame[paired420 + 1], frame[paired420]};
    if (written == "yuv420p")
        return {frame[pixel], frame[luma + planar420], frame[luma + luma / 4 + planar420]};
    if (written == "yuv422p")
        return {frame[pixel], frame[luma + planar422], frame[luma + luma / 2 + planar422]};
    // Any other written format, such as gray, counts as luma with neutral chroma.
    return {frame[pixel], 128, 128}; // gray
}

// BGR by the textbook formula in floating point, rounded: the conversion
// every processor must agree on.
Bytes formulaBgr(const Bytes& frame, const Pattern& row)
{
    const bool bt709 = std::string(row.matrix) == "bt709";
    // Kr and Kb of BT.709, otherwise of BT.601; Kg is what remains of 1.
    const double redWeight = bt709 ? 0.2126 : 0.299;
    const double blueWeight = bt709 ? 0.0722 : 0.114;
    const double greenWeight = 1 - redWeight - blueWeight;
    const bool full = std::string(row.range) == "pc";
    // Limited range stretches Y 16–235 and chroma 16–240 to the full span. For example, Y=235 with
    // Cb=Cr=128 gives 255 in every channel.
    const double lumaScale = full ? 1 : 255.0 / 219;
    const double chromaScale = full ? 1 : 255.0 / 224;
    const auto level = [](double value) {
        // Rounds half up, then clamps to a byte.
        return static_cast<std::uint8_t>(std::clamp(std::floor(value + 0.5), 0.0, 255.0));
    };
    Bytes bgr;
    for (int y = 0; y < row.height; ++y) {
        for (int x = 0; x < row.width; ++x) {
            const Sample sample = sampleOf(frame, row.written, row.width, row.height, x, y);
            const double luma = lumaScale * (sample.y - (full ? 0 : 16));
            const double cb = chromaScale * (sample.cb - 128);
            const double cr = chromaScale * (sample.cr - 128);
            // Written in B, G, R order, matching the bgr buffer the camera produces.
            bgr.push_back(level(luma + 2 * (1 - blueWeight) * cb));
            bgr.push_back(level(luma - 2 * (1 - blueWeight) * blueWeight / greenWeight * cb
                - 2 * (1 - redWeight) * redWeight / greenWeight * cr));
            bgr.push_back(level(luma + 2 * (1 - redWeight) * cr));
        }
    }
    return bgr;
}

bool isYcbcr(const Pattern& row)
{
    // gray counts as YCbCr and gets its reference from the formula; rgb and bgr names, and Bayer,
    // use ffmpeg.
    return row.layout != Layout::BayerFromRgb && std::string(row.written).find("rgb") == std::string::npos
        && std::string(row.written).find("bgr") == std::string::npos;
}

// Makes sure frames in each pixel format, with padded rows and the colours
// the driver reports, come out as the formula has them (YCbCr) or as
// ffmpeg's own conversion has them (RGB, and Bayer after libv4lconvert).
class PatternTest : public ::testing::TestWithParam<Pattern> {
protected:
    static void SetUpTestSuite()
    {
        // libv4lconvert keeps its software controls in shared memory named
        // after the camera; here they stay in the process.
        ::setenv("LIBV4LCONTROL_CONTROLS", "0", 1);
    }
    static void TearDownTestSuite() { fs::remove_all(folder()); }
};

TEST_P(PatternTest, MatchesFfmpegConversion)
{
    const Pattern& row = GetParam();
    const std::string base = folder() + "/" + row.name;
    const std::string size = std::to_string(row.width) + "x" + std::to_string(row.height);
    const bool bayer = row.layout == Layout::BayerFromRgb;
    // Bayer cases start from rgb24 and are mosaicked here, since the reference must come from the
    // same mosaic the camera delivers.
    ASSERT_TRUE(ffmpeg("-f lavfi -i testsrc2=s=" + size + " -frames:v 1 -pix_fmt "
        + (bayer ? std::string("rgb24") : row.written) + " -f rawvideo " + base + ".written"));
    Bytes frame = readFile(base + ".written");
    ASSERT_FALSE(frame.empty());
    // The unshaped copy is kept because sampleOf reads ffmpeg's own layout, not the delivered one.
    const Bytes written = frame;
    std::string referenceInput = base + ".written";
    std::string referenceFormat = row.written;
    if (bayer) {
        frame = mosaic(frame, row);
        // Written out so that ffmpeg can demosaic the very bytes delivered.
        std::ofstream(base + ".mosaic", std::ios::binary)
            .write(reinterpret_cast<const char*>(frame.data()), static_cast<std::streamsize>(frame.size()));
        referenceInput = base + ".mosaic";
        referenceFormat = bayerOf(row.fourcc);
    }
    // Only the delivered frame is reshaped; the formula keeps reading the copy in ffmpeg's layout.
    if (row.layout == Layout::SwappedChromaPlanes)
        frame = swapChromaPlanes(frame, row.width, row.height);
    if (row.layout == Layout::PairedChroma || row.layout == Layout::PairedChromaSwapped)
        frame = pairChromaPlanes(frame, row.width, row.height, row.layout == Layout::PairedChromaSwapped);
    Bytes reference;
    if (isYcbcr(row)) {
        reference = formulaBgr(written, row);
    } else {
        // ffmpeg is told the same matrix and range the driver reports, so both sides interpret the
        // frame alike.
        ASSERT_TRUE(ffmpeg("-f rawvideo -pix_fmt " + referenceFormat + " -s " + size + " -i " + referenceInput
            + " -vf scale=flags=bilinear:in_color_matrix=" + row.matrix + ":in_range=" + row.range
            + ",format=bgr24 -f rawvideo " + base + ".bgr"));
        reference = readFile(base + ".bgr");
    }

    Profile profile = singleFormat(
        row.fourcc, static_cast<std::uint32_t>(row.width), static_cast<std::uint32_t>(row.height));
    EmulatedFormat& format = profile.formats.front();
    // The emulated driver reports the padding as part of each row's stride, along with the case's
    // colours.
    format.rowPadding = row.padding;
    format.colorspace = row.colorspace;
    format.quantization = row.quantization;
    auto device = std::make_shared<EmulatedDevice>(kDevicePath, profile);
    const auto camera = makeV4l2Driver(kDevicePath, device)->connect();
    ASSERT_TRUE(camera);
    // Taken before delivery, so that frameSince returns this frame and not an earlier one.
    const avicap::Clock::time_point before = avicap::Clock::now();
    ASSERT_TRUE(device->deliver(padded(frame, row, packedLineOf(row))));
    const auto picture = frameSince(*camera, before);
    ASSERT_TRUE(picture);
    // Both are width × height × 3 bytes of BGR.
    ASSERT_EQ(picture->bgr.size(), reference.size());
    std::vector<int> differences(reference.size());
    for (std::size_t i = 0; i < reference.size(); ++i)
        differences[i] = std::abs(picture->bgr[i] - reference[i]);
    // For 96×64 there are 18432 values, so index 18063; at most about 2% of channel values may
    // exceed the tolerance.
    const auto percentile = differences.begin() + static_cast<std::ptrdiff_t>(differences.size() * 98 / 100);
    // Places at that index the value it would have if sorted, without sorting the rest.
    std::nth_element(differences.begin(), percentile, differences.end());
    EXPECT_LE(*percentile, row.tolerance);
}

constexpr std::uint32_t kDefault = V4L2_COLORSPACE_DEFAULT;
constexpr std::uint32_t kSrgb = V4L2_COLORSPACE_SRGB;
constexpr std::uint32_t kAnyRange = V4L2_QUANTIZATION_DEFAULT;
constexpr std::uint32_t kFull = V4L2_QUANTIZATION_FULL_RANGE;
// Zero tolerance: at the percentile the driver must match the rounded formula exactly.
constexpr int kOwn = 0; // the formula, rounded in floating point, and ours in fixed point
// Allows for demosaicking that differs from ffmpeg's at edges.
constexpr int kLibv4l = 8; // demosaicking differs at edges

INSTANTIATE_TEST_SUITE_P(PixelFormats, PatternTest,
    ::testing::Values(Pattern{"Yuyv", V4L2_PIX_FMT_YUYV, "yuyv422", Layout::AsWritten, 96, 64, 0, kSrgb,
                          kAnyRange, "bt601", "tv", kOwn},
        Pattern{"YuyvPadded", V4L2_PIX_FMT_YUYV, "yuyv422", Layout::AsWritten, 96, 64, 64, kSrgb, kAnyRange,
            "bt601", "tv", kOwn},
        Pattern{"UyvyPadded", V4L2_PIX_FMT_UYVY, "uyvy422", Layout::AsWritten, 96, 64, 32, kSrgb, kAnyRange,
            "bt601", "tv", kOwn},
        Pattern{"Nv12Padded", V4L2_PIX_FMT_NV12, "nv12", Layout::AsWritten, 96, 64, 32, kSrgb, kAnyRange,
            "bt601", "tv", kOwn},
        Pattern{"Nv21Padded", V4L2_PIX_FMT_NV21, "nv21", Layout::AsWritten, 96, 64, 32, kSrgb, kAnyRange,
            "bt601", "tv", kOwn},
        Pattern{"Yuv420Padded", V4L2_PIX_FMT_YUV420, "yuv420p", Layout::AsWritten, 96, 64, 32, kSrgb,
            kAnyRange, "bt601", "tv", kOwn},
        Pattern{"Rgb24Padded", V4L2_PIX_FMT_RGB24, "rgb24", Layout::AsWritten, 96, 64, 16, kSrgb, kAnyRange,
            "bt601", "pc", 0},
        Pattern{"Bgr24Padded", V4L2_PIX_FMT_BGR24, "bgr24", Layout::AsWritten, 96, 64, 16, kSrgb, kAnyRange,
            "bt601", "pc", 0},
        Pattern{"GreyPadded", V4L2_PIX_FMT_GREY, "gray", Layout::AsWritten, 96, 64, 32, kSrgb, kAnyRange,
            "bt601", "pc", kOwn},
        Pattern{"YuyvFullRange", V4L2_PIX_FMT_YUYV, "yuyv422", Layout::AsWritten, 96, 64, 0, kSrgb, kFull,
            "bt601", "pc", kOwn},
        Pattern{"YuyvDefaultSd", V4L2_PIX_FMT_YUYV, "yuyv422", Layout::AsWritten, 640, 480, 0, kDefault,
            kAnyRange, "bt601", "tv", kOwn},
        Pattern{"YuyvDefaultHd", V4L2_PIX_FMT_YUYV, "yuyv422", Layout::AsWritten, 1280, 720, 0, kDefault,
            kAnyRange, "bt709", "tv", kOwn},
        Pattern{"Nv12Rec709", V4L2_PIX_FMT_NV12, "nv12", Layout::AsWritten, 96, 64, 0, V4L2_COLORSPACE_REC709,
            kAnyRange, "bt709", "tv", kOwn},
        Pattern{"YvyuPadded", V4L2_PIX_FMT_YVYU, "yvyu422", Layout::AsWritten, 96, 64, 32, kSrgb, kAnyRange,
            "bt601", "tv", kOwn},
        Pattern{"Yvu420Padded", V4L2_PIX_FMT_YVU420, "yuv420p", Layout::SwappedChromaPlanes, 96, 64, 32,
            kSrgb, kAnyRange, "bt601", "tv", kOwn},
        Pattern{"Rgb565Padded", V4L2_PIX_FMT_RGB565, "rgb565le", Layout::AsWritten, 96, 64, 32, kSrgb,
            kAnyRange, "bt601", "pc", 0},
        Pattern{"Rgb565X", V4L2_PIX_FMT_RGB565X, "rgb565be", Layout::AsWritten, 96, 64, 0, kSrgb, kAnyRange,
            "bt601", "pc", 0},
        Pattern{"Rgb555Padded", V4L2_PIX_FMT_RGB555, "rgb555le", Layout::AsWritten, 96, 64, 32, kSrgb,
            kAnyRange, "bt601", "pc", 0},
        Pattern{"Xrgb555", V4L2_PIX_FMT_XRGB555, "rgb555le", Layout::AsWritten, 96, 64, 0, kSrgb, kAnyRange,
            "bt601", "pc", 0},
        Pattern{"Rgb555X", V4L2_PIX_FMT_RGB555X, "rgb555be", Layout::AsWritten, 96, 64, 0, kSrgb, kAnyRange,
            "bt601", "pc", 0},
        Pattern{"Argb555XPadded", V4L2_PIX_FMT_ARGB555X, "rgb555be", Layout::AsWritten, 96, 64, 16, kSrgb,
            kAnyRange, "bt601", "pc", 0},
        Pattern{"Nv16Padded", V4L2_PIX_FMT_NV16, "yuv422p", Layout::PairedChroma, 96, 64, 32, kSrgb,
            kAnyRange, "bt601", "tv", kOwn},
        Pattern{"Nv61Padded", V4L2_PIX_FMT_NV61, "yuv422p", Layout::PairedChromaSwapped, 96, 64, 32, kSrgb,
            kAnyRange, "bt601", "tv", kOwn},
        Pattern{"Nv16FullRange", V4L2_PIX_FMT_NV16, "yuv422p", Layout::PairedChroma, 96, 64, 0, kSrgb, kFull,
            "bt601", "pc", kOwn},
        Pattern{"Nv61Rec709", V4L2_PIX_FMT_NV61, "yuv422p", Layout::PairedChromaSwapped, 96, 64, 0,
            V4L2_COLORSPACE_REC709, kAnyRange, "bt709", "tv", kOwn},
        Pattern{"Sbggr8", V4L2_PIX_FMT_SBGGR8, "rgb24", Layout::BayerFromRgb, 96, 64, 0, kSrgb, kAnyRange,
            "bt601", "pc", kLibv4l},
        Pattern{"Sgbrg8", V4L2_PIX_FMT_SGBRG8, "rgb24", Layout::BayerFromRgb, 96, 64, 0, kSrgb, kAnyRange,
            "bt601", "pc", kLibv4l},
        Pattern{"Sgrbg8Padded", V4L2_PIX_FMT_SGRBG8, "rgb24", Layout::BayerFromRgb, 96, 64, 32, kSrgb,
            kAnyRange, "bt601", "pc", kLibv4l},
        Pattern{"Srggb8", V4L2_PIX_FMT_SRGGB8, "rgb24", Layout::BayerFromRgb, 96, 64, 0, kSrgb, kAnyRange,
            "bt601", "pc", kLibv4l}),
    CaseName{});

} // namespace
} // namespace v4l2::testing

namespace v4l2::testing {
namespace {

class LongTailTest : public ::testing::Test {
protected:
    // Set before any case in the suite connects a camera.
    static void SetUpTestSuite() { ::setenv("LIBV4LCONTROL_CONTROLS", "0", 1); }
};

// Makes sure a camera offering only formats that libv4lconvert knows
// streams, and that the format dialog lists what can be shown right, no more:
// not HSV, whose hue steps a driver may not say.
TEST_F(LongTailTest, BayerOnlyCameraStreamsAndListsConvertibleFormats)
{
    Profile profile = singleFormat(V4L2_PIX_FMT_SGRBG8, 64, 48);
    // H.264 and HSV sit among the convertible formats, so the listed result shows the filtering as
    // well as the order.
    profile.formats.push_back({V4L2_PIX_FMT_H264, "H.264", {{64, 48, {{1, 30}}}}, {}, {}});
    profile.formats.push_back({V4L2_PIX_FMT_RGB565, "RGB565", {{64, 48, {{1, 30}}}}, {}, {}});
    profile.formats.push_back({V4L2_PIX_FMT_HSV24, "HSV", {{64, 48, {{1, 30}}}}, {}, {}});
    auto device = std::make_shared<EmulatedDevice>(kDevicePath, profile);
    const auto camera = makeV4l2Driver(kDevicePath, device)->connect();
    ASSERT_TRUE(camera);
    std::vector<std::uint32_t> listed;
    for (const avicap::PixelFormat& format : camera->pixelFormats())
        listed.push_back(format.fourcc);
    // Only the formats that can be converted remain, in the order the device gave them.
    EXPECT_EQ(listed, (std::vector<std::uint32_t>{V4L2_PIX_FMT_SGRBG8, V4L2_PIX_FMT_RGB565}));
    EXPECT_EQ(camera->format().fourcc, V4L2_PIX_FMT_SGRBG8);
    // The refused format leaves the current one in place, as the next check confirms.
    EXPECT_FALSE(camera->setFormat({V4L2_PIX_FMT_HSV24, 64, 48, {1, 30}}));
    EXPECT_EQ(camera->format().fourcc, V4L2_PIX_FMT_SGRBG8);
    const avicap::Clock::time_point before = avicap::Clock::now();
    // One byte per pixel for the Bayer format, 64 × 48 bytes.
    ASSERT_TRUE(device->deliver(Bytes(64 * 48, 0x80)));
    const auto picture = frameSince(*camera, before);
    ASSERT_TRUE(picture);
    EXPECT_EQ(picture->width, 64);
    // Three bytes of BGR per pixel.
    EXPECT_EQ(picture->bgr.size(), 64u * 48u * 3u);
}

// Makes sure libv4lconvert's own words are kept where it refuses a frame.
TEST_F(LongTailTest, RefusedFrameKeepsLibv4lconvertText)
{
    auto device = std::make_shared<EmulatedDevice>(kDevicePath, singleFormat(V4L2_PIX_FMT_SBGGR8, 64, 48));
    const Node node(device, kDevicePath);
    const auto format = readFormat(node);
    ASSERT_TRUE(format);
    Libv4lConverter converter(node, *format);
    // A frame of 100 bytes is shorter than the 3072 that 64×48 Bayer needs.
    EXPECT_FALSE(converter.convert(Bytes(100, 0x10)));
    EXPECT_NE(converter.lastError().find("short raw bayer data frame"), std::string::npos)
        << converter.lastError();
    // A full frame after the refusal converts, so a failure leaves the converter usable.
    EXPECT_TRUE(converter.convert(Bytes(64 * 48, 0x10)));
}

struct Fitted {
    const char* name;
    std::uint32_t fourcc;
    const char* file;
};

// Makes sure the preview gets a picture at the size it paints, and a grab the
// whole one, of the same delivered frame.
class FittedPictureTest : public ::testing::TestWithParam<Fitted> { };

TEST_P(FittedPictureTest, PreviewSizeAndWholeFromOneFrame)
{
    // Each parameter names a frame file decoded by the format it is delivered as.
    auto device = std::make_shared<EmulatedDevice>(kDevicePath, singleFormat(GetParam().fourcc, 64, 48));
    const auto camera = makeV4l2Driver(kDevicePath, device)->connect();
    ASSERT_TRUE(camera);
    // Waits until the camera has taken the frame, so newest() holds it.
    ASSERT_TRUE(device->deliverAndWaitTaken(frameFile(GetParam().file)));
    const auto shot = camera->frames().newest();
    ASSERT_TRUE(shot);
    const auto small = shot->pictureToFit(16, 12);
    const auto whole = shot->picture();
    ASSERT_TRUE(small && whole);
    EXPECT_EQ(small->width, 16);
    EXPECT_EQ(small->height, 12);
    EXPECT_EQ(whole->width, 64);
    EXPECT_EQ(whole->height, 48);
    // The same sequence shows both pictures come from one frame.
    EXPECT_EQ(small->sequence, shot->sequence);
    for (int channel = 0; channel < 3; ++channel)
        EXPECT_NEAR(small->bgr[channel], whole->bgr[channel], 4);
    EXPECT_EQ(shot->pictureToFit(640, 480)->width, 64); // never larger than the frame
}

struct White {
    const char* name;
    std::uint32_t fourcc;
    // Each pattern must divide the plane sizes evenly, since it is repeated whole until the size
    // is reached.
    std::vector<std::uint8_t> pixels; // a repeating group of bytes, the chroma plane's after the luma's
    std::vector<std::uint8_t> chroma; // empty for packed formats
    bool linesInterleaved = false; // M420: two luma lines, then one of chroma
};

void PrintTo(const White& white, std::ostream* out)
{
    *out << white.name;
}

// Builds one 64×48 frame of the pattern; the interleaved case yields height/2 groups of two luma
// lines followed by one chroma line.
Bytes whiteFrame(const White& white, int width, int height)
{
    Bytes frame;
    if (white.linesInterleaved) {
        for (int line = 0; line < height / 2; ++line) {
            // Two full luma lines, then one of chroma: for 64×48 that is 24 groups of 192 bytes,
            // 4608 in all.
            frame.insert(frame.end(), static_cast<std::size_t>(width) * 2, white.pixels.front());
            frame.insert(frame.end(), static_cast<std::size_t>(width), white.chroma.front());
        }
        return frame;
    }
    // Packed formats here take two bytes per pixel, so 6144 bytes for 64×48; otherwise the luma
    // plane is one byte per pixel and is followed by an equal amount of chroma, as 4:2:2 needs.
    const std::size_t luma = white.chroma.empty() ? static_cast<std::size_t>(width) * height * 2
                                                  : static_cast<std::size_t>(width) * height;
    while (frame.size() < luma)
        frame.insert(frame.end(), white.pixels.begin(), white.pixels.end());
    while (frame.size() < 2 * luma && !white.chroma.empty())
        frame.insert(frame.end(), white.chroma.begin(), white.chroma.end());
    return frame;
}

// Makes sure full white stays 255 in every channel, whole and in the
// preview; a failure looks like 248 or 252 (bits shifted, not repeated), 253
// (libswscale's rounding of limited range) or 235 (the range not expanded).
class WhiteTest : public ::testing::TestWithParam<White> {
protected:
    // Set before any case in the suite connects a camera.
    static void SetUpTestSuite() { ::setenv("LIBV4LCONTROL_CONTROLS", "0", 1); }
};

TEST_P(WhiteTest, StaysFullWhite)
{
    auto device = std::make_shared<EmulatedDevice>(kDevicePath, singleFormat(GetParam().fourcc, 64, 48));
    const auto camera = makeV4l2Driver(kDevicePath, device)->connect();
    ASSERT_TRUE(camera);
    ASSERT_TRUE(device->deliverAndWaitTaken(whiteFrame(GetParam(), 64, 48)));
    const auto shot = camera->frames().newest();
    ASSERT_TRUE(shot);
    // Checks the whole picture and a half-size one for preview.
    for (const auto& picture : {shot->picture(), shot->pictureToFit(32, 24)}) {
        ASSERT_TRUE(picture);
        // The smallest byte over all channels must be 255, so no channel of any pixel falls short.
        EXPECT_EQ(*std::min_element(picture->bgr.begin(), picture->bgr.end()), 255) << picture->width;
    }
}

// YCbCr cases use limited-range white, 235 with neutral chroma, to check range expansion.
INSTANTIATE_TEST_SUITE_P(PixelFormats, WhiteTest,
    ::testing::Values(White{"Rgb565", V4L2_PIX_FMT_RGB565, {0xFF, 0xFF}, {}},
        White{"Rgb565X", V4L2_PIX_FMT_RGB565X, {0xFF, 0xFF}, {}},
        White{"Rgb555", V4L2_PIX_FMT_RGB555, {0xFF, 0x7F}, {}},
        White{"Xrgb555", V4L2_PIX_FMT_XRGB555, {0xFF, 0xFF}, {}},
        White{"Argb555", V4L2_PIX_FMT_ARGB555, {0xFF, 0xFF}, {}},
        White{"Rgb555X", V4L2_PIX_FMT_RGB555X, {0x7F, 0xFF}, {}},
        White{"Xrgb555X", V4L2_PIX_FMT_XRGB555X, {0xFF, 0xFF}, {}},
        White{"Argb555X", V4L2_PIX_FMT_ARGB555X, {0xFF, 0xFF}, {}},
        White{"Yuyv", V4L2_PIX_FMT_YUYV, {235, 128}, {}}, White{"Nv16", V4L2_PIX_FMT_NV16, {235}, {128}},
        White{"Nv61", V4L2_PIX_FMT_NV61, {235}, {128}}, White{"M420", V4L2_PIX_FMT_M420, {235}, {128}, true}),
    CaseName{});

// Uses prepared frame files, one compressed and one packed YCbCr.
INSTANTIATE_TEST_SUITE_P(Formats, FittedPictureTest,
    ::testing::Values(
        Fitted{"Mjpeg", V4L2_PIX_FMT_MJPEG, "color.jpg"}, Fitted{"Yuyv", V4L2_PIX_FMT_YUYV, "color.yuyv"}),
    CaseName{});

} // namespace
} // namespace v4l2::testing
