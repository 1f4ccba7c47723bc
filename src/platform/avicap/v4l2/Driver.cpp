// SPDX-License-Identifier: GPL-3.0-or-later
#include "platform/avicap/v4l2/v4l2.h"

#include "platform/avicap/driver.h"
#include "platform/avicap/v4l2/Camera.h"
#include "platform/avicap/v4l2/Formats.h"
#include "platform/avicap/v4l2/Node.h"
#include "platform/avicap/v4l2/Stream.h"
#include "platform/avicap/v4l2/Whereabouts.h"

#include <cerrno>
#include <filesystem>
#include <fstream>
#include <utility>

namespace v4l2 {
namespace {

namespace fs = std::filesystem;

bool refusedAccess(const Node& node)
{
    return node.openError() == EACCES || node.openError() == EPERM;
}

// The first line of one of the node's attributes in sysfs; empty when none.
std::string attributeOf(const std::string& sysfsRoot, const std::string& nodePath, const char* attribute)
{
    std::ifstream in(fs::path(sysfsRoot) / "class/video4linux" / fs::path(nodePath).filename() / attribute);
    std::string value;
    std::getline(in, value);
    return value;
}

// A node we may not open cannot tell whether it captures; it stands for its
// camera when it is the first node of its device, as a camera's capture node
// is (its metadata node comes after it), or where sysfs does not say.
bool standsForItsCamera(const std::string& sysfsRoot, const std::string& nodePath)
{
    const std::string index = attributeOf(sysfsRoot, nodePath, "index");
    return index.empty() || index == "0";
}

// KERNEL_VERSION(a, b, c) read back as "a.b.c".
std::string versionText(std::uint32_t version)
{
    return std::to_string((version >> 16) & 0xFF) + '.' + std::to_string((version >> 8) & 0xFF) + '.'
        + std::to_string(version & 0xFF);
}

class V4l2Driver final : public avicap::Driver {
public:
    V4l2Driver(std::string path, std::shared_ptr<DeviceIo> io, Surroundings surroundings)
        : path_(std::move(path))
        , io_(std::move(io))
        , surroundings_(std::move(surroundings))
    {
    }

    // A node refused to us is named as sysfs names it.
    bool describe(std::string& name, std::string& version) override
    {
        const Node node(io_, path_);
        if (refusedAccess(node) && standsForItsCamera(surroundings_.sysfsRoot, path_)) {
            const std::string named = attributeOf(surroundings_.sysfsRoot, path_, "name");
            name = named.empty() ? path_ : named;
            version.clear();
            return true;
        }
        const auto identity = queryCaptureDevice(node);
        if (!identity)
            return false;
        name = identity->card;
        version = identity->driver + ' ' + versionText(identity->version);
        return true;
    }

    // By card and node; found again by its udev name, else by what it says of itself.
    std::optional<avicap::CameraListing> listing() override
    {
        const Node node(io_, path_);
        const auto identity = queryCaptureDevice(node);
        if (!identity)
            return std::nullopt;
        return avicap::CameraListing{identity->card + " (" + path_ + ")",
            {idNameOf(path_), identity->card, identity->busInfo, serialOf(surroundings_.sysfsRoot, path_),
                {}}};
    }

    // A camera another program streams from connects all the same, held.
    std::unique_ptr<avicap::Camera> connect() override
    {
        Node node(io_, path_);
        if (refusedAccess(node))
            return standsForItsCamera(surroundings_.sysfsRoot, path_)
                ? std::make_unique<avicap::NoticeCamera>("No permission to use " + path_)
                : nullptr;
        auto identity = queryCaptureDevice(node);
        if (!identity)
            return nullptr;
        const auto format = preferredFormat(node);
        if (!format)
            return nullptr;
        Stream stream(std::move(node));
        if (!stream.start(*format) && !stream.refusedAsBusy())
            return nullptr;
        return V4l2Camera::start(io_, Whereabouts(path_, std::move(*identity), surroundings_.sysfsRoot),
            std::move(stream), *format, surroundings_);
    }

private:
    const std::string path_;
    const std::shared_ptr<DeviceIo> io_;
    const Surroundings surroundings_;
};

} // namespace

std::shared_ptr<avicap::Driver> makeV4l2Driver(const std::string& devicePath)
{
    return makeV4l2Driver(devicePath, systemDeviceIo());
}

std::shared_ptr<avicap::Driver> makeV4l2Driver(
    const std::string& devicePath, std::shared_ptr<DeviceIo> io, Surroundings surroundings)
{
    return std::make_shared<V4l2Driver>(devicePath, std::move(io), std::move(surroundings));
}

} // namespace v4l2
