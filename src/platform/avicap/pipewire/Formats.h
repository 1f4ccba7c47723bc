// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "platform/avicap/driver.h"
#include "platform/avicap/v4l2/Formats.h"

#include <spa/pod/builder.h>
#include <spa/pod/pod.h>

#include <cstdint>
#include <optional>
#include <vector>

// PipeWire's video formats seen as the V4L2 pixel formats that the V4L2
// converter turns into pictures, so that one converter serves both drivers.
namespace pipewire {

// Whether frames of this V4L2 pixel format can come from a node.
bool isKnownFourcc(std::uint32_t fourcc);

// The formats a stream asks for, most wanted first: `first` (when set), then
// every convertible format, sizes and rates left to the node, nearest to
// 640 x 480 at 30 frames a second by default.
std::vector<const spa_pod*> wantedFormats(
    spa_pod_builder& builder, const std::optional<avicap::StreamFormat>& first);

// The negotiated format of a stream; none when it is not one we convert.
std::optional<v4l2::NodeFormat> negotiatedFormat(const spa_pod* format);

// Adds the convertible formats, sizes and rates of one EnumFormat parameter
// of a node to `formats`.
void addOffered(const spa_pod* format, std::vector<avicap::PixelFormat>& formats);

} // namespace pipewire
