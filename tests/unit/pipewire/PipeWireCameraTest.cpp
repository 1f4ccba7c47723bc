// SPDX-License-Identifier: GPL-3.0-or-later
// Makes sure the PipeWire driver finds the camera nodes of a real daemon,
// streams from one once it is linked, and follows the node as it goes away
// and comes back; a failure looks like a missing node, wrong pixels or a
// camera that is not marked lost.

#include "PipeWireDaemon.h"

#include "platform/avicap/driver.h"
#include "platform/avicap/pipewire/pipewire.h"

#include <gtest/gtest.h>

#include <linux/videodev2.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <thread>

namespace {

using avicap::Clock;
using lorvix::testing::PipeWireDaemon;
using namespace std::chrono_literals;

constexpr auto kFrameWait = 5s;
constexpr int kTolerance = 8;

std::vector<std::string> namesOf(const std::vector<pipewire::CameraNode>& nodes)
{
    std::vector<std::string> names;
    for (const pipewire::CameraNode& node : nodes)
        names.push_back(node.name);
    return names;
}

// A camera marked lost fails grabs at once until its next frame clears the
// mark: ask again until one comes.
std::shared_ptr<const avicap::Frame> frameAfterReturn(avicap::Camera& camera)
{
    const Clock::time_point deadline = Clock::now() + kFrameWait;
    while (Clock::now() < deadline) {
        if (auto frame = camera.frames().waitPictureSince(Clock::now(), 100ms))
            return frame;
        std::this_thread::sleep_for(20ms);
    }
    return nullptr;
}

class PipeWireCameraTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (!daemon.running())
            GTEST_SKIP() << "pipewire could not be started";
    }

    // The camera of the node, linked to it and delivering.
    std::unique_ptr<avicap::Camera> linkedCamera(
        const std::string& name, std::chrono::milliseconds shortestStall = std::chrono::milliseconds(2000))
    {
        const std::vector<pipewire::CameraNode> nodes = pipewire::camerasOutside({});
        const auto node = std::find_if(
            nodes.begin(), nodes.end(), [&](const pipewire::CameraNode& n) { return n.name == name; });
        if (node == nodes.end())
            return nullptr;
        std::unique_ptr<avicap::Camera> camera
            = pipewire::makePipeWireDriver(*node, shortestStall)->connect();
        if (!camera || !daemon.linkToStream(name))
            return nullptr;
        return camera;
    }

    PipeWireDaemon daemon;
};

TEST_F(PipeWireCameraTest, ListsCameraNodesByNameWithTheirDescriptions)
{
    ASSERT_TRUE(daemon.startSource("zeta-camera", "Zeta Camera"));
    ASSERT_TRUE(daemon.startSource("alpha-camera", "Alpha Camera"));
    const std::vector<pipewire::CameraNode> nodes = pipewire::camerasOutside({});
    EXPECT_EQ(namesOf(nodes), (std::vector<std::string>{"alpha-camera", "zeta-camera"}));
    std::string name;
    std::string version;
    ASSERT_TRUE(pipewire::makePipeWireDriver(nodes.at(0))->describe(name, version));
    EXPECT_EQ(name, "Alpha Camera");
}

TEST_F(PipeWireCameraTest, NodeOfAV4l2DeviceIsLeftToV4l2)
{
    ASSERT_TRUE(daemon.startSource("v4l2-camera", "V4L2 Camera", "api.v4l2.path=/dev/video7"));
    ASSERT_TRUE(daemon.startSource("libcamera-camera", "Built-in Camera"));
    EXPECT_EQ(namesOf(pipewire::camerasOutside({{.path = "/dev/video7"}})),
        std::vector<std::string>{"libcamera-camera"});
    // Where the device is not to be seen (a sandbox), the node is the only way to it.
    EXPECT_EQ(namesOf(pipewire::camerasOutside({{.path = "/dev/video0"}})),
        (std::vector<std::string>{"libcamera-camera", "v4l2-camera"}));
}

// PipeWire's libcamera monitor shows a UVC camera too: by libcamera's id of
// it, and on newer releases by the device numbers of its nodes.
TEST_F(PipeWireCameraTest, LibcameraNodeOfAV4l2DeviceIsLeftToV4l2)
{
    const std::string id = "/soc/usb@fe980000-1.3:1.0-046d:0825";
    ASSERT_TRUE(daemon.startSource("libcamera_input.usb", "Camera", "api.libcamera.path=\\\"" + id + "\\\""));
    ASSERT_TRUE(
        daemon.startSource("libcamera_input.numbered", "Numbered Camera", "device.devids=\\\"[20738]\\\""));
    EXPECT_EQ(namesOf(pipewire::camerasOutside({{.path = "/dev/video2", .libcameraId = id}})),
        std::vector<std::string>{"libcamera_input.numbered"});
    EXPECT_EQ(namesOf(pipewire::camerasOutside({{.path = "/dev/video4", .number = 20738}})),
        std::vector<std::string>{"libcamera_input.usb"});
    EXPECT_EQ(namesOf(pipewire::camerasOutside({{.path = "/dev/video2", .libcameraId = "another id"}})),
        (std::vector<std::string>{"libcamera_input.numbered", "libcamera_input.usb"}));
}

