// SPDX-License-Identifier: GPL-3.0-or-later
#include "CaseName.h"
#include "Support.h"

#include "platform/avicap/v4l2/v4l2.h"

#include <gtest/gtest.h>

namespace v4l2::testing {
namespace {

using avicap::Clock;
using lorvix::testing::CaseName;

// Makes sure the driver describes a capture node as its card and kernel
// driver, and reports nothing for a missing node.
TEST(DescribeTest, NamesCardAndKernelDriverVersion)
{
    // The driver is handed the emulated device, so its node calls reach that device, which exists
    // only at kDevicePath.
    const auto device = std::make_shared<EmulatedDevice>(kDevicePath, uvcWebcam());
    std::string name;
    std::string version;
    ASSERT_TRUE(makeV4l2Driver(kDevicePath, device)->describe(name, version));
    EXPECT_EQ(name, "Emulated Webcam");
    EXPECT_EQ(version, "uvcvideo 6.1.0");
    // describe must close every descriptor it opened, so the count is back to zero once it
    // returns.
    EXPECT_EQ(device->openDescriptors(), 0);
}

TEST(DescribeTest, MissingNodeIsNotDescribed)
{
    const auto device = std::make_shared<EmulatedDevice>(kDevicePath, uvcWebcam());
    // A preset name shows that a failed describe leaves its outputs as they were.
    std::string name = "untouched";
    std::string version;
    // /dev/video1 is not the emulated device's path, so opening it finds no node and describe
    // returns false.
    EXPECT_FALSE(makeV4l2Driver("/dev/video1", device)->describe(name, version));
    EXPECT_EQ(name, "untouched");
}

struct SystemNode {
    const char* name;
    const char* path;
};

// Makes sure the kernel's own door turns away what is no camera.
class SystemNodeTest : public ::testing::TestWithParam<SystemNode> { };

TEST_P(SystemNodeTest, NothingAnswers)
{
    // With no emulated device given, the driver opens the real path on the machine running the
    // tests, so these cases rest on that host's /dev.
    const auto driver = makeV4l2Driver(GetParam().path);
    std::string name;
    std::string version;
    EXPECT_FALSE(driver->describe(name, version));
    // connect gives a null camera for these nodes, as it does for any node describe turns away.
    EXPECT_FALSE(driver->connect());
}

INSTANTIATE_TEST_SUITE_P(Nodes, SystemNodeTest,
    ::testing::Values(
        SystemNode{"MissingNode", "/dev/lorvix-no-such-node"}, SystemNode{"NotAVideoDevice", "/dev/null"}),
    CaseName{});

// capabilities and deviceCaps replace the profile's two capability words; captures says whether
// both describe and connect should succeed.
struct NodeKind {
    const char* name;
    std::uint32_t capabilities;
    std::uint32_t deviceCaps;
    bool captures;
};

// Makes sure only a node that captures video by streaming connects, so that
// the probe moves past metadata and output nodes.
class NodeKindTest : public ::testing::TestWithParam<NodeKind> { };

TEST_P(NodeKindTest, ConnectsOnlyStreamingCaptureNodes)
{
    Profile profile = uvcWebcam();
    // Only the two capability words change; every other answer stays the stock webcam's.
    profile.capabilities = GetParam().capabilities;
    profile.deviceCaps = GetParam().deviceCaps;
    const auto device = std::make_shared<EmulatedDevice>(kDevicePath, profile);
    const auto driver = makeV4l2Driver(kDevicePath, device);
    std::string name;
    std::string version;
    EXPECT_EQ(driver->describe(name, version), GetParam().captures);
    auto camera = driver->connect();
    EXPECT_EQ(camera != nullptr, GetParam().captures);
    // The camera is dropped before descriptors are counted, so a node that connected and one
    // turned away must both end with none open.
    camera.reset();
    EXPECT_EQ(device->openDescriptors(), 0);
}

constexpr std::uint32_t kCaptureStreaming = V4L2_CAP_VIDEO_CAPTURE | V4L2_CAP_STREAMING;
constexpr std::uint32_t kMetadata = V4L2_CAP_META_CAPTURE | V4L2_CAP_STREAMING;
// A UVC device reports the union of its video and metadata nodes, with DEVICE_CAPS meaning each
// node's own deviceCaps are filled in.
constexpr std::uint32_t kWholeUvcDevice = kCaptureStreaming | kMetadata | V4L2_CAP_DEVICE_CAPS;

// DriverWithoutDeviceCaps has no DEVICE_CAPS bit and zero deviceCaps, yet connects, so capture and
// streaming bits in capabilities alone must suffice; CaptureWithoutStreaming shows read/write
// capture alone does not.
INSTANTIATE_TEST_SUITE_P(Nodes, NodeKindTest,
    ::testing::Values(NodeKind{"VideoCaptureNode", kWholeUvcDevice, kCaptureStreaming, true},
        NodeKind{"MetadataNode", kWholeUvcDevice, kMetadata, false},
        NodeKind{"OutputNode", V4L2_CAP_VIDEO_OUTPUT | V4L2_CAP_STREAMING | V4L2_CAP_DEVICE_CAPS,
            V4L2_CAP_VIDEO_OUTPUT | V4L2_CAP_STREAMING, false},
        NodeKind{"CaptureWithoutStreaming",
            V4L2_CAP_VIDEO_CAPTURE | V4L2_CAP_READWRITE | V4L2_CAP_DEVICE_CAPS,
            V4L2_CAP_VIDEO_CAPTURE | V4L2_CAP_READWRITE, false},
        NodeKind{"DriverWithoutDeviceCaps", kCaptureStreaming, 0, true}),
    CaseName{});

// expected is checked by fourcc, size and interval, both as the camera reports it and as the
// emulated device was left set.
struct FormatChoice {
    const char* name;
    Profile profile;
    avicap::StreamFormat expected;
};

// Picks which offered format and which of its sizes the device reports as current, each as an
// index into the profile's lists.
Profile withInitial(Profile profile, std::size_t format, std::size_t size)
{
    profile.initialFormat = format;
    profile.initialSize = size;
    return profile;
}

Profile offering(std::vector<EmulatedFormat> formats)
{
    Profile profile = uvcWebcam();
    // An H.264 format goes first in every offered list, and no case expects it chosen, so the
    // choice must pass over an unconvertible first entry.
    formats.insert(formats.begin(), {V4L2_PIX_FMT_H264, "H.264", {{1920, 1080, {{1, 30}}}}, {}, {}});
    profile.formats = std::move(formats);
    return profile;
}

// Makes sure the camera keeps a convertible current format and otherwise
// takes the best offered one nearest to 640 x 480.
class FormatChoiceTest : public ::testing::TestWithParam<FormatChoice> { };

TEST_P(FormatChoiceTest, StreamsAtChosenFormat)
{
    const auto device = std::make_shared<EmulatedDevice>(kDevicePath, GetParam().profile);
    const auto camera = makeV4l2Driver(kDevicePath, device)->connect();
    ASSERT_TRUE(camera);
    const avicap::StreamFormat format = camera->format();
    const avicap::StreamFormat& expected = GetParam().expected;
    EXPECT_EQ(format.fourcc, expected.fourcc);
    EXPECT_EQ(format.width, expected.width);
    EXPECT_EQ(format.height, expected.height);
    EXPECT_EQ(format.interval.numerator, expected.interval.numerator);
    EXPECT_EQ(format.interval.denominator, expected.interval.denominator);
    // The device's own format must match too, so the choice was set on the device, not only
    // reported by the camera.
    EXPECT_EQ(device->pixFormat().pixelformat, expected.fourcc);
    EXPECT_EQ(device->pixFormat().width, static_cast<std::uint32_t>(expected.width));
}

const std::vector<v4l2_fract> kRates{{1, 30}, {1, 15}};

// Traced cases: format 1, size 1 of the webcam is MJPEG 1280 x 720 and is kept; format 2 cannot be
// converted, so MJPEG at 640 x 480 is taken; 320 x 240 and 800 x 600 offered gives 800 x 600 at
// its only rate, 1/15; Grey at 640 x 480 beats MJPEG at 1280 x 720; YUYV beats RGB at the same
// size.
INSTANTIATE_TEST_SUITE_P(Formats, FormatChoiceTest,
    ::testing::Values(FormatChoice{"CurrentFormatKept", withInitial(uvcWebcam(), 1, 1),
                          {V4L2_PIX_FMT_MJPEG, 1280, 720, {1, 30}}},
        FormatChoice{"UnconvertibleCurrentGivesMjpegAt640x480", withInitial(uvcWebcam(), 2, 0),
            {V4L2_PIX_FMT_MJPEG, 640, 480, {1, 30}}},
        FormatChoice{"NearestSizeWithout640x480",
            offering({{V4L2_PIX_FMT_YUYV, "YUYV", {{320, 240, kRates}, {800, 600, {{1, 15}}}}, {}, {}}}),
            {V4L2_PIX_FMT_YUYV, 800, 600, {1, 15}}},
        FormatChoice{"SizeComesBeforePreference",
            offering({{V4L2_PIX_FMT_MJPEG, "MJPEG", {{1280, 720, kRates}}, {}, {}},
                {V4L2_PIX_FMT_GREY, "Grey", {{640, 480, kRates}}, {}, {}}}),
            {V4L2_PIX_FMT_GREY, 640, 480, {1, 30}}},
        FormatChoice{"YuyvBeforeOthersAtSameSize",
            offering({{V4L2_PIX_FMT_RGB24, "RGB", {{640, 480, kRates}}, {}, {}},
                {V4L2_PIX_FMT_YUYV, "YUYV", {{640, 480, kRates}}, {}, {}}}),
            {V4L2_PIX_FMT_YUYV, 640, 480, {1, 30}}}),
    CaseName{});

// Makes sure frames stream through four mapped buffers, each queued again,
// and that bad buffers and interrupted calls do not stop the stream.
class StreamingTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        camera = makeV4l2Driver(kDevicePath, device)->connect();
        // An assertion failing in SetUp skips the test body, so no test runs with a null camera.
        ASSERT_TRUE(camera);
    }

