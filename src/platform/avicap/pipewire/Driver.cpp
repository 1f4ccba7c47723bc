// SPDX-License-Identifier: GPL-3.0-or-later
#include "platform/avicap/pipewire/pipewire.h"

#include "platform/avicap/driver.h"
#include "platform/avicap/pipewire/Camera.h"
#include "platform/avicap/pipewire/Session.h"

#include <algorithm>

namespace pipewire {
namespace {

class PipeWireDriver final : public avicap::Driver {
public:
    PipeWireDriver(CameraNode node, std::chrono::milliseconds shortestStall)
        : node_(std::move(node))
        , shortestStall_(shortestStall)
    {
    }

    bool describe(std::string& name, std::string& version) override
    {
        name = node_.description;
        version = std::string("PipeWire ") + pw_get_library_version();
        return true;
    }

    std::unique_ptr<avicap::Camera> connect() override
    {
        return PipeWireCamera::connect(node_, shortestStall_);
    }

    std::optional<avicap::CameraListing> listing() override
    {
        avicap::CameraListing listing{node_.description, {}};
        listing.identity.nodeName = node_.name;
        return listing;
    }

private:
    const CameraNode node_;
    const std::chrono::milliseconds shortestStall_;
};

class SharedDeviceDriver final : public avicap::Driver {
    static constexpr std::chrono::milliseconds kShortestStall{2000};

public:
    SharedDeviceDriver(std::shared_ptr<avicap::Driver> v4l2, DeviceNames device)
        : v4l2_(std::move(v4l2))
        , device_(std::move(device))
    {
    }

    bool describe(std::string& name, std::string& version) override { return v4l2_->describe(name, version); }

    // V4L2 first, at every connect: PipeWire lets go of a device it no
    // longer streams. A camera that cannot stream at once is held, or
    // refused; where PipeWire is what holds it, its node gives the frames.
    std::unique_ptr<avicap::Camera> connect() override
    {
        std::unique_ptr<avicap::Camera> camera = v4l2_->connect();
        if (camera && !camera->frames().lost())
            return camera;
        if (const auto node = nodeHolding(device_))
            if (auto shared = PipeWireCamera::connect(*node, kShortestStall))
                return shared;
        return camera;
    }

    std::optional<avicap::CameraListing> listing() override { return v4l2_->listing(); }

private:
    const std::shared_ptr<avicap::Driver> v4l2_;
    const DeviceNames device_;
};

// Made by the first look-up that finds a daemon, kept for the run: it follows
// the daemon's nodes, so a look-up costs one round trip.
Session* lookupSession()
{
    static std::unique_ptr<Session> session;
    if (!session) {
        auto started = std::make_unique<Session>();
        if (!started->start())
            return nullptr;
        session = std::move(started);
    }
    return session.get();
}

// The camera nodes the daemon has now; empty when there is none to ask.
std::vector<CameraNode> currentCameras()
{
    if (!daemonSocketPresent())
        return {};
    Session* session = lookupSession();
    if (!session)
        return {};
    const Session::Lock lock(*session);
    const Clock::time_point deadline = Clock::now() + kAnswerTimeout;
    if (!session->roundTrip(deadline) || !session->roundTrip(deadline))
        return {};
    std::vector<CameraNode> cameras;
    for (const auto& [id, node] : session->cameras())
        cameras.push_back(node);
    return cameras;
}

} // namespace

std::vector<CameraNode> camerasOutside(const std::vector<DeviceNames>& devices)
{
    std::vector<CameraNode> cameras = currentCameras();
    std::erase_if(cameras, [&](const CameraNode& node) {
        return std::any_of(devices.begin(), devices.end(),
            [&](const DeviceNames& device) { return showsDevice(node, device); });
    });
    std::stable_sort(cameras.begin(), cameras.end(),
        [](const CameraNode& a, const CameraNode& b) { return a.name < b.name; });
    return cameras;
}

std::optional<CameraNode> nodeHolding(const DeviceNames& device)
{
    for (CameraNode& node : currentCameras())
        if (node.active && showsDevice(node, device))
            return std::move(node);
    return std::nullopt;
}

std::shared_ptr<avicap::Driver> makePipeWireDriver(CameraNode node, std::chrono::milliseconds shortestStall)
{
    return std::make_shared<PipeWireDriver>(std::move(node), shortestStall);
}

std::shared_ptr<avicap::Driver> makeSharedDeviceDriver(
    std::shared_ptr<avicap::Driver> v4l2, DeviceNames device)
{
    return std::make_shared<SharedDeviceDriver>(std::move(v4l2), std::move(device));
}

} // namespace pipewire
