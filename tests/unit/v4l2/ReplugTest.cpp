// SPDX-License-Identifier: GPL-3.0-or-later
#include "CaseName.h"
#include "EmulatedNodes.h"
#include "Support.h"

#include "platform/avicap/v4l2/v4l2.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

namespace v4l2::testing {
namespace {

namespace fs = std::filesystem;
using avicap::Clock;

constexpr const char* kSerial = "SN0001";
constexpr const char* kById = "usb-Emulated_Webcam_SN0001-video-index0";

struct Port {
    const char* busInfo; // as the UVC driver reports it
    const char* usbDevice; // its folder in sysfs
    const char* byPath; // the name udev gives its first node
};

constexpr Port kFirstPort{"usb-0000:00:14.0-1", "1-1", "pci-0000:00:14.0-usb-0:1:1.0-video-index0"};
constexpr Port kSecondPort{"usb-0000:00:14.0-2", "1-2", "pci-0000:00:14.0-usb-0:2:1.0-video-index0"};

// A folder laid out as the kernel and udev lay out /dev and /sys: nodes
// named videoN (answered by emulated devices), udev's names for them under
// dev/v4l, and each node's USB device with its serial number under sys.
class DeviceFolder {
public:
    DeviceFolder()
    {
        std::string pattern = (fs::temp_directory_path() / "lorvix-devices-XXXXXX").string();
        root_ = ::mkdtemp(pattern.data());
        fs::create_directories(root_ / "dev/v4l/by-id");
        fs::create_directories(root_ / "dev/v4l/by-path");
    }
    DeviceFolder(const DeviceFolder&) = delete;
    DeviceFolder& operator=(const DeviceFolder&) = delete;
    ~DeviceFolder() { fs::remove_all(root_); }

    std::string node(int index) const { return (root_ / "dev" / nodeName(index)).string(); }
    Surroundings surroundings() const { return {std::chrono::milliseconds(2000), (root_ / "sys").string()}; }

    // What the kernel and udev make when a camera's node appears.
    void appear(int index, const Port& port, const std::string& serial, bool udevNames)
    {
        const fs::path usbDevice = root_ / "sys/devices/usb1" / port.usbDevice;
        fs::create_directories(usbDevice / (std::string(port.usbDevice) + ":1.0"));
        std::ofstream(usbDevice / "serial") << serial << '\n';
        const fs::path classEntry = root_ / "sys/class/video4linux" / nodeName(index);
        fs::create_directories(classEntry);
        fs::create_directory_symlink(
            fs::path("../../../devices/usb1") / port.usbDevice / (std::string(port.usbDevice) + ":1.0"),
            classEntry / "device");
        if (udevNames) {
            fs::create_symlink("../../" + nodeName(index), root_ / "dev/v4l/by-id" / kById);
            fs::create_symlink("../../" + nodeName(index), root_ / "dev/v4l/by-path" / port.byPath);
        }
    }

    // What they take away when it goes.
    void disappear(int index)
    {
        fs::remove_all(root_ / "sys/class/video4linux" / nodeName(index));
        for (const char* names : {"dev/v4l/by-id", "dev/v4l/by-path"})
            for (const auto& entry : fs::directory_iterator(root_ / names))
                if (fs::read_symlink(entry.path()) == "../../" + nodeName(index))
                    fs::remove(entry.path());
    }

private:
    static std::string nodeName(int index) { return "video" + std::to_string(index); }

    fs::path root_;
};

Profile cameraAt(const Port& port)
{
    Profile profile = uvcWebcam();
    profile.busInfo = port.busInfo;
    return profile;
}

// The metadata node a UVC camera adds beside its video node: same card, bus
// and serial, no pictures.
Profile metadataOf(const Port& port)
{
    Profile profile = cameraAt(port);
    profile.deviceCaps = V4L2_CAP_META_CAPTURE | V4L2_CAP_STREAMING;
    return profile;
}

struct ReplugCase : lorvix::testing::NamedCase {
    bool udevNames;
    const Port* returnPort;
    const char* returnSerial;
    bool found;
};

// Makes sure a camera unplugged while held, that comes back as video2, is
// found again by its udev names or else by card, bus and serial number, with
// its format and controls; and that no other camera is taken for it.
class ReplugTest : public ::testing::TestWithParam<ReplugCase> {
protected:
    void SetUp() override
    {
        nodes->add(other, folder.node(5));
        nodes->add(first, folder.node(0));
        nodes->add(std::make_shared<EmulatedDevice>(folder.node(1), metadataOf(kFirstPort)), folder.node(1));
        folder.appear(0, kFirstPort, kSerial, GetParam().udevNames);
        camera = makeV4l2Driver(folder.node(0), nodes, folder.surroundings())->connect();
        ASSERT_TRUE(camera);
        ASSERT_TRUE(camera->setFormat({V4L2_PIX_FMT_YUYV, 320, 240, {1, 15}}));
        ASSERT_TRUE(camera->setControl(V4L2_CID_BRIGHTNESS, 20));
        ASSERT_TRUE(first->deliverAndWaitTaken(picture));
    }

