// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <spa/buffer/buffer.h>

#include <cstdint>
#include <vector>

// What a buffer of a stream holds, read only where its chunks say it is valid.
namespace pipewire {

// The bytes of the buffer's blocks, one after the other (a frame whose planes
// come in blocks of their own is put together); a DMA buffer the stream did
// not map is mapped for the read. A block without a chunk or memory, or with
// a chunk marked corrupted, adds nothing.
std::vector<std::uint8_t> bytesOf(const spa_buffer& buffer);

// The line length the first block's chunk gives; 0, for the format's own,
// where it gives none or one of 0 or less.
std::uint32_t bytesPerLineOf(const spa_buffer& buffer);

} // namespace pipewire
