// SPDX-License-Identifier: GPL-3.0-or-later
#include "platform/avicap/v4l2/Node.h"

#include "platform/avicap/v4l2/Log.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <linux/videodev2.h>

Q_LOGGING_CATEGORY(lcV4l2, "lorvix.v4l2", QtCriticalMsg)

namespace v4l2 {
namespace {

const char* requestName(unsigned long request)
{
    switch (request) {
    case VIDIOC_QUERYCAP: return "VIDIOC_QUERYCAP";
    case VIDIOC_ENUM_FMT: return "VIDIOC_ENUM_FMT";
    case VIDIOC_ENUM_FRAMESIZES: return "VIDIOC_ENUM_FRAMESIZES";
    case VIDIOC_ENUM_FRAMEINTERVALS: return "VIDIOC_ENUM_FRAMEINTERVALS";
    case VIDIOC_G_FMT: return "VIDIOC_G_FMT";
    case VIDIOC_S_FMT: return "VIDIOC_S_FMT";
    case VIDIOC_G_PARM: return "VIDIOC_G_PARM";
    case VIDIOC_S_PARM: return "VIDIOC_S_PARM";
    case VIDIOC_REQBUFS: return "VIDIOC_REQBUFS";
    case VIDIOC_QUERYBUF: return "VIDIOC_QUERYBUF";
    case VIDIOC_QBUF: return "VIDIOC_QBUF";
    case VIDIOC_DQBUF: return "VIDIOC_DQBUF";
    case VIDIOC_STREAMON: return "VIDIOC_STREAMON";
    case VIDIOC_STREAMOFF: return "VIDIOC_STREAMOFF";
    case VIDIOC_ENUMINPUT: return "VIDIOC_ENUMINPUT";
    case VIDIOC_G_INPUT: return "VIDIOC_G_INPUT";
    case VIDIOC_S_INPUT: return "VIDIOC_S_INPUT";
    case VIDIOC_ENUMSTD: return "VIDIOC_ENUMSTD";
    case VIDIOC_G_STD: return "VIDIOC_G_STD";
    case VIDIOC_S_STD: return "VIDIOC_S_STD";
    case VIDIOC_G_DV_TIMINGS: return "VIDIOC_G_DV_TIMINGS";
    case VIDIOC_S_DV_TIMINGS: return "VIDIOC_S_DV_TIMINGS";
    case VIDIOC_QUERY_DV_TIMINGS: return "VIDIOC_QUERY_DV_TIMINGS";
    case VIDIOC_QUERY_EXT_CTRL: return "VIDIOC_QUERY_EXT_CTRL";
    case VIDIOC_QUERYMENU: return "VIDIOC_QUERYMENU";
    case VIDIOC_G_EXT_CTRLS: return "VIDIOC_G_EXT_CTRLS";
    case VIDIOC_S_EXT_CTRLS: return "VIDIOC_S_EXT_CTRLS";
    default: return "ioctl";
    }
}

// EINVAL ends an enumeration; EAGAIN says no buffer is filled yet.
bool isAnswer(unsigned long request, int error)
{
    if (error == EAGAIN)
        return true;
    const bool enumerates = request == VIDIOC_ENUM_FMT || request == VIDIOC_ENUM_FRAMESIZES
        || request == VIDIOC_ENUM_FRAMEINTERVALS || request == VIDIOC_ENUMINPUT || request == VIDIOC_ENUMSTD
        || request == VIDIOC_QUERY_EXT_CTRL || request == VIDIOC_QUERYMENU;
    return enumerates && error == EINVAL;
}

} // namespace

Node::Node(std::shared_ptr<DeviceIo> io, const std::string& path)
    : path_(path)
{
    const int fd = io->open(path);
    openError_ = fd < 0 ? -fd : 0;
    if (fd < 0)
        qCWarning(lcV4l2, "open %s: %s", path.c_str(), std::strerror(openError_));
    fd_ = posix::BasicUniqueFd<DoorClose>(std::max(fd, -1), DoorClose{std::move(io)});
}

int Node::control(unsigned long request, void* argument) const
{
    if (!isOpen())
        return EBADF;
    int error = 0;
    do {
        error = io()->ioctl(fd(), request, argument);
    } while (error == EINTR);
    if (error != 0 && !isAnswer(request, error))
        qCWarning(lcV4l2, "%s on %s: %s", requestName(request), path_.c_str(), std::strerror(error));
    return error;
}

std::string textOf(const void* field, std::size_t size)
{
    const auto* text = static_cast<const char*>(field);
    return {text, strnlen(text, size)};
}

std::optional<Identity> queryCaptureDevice(const Node& node)
{
    v4l2_capability capability{};
    if (node.control(VIDIOC_QUERYCAP, &capability) != 0)
        return std::nullopt;
    const std::uint32_t caps
        = (capability.capabilities & V4L2_CAP_DEVICE_CAPS) ? capability.device_caps : capability.capabilities;
    constexpr std::uint32_t kNeeded = V4L2_CAP_VIDEO_CAPTURE | V4L2_CAP_STREAMING;
    if ((caps & kNeeded) != kNeeded)
        return std::nullopt;
    return Identity{textOf(capability.card, sizeof capability.card),
        textOf(capability.bus_info, sizeof capability.bus_info),
        textOf(capability.driver, sizeof capability.driver), capability.version};
}

} // namespace v4l2
