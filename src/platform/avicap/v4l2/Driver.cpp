// SPDX-License-Identifier: GPL-3.0-or-later
#include "platform/avicap/v4l2/v4l2.h"

#include "platform/avicap/driver.h"
#include "platform/avicap/v4l2/Camera.h"
#include "platform/avicap/v4l2/Formats.h"
#include "platform/avicap/v4l2/Node.h"
#include "platform/avicap/v4l2/Stream.h"
#include "platform/avicap/v4l2/Whereabouts.h"

#include <utility>

namespace v4l2 {
namespace {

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

    bool describe(std::string& name, std::string& version) override
    {
        const Node node(io_, path_);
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
            {idNameOf(path_), identity->card, identity->busInfo, serialOf(surroundings_.sysfsRoot, path_), {}}};
    }

    std::unique_ptr<avicap::Camera> connect() override
    {
        Node node(io_, path_);
        auto identity = queryCaptureDevice(node);
        if (!identity)
            return nullptr;
        const auto format = preferredFormat(node);
        if (!format)
            return nullptr;
        Stream stream(std::move(node));
        if (!stream.start(*format))
            return nullptr;
        return V4l2Camera::start(io_, Whereabouts(path_, std::move(*identity), surroundings_.sysfsRoot),
            std::move(stream), surroundings_.shortestStall);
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
