// SPDX-License-Identifier: GPL-3.0-or-later
#include "CaseName.h"
#include "Support.h"

#include "platform/avicap/v4l2/v4l2.h"
#include "platform/ffmpeg/ffmpeg.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <gtest/gtest.h>
#include <unistd.h>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/cpu.h>
}

namespace v4l2::testing {
namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<std::uint8_t>;
using lorvix::testing::CaseName;

class TemporaryFolder {
public:
    TemporaryFolder()
    {
        char name[] = "/tmp/lorvix-jpeg-XXXXXX";
        path_ = ::mkdtemp(name);
    }
    ~TemporaryFolder() { fs::remove_all(path_); }
    const fs::path& path() const { return path_; }

private:
    fs::path path_;
};

Bytes readFile(const fs::path& path)
{
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Frames of ffmpeg's moving test picture, JPEG-coded as cameras send them.
std::vector<Bytes> cameraFrames(int width, int height, const char* pixelFormat, int count)
{
    const TemporaryFolder folder;
    const std::string command = "ffmpeg -loglevel error -y -f lavfi -i testsrc2=size=" + std::to_string(width)
        + "x" + std::to_string(height) + ":rate=30 -frames:v " + std::to_string(count)
        + " -c:v mjpeg -pix_fmt " + pixelFormat + " -q:v 3 '" + (folder.path() / "%02d.jpg").string() + "'";
    std::vector<Bytes> frames;
    if (std::system(command.c_str()) != 0)
        return frames;
    for (int index = 1; index <= count; ++index) {
        char name[16];
        std::snprintf(name, sizeof name, "%02d.jpg", index);
        frames.push_back(readFile(folder.path() / name));
    }
    return frames;
}

// The grab as libavcodec decodes the frame, each chroma sample repeated over
// the pixels it covers (TurboJPEG's fast upsampling) and turned into BGR by
// the JPEG formula (full range, BT.601): the same on every processor, where
// libswscale's SIMD code would round or upsample each its own way. The
// simple inverse DCT is the one FFmpeg's own tests ask for to get one result
// everywhere: its SIMD forms match its C code, and arm64 takes the C code.
Bytes libavcodecGrab(const Bytes& jpeg)
{
    const AVCodec* codec = avcodec_find_decoder(AV_CODEC_ID_MJPEG);
    ffmpeg::CodecPtr decoder(avcodec_alloc_context3(codec));
    ffmpeg::FramePtr decoded(av_frame_alloc());
    ffmpeg::PacketPtr packet(av_packet_alloc());
    if (!decoder || !decoded || !packet)
        return {};
    decoder->idct_algo = FF_IDCT_SIMPLE;
    decoder->flags |= AV_CODEC_FLAG_BITEXACT;
    if (avcodec_open2(decoder.get(), codec, nullptr) < 0)
        return {};
    Bytes padded = jpeg;
    padded.resize(jpeg.size() + AV_INPUT_BUFFER_PADDING_SIZE, 0);
    packet->data = padded.data();
    packet->size = static_cast<int>(jpeg.size());
    if (avcodec_send_packet(decoder.get(), packet.get()) < 0
        || avcodec_receive_frame(decoder.get(), decoded.get()) < 0)
        return {};
    const AVFrame& frame = *decoded;
    const int chromaRowShift = frame.format == AV_PIX_FMT_YUVJ420P ? 1 : 0;
    const auto level
        = [](double value) { return static_cast<std::uint8_t>(std::lround(std::clamp(value, 0.0, 255.0))); };
    Bytes bgr;
    bgr.reserve(static_cast<std::size_t>(frame.width) * frame.height * 3);
    for (int y = 0; y < frame.height; ++y) {
        const std::uint8_t* luma = frame.data[0] + static_cast<std::ptrdiff_t>(y) * frame.linesize[0];
        const std::uint8_t* cb
            = frame.data[1] + static_cast<std::ptrdiff_t>(y >> chromaRowShift) * frame.linesize[1];
        const std::uint8_t* cr
            = frame.data[2] + static_cast<std::ptrdiff_t>(y >> chromaRowShift) * frame.linesize[2];
        for (int x = 0; x < frame.width; ++x) {
            const double blueDifference = cb[x / 2] - 128.0;
            const double redDifference = cr[x / 2] - 128.0;
            bgr.push_back(level(luma[x] + 1.772 * blueDifference));
            bgr.push_back(level(luma[x] - 0.344136 * blueDifference - 0.714136 * redDifference));
            bgr.push_back(level(luma[x] + 1.402 * redDifference));
        }
    }
    return bgr;
}

struct CameraRig {
    CameraRig(int width, int height)
        : device(std::make_shared<EmulatedDevice>(kDevicePath,
            singleFormat(
                V4L2_PIX_FMT_MJPEG, static_cast<std::uint32_t>(width), static_cast<std::uint32_t>(height))))
        , camera(makeV4l2Driver(kDevicePath, device)->connect())
    {
    }

    std::shared_ptr<EmulatedDevice> device;
    std::unique_ptr<avicap::Camera> camera;
};

struct Coding {
    const char* name;
    int width;
    int height;
    const char* pixelFormat; // ffmpeg's, of the JPEG frames
};

void PrintTo(const Coding& coding, std::ostream* out)
{
    *out << coding.name;
}

// Makes sure a grab from an MJPEG camera has the colours that libavcodec's
// decoding of the same frame gave: all but a few samples in ten thousand
// within 2 levels, where the two inverse DCTs round a coefficient apart
// (each may be 1 off) and the chroma matrix makes that up to 4. A failure
// looks like a share beyond 2 of a percent or more (chroma interpolated
// instead of repeated) or a worst far above 4 (the range or the matrix).
class JpegGrabTest : public ::testing::TestWithParam<Coding> { };

TEST_P(JpegGrabTest, MatchesLibavcodecDecoding)
{
    const Coding& coding = GetParam();
    const std::vector<Bytes> frames = cameraFrames(coding.width, coding.height, coding.pixelFormat, 3);
    ASSERT_EQ(frames.size(), 3u);
    // All made before the camera streams: a slow processor (an emulator)
    // takes longer over one than the camera waits for a frame before it
    // counts as stalled and restarts.
    std::vector<Bytes> references;
    for (const Bytes& frame : frames) {
        references.push_back(libavcodecGrab(frame));
        ASSERT_FALSE(references.back().empty());
        av_force_cpu_flags(0);
        const Bytes plainReference = libavcodecGrab(frame);
        av_force_cpu_flags(-1);
        ASSERT_EQ(plainReference, references.back()) << "the reference leans on SIMD code";
    }
    CameraRig rig(coding.width, coding.height);
    ASSERT_TRUE(rig.camera);
    for (std::size_t index = 0; index < frames.size(); ++index) {
        const Bytes& reference = references[index];
        const avicap::Clock::time_point before = avicap::Clock::now();
        ASSERT_TRUE(rig.device->deliver(frames[index]));
        const auto grab = frameSince(*rig.camera, before);
        ASSERT_TRUE(grab);
        ASSERT_EQ(grab->width, coding.width);
        ASSERT_EQ(grab->bgr.size(), reference.size());
        int worst = 0;
        std::size_t beyondTwo = 0;
        for (std::size_t at = 0; at < reference.size(); ++at) {
            const int difference = std::abs(grab->bgr[at] - reference[at]);
            worst = std::max(worst, difference);
            beyondTwo += difference > 2 ? 1 : 0;
        }
        EXPECT_LE(worst, 4) << "frame " << index;
        EXPECT_LE(beyondTwo * 10000, reference.size() * 5)
            << "frame " << index << ": " << beyondTwo << " samples";
    }
}

INSTANTIATE_TEST_SUITE_P(CameraCodings, JpegGrabTest,
    ::testing::Values(Coding{"Vga422", 640, 480, "yuvj422p"}, Coding{"Vga420", 640, 480, "yuvj420p"},
        Coding{"FullHd422", 1920, 1080, "yuvj422p"}, Coding{"FullHd420", 1920, 1080, "yuvj420p"}),
    CaseName{});

constexpr std::uint8_t kEndOfImage[] = {0xFF, 0xD9};

// Where the entropy-coded data of a baseline JPEG begins: after the start of scan.
std::size_t scanStart(const Bytes& jpeg)
{
    for (std::size_t at = 2; at + 3 < jpeg.size(); at += 2 + (jpeg[at + 2] << 8 | jpeg[at + 3]))
        if (jpeg[at] == 0xFF && jpeg[at + 1] == 0xDA)
            return at + 2 + (jpeg[at + 2] << 8 | jpeg[at + 3]);
    return 0;
}

// Cut at `percent` of the scan, its end-of-image marker put back as a camera
// that lost packets in the middle of a frame sends it.
Bytes cutShort(const Bytes& jpeg, std::size_t percent)
{
    const std::size_t start = scanStart(jpeg);
    Bytes cut(jpeg.begin(),
        jpeg.begin() + static_cast<std::ptrdiff_t>(start + (jpeg.size() - start) * percent / 100));
    cut.insert(cut.end(), std::begin(kEndOfImage), std::end(kEndOfImage));
    return cut;
}

// A stretch of the scan's coded bytes inverted, from `percent` of it on.
Bytes flipped(Bytes jpeg, std::size_t percent, std::size_t length)
{
    const std::size_t start = scanStart(jpeg);
    const std::size_t from = start + (jpeg.size() - start) * percent / 100;
    for (std::size_t at = from; at < from + length && at + 2 < jpeg.size(); ++at)
        jpeg[at] = static_cast<std::uint8_t>(~jpeg[at]);
    return jpeg;
}

struct Damage {
    const char* name;
    std::function<Bytes(const Bytes& vga, const Bytes& other)> damaged;
};

void PrintTo(const Damage& damage, std::ostream* out)
{
    *out << damage.name;
}

// Makes sure a damaged frame is never shown nor grabbed, not even in part,
// and the next good frame is; a failure looks like a picture made of it.
class DamagedJpegTest : public ::testing::TestWithParam<Damage> { };

TEST_P(DamagedJpegTest, FrameIsDropped)
{
    const std::vector<Bytes> vga = cameraFrames(640, 480, "yuvj422p", 1);
    const std::vector<Bytes> other = cameraFrames(320, 240, "yuvj422p", 1);
    ASSERT_EQ(vga.size(), 1u);
    ASSERT_EQ(other.size(), 1u);
    CameraRig rig(640, 480);
    ASSERT_TRUE(rig.camera);
    ASSERT_TRUE(rig.device->deliverAndWaitTaken(GetParam().damaged(vga.front(), other.front())));
    if (const auto shot = rig.camera->frames().newest()) {
        EXPECT_FALSE(shot->pictureToFit(160, 120));
        EXPECT_FALSE(shot->pictureToFit(320, 240));
        EXPECT_FALSE(shot->picture());
    }
    const avicap::Clock::time_point before = avicap::Clock::now();
    ASSERT_TRUE(rig.device->deliver(vga.front()));
    EXPECT_TRUE(frameSince(*rig.camera, before));
}

INSTANTIATE_TEST_SUITE_P(Frames, DamagedJpegTest,
    ::testing::Values(
        Damage{"CutAtAQuarter", [](const Bytes& vga, const Bytes&) { return cutShort(vga, 25); }},
        Damage{"CutAtHalf", [](const Bytes& vga, const Bytes&) { return cutShort(vga, 50); }},
        Damage{"CutNearTheEnd", [](const Bytes& vga, const Bytes&) { return cutShort(vga, 95); }},
        Damage{"CutWithoutEnd",
            [](const Bytes& vga, const Bytes&) { return Bytes(vga.begin(), vga.begin() + vga.size() / 2); }},
        Damage{"FlippedEarly", [](const Bytes& vga, const Bytes&) { return flipped(vga, 10, 64); }},
        Damage{"FlippedMidway", [](const Bytes& vga, const Bytes&) { return flipped(vga, 50, 64); }},
        Damage{"FlippedLate", [](const Bytes& vga, const Bytes&) { return flipped(vga, 90, 64); }},
        Damage{"OtherSize", [](const Bytes&, const Bytes& other) { return other; }}),
    CaseName{});

// Makes sure the newest frame is read in its buffer while at least three
// buffers stay with the driver, and that its buffer goes back once a newer
// frame comes: the older frame then no longer decodes, while a picture
// already made of it keeps its pixels.
TEST(LentBufferTest, NewestFrameKeepsItsBufferUntilTheNext)
{
    const std::vector<Bytes> frames = cameraFrames(640, 480, "yuvj422p", 2);
    ASSERT_EQ(frames.size(), 2u);
    CameraRig rig(640, 480);
    ASSERT_TRUE(rig.camera);
    const std::size_t buffers = rig.device->queuedBuffers();
    ASSERT_GE(buffers, 4u);
    ASSERT_TRUE(rig.device->deliverAndWaitTaken(frames[0]));
    EXPECT_EQ(rig.device->queuedBuffers(), buffers - 1);
    EXPECT_GE(rig.device->queuedBuffers(), 3u);
    const auto first = rig.camera->frames().newest();
    ASSERT_TRUE(first);
    const auto firstPicture = first->picture();
    ASSERT_TRUE(firstPicture && first->pictureToFit(320, 240));
    const Bytes firstPixels = firstPicture->bgr;
    ASSERT_TRUE(rig.device->deliverAndWaitTaken(frames[1]));
    EXPECT_EQ(rig.device->queuedBuffers(), buffers - 1);
    const auto second = rig.camera->frames().newest();
    ASSERT_TRUE(second && second != first);
    EXPECT_FALSE(first->picture());
    EXPECT_FALSE(first->pictureToFit(320, 240));
    const auto secondPicture = second->picture();
    ASSERT_TRUE(secondPicture);
    EXPECT_NE(secondPicture->bgr, firstPixels);
    EXPECT_EQ(firstPicture->bgr, firstPixels);
}

} // namespace
} // namespace v4l2::testing
