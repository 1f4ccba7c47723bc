// SPDX-License-Identifier: GPL-3.0-or-later
#include "platform/avicap/v4l2/Stream.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <linux/videodev2.h>
#include <utility>

namespace v4l2 {
namespace {

constexpr std::uint32_t kBufferCount = 4;

// Never later than now: a driver may stamp a buffer from its frame schedule
// ahead of the clock (vivid does), and a frame taken before a moment must not
// pass for one captured after it.
avicap::Clock::time_point capturedAt(const v4l2_buffer& buffer)
{
    const avicap::Clock::time_point now = avicap::Clock::now();
    const bool monotonic = (buffer.flags & V4L2_BUF_FLAG_TIMESTAMP_MASK) == V4L2_BUF_FLAG_TIMESTAMP_MONOTONIC;
    if (!monotonic || (buffer.timestamp.tv_sec == 0 && buffer.timestamp.tv_usec == 0))
        return now;
    // The steady clock is CLOCK_MONOTONIC, the clock of these timestamps.
    const avicap::Clock::time_point stamped(std::chrono::duration_cast<avicap::Clock::duration>(
        std::chrono::seconds(buffer.timestamp.tv_sec) + std::chrono::microseconds(buffer.timestamp.tv_usec)));
    return std::min(stamped, now);
}

// The bytes of one buffer, decoded by the stream's decoder when taken.
class BufferShot final : public avicap::Shot {
public:
    BufferShot(std::span<const std::uint8_t> bytes, std::shared_ptr<StreamDecoder> decoder)
        : bytes_(bytes.begin(), bytes.end())
        , decoder_(std::move(decoder))
    {
    }

    std::shared_ptr<const avicap::Frame> picture() const override { return stamped(decoder_->whole(bytes_)); }

    std::shared_ptr<const avicap::Frame> pictureToFit(int width, int height) const override
    {
        return stamped(decoder_->fitted(bytes_, width, height));
    }

private:
    std::shared_ptr<const avicap::Frame> stamped(std::shared_ptr<avicap::Frame> frame) const
    {
        if (frame) {
            frame->captured = captured;
            frame->sequence = sequence;
        }
        return frame;
    }

    const std::vector<std::uint8_t> bytes_;
    const std::shared_ptr<StreamDecoder> decoder_;
};

} // namespace

Stream::Stream(Node node)
    : node_(std::move(node))
{
}

Stream::Stream(Stream&& other) noexcept
{
    *this = std::move(other);
}

Stream& Stream::operator=(Stream&& other) noexcept
{
    if (this != &other) {
        close();
        node_ = std::move(other.node_);
        buffers_ = std::move(other.buffers_);
        format_ = other.format_;
        decoder_ = std::move(other.decoder_);
        allocated_ = std::exchange(other.allocated_, false);
        streaming_ = std::exchange(other.streaming_, false);
    }
    return *this;
}

Stream::~Stream()
{
    close();
}

bool Stream::start(const avicap::StreamFormat& wanted)
{
    stop();
    const auto chosen = applyFormat(node_, wanted);
    if (!chosen)
        return false;
    format_ = *chosen;
    decoder_ = std::make_shared<StreamDecoder>(node_, format_);
    allocated_ = true;
    buffers_ = MappedBuffers::map(node_, kBufferCount);
    if (buffers_.empty()) {
        stop();
        return false;
    }
    for (std::uint32_t index = 0; index < buffers_.count(); ++index) {
        v4l2_buffer buffer = bufferRecord(index);
        if (node_.control(VIDIOC_QBUF, &buffer) != 0) {
            stop();
            return false;
        }
    }
    int type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
    streaming_ = node_.control(VIDIOC_STREAMON, &type) == 0;
    if (!streaming_)
        stop();
    return streaming_;
}

void Stream::stop()
{
    if (std::exchange(streaming_, false)) {
        int type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
        node_.control(VIDIOC_STREAMOFF, &type);
    }
    buffers_.unmap();
    if (std::exchange(allocated_, false)) {
        v4l2_requestbuffers request = requestRecord(0);
        node_.control(VIDIOC_REQBUFS, &request);
    }
}

void Stream::close()
{
    stop();
    node_.close();
}

Stream::Step Stream::take(avicap::FrameSlot& slot)
{
    v4l2_buffer buffer = bufferRecord();
    const int error = node_.control(VIDIOC_DQBUF, &buffer);
    if (error == EAGAIN)
        return Step::Waiting;
    if (error != 0)
        return Step::Lost;
    const std::span<const std::uint8_t> bytes = buffers_.bytes(buffer.index, buffer.bytesused);
    const bool shown = !(buffer.flags & V4L2_BUF_FLAG_ERROR) && mayDecode(format_, bytes);
    if (shown) {
        auto shot = std::make_shared<BufferShot>(bytes, decoder_);
        shot->captured = capturedAt(buffer);
        slot.publish(std::move(shot));
    }
    return node_.control(VIDIOC_QBUF, &buffer) == 0 ? Step::Delivered : Step::Lost;
}

} // namespace v4l2
