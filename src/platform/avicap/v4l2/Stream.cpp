// SPDX-License-Identifier: GPL-3.0-or-later
#include "platform/avicap/v4l2/Stream.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <linux/videodev2.h>
#include <mutex>
#include <type_traits>
#include <utility>
#include <vector>

namespace v4l2 {

// The bytes of a dequeued buffer, lent to the frame made of them until the
// stream takes the buffer back for the driver; or a copy of the frame's own.
class BufferLoan {
public:
    explicit BufferLoan(std::span<const std::uint8_t> lent)
        : bytes_(lent)
    {
    }
    explicit BufferLoan(std::vector<std::uint8_t> own)
        : own_(std::move(own))
        , bytes_(own_)
    {
    }
    BufferLoan(const BufferLoan&) = delete;
    BufferLoan& operator=(const BufferLoan&) = delete;

    // What `read` makes of the bytes; nothing once they are taken back.
    template <typename Read>
    std::invoke_result_t<Read, std::span<const std::uint8_t>> read(Read read) const
    {
        std::lock_guard lock(mutex_);
        if (bytes_.empty())
            return {};
        return read(bytes_);
    }

    // Waits for a reader to finish; the bytes are not read again.
    void takeBack()
    {
        std::lock_guard lock(mutex_);
        bytes_ = {};
    }

private:
    mutable std::mutex mutex_;
    const std::vector<std::uint8_t> own_;
    std::span<const std::uint8_t> bytes_;
};

namespace {

// One buffer lent to the newest frame and one just dequeued, and still three
// with the driver, so that it never waits for a buffer to fill.
constexpr std::uint32_t kQueuedAtLeast = 3;
constexpr std::uint32_t kBufferCount = kQueuedAtLeast + 2;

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

// A frame decoded when taken. The preview reads its buffer in place; a grab
// or a capture, which may outlive the next frame, decodes a copy of its own.
class BufferShot final : public avicap::Shot {
public:
    BufferShot(std::shared_ptr<const BufferLoan> bytes, std::shared_ptr<StreamDecoder> decoder)
        : bytes_(std::move(bytes))
        , decoder_(std::move(decoder))
    {
    }

    std::shared_ptr<const avicap::Frame> picture() const override
    {
        const std::vector<std::uint8_t> own = bytes_->read([](std::span<const std::uint8_t> bytes) {
            return std::vector<std::uint8_t>(bytes.begin(), bytes.end());
        });
        return own.empty() ? nullptr : stamped(decoder_->whole(own));
    }

    std::shared_ptr<const avicap::Frame> pictureToFit(int width, int height) const override
    {
        return stamped(bytes_->read(
            [&](std::span<const std::uint8_t> bytes) { return decoder_->fitted(bytes, width, height); }));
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

    const std::shared_ptr<const BufferLoan> bytes_;
    const std::shared_ptr<StreamDecoder> decoder_;
};

} // namespace

std::shared_ptr<avicap::Shot> ownedShot(
    std::vector<std::uint8_t> bytes, std::shared_ptr<StreamDecoder> decoder)
{
    return std::make_shared<BufferShot>(std::make_shared<BufferLoan>(std::move(bytes)), std::move(decoder));
}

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
        lent_ = std::exchange(other.lent_, {});
        lending_ = other.lending_;
        allocated_ = std::exchange(other.allocated_, false);
        streaming_ = std::exchange(other.streaming_, false);
        startError_ = other.startError_;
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
    const auto chosen = applyFormat(node_, wanted, startError_);
    if (!chosen)
        return false;
    format_ = *chosen;
    decoder_ = std::make_shared<StreamDecoder>(node_, format_);
    allocated_ = true;
    buffers_ = MappedBuffers::map(node_, kBufferCount, startError_);
    if (buffers_.empty()) {
        stop();
        return false;
    }
    lending_ = buffers_.count() >= kBufferCount;
    for (std::uint32_t index = 0; index < buffers_.count(); ++index) {
        if (!queue(index)) {
            stop();
            return false;
        }
    }
    int type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
    startError_ = node_.control(VIDIOC_STREAMON, &type);
    streaming_ = startError_ == 0;
    if (!streaming_)
        stop();
    return streaming_;
}

void Stream::stop()
{
    if (lent_.loan)
        lent_.loan->takeBack();
    lent_ = {};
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

bool Stream::queue(std::uint32_t index) const
{
    v4l2_buffer buffer = bufferRecord(index);
    return node_.control(VIDIOC_QBUF, &buffer) == 0;
}

bool Stream::takeBack()
{
    if (!lent_.loan)
        return true;
    lent_.loan->takeBack();
    const std::uint32_t index = std::exchange(lent_, {}).index;
    return queue(index);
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
    if ((buffer.flags & V4L2_BUF_FLAG_ERROR) || !mayDecode(format_, bytes))
        return queue(buffer.index) ? Step::Delivered : Step::Lost;
    auto loan = lending_
        ? std::make_shared<BufferLoan>(bytes)
        : std::make_shared<BufferLoan>(std::vector<std::uint8_t>(bytes.begin(), bytes.end()));
    auto shot = std::make_shared<BufferShot>(loan, decoder_);
    shot->captured = capturedAt(buffer);
    slot.publish(std::move(shot));
    if (!lending_)
        return queue(buffer.index) ? Step::Delivered : Step::Lost;
    // The buffer of the frame before goes back; this one stays lent.
    const bool queued = takeBack();
    lent_ = {std::move(loan), buffer.index};
    return queued ? Step::Delivered : Step::Lost;
}

} // namespace v4l2