    void unplugAndReturnAsVideo2()
    {
        first->unplug(Loss::PollError);
        nodes->remove(folder.node(0));
        nodes->remove(folder.node(1));
        folder.disappear(0);
        EXPECT_FALSE(camera->frames().waitCapturedSince(Clock::time_point::max(), kFrameWait));
        ASSERT_TRUE(first->waitUntil([](const EmulatedDevice& d) { return d.openDescriptors() == 0; }));
        const Port& port = *GetParam().returnPort;
        nodes->add(std::make_shared<EmulatedDevice>(folder.node(3), metadataOf(port)), folder.node(3));
        folder.appear(2, port, GetParam().returnSerial, GetParam().udevNames);
        nodes->add(returned, folder.node(2));
    }

    DeviceFolder folder;
    std::shared_ptr<EmulatedNodes> nodes = std::make_shared<EmulatedNodes>();
    std::shared_ptr<EmulatedDevice> first
        = std::make_shared<EmulatedDevice>(folder.node(0), cameraAt(kFirstPort));
    std::shared_ptr<EmulatedDevice> returned
        = std::make_shared<EmulatedDevice>(folder.node(2), cameraAt(*GetParam().returnPort));
    std::shared_ptr<EmulatedDevice> other = [this] {
        Profile profile = cameraAt(kFirstPort);
        profile.card = "Other Webcam";
        return std::make_shared<EmulatedDevice>(folder.node(5), profile);
    }();
    std::unique_ptr<avicap::Camera> camera;
    const std::vector<std::uint8_t> picture = yuyvFrame(320, 240);
};

TEST_P(ReplugTest, CameraIsFoundAgainOnlyByItsIdentity)
{
    unplugAndReturnAsVideo2();
    if (!GetParam().found) {
        // Looked at when it appeared, and let go.
        ASSERT_TRUE(returned->waitUntil(
            [](const EmulatedDevice& d) { return d.openCount() >= 1 && d.openDescriptors() == 0; }));
        EXPECT_TRUE(camera->frames().lost());
        EXPECT_EQ(returned->streamOnCount(), 0);
        return;
    }
    ASSERT_TRUE(returned->deliverAndWaitTaken(picture));
    const Clock::time_point before = Clock::now();
    ASSERT_TRUE(returned->deliver(picture));
    const auto frame = frameSince(*camera, before);
    ASSERT_TRUE(frame);
    EXPECT_EQ(frame->width, 320);
    EXPECT_FALSE(camera->frames().lost());
    EXPECT_EQ(returned->pixFormat().width, 320u);
    EXPECT_EQ(returned->interval().denominator, 15u);
    EXPECT_EQ(returned->controlValue(V4L2_CID_BRIGHTNESS), 20);
    EXPECT_EQ(other->streamOnCount(), 0);
}

INSTANTIATE_TEST_SUITE_P(Identities, ReplugTest,
    ::testing::Values(ReplugCase{{"UdevNamesAtSamePort"}, true, &kFirstPort, kSerial, true},
        ReplugCase{{"UdevNameAtAnotherPort"}, true, &kSecondPort, kSerial, true},
        ReplugCase{{"CardBusSerialWithoutUdev"}, false, &kFirstPort, kSerial, true},
        ReplugCase{{"OtherSerialWithoutUdev"}, false, &kFirstPort, "SN0002", false},
        ReplugCase{{"AnotherPortWithoutUdev"}, false, &kSecondPort, kSerial, false}),
    lorvix::testing::CaseName());

} // namespace
} // namespace v4l2::testing
