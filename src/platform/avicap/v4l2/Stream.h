// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "platform/avicap/driver.h"
#include "platform/avicap/v4l2/Buffers.h"
#include "platform/avicap/v4l2/Converter.h"
#include "platform/avicap/v4l2/Formats.h"
#include "platform/avicap/v4l2/Node.h"

#include <cerrno>
#include <cstdint>
#include <memory>
#include <vector>

namespace v4l2 {

class BufferLoan;

// A node streaming into its mapped buffers. Each frame is handed over as the
// camera delivered it, and decoded only when it is taken: read in place from
// its buffer, which is kept from the driver until a newer frame comes, when
// the node has buffers enough to spare one; else from a copy.
class Stream {
public:
    // A buffer came (with a picture or not), none yet, or the device is gone.
    enum class Step { Delivered, Waiting, Lost };

    Stream() = default;
    explicit Stream(Node node);
    Stream(Stream&& other) noexcept;
    Stream& operator=(Stream&& other) noexcept;
    Stream(const Stream&) = delete;
    Stream& operator=(const Stream&) = delete;
    ~Stream();

    bool isOpen() const { return node_.isOpen(); }
    bool isStreaming() const { return streaming_; }
    // Whether the last start was refused because another program streams
    // from the device (EBUSY at the format, the buffers or the stream on).
    bool refusedAsBusy() const { return startError_ == EBUSY; }
    const Node& node() const { return node_; }
    const NodeFormat& format() const { return format_; }

    // Sets the format the node comes closest to and streams at it.
    bool start(const avicap::StreamFormat& wanted);
    // Stops streaming and frees the buffers; the node stays open.
    void stop();
    void close();

    // Takes one filled buffer and publishes its frame; queues again the
    // buffer of the frame published before, or this one when it is copied.
    Step take(avicap::FrameSlot& slot);

private:
    // The buffer whose bytes the newest frame reads.
    struct Lent {
        std::shared_ptr<BufferLoan> loan;
        std::uint32_t index = 0;
    };

    bool queue(std::uint32_t index) const;
    // Takes the lent buffer back from its frame and queues it; true when none is lent.
    bool takeBack();

    Node node_;
    MappedBuffers buffers_;
    NodeFormat format_;
    std::shared_ptr<StreamDecoder> decoder_; // shared with the frames published
    Lent lent_;
    bool lending_ = false; // enough buffers to keep one from the driver
    bool allocated_ = false;
    bool streaming_ = false;
    int startError_ = 0;
};

// A frame of bytes of its own, decoded when it is taken.
std::shared_ptr<avicap::Shot> ownedShot(
    std::vector<std::uint8_t> bytes, std::shared_ptr<StreamDecoder> decoder);

} // namespace v4l2
