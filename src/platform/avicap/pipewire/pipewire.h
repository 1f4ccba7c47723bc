// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <chrono>
#include <memory>
#include <string>
#include <vector>

namespace avicap {
class Driver;
}

// Cameras that the desktop's media server offers as PipeWire nodes.
namespace pipewire {

// A node of media class "Video/Source" and role "Camera".
struct CameraNode {
    std::string name;        // node.name: stable across restarts of the node
    std::string description; // node.description, else the name
    std::string v4l2Path;    // api.v4l2.path of PipeWire's V4L2 monitor; empty for other nodes
};

// The camera nodes of the running daemon, in order of name, without those
// that are one of the V4L2 devices `v4l2Paths` (they are driven through V4L2).
// Empty at once when no daemon listens, and after at most a second when one
// does not answer.
std::vector<CameraNode> camerasOutside(const std::vector<std::string>& v4l2Paths);

// A camera it connects that delivers nothing that can be shown for
// `shortestStall` (or ten frame periods, when longer) is marked lost; tests
// shorten it.
std::shared_ptr<avicap::Driver> makePipeWireDriver(
    CameraNode node, std::chrono::milliseconds shortestStall = std::chrono::milliseconds(2000));

} // namespace pipewire
