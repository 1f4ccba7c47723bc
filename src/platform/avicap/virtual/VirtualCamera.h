// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "platform/avicap/driver.h"

#include <memory>
#include <optional>
#include <string_view>

namespace avicap {

// A camera without hardware. Sources: "scene" (a still view that something
// crosses now and then), "color:RRGGBB" (one plain colour) and "frames:DIR"
// (the image files of DIR in name order, one per grab, then the last again).
// A suffix "@WIDTHxHEIGHT" (e.g. "scene@1920x1080") picks the frame size it
// starts with, one of those its format dialog offers; 640 × 480 otherwise.
// Null when the text names none of these.
std::shared_ptr<Driver> makeVirtualDriver(std::string_view source);

// The virtual camera that LORVIX_VIRTUAL_CAMERA=[index=]source puts at
// `index` (0 when the setting names no index), or null.
std::shared_ptr<Driver> environmentDriver(int index);
// The index of that virtual camera; none without one.
std::optional<int> environmentDriverIndex();

} // namespace avicap
