// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "platform/avicap/driver.h"
#include "platform/avicap/v4l2/Node.h"

#include <cstdint>
#include <optional>
#include <vector>

namespace v4l2 {

// The format a node streams at, with what reading its buffers needs.
struct NodeFormat {
    avicap::StreamFormat stream;
    std::uint32_t bytesPerLine = 0;
    std::uint32_t sizeImage = 0;
    // How the camera codes colours, V4L2's defaults put in for "default".
    // The transfer function is left as it is: BGR keeps the camera's curve.
    std::uint32_t ycbcrEncoding = 0;
    bool fullRange = false;
    // RGB sent from 16 to 235: neither libswscale nor libv4lconvert widens it.
    bool limitedRgb = false;
};

// Whether frames of this pixel format can be turned into BGR pictures.
bool isConvertible(std::uint32_t fourcc);
// Whether libv4lconvert turns them, rather than libswscale or TurboJPEG.
bool convertedByLibv4l(std::uint32_t fourcc);
// Whether they are YUV underneath: libv4lconvert's own conversion to RGB
// would leave their limited range unexpanded, so it only unpacks them to
// YUV420, and libswscale converts that as the driver codes it.
bool unpackedByLibv4l(std::uint32_t fourcc);

// The convertible formats the node offers, with their sizes and intervals.
std::vector<avicap::PixelFormat> queryPixelFormats(const Node& node);

std::optional<NodeFormat> readFormat(const Node& node);

// Asks for a format and reports what the node chose; none when the node
// refuses (error then holds its errno) or the choice is not convertible.
std::optional<NodeFormat> applyFormat(const Node& node, const avicap::StreamFormat& wanted);
std::optional<NodeFormat> applyFormat(const Node& node, const avicap::StreamFormat& wanted, int& error);

// The current format when it is convertible, else the best offered one
// nearest to 640 x 480.
std::optional<avicap::StreamFormat> preferredFormat(const Node& node);

} // namespace v4l2
