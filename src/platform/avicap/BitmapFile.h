#pragma once

#include "platform/avicap/driver.h"

#include <cstddef>
#include <vector>

namespace avicap {

// The frame as a bitmap file: 24 bits a pixel, rows bottom-up, each padded
// to four bytes.
std::vector<std::byte> bitmapFileOf(const Frame& frame);

} // namespace avicap
