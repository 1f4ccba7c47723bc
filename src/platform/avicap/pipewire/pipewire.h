// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace avicap {
class Driver;
}

// Cameras that the desktop's media server offers as PipeWire nodes.
namespace pipewire {

// A node of media class "Video/Source" and role "Camera".
struct CameraNode {
    std::string name{}; // node.name: stable across restarts of the node
    std::string description{}; // node.description, else the name
    std::string v4l2Path{}; // api.v4l2.path of PipeWire's V4L2 monitor; empty for other nodes
    std::string libcameraId{}; // api.libcamera.path of its libcamera monitor: libcamera's id of the camera
    // device.devids: the device numbers of the nodes the camera uses, where
    // the monitor tells them (newer releases).
    std::vector<std::uint64_t> deviceNumbers{};
    // Idle or running: the node has its device open. PipeWire suspends a node
    // it lets go of.
    bool active = false;
};

// One V4L2 device of this machine, as PipeWire's monitors may name it.
struct DeviceNames {
    std::string path{}; // "/dev/video0", the V4L2 monitor's api.v4l2.path
    std::uint64_t number = 0; // its device number; 0 when it cannot be read
    // The id libcamera's UVC pipeline gives the camera, which the libcamera
    // monitor puts in api.libcamera.path; empty for a device it does not drive.
    std::string libcameraId{};
};

// The names of the device at `path`, its sysfs under `sysfsRoot`.
DeviceNames deviceNames(const std::string& path, const std::string& sysfsRoot = "/sys");

// Whether the node shows the device, through either monitor.
bool showsDevice(const CameraNode& node, const DeviceNames& device);

// The camera nodes of the running daemon, in order of name, without those
// that show one of the V4L2 devices (they are driven through V4L2).
// Empty at once when no daemon listens, and after at most a second when one
// does not answer.
std::vector<CameraNode> camerasOutside(const std::vector<DeviceNames>& devices);

// The node through which PipeWire has the device open, to stream it to a
// program; none while PipeWire leaves the device alone.
std::optional<CameraNode> nodeHolding(const DeviceNames& device);

// A camera it connects that delivers nothing that can be shown for
// `shortestStall` (or ten frame periods, when longer) is marked lost; tests
// shorten it.
std::shared_ptr<avicap::Driver> makePipeWireDriver(
    CameraNode node, std::chrono::milliseconds shortestStall = std::chrono::milliseconds(2000));

// The driver of a V4L2 device that PipeWire may be streaming to another
// program: `v4l2` connects it where the device is free; where PipeWire holds
// it, the frames come from PipeWire's node of it. Name and version are the
// V4L2 ones.
std::shared_ptr<avicap::Driver> makeSharedDeviceDriver(
    std::shared_ptr<avicap::Driver> v4l2, DeviceNames device);

} // namespace pipewire
