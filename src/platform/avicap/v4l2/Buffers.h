// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "platform/avicap/v4l2/Node.h"

#include <cstddef>
#include <cstdint>
#include <linux/videodev2.h>
#include <memory>
#include <span>
#include <vector>

namespace v4l2 {

// The records that name the node's mapped capture buffers: one buffer, and a
// request for `count` of them (0 frees them).
v4l2_buffer bufferRecord(std::uint32_t index = 0);
v4l2_requestbuffers requestRecord(std::uint32_t count);

// The memory-mapped buffers of a node; the one owner of their mappings.
class MappedBuffers {
public:
    MappedBuffers() = default;
    MappedBuffers(MappedBuffers&& other) noexcept;
    MappedBuffers& operator=(MappedBuffers&& other) noexcept;
    MappedBuffers(const MappedBuffers&) = delete;
    MappedBuffers& operator=(const MappedBuffers&) = delete;
    ~MappedBuffers();

    // Asks the node for count buffers and maps each; empty on failure, with
    // the errno of the request where the node refused it.
    static MappedBuffers map(const Node& node, std::uint32_t count, int& error);

    bool empty() const { return mappings_.empty(); }
    std::uint32_t count() const { return static_cast<std::uint32_t>(mappings_.size()); }
    // The first `used` bytes of a buffer, or empty when they do not fit it.
    std::span<const std::uint8_t> bytes(std::uint32_t index, std::size_t used) const;
    void unmap();

private:
    struct Mapping {
        void* address = nullptr;
        std::size_t length = 0;
    };

    std::shared_ptr<DeviceIo> io_;
    std::vector<Mapping> mappings_;
};

} // namespace v4l2
