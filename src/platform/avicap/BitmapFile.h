// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "platform/avicap/driver.h"

#include <string>

namespace avicap {

// Saves the frame as a bitmap file, whole or not at all: 24 bits a pixel,
// rows bottom-up, each padded to four bytes.
bool saveBitmapFile(const Frame& frame, const std::string& name);

} // namespace avicap
