// SPDX-License-Identifier: GPL-3.0-or-later
#include "platform/avicap/v4l2/Node.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <linux/videodev2.h>

namespace v4l2 {

Node::Node(std::shared_ptr<DeviceIo> io, const std::string& path)
{
    const int fd = io->open(path);
    // The door gives back a descriptor or a negated errno; the errno is kept positive, so a return
    // of -13 stores 13 and a descriptor stores 0.
    openError_ = fd < 0 ? -fd : 0;
    // Any negative return is stored as -1, one value for every failure, with the door kept for
    // closing.
    fd_ = posix::BasicUniqueFd<DoorClose>(std::max(fd, -1), DoorClose{std::move(io)});
}

int Node::control(unsigned long request, void* argument) const
{
    // A closed node answers EBADF without reaching the door.
    if (!isOpen())
        return EBADF;
    int error = 0;
    // The door returns the errno itself rather than -1, so EINTR is compared directly and the same
    // request is sent again with the same argument.
    do {
        error = io()->ioctl(fd(), request, argument);
    } while (error == EINTR);
    return error;
}

std::string textOf(const void* field, std::size_t size)
{
    const auto* text = static_cast<const char*>(field);
    // strnlen stops at size, so a field filled to its last byte with no zero yields all size bytes
    // and nothing beyond.
    return {text, strnlen(text, size)};
}

std::optional<Identity> queryCaptureDevice(const Node& node)
{
    v4l2_capability capability{};
    if (node.control(VIDIOC_QUERYCAP, &capability) != 0)
        return std::nullopt;
    // With V4L2_CAP_DEVICE_CAPS set, device_caps describes this node alone, while capabilities
    // covers the whole device and its other nodes.
    const std::uint32_t caps
        = (capability.capabilities & V4L2_CAP_DEVICE_CAPS) ? capability.device_caps : capability.capabilities;
    constexpr std::uint32_t kNeeded = V4L2_CAP_VIDEO_CAPTURE | V4L2_CAP_STREAMING;
    // Both bits are required: a node that captures without streaming is refused too.
    if ((caps & kNeeded) != kNeeded)
        return std::nullopt;
    return Identity{textOf(capability.card, sizeof capability.card),
        textOf(capability.bus_info, sizeof capability.bus_info),
        textOf(capability.driver, sizeof capability.driver), capability.version};
}

} // namespace v4l2
