// SPDX-License-Identifier: GPL-3.0-or-later
#include "platform/avicap/pipewire/pipewire.h"

#include "platform/avicap/driver.h"
#include "platform/avicap/pipewire/Camera.h"
#include "platform/avicap/pipewire/Session.h"

#include <algorithm>
#include <tuple>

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

    std::unique_ptr<avicap::Camera> connect() override { return PipeWireCamera::connect(node_, shortestStall_); }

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

} // namespace

std::vector<CameraNode> camerasOutside(const std::vector<std::string>& v4l2Paths)
{
    if (!daemonSocketPresent())
        return {};
    Session* session = lookupSession();
    if (!session)
        return {};
    std::vector<CameraNode> cameras;
    {
        const Session::Lock lock(*session);
        const Clock::time_point deadline = Clock::now() + kAnswerTimeout;
        if (!session->roundTrip(deadline) || !session->roundTrip(deadline))
            return {};
        for (const auto& [id, node] : session->cameras())
            if (std::find(v4l2Paths.begin(), v4l2Paths.end(), node.v4l2Path) == v4l2Paths.end())
                cameras.push_back(node);
    }
    std::stable_sort(cameras.begin(), cameras.end(),
        [](const CameraNode& a, const CameraNode& b) { return a.name < b.name; });
    return cameras;
}

std::shared_ptr<avicap::Driver> makePipeWireDriver(CameraNode node, std::chrono::milliseconds shortestStall)
{
    return std::make_shared<PipeWireDriver>(std::move(node), shortestStall);
}

} // namespace pipewire
