// SPDX-License-Identifier: GPL-3.0-or-later
#include "platform/avicap/pipewire/pipewire.h"

#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <fstream>

namespace pipewire {
namespace {

namespace fs = std::filesystem;

std::string firstLine(const fs::path& file)
{
    std::ifstream in(file);
    std::string line;
    std::getline(in, line);
    return line;
}

// Where the firmware describes a device, as libcamera reads it: the path of
// its devicetree node, or of its ACPI object; empty when neither describes it.
std::string firmwarePath(const fs::path& device, const fs::path& sysfsRoot)
{
    std::error_code error;
    const fs::path ofNode = device / "of_node";
    if (!fs::exists(ofNode, error))
        return firstLine(device / "firmware_node/path");
    const std::string node = fs::canonical(ofNode, error).string();
    const std::string tree = (sysfsRoot / "firmware/devicetree").string();
    return node.starts_with(tree) ? node.substr(tree.size()) : node;
}

// Made as libcamera's UVC pipeline makes it: the firmware path of the nearest
// parent the firmware describes (the USB controller), the ports,
// configuration and interface without the bus number, and the vendor and
// product ids: "\_SB_.PCI0.XHC_-2.4:1.0-046d:0825". Empty for another driver's
// device, and where no parent is described: libcamera then makes no camera.
std::string uvcCameraId(const std::string& path, const fs::path& sysfsRoot)
{
    std::error_code error;
    const fs::path device
        = fs::canonical(sysfsRoot / "class/video4linux" / fs::path(path).filename() / "device", error);
    if (error || fs::read_symlink(device / "driver", error).filename() != "uvcvideo")
        return {};
    std::string controller;
    for (fs::path parent = device.parent_path(); controller.empty(); parent = parent.parent_path()) {
        if (parent == sysfsRoot || parent == parent.root_path())
            return {};
        controller = firmwarePath(parent, sysfsRoot);
    }
    const std::string interface = device.filename().string();
    const std::string vendor = firstLine(device.parent_path() / "idVendor");
    const std::string product = firstLine(device.parent_path() / "idProduct");
    if (vendor.empty() || product.empty())
        return {};
    return controller + '-' + interface.substr(interface.find('-') + 1) + '-' + vendor + ':' + product;
}

} // namespace

DeviceNames deviceNames(const std::string& path, const std::string& sysfsRoot)
{
    DeviceNames names{.path = path};
    struct stat status { };
    if (::stat(path.c_str(), &status) == 0 && S_ISCHR(status.st_mode))
        names.number = status.st_rdev;
    std::error_code error;
    names.libcameraId = uvcCameraId(path, fs::canonical(sysfsRoot, error));
    return names;
}

bool showsDevice(const CameraNode& node, const DeviceNames& device)
{
    const auto& numbers = node.deviceNumbers;
    return (!node.v4l2Path.empty() && node.v4l2Path == device.path)
        || (!node.libcameraId.empty() && node.libcameraId == device.libcameraId)
        || (device.number != 0 && std::find(numbers.begin(), numbers.end(), device.number) != numbers.end());
}

} // namespace pipewire
