// SPDX-License-Identifier: GPL-3.0-or-later
#include "platform/avicap/v4l2/Buffers.h"

#include <linux/videodev2.h>
#include <utility>

namespace v4l2 {

// Zeroed so no stale field reaches the driver; the capture type and mmap memory match
// requestRecord, so QUERYBUF and QBUF refer to the queue that REQBUFS set up.
v4l2_buffer bufferRecord(std::uint32_t index)
{
    v4l2_buffer buffer{};
    buffer.index = index;
    buffer.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
    buffer.memory = V4L2_MEMORY_MMAP;
    return buffer;
}

// The driver may grant a different count than asked, and map() reads the granted number back from
// the record.
v4l2_requestbuffers requestRecord(std::uint32_t count)
{
    v4l2_requestbuffers request{};
    request.count = count;
    request.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
    request.memory = V4L2_MEMORY_MMAP;
    return request;
}

// Emptying other's mappings means its destructor unmaps nothing that this object now owns.
MappedBuffers::MappedBuffers(MappedBuffers&& other) noexcept
    : io_(std::move(other.io_))
    , mappings_(std::exchange(other.mappings_, {}))
{
}

// Unmaps its own buffers before taking other's, so they are not leaked; the self check keeps a
// self-move from unmapping what it keeps.
MappedBuffers& MappedBuffers::operator=(MappedBuffers&& other) noexcept
{
    if (this != &other) {
        unmap();
        io_ = std::move(other.io_);
        mappings_ = std::exchange(other.mappings_, {});
    }
    return *this;
}

MappedBuffers::~MappedBuffers()
{
    unmap();
}

// Loops over the count the driver granted, not the count asked. Any failure returns empty, and
// destroying the partly filled `buffers` unmaps what was mapped. `error` reports only REQBUFS, so
// it stays 0 when QUERYBUF or mmap fails or no buffers are granted.
MappedBuffers MappedBuffers::map(const Node& node, std::uint32_t count, int& error)
{
    v4l2_requestbuffers request = requestRecord(count);
    error = node.control(VIDIOC_REQBUFS, &request);
    if (error != 0 || request.count == 0)
        return {};
    MappedBuffers buffers;
    buffers.io_ = node.io();
    for (std::uint32_t index = 0; index < request.count; ++index) {
        v4l2_buffer buffer = bufferRecord(index);
        if (node.control(VIDIOC_QUERYBUF, &buffer) != 0)
            return {};
        void* address = node.io()->mmap(node.fd(), buffer.length, buffer.m.offset);
        if (!address)
            return {};
        buffers.mappings_.push_back({address, buffer.length});
    }
    return buffers;
}

// A buffer 614400 bytes long with used 614400 gives the whole buffer; used 614401 gives an empty
// span.
std::span<const std::uint8_t> MappedBuffers::bytes(std::uint32_t index, std::size_t used) const
{
    if (index >= mappings_.size() || used > mappings_[index].length)
        return {};
    return {static_cast<const std::uint8_t*>(mappings_[index].address), used};
}

// io_ is null only on a default-made object, whose mappings are empty, so the loop never reaches
// it; clearing makes a second call do nothing.
void MappedBuffers::unmap()
{
    for (const Mapping& mapping : mappings_)
        io_->munmap(mapping.address, mapping.length);
    mappings_.clear();
}

} // namespace v4l2