    std::shared_ptr<EmulatedDevice> device = std::make_shared<EmulatedDevice>(kDevicePath, uvcWebcam());
    std::unique_ptr<avicap::Camera> camera;
    // A YUYV picture sized for the 640 x 480 stream the stock webcam settles on.
    const std::vector<std::uint8_t> picture = yuyvFrame(640, 480);
};

// One lent to the newest frame, one just dequeued, three left with the driver.
TEST_F(StreamingTest, StreamsWithFiveMappedBuffers)
{
    EXPECT_TRUE(device->streaming());
    EXPECT_EQ(device->bufferCount(), 5u);
    EXPECT_EQ(device->mappedBuffers(), 5);
}

TEST_F(StreamingTest, FrameCarriesBufferTimestamp)
{
    // Five milliseconds back is still after the bound one second earlier passed to frameSince, so
    // the frame qualifies.
    const Clock::time_point taken = Clock::now() - std::chrono::milliseconds(5);
    const timeval stamp = timeOfDay(taken);
    ASSERT_TRUE(device->deliver(picture, {.timestamp = stamp}));
    const auto frame = frameSince(*camera, taken - std::chrono::seconds(1));
    ASSERT_TRUE(frame);
    // The captured time is the buffer's timeval read as seconds plus microseconds since Clock's
    // epoch, with nothing added.
    EXPECT_EQ(frame->captured.time_since_epoch(),
        std::chrono::seconds(stamp.tv_sec) + std::chrono::microseconds(stamp.tv_usec));
    EXPECT_EQ(frame->width, 640);
    EXPECT_EQ(frame->height, 480);
    // 640 * 480 * 3 = 921600: three bytes a pixel and no row padding.
    EXPECT_EQ(frame->bgr.size(), 640u * 480u * 3u);
}

