// SPDX-License-Identifier: GPL-3.0-or-later
#include "Holding.h"
#include "PassThroughIo.h"
#include "Uvc.h"
#include "Vivid.h"
#include "Waits.h"

#include "Command.h"

#include "platform/avicap/driver.h"
#include "platform/avicap/v4l2/v4l2.h"

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <functional>
#include <gtest/gtest.h>
#include <linux/videodev2.h>
#include <mutex>
#include <set>
#include <thread>

namespace uvc {
namespace {

namespace fs = std::filesystem;
using avicap::Clock;
using namespace std::chrono_literals;

// Long enough for the camera under software emulation, and for a camera
// that came back to be looked for again.
constexpr auto kWait = 30s;
// The camera offers 30 and 15 frames a second: 15 keep the emulated processors free.
constexpr avicap::Fraction kInterval{1, 15};
constexpr auto kFramePeriod = 66667us;
// ffmpeg and libjpeg-turbo upsample chroma a little differently; a picture
// of the wrong colour coding, or another testsrc2 picture, is off by more.
constexpr double kTolerance = 2.0;
constexpr int kHighestNode = 63;
constexpr const char* kIdName = "/dev/v4l/by-id/usb-Lorvix_Lorvix_Test_Camera_LVX0021-video-index0";

// The system's door, that notes the last request the kernel refused, and
// makes every node seem to hang on another USB port once told: the camera
// can then be found only by its udev name.
class RelocatingIo final : public kernelcases::PassThroughIo {
public:
    int ioctl(int fd, unsigned long request, void* argument) override
    {
        const int error = PassThroughIo::ioctl(fd, request, argument);
        if (error != 0) {
            std::lock_guard lock(mutex_);
            refused_ = "ioctl " + std::to_string(_IOC_NR(request)) + ": " + std::strerror(error);
        }
        if (request == VIDIOC_QUERYCAP && error == 0 && moved) {
            auto* capability = static_cast<v4l2_capability*>(argument);
            std::strncpy(reinterpret_cast<char*>(capability->bus_info), "usb-dummy_hcd.0-2",
                sizeof capability->bus_info);
        }
        return error;
    }

    std::string lastRefused() const
    {
        std::lock_guard lock(mutex_);
        return refused_;
    }

    std::atomic<bool> moved{false};

private:
    mutable std::mutex mutex_;
    std::string refused_;
};

// A format of the camera and the pictures it was fed at it.
struct Fed {
    std::uint32_t fourcc;
    int width;
    int height;
    const char* set;
    const char* commit; // what the camera logs when the host commits it, its frame period after
};

constexpr Fed kMjpeg640x480{V4L2_PIX_FMT_MJPEG, 640, 480, "mjpeg-640x480", "commit mjpeg 640x480 "};
constexpr Fed kMjpeg1280x720{V4L2_PIX_FMT_MJPEG, 1280, 720, "mjpeg-1280x720", "commit mjpeg 1280x720 "};
constexpr Fed kYuyv640x480{V4L2_PIX_FMT_YUYV, 640, 480, "yuyv-640x480", "commit yuyv 640x480 "};

class Uvc : public CameraSuite {
protected:
    // Connected, at the format.
    static std::unique_ptr<avicap::Camera> connect(const Fed& fed, const std::shared_ptr<RelocatingIo>& io)
    {
        auto camera = v4l2::makeV4l2Driver(camera_->capture(), io)->connect();
        EXPECT_TRUE(camera) << "not connected: " << io->lastRefused() << "\n" << camera_->log();
        if (camera && !camera->setFormat({fed.fourcc, fed.width, fed.height, kInterval})) {
            ADD_FAILURE() << "format refused: " << io->lastRefused() << "\n" << camera_->log();
            return nullptr;
        }
        return camera;
    }

    // Makes sure the camera's pictures are the fed ones, and that they move.
    static void expectFedPictures(avicap::Camera& camera, const Fed& fed)
    {
        const auto pictures = fedPictures(fed.set);
        ASSERT_FALSE(pictures.empty()) << "no fed pictures of " << fed.set << " under $LORVIX_UVC_FRAMES/rgb";
        std::set<int> seen;
        for (int taken = 0; taken < 3; ++taken) {
            const auto picture = camera.frames().waitPictureSince(Clock::now(), kWait);
            ASSERT_TRUE(picture) << "no picture";
            ASSERT_EQ(picture->width, fed.width);
            ASSERT_EQ(picture->height, fed.height);
            const Match match = nearestFed(*picture, pictures);
            EXPECT_LE(match.meanDifference, kTolerance) << "nearest is fed picture " << match.picture + 1;
            seen.insert(match.picture);
        }
        EXPECT_GT(seen.size(), 1u) << "the pictures do not move";
    }

    static void expectStreamsAsFed(const Fed& fed)
    {
        const auto camera = connect(fed, std::make_shared<RelocatingIo>());
        ASSERT_TRUE(camera);
        const avicap::StreamFormat kept = camera->format();
        EXPECT_EQ(kept.fourcc, fed.fourcc);
        EXPECT_EQ(kept.width, fed.width);
        EXPECT_EQ(kept.height, fed.height);
        expectFedPictures(*camera, fed);
        EXPECT_TRUE(camera_->loggedStart(fed.commit)) << camera_->log();
    }

