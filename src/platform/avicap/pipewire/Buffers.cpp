// SPDX-License-Identifier: GPL-3.0-or-later
#include "platform/avicap/pipewire/Buffers.h"

#include <algorithm>
#include <span>

namespace pipewire {
namespace {

// The bytes a block holds, within its memory.
std::span<const std::uint8_t> blockBytes(const spa_data& data)
{
    if (!data.data || !data.chunk || data.maxsize == 0 || (data.chunk->flags & SPA_CHUNK_FLAG_CORRUPTED))
        return {};
    const std::uint32_t offset = std::min(data.chunk->offset, data.maxsize);
    const std::uint32_t size = std::min(data.chunk->size, data.maxsize - offset);
    return {static_cast<const std::uint8_t*>(data.data) + offset, size};
}

} // namespace

std::vector<std::uint8_t> bytesOf(const spa_buffer& buffer)
{
    std::vector<std::uint8_t> bytes;
    for (std::uint32_t block = 0; block < buffer.n_datas; ++block) {
        const std::span<const std::uint8_t> held = blockBytes(buffer.datas[block]);
        bytes.insert(bytes.end(), held.begin(), held.end());
    }
    return bytes;
}

std::uint32_t bytesPerLineOf(const spa_buffer& buffer)
{
    if (buffer.n_datas == 0 || !buffer.datas[0].chunk)
        return 0;
    const std::int32_t stride = buffer.datas[0].chunk->stride;
    return stride > 0 ? static_cast<std::uint32_t>(stride) : 0;
}

} // namespace pipewire
