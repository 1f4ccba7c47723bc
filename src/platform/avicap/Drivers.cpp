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

// Function-local statics, built on first use. A driver installed at an index here wins over every
// other source in driverAt and offeredDrivers.
std::map<int, std::shared_ptr<Driver>>& installedDrivers()
{
    static std::map<int, std::shared_ptr<Driver>> drivers;
    return drivers;
}

bool& systemDriversUsed()
{
    // Starts true, so the environment and system drivers are consulted until
    // useSystemDrivers(false) turns them off.
    static bool used = true;
    return used;
}

// The numbers N of the nodes /dev/videoN, in order.
std::vector<int> videoNodeNumbers()
{
    std::vector<int> numbers;
    std::error_code error;
    // Iteration stops at the first error and keeps what it found so far, so a /dev that cannot be
    // read gives no numbers.
    for (std::filesystem::directory_iterator entry("/dev", error), end; !error && entry != end;
         entry.increment(error)) {
        const std::string name = entry->path().filename().string();
        // Only "video" followed by one or more digits counts: "video12" gives 12, while "video"
        // and "video0-meta" are skipped.
        if (name.size() > 5 && name.starts_with("video")
            && name.find_first_not_of("0123456789", 5) == std::string::npos)
            numbers.push_back(std::stoi(name.substr(5)));
    }
    // Directory order is unspecified, so the sort is what makes the indexes ascend.
    std::sort(numbers.begin(), numbers.end());
    return numbers;
}

std::string videoNode(int number)
{
    return "/dev/video" + std::to_string(number);
}

// A device that PipeWire streams to another program is shared through PipeWire.
std::shared_ptr<Driver> deviceDriver(const std::string& path)
{
    return pipewire::makeSharedDeviceDriver(v4l2::makeV4l2Driver(path), pipewire::deviceNames(path));
}

// V4L2 devices keep their /dev/videoN index; the PipeWire cameras that are no
// V4L2 device here take the indexes after the last of them, in order of name.
std::map<int, std::shared_ptr<Driver>> systemDrivers()
{
    std::map<int, std::shared_ptr<Driver>> drivers;
    std::vector<pipewire::DeviceNames> devices;
    for (const int number : videoNodeNumbers()) {
        drivers[number] = deviceDriver(videoNode(number));
        devices.push_back(pipewire::deviceNames(videoNode(number)));
    }
    // With nodes 0 and 2, the PipeWire cameras get 3, 4 and so on; with no nodes, they start at 0.
    int index = drivers.empty() ? 0 : drivers.rbegin()->first + 1;
    for (pipewire::CameraNode& camera : pipewire::camerasOutside(devices))
        drivers[index++] = pipewire::makePipeWireDriver(std::move(camera));
    return drivers;
}

std::shared_ptr<Driver> systemDriverAt(int index)
{
    const std::string path = videoNode(index);
    std::error_code error;
    // An existing node gets its driver directly, without listing PipeWire cameras. Otherwise, or
    // when the check fails, the whole list is built to find the index. An index found nowhere
    // still gets a V4L2 driver for its node path.
    if (std::filesystem::exists(path, error))
        return deviceDriver(path);
    std::map<int, std::shared_ptr<Driver>> drivers = systemDrivers();
    const auto found = drivers.find(index);
    return found != drivers.end() ? found->second : v4l2::makeV4l2Driver(path);
}

} // namespace

void installDriver(int index, std::shared_ptr<Driver> driver)
{
    // A null driver uninstalls the index, which then falls back to the environment and system
    // lookups.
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
    // Lookup order is installed first, then the environment driver, then the system one; the last
    // two are consulted only while system drivers are used.
    const auto installed = installedDrivers().find(index);
    if (installed != installedDrivers().end())
        return installed->second;
    if (!systemDriversUsed())
        return nullptr;
    if (auto environment = environmentDriver(index))
        return environment;
    return systemDriverAt(index);
}

std::vector<OfferedDriver> offeredDrivers()
{
    // Installed drivers go in first. emplace and merge both leave an index that is already taken
    // untouched, so installed beats environment, which beats system.
    std::map<int, std::shared_ptr<Driver>> drivers = installedDrivers();
    if (systemDriversUsed()) {
        if (const std::optional<int> index = environmentDriverIndex())
            drivers.emplace(*index, environmentDriver(*index));
        drivers.merge(systemDrivers()); // where an index is taken already, it stays so
    }
    std::vector<OfferedDriver> offered;
    // The map yields ascending indexes, and a driver that gives no listing is left out.
    for (auto& [index, driver] : drivers)
        if (std::optional<CameraListing> listing = driver->listing())
            offered.push_back({index, std::move(driver), std::move(*listing)});
    return offered;
}

// A udev name tells the camera wherever it is plugged in; without one on
// either side, the card, the bus and the serial number.
bool CameraIdentity::sameCamera(const CameraIdentity& other) const
{
    // An empty identity matches nothing, not even another empty one.
    if (empty() || other.empty())
        return false;
    // Once either side has a node name, both must carry the same one, so a name never matches a
    // missing one.
    if (!nodeName.empty() || !other.nodeName.empty())
        return nodeName == other.nodeName;
    // idName decides only when both sides have one; otherwise the card, bus and serial must all
    // agree.
    if (!idName.empty() && !other.idName.empty())
        return idName == other.idName;
    return card == other.card && bus == other.bus && serial == other.serial;
}

} // namespace avicap

namespace {

void copyZeroTerminated(const std::string& text, char* buffer, int size)
{
    // Nothing is written for a null buffer or a size below one. "abcdef" into 4 bytes becomes
    // "abc" and the terminator.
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
    // When there is no driver at the index, or its driver cannot describe itself, both buffers are
    // left untouched.
    if (!driver || !driver->describe(driverName, driverVersion))
        return false;
    copyZeroTerminated(driverName, name, nameSize);
    copyZeroTerminated(driverVersion, version, versionSize);
    return true;
}
