// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "platform/avicap/v4l2/Node.h"

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace v4l2 {

// What finds a camera again once it has gone: the names udev gave its node
// under v4l/by-id and v4l/by-path of the node's folder, what the camera says
// of itself, and the serial number of its USB device.
class Whereabouts {
public:
    Whereabouts(const std::string& nodePath, Identity identity, std::string sysfsRoot);

    struct Found {
        std::string path;
        Node node;
        Identity identity;
    };
    // The node the camera answers at now, open: first where one of its udev
    // names points, else the node of the folder, video0 to video63, of the
    // same card, bus and serial number. Given the paths a watch told of, only
    // those names and nodes are opened.
    std::optional<Found> find(const std::shared_ptr<DeviceIo>& io) const;
    std::optional<Found> find(
        const std::shared_ptr<DeviceIo>& io, const std::vector<std::string>& told) const;
    // Notes where it was found again; the names it had are kept, since udev
    // may not have made them anew yet.
    void movedTo(const Found& found);

    // Where the camera was found last.
    const std::string& path() const { return path_; }
    // Where its node and names appear when it comes back.
    void watchFolders(NodeWatch& watch) const;

private:
    std::optional<Found> find(
        const std::shared_ptr<DeviceIo>& io, const std::function<bool(const std::string&)>& toldOf) const;

    std::string path_;
    std::string folder_;
    std::string sysfsRoot_;
    Identity identity_;
    std::string serial_;
    std::vector<std::string> stableNames_;
};

// The USB serial number of a node's device; empty where the node is no USB
// device's or sysfs cannot be read.
std::string serialOf(const std::string& sysfsRoot, const std::string& nodePath);
// The name udev gives the node under v4l/by-id of its folder; empty without one.
std::string idNameOf(const std::string& nodePath);

} // namespace v4l2