    // Unplugs the camera while it streams, with its node held here: Debian's
    // 6.1 oopses when the node's last close races uvcvideo's unregistering.
    // Plugged in again while still held, it comes back under other nodes.
    static void replug(
        avicap::Camera& camera, const std::function<void()>& whileUnplugged = [] {})
    {
        const std::string before = camera_->capture();
        {
            const vivid::Door held(before);
            ASSERT_TRUE(held.isOpen());
            ASSERT_TRUE(camera_->detach()) << camera_->log();
            ASSERT_TRUE(kernelcases::waitLost(camera, kWait)) << "not shown lost";
            expectNothingDelivered(camera);
            whileUnplugged();
            ASSERT_TRUE(camera_->attach()) << camera_->log();
        }
        EXPECT_NE(camera_->capture(), before);
        EXPECT_FALSE(fs::exists(before)) << before << " is still there";
    }

    // Three frame periods of the camera, checked over and over.
    static void expectNothingDelivered(avicap::Camera& camera)
    {
        const auto newest = camera.frames().newest();
        const std::uint64_t last = newest ? newest->sequence : 0;
        const Clock::time_point due = Clock::now() + 3 * kFramePeriod;
        while (Clock::now() < due) {
            const auto now = camera.frames().newest();
            ASSERT_TRUE(camera.frames().lost()) << "no longer lost while unplugged";
            ASSERT_EQ(now ? now->sequence : 0, last) << "a picture delivered while unplugged";
            std::this_thread::sleep_for(10ms);
        }
    }
};

// Makes sure the probe, which asks the nodes in turn, takes uvcvideo's
// capture node for the camera, named by its card, and passes over its
// metadata node: neither described nor connected. Every other node that
// answers is vivid's.
TEST_F(Uvc, ProbeTakesTheCaptureNodeNotTheMetadataNode)
{
    std::string name;
    std::string version;
    ASSERT_TRUE(v4l2::makeV4l2Driver(camera_->capture())->describe(name, version));
    EXPECT_EQ(name, kCard);
    EXPECT_TRUE(version.starts_with("uvcvideo ")) << version;
    EXPECT_FALSE(v4l2::makeV4l2Driver(camera_->metadata())->describe(name, version));
    EXPECT_FALSE(v4l2::makeV4l2Driver(camera_->metadata())->connect());
    for (int index = 0; index <= kHighestNode; ++index) {
        const std::string path = "/dev/video" + std::to_string(index);
        if (path != camera_->capture() && fs::exists(path)
            && v4l2::makeV4l2Driver(path)->describe(name, version)) {
            EXPECT_TRUE(version.starts_with("vivid ")) << path << " is taken for a camera: " << name;
        }
    }
}

TEST_F(Uvc, StreamsMjpeg640x480AsFed)
{
    expectStreamsAsFed(kMjpeg640x480);
}

TEST_F(Uvc, StreamsMjpeg1280x720AsFed)
{
    expectStreamsAsFed(kMjpeg1280x720);
}

TEST_F(Uvc, StreamsYuyv640x480AsFed)
{
    expectStreamsAsFed(kYuyv640x480);
}

// A control as the source dialog sets it, its name for v4l2-ctl, and the
// line the camera logs when the value reaches it.
struct Setting {
    std::uint32_t id;
    const char* name;
    std::int64_t value;
    const char* logged;
};

constexpr Setting kSettings[] = {
    {V4L2_CID_BRIGHTNESS, "brightness", 17, "set brightness 17"},
    {V4L2_CID_BRIGHTNESS, "brightness", -40, "set brightness -40"},
    {V4L2_CID_EXPOSURE_AUTO, "auto_exposure", V4L2_EXPOSURE_MANUAL, "set exposure-mode 1"},
    {V4L2_CID_EXPOSURE_ABSOLUTE, "exposure_time_absolute", 300, "set exposure-time 300"},
    // Back to the camera's own: UVC's bitmap has aperture priority at 8.
    {V4L2_CID_EXPOSURE_AUTO, "auto_exposure", V4L2_EXPOSURE_APERTURE_PRIORITY, "set exposure-mode 8"},
    {V4L2_CID_BRIGHTNESS, "brightness", 0, "set brightness 0"},
};

std::optional<avicap::Control> controlOf(avicap::Camera& camera, std::uint32_t id)
{
    for (avicap::Control& control : camera.controls()) {
        if (control.id == id)
            return control;
    }
    return std::nullopt;
}

// What v4l2-ctl reads of a control, "brightness: 17", without a menu item's label.
std::string readBack(const std::string& node, const std::string& name)
{
    const std::string text = lorvix::testing::commandOutput("v4l2-ctl -d " + node + " --get-ctrl=" + name);
    const std::size_t value = text.find(": ");
    return value == std::string::npos ? text : text.substr(0, text.find_first_of(" \n", value + 2));
}

// Makes sure uvcvideo's camera that v4l2-ctl streams from connects, shows
// who holds it and streams once v4l2-ctl ends.
TEST_F(Uvc, HeldByAnotherProgramStreamsOnceItEnds)
{
    kernelcases::expectHeldThenStreams(camera_->capture(), kWait);
}

// Makes sure brightness and the exposure menu, set through the camera's controls,
// reach the camera and read back; the exposure time is inactive, and
// refused, while exposure is automatic.
TEST_F(Uvc, ControlsReachTheCamera)
{
    const auto camera = connect(kMjpeg640x480, std::make_shared<RelocatingIo>());
    ASSERT_TRUE(camera);
    const auto brightness = controlOf(*camera, V4L2_CID_BRIGHTNESS);
    ASSERT_TRUE(brightness);
    EXPECT_EQ(brightness->kind, avicap::Control::Kind::Integer);
    EXPECT_EQ(brightness->minimum, -64);
    EXPECT_EQ(brightness->maximum, 64);
    const auto mode = controlOf(*camera, V4L2_CID_EXPOSURE_AUTO);
    ASSERT_TRUE(mode);
    ASSERT_EQ(mode->kind, avicap::Control::Kind::Menu);
    EXPECT_EQ(mode->value, V4L2_EXPOSURE_APERTURE_PRIORITY);
    const auto manual = std::find_if(mode->menu.begin(), mode->menu.end(),
        [](const auto& item) { return item.first == V4L2_EXPOSURE_MANUAL; });
    ASSERT_NE(manual, mode->menu.end());
    EXPECT_EQ(manual->second, "Manual Mode");
    const auto exposure = controlOf(*camera, V4L2_CID_EXPOSURE_ABSOLUTE);
    ASSERT_TRUE(exposure);
    EXPECT_FALSE(exposure->active);
    EXPECT_FALSE(camera->setControl(V4L2_CID_EXPOSURE_ABSOLUTE, 500));

    for (const Setting& setting : kSettings) {
        SCOPED_TRACE(setting.logged);
        EXPECT_TRUE(camera->setControl(setting.id, setting.value));
        EXPECT_TRUE(camera_->logged(setting.logged)) << camera_->log();
        EXPECT_EQ(readBack(camera_->capture(), setting.name),
            setting.name + (": " + std::to_string(setting.value)));
        const auto shown = controlOf(*camera, setting.id);
        ASSERT_TRUE(shown);
        EXPECT_EQ(shown->value, setting.value);
        if (setting.id == V4L2_CID_EXPOSURE_AUTO) {
            EXPECT_EQ(controlOf(*camera, V4L2_CID_EXPOSURE_ABSOLUTE)->active,
                setting.value == V4L2_EXPOSURE_MANUAL);
        }
    }
    // Logged in order: the refused value would be there by now.
    EXPECT_EQ(camera_->log().find("set exposure-time 500"), std::string::npos);
}

// Makes sure a camera unplugged while streaming shows lost and delivers
// nothing, and once plugged in again under other nodes, with no udev to name
// them, is found by its card, bus and serial number and streams on.
TEST_F(Uvc, ReplugWithoutUdevIsFoundByCardBusAndSerial)
{
    ASSERT_FALSE(fs::exists("/dev/v4l")) << "udev's names would be followed first";
    const auto camera = connect(kMjpeg640x480, std::make_shared<RelocatingIo>());
    ASSERT_TRUE(camera);
    ASSERT_TRUE(camera->frames().waitPictureSince(Clock::now(), kWait)) << "no first picture";
    ASSERT_NO_FATAL_FAILURE(replug(*camera));
    ASSERT_TRUE(kernelcases::freshPicture(*camera, kWait)) << "not found again at " << camera_->capture();
    expectFedPictures(*camera, kMjpeg640x480);
}

// Makes sure that, with udev running, a camera unplugged while streaming is
// found again by its /dev/v4l/by-id name. Its bus seems another once
// unplugged, as if plugged into another port, so that only the name finds it.
TEST_F(Uvc, ReplugWithUdevIsFoundByItsIdName)
{
    const Udev udev;
    ASSERT_TRUE(udev.isRunning()) << "no systemd-udevd";
    ASSERT_EQ(fs::weakly_canonical(kIdName).string(), camera_->capture());
    const auto io = std::make_shared<RelocatingIo>();
    const auto camera = connect(kYuyv640x480, io);
    ASSERT_TRUE(camera);
    ASSERT_TRUE(camera->frames().waitPictureSince(Clock::now(), kWait)) << "no first picture";
    ASSERT_NO_FATAL_FAILURE(replug(*camera, [&] { io->moved = true; }));
    udev.settle();
    EXPECT_EQ(fs::weakly_canonical(kIdName).string(), camera_->capture());
    ASSERT_TRUE(kernelcases::freshPicture(*camera, kWait)) << "not found again at " << camera_->capture();
    expectFedPictures(*camera, kYuyv640x480);
}

} // namespace
} // namespace uvc