// Makes sure a buffer stamped ahead of the clock, as vivid stamps them from
// its frame schedule, does not pass for a frame captured after it arrived:
// a grab that starts later waits for the next one.
TEST_F(StreamingTest, FrameStampedAheadIsNotTakenForALaterOne)
{
    const timeval ahead = timeOfDay(Clock::now() + std::chrono::seconds(2));
    // Waiting until this buffer is taken makes it sequence 1, handed over before grabbed is read.
    ASSERT_TRUE(device->deliverAndWaitTaken(yuyvFrame(640, 480), {.timestamp = ahead}));
    const Clock::time_point grabbed = Clock::now();
    // A flat 0xF0 buffer, two bytes a pixel as YUYV needs.
    const std::vector<std::uint8_t> later(640 * 480 * 2, 0xF0);
    ASSERT_TRUE(device->deliver(later));
    const auto frame = frameSince(*camera, grabbed);
    ASSERT_TRUE(frame);
    // Sequence 2 is the later buffer; 1 would mean its ahead stamp passed it off as captured after
    // grabbed.
    EXPECT_EQ(frame->sequence, 2u) << "the frame stamped ahead was taken";
    EXPECT_LE(frame->captured, Clock::now());
}

TEST_F(StreamingTest, FrameWithoutMonotonicTimestampIsStampedOnArrival)
{
    const Clock::time_point before = Clock::now();
    // With monotonic false the stamp {1, 0}, one second after the epoch, must be ignored; kept, it
    // would fall before `before` and frameSince would find nothing.
    ASSERT_TRUE(device->deliver(picture, {.monotonic = false, .timestamp = timeval{1, 0}}));
    const auto frame = frameSince(*camera, before);
    ASSERT_TRUE(frame);
    EXPECT_LE(frame->captured, Clock::now());
}

