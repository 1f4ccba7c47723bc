// SPDX-License-Identifier: GPL-3.0-or-later
// Makes sure a V4L2 device is named as PipeWire's libcamera monitor names it,
// from a sysfs tree laid out as the kernel lays it out; a fault shows as a
// camera listed twice, through V4L2 and through libcamera, or a camera of
// another kind taken for one.

#include "platform/avicap/pipewire/pipewire.h"

#include "CaseName.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string_view>

namespace {

namespace fs = std::filesystem;
using lorvix::testing::CaseName;

struct Layout {
    const char* name;
    const char* controller; // the USB controller, under devices/
    std::string_view firmware; // "acpi", "devicetree" or empty: how the firmware describes it
    const char* interface; // the video function, under the controller
    const char* driver; // bound to the interface
    const char* expectedId;
};

const Layout kLayouts[] = {
    {"AcpiDescribedXhci", "pci0000:00/0000:00:14.0", "acpi", "usb3/3-2/3-2.4/3-2.4:1.0", "uvcvideo",
        "\\_SB_.PCI0.XHC_-2.4:1.0-046d:0825"},
    {"DevicetreeDescribedController", "platform/soc/fe980000.usb", "devicetree", "usb1/1-1/1-1.3/1-1.3:1.0",
        "uvcvideo", "/soc/usb@fe980000-1.3:1.0-046d:0825"},
    // As dummy_hcd on a machine whose firmware does not know it: libcamera makes no camera.
    {"UndescribedController", "platform/dummy_hcd.0", "", "usb1/1-1/1-1:1.0", "uvcvideo", ""},
    {"AnotherDriver", "pci0000:00/0000:00:14.0", "acpi", "usb3/3-2/3-2.4/3-2.4:1.0", "gspca_main", ""},
};

class DeviceNamesTest : public ::testing::TestWithParam<Layout> {
protected:
    void SetUp() override
    {
        std::string pattern = (fs::temp_directory_path() / "lorvix-sysfs-XXXXXX").string();
        ASSERT_TRUE(::mkdtemp(pattern.data()));
        root = pattern;
    }
    void TearDown() override { fs::remove_all(root); }

    static void write(const fs::path& file, const std::string& text)
    {
        fs::create_directories(file.parent_path());
        std::ofstream(file) << text << '\n';
    }

    // The camera's capture node video2, as the layout puts it.
    void lay(const Layout& layout)
    {
        const fs::path controller = root / "devices" / layout.controller;
        const fs::path interface = controller / layout.interface;
        fs::create_directories(interface);
        if (layout.firmware == "acpi")
            write(controller / "firmware_node/path", "\\_SB_.PCI0.XHC_");
        if (layout.firmware == "devicetree") {
            fs::create_directories(root / "firmware/devicetree/soc/usb@fe980000");
            fs::create_directory_symlink(
                root / "firmware/devicetree/soc/usb@fe980000", controller / "of_node");
        }
        write(interface.parent_path() / "idVendor", "046d");
        write(interface.parent_path() / "idProduct", "0825");
        fs::create_directories(root / "bus/usb/drivers" / layout.driver);
        fs::create_directory_symlink(root / "bus/usb/drivers" / layout.driver, interface / "driver");
        fs::create_directories(interface / "video4linux/video2");
        fs::create_directory_symlink(interface, interface / "video4linux/video2/device");
        fs::create_directories(root / "class/video4linux");
        fs::create_directory_symlink(interface / "video4linux/video2", root / "class/video4linux/video2");
    }

    fs::path root;
};

TEST_P(DeviceNamesTest, LibcameraIdIsTheOneItsUvcPipelineGives)
{
    lay(GetParam());
    const pipewire::DeviceNames names = pipewire::deviceNames("/dev/video2", root.string());
    EXPECT_EQ(names.path, "/dev/video2");
    EXPECT_EQ(names.libcameraId, GetParam().expectedId);
}

INSTANTIATE_TEST_SUITE_P(Layouts, DeviceNamesTest, ::testing::ValuesIn(kLayouts), CaseName{});

TEST(DeviceNamesOfNodeTest, NodeOutsideSysfsHasNoLibcameraId)
{
    EXPECT_EQ(pipewire::deviceNames("/dev/video99", "/nonexistent").libcameraId, "");
}

// Either monitor's name of the device is enough; an empty one matches nothing.
TEST(ShowsDeviceTest, MatchesByPathIdOrDeviceNumber)
{
    const pipewire::DeviceNames device{
        .path = "/dev/video2", .number = 20738, .libcameraId = "\\_SB_.PCI0.XHC_-2.4:1.0-046d:0825"};
    const pipewire::CameraNode v4l2Node{.name = "v4l2_input.pci", .v4l2Path = "/dev/video2"};
    const pipewire::CameraNode libcameraNode{.name = "libcamera_input", .libcameraId = device.libcameraId};
    const pipewire::CameraNode numberedNode{
        .name = "libcamera_input", .libcameraId = "another id", .deviceNumbers = {20738, 20739}};
    const pipewire::CameraNode otherNode{
        .name = "v4l2_input.other", .v4l2Path = "/dev/video0", .deviceNumbers = {20736}};
    EXPECT_TRUE(pipewire::showsDevice(v4l2Node, device));
    EXPECT_TRUE(pipewire::showsDevice(libcameraNode, device));
    EXPECT_TRUE(pipewire::showsDevice(numberedNode, device));
    EXPECT_FALSE(pipewire::showsDevice(otherNode, device));
    EXPECT_FALSE(pipewire::showsDevice(
        pipewire::CameraNode{.name = "virtual"}, pipewire::DeviceNames{.path = "/dev/video5"}));
}

} // namespace