// A V4L2 camera that streams, or that another program holds: lost from the
// start, saying who holds it.
class StandInDevice final : public avicap::Driver {
public:
    explicit StandInDevice(std::string notice)
        : notice_(std::move(notice))
    {
    }
    bool describe(std::string& name, std::string& version) override
    {
        name = "vivid";
        version = "vivid 6.1.0";
        return true;
    }
    std::unique_ptr<avicap::Camera> connect() override
    {
        return std::make_unique<avicap::NoticeCamera>(notice_);
    }

private:
    const std::string notice_;
};

constexpr const char* kHeldByPipeWire = "Camera in use by pipewire (812)";

// The node holds its device once a program streams from it; then the device,
// which V4L2 connects held, is connected through the node instead, under its
// V4L2 name. A device that streams through V4L2 keeps doing so.
TEST_F(PipeWireCameraTest, DeviceHeldByPipeWireIsConnectedThroughItsNode)
{
    ASSERT_TRUE(daemon.startSource("v4l2_input.vivid", "vivid (V4L2)", "api.v4l2.path=/dev/video7"));
    const pipewire::DeviceNames device{.path = "/dev/video7"};
    const auto held
        = pipewire::makeSharedDeviceDriver(std::make_shared<StandInDevice>(kHeldByPipeWire), device);
    const auto free = pipewire::makeSharedDeviceDriver(std::make_shared<StandInDevice>(""), device);
    EXPECT_FALSE(pipewire::nodeHolding(device));
    auto camera = held->connect();
    ASSERT_TRUE(camera);
    EXPECT_EQ(camera->frames().notice(), kHeldByPipeWire);

    const auto videoCall = linkedCamera("v4l2_input.vivid");
    ASSERT_TRUE(videoCall);
    ASSERT_TRUE(videoCall->frames().waitCapturedSince(Clock::now(), kFrameWait));
    const auto holding = pipewire::nodeHolding(device);
    ASSERT_TRUE(holding);
    EXPECT_EQ(holding->name, "v4l2_input.vivid");
    EXPECT_FALSE(pipewire::nodeHolding(pipewire::DeviceNames{.path = "/dev/video0"}));
    camera = held->connect();
    ASSERT_TRUE(camera);
    EXPECT_FALSE(camera->frames().lost());
    EXPECT_EQ(camera->frames().notice(), "");
    EXPECT_FALSE(dynamic_cast<avicap::NoticeCamera*>(camera.get()));
    EXPECT_TRUE(dynamic_cast<avicap::NoticeCamera*>(free->connect().get()));
    std::string name;
    std::string version;
    ASSERT_TRUE(held->describe(name, version));
    EXPECT_EQ(name, "vivid");
}

TEST_F(PipeWireCameraTest, GrabMatchesTheSourceFrame)
{
    ASSERT_TRUE(daemon.startSource("bars", "Colour Bars"));
    const auto camera = linkedCamera("bars");
    ASSERT_TRUE(camera);
    const auto frame = camera->frames().waitPictureSince(Clock::now(), kFrameWait);
    ASSERT_TRUE(frame);
    ASSERT_EQ(frame->width, 640);
    ASSERT_EQ(frame->height, 480);
    for (const int y : {40, 240, 300}) {
        for (const lorvix::testing::Bar& bar : lorvix::testing::colourBars()) {
            const std::uint8_t* pixel = &frame->bgr[(static_cast<std::size_t>(y) * 640 + bar.centreX) * 3];
            for (int channel = 0; channel < 3; ++channel)
                EXPECT_NEAR(pixel[channel], bar.bgr[channel], kTolerance)
                    << "at x " << bar.centreX << ", y " << y << ", channel " << channel;
        }
    }
    const avicap::StreamFormat format = camera->format();
    EXPECT_EQ(format.fourcc, static_cast<std::uint32_t>(V4L2_PIX_FMT_YUYV));
    EXPECT_EQ(format.interval.denominator, 30u);
}

// Makes sure a frame is handed over as it came and decoded when taken, at
// the size taken; a failure looks like a picture made whole on PipeWire's
// loop thread, for every frame, taken or not.
TEST_F(PipeWireCameraTest, FrameIsDecodedWhenTakenAtTheSizeTaken)
{
    ASSERT_TRUE(daemon.startSource("bars", "Colour Bars"));
    const auto camera = linkedCamera("bars");
    ASSERT_TRUE(camera);
    const auto shot = camera->frames().waitCapturedSince(Clock::now(), kFrameWait);
    ASSERT_TRUE(shot);
    const auto fitted = shot->pictureToFit(320, 240);
    ASSERT_TRUE(fitted);
    EXPECT_EQ(fitted->width, 320);
    EXPECT_EQ(fitted->height, 240);
    EXPECT_EQ(fitted->sequence, shot->sequence);
}

