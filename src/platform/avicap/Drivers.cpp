// SPDX-License-Identifier: GPL-3.0-or-later
#include "platform/avicap/avicap.h"
#include "platform/avicap/driver.h"
#include "platform/avicap/pipewire/pipewire.h"
#include "platform/avicap/v4l2/v4l2.h"
#include "platform/avicap/virtual/VirtualCamera.h"

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <map>

namespace avicap {
namespace {

std::map<int, std::shared_ptr<Driver>>& installedDrivers()
{
    static std::map<int, std::shared_ptr<Driver>> drivers;
    return drivers;
}

bool& systemDriversUsed()
{
    static bool used = true;
    return used;
}

// A device that PipeWire streams to another program is shared through PipeWire.
std::shared_ptr<Driver> deviceDriver(const std::string& path)
{
    return pipewire::makeSharedDeviceDriver(v4l2::makeV4l2Driver(path), pipewire::deviceNames(path));
}

// V4L2 devices keep their /dev/videoN index; the PipeWire cameras that are no
// V4L2 device here take the indexes after the last of them, in order of name.
std::shared_ptr<Driver> systemDriverAt(int index)
{
    const std::string path = "/dev/video" + std::to_string(index);
    std::error_code error;
    if (std::filesystem::exists(path, error))
        return deviceDriver(path);
    std::vector<pipewire::DeviceNames> devices;
    int firstFree = 0;
    for (std::filesystem::directory_iterator entry("/dev", error), end; !error && entry != end;
         entry.increment(error)) {
        const std::string name = entry->path().filename().string();
        if (name.size() > 5 && name.starts_with("video")
            && name.find_first_not_of("0123456789", 5) == std::string::npos) {
            devices.push_back(pipewire::deviceNames(entry->path().string()));
            firstFree = std::max(firstFree, std::stoi(name.substr(5)) + 1);
        }
    }
    const std::vector<pipewire::CameraNode> cameras = pipewire::camerasOutside(devices);
    const auto position = static_cast<std::size_t>(index - firstFree);
    if (index >= firstFree && position < cameras.size())
        return pipewire::makePipeWireDriver(cameras[position]);
    return deviceDriver(path);
}

} // namespace

void installDriver(int index, std::shared_ptr<Driver> driver)
{
    if (driver)
        installedDrivers()[index] = std::move(driver);
    else
        installedDrivers().erase(index);
}

void useSystemDrivers(bool use)
{
    systemDriversUsed() = use;
}

std::shared_ptr<Driver> driverAt(int index)
{
    const auto installed = installedDrivers().find(index);
    if (installed != installedDrivers().end())
        return installed->second;
    if (!systemDriversUsed())
        return nullptr;
    if (auto environment = environmentDriver(index))
        return environment;
    return systemDriverAt(index);
}

} // namespace avicap

namespace {

void copyZeroTerminated(const std::string& text, char* buffer, int size)
{
    if (!buffer || size <= 0)
        return;
    const std::size_t length = std::min(text.size(), static_cast<std::size_t>(size - 1));
    std::memcpy(buffer, text.data(), length);
    buffer[length] = '\0';
}

} // namespace

BOOL capGetDriverDescriptionA(UINT index, char* name, int nameSize, char* version, int versionSize)
{
    const std::shared_ptr<avicap::Driver> driver = avicap::driverAt(static_cast<int>(index));
    std::string driverName;
    std::string driverVersion;
    if (!driver || !driver->describe(driverName, driverVersion))
        return false;
    copyZeroTerminated(driverName, name, nameSize);
    copyZeroTerminated(driverVersion, version, versionSize);
    return true;
}