TEST_F(StreamingTest, BufferWithErrorFlagIsSkipped)
{
    // The error flag marks the buffer's data as bad; the camera takes it but publishes nothing.
    ASSERT_TRUE(device->deliverAndWaitTaken(
        picture, {.extraFlags = V4L2_BUF_FLAG_ERROR, .monotonic = true, .timestamp = std::nullopt}));
    EXPECT_FALSE(camera->frames().newest());
    ASSERT_TRUE(device->deliverAndWaitTaken(picture));
    ASSERT_TRUE(camera->frames().newest());
    // Sequence 1 shows the skipped buffer was not counted as a frame.
    EXPECT_EQ(camera->frames().newest()->sequence, 1u);
}

TEST_F(StreamingTest, GoesOnAfterInterruptedAndEmptyCalls)
{
    // One poll and three dequeues fail with retryable errors before the frame arrives; the capture
    // loop must retry each instead of stopping.
    device->failNextPolls({EINTR});
    device->failNextDequeues({EAGAIN, EINTR, EAGAIN});
    const Clock::time_point before = Clock::now();
    ASSERT_TRUE(device->deliver(picture));
    EXPECT_TRUE(frameSince(*camera, before));
}

TEST_F(StreamingTest, EveryBufferIsQueuedAgain)
{
    // Twelve deliveries through five buffers reuse every buffer at least twice, so one not queued
    // again would run the device dry first.
    for (int delivery = 0; delivery < 12; ++delivery)
        ASSERT_TRUE(device->deliverAndWaitTaken(picture)) << "delivery " << delivery;
    EXPECT_EQ(camera->frames().newest()->sequence, 12u);
}

TEST_F(StreamingTest, DestroyingCameraReleasesDevice)
{
    // Dropping the camera must stop the stream, unmap and free the buffers and close the node.
    camera.reset();
    EXPECT_FALSE(device->streaming());
    EXPECT_EQ(device->mappedBuffers(), 0);
    EXPECT_EQ(device->bufferCount(), 0u);
    EXPECT_EQ(device->openDescriptors(), 0);
}

} // namespace
} // namespace v4l2::testing