// Makes sure a node that sends nothing that can be shown is marked lost, as
// a stalled V4L2 camera is; a failure looks like grabs that wait on a camera
// that never delivers.
TEST_F(PipeWireCameraTest, SilentNodeIsLost)
{
    ASSERT_TRUE(daemon.startSilentSource("silent"));
    const auto camera = linkedCamera("silent", 50ms);
    ASSERT_TRUE(camera);
    EXPECT_FALSE(camera->frames().waitCapturedSince(Clock::time_point::max(), kFrameWait));
    EXPECT_TRUE(camera->frames().lost());
}

TEST_F(PipeWireCameraTest, FormatDialogListsWhatTheNodeOffers)
{
    ASSERT_TRUE(daemon.startSource("bars", "Colour Bars"));
    const auto camera = linkedCamera("bars");
    ASSERT_TRUE(camera);
    ASSERT_TRUE(camera->frames().waitCapturedSince(Clock::now(), kFrameWait));
    const std::vector<avicap::PixelFormat> formats = camera->pixelFormats();
    ASSERT_EQ(formats.size(), 1u);
    EXPECT_EQ(formats[0].fourcc, static_cast<std::uint32_t>(V4L2_PIX_FMT_YUYV));
    ASSERT_EQ(formats[0].sizes.size(), 1u);
    EXPECT_EQ(formats[0].sizes[0].width, 640);
    EXPECT_EQ(formats[0].sizes[0].height, 480);
    ASSERT_EQ(formats[0].sizes[0].intervals.size(), 1u);
    EXPECT_EQ(formats[0].sizes[0].intervals[0].denominator, 30u);
    // A source without Props has no source dialog.
    EXPECT_TRUE(camera->controls().empty());
}

TEST_F(PipeWireCameraTest, StoppedSourceIsLostAndFramesResumeWhenItComesBack)
{
    ASSERT_TRUE(daemon.startSource("bars", "Colour Bars"));
    const auto camera = linkedCamera("bars");
    ASSERT_TRUE(camera);
    ASSERT_TRUE(camera->frames().waitCapturedSince(Clock::now(), kFrameWait));

    daemon.stopSource("bars");
    EXPECT_FALSE(camera->frames().waitCapturedSince(Clock::time_point::max(), kFrameWait));
    EXPECT_TRUE(camera->frames().lost());
    EXPECT_FALSE(camera->frames().waitCapturedSince(Clock::now(), 200ms));

    ASSERT_TRUE(daemon.startSource("bars", "Colour Bars"));
    ASSERT_TRUE(daemon.linkToStream("bars"));
    ASSERT_TRUE(frameAfterReturn(*camera));
    EXPECT_FALSE(camera->frames().lost());
    EXPECT_EQ(camera->format().width, 640);
}

TEST_F(PipeWireCameraTest, RestartedDaemonIsLostThenFoundAgain)
{
    ASSERT_TRUE(daemon.startSource("bars", "Colour Bars"));
    const auto camera = linkedCamera("bars");
    ASSERT_TRUE(camera);
    ASSERT_TRUE(camera->frames().waitCapturedSince(Clock::now(), kFrameWait));

    daemon.stopSource("bars");
    ASSERT_TRUE(daemon.restart());
    EXPECT_FALSE(camera->frames().waitCapturedSince(Clock::time_point::max(), kFrameWait));
    EXPECT_TRUE(camera->frames().lost());

    ASSERT_TRUE(daemon.startSource("bars", "Colour Bars"));
    ASSERT_TRUE(daemon.linkToStream("bars"));
    EXPECT_TRUE(frameAfterReturn(*camera));
}

TEST_F(PipeWireCameraTest, NodeGoneBeforeConnectGivesNoCamera)
{
    ASSERT_TRUE(daemon.startSource("bars", "Colour Bars"));
    const std::vector<pipewire::CameraNode> nodes = pipewire::camerasOutside({});
    ASSERT_EQ(nodes.size(), 1u);
    daemon.stopSource("bars");
    EXPECT_FALSE(pipewire::makePipeWireDriver(nodes[0])->connect());
}

// Without a daemon that answers, the look-up finds nothing and comes back.
// No daemon runs in the process's runtime folder between the cases.
TEST(PipeWireAbsentTest, NoSocketListsNothing)
{
    ASSERT_FALSE(lorvix::testing::pipeWireRuntimeFolder().empty());
    EXPECT_TRUE(pipewire::camerasOutside({}).empty());
}

TEST(PipeWireAbsentTest, SilentDaemonListsNothing)
{
    ASSERT_FALSE(lorvix::testing::pipeWireRuntimeFolder().empty());
    const std::string socketPath = lorvix::testing::pipeWireRuntimeFolder() + "/pipewire-0";
    const int listener = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    socketPath.copy(address.sun_path, sizeof address.sun_path - 1);
    ASSERT_EQ(::bind(listener, reinterpret_cast<const sockaddr*>(&address), sizeof address), 0);
    ASSERT_EQ(::listen(listener, 4), 0);
    EXPECT_TRUE(pipewire::camerasOutside({}).empty());
    // Asked again, it does not wait a second time for the same silence.
    EXPECT_TRUE(pipewire::camerasOutside({}).empty());
    ::close(listener);
    ::unlink(socketPath.c_str());
}

} // namespace
