// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "platform/avicap/driver.h"
#include "platform/avicap/v4l2/Buffers.h"
#include "platform/avicap/v4l2/Converter.h"
#include "platform/avicap/v4l2/Formats.h"
#include "platform/avicap/v4l2/Node.h"

#include <memory>

namespace v4l2 {

// A node streaming into its mapped buffers. Each frame is handed over as the
// camera delivered it, and decoded only when it is taken.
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
    const Node& node() const { return node_; }
    const NodeFormat& format() const { return format_; }

    // Sets the format the node comes closest to and streams at it.
    bool start(const avicap::StreamFormat& wanted);
    // Stops streaming and frees the buffers; the node stays open.
    void stop();
    void close();

    // Takes one filled buffer, publishes a copy of its bytes and queues it again.
    Step take(avicap::FrameSlot& slot);

private:
    Node node_;
    MappedBuffers buffers_;
    NodeFormat format_;
    std::shared_ptr<StreamDecoder> decoder_; // shared with the frames published
    bool allocated_ = false;
    bool streaming_ = false;
};

} // namespace v4l2
