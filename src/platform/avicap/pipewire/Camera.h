// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "platform/avicap/driver.h"
#include "platform/avicap/pipewire/Session.h"
#include "platform/avicap/v4l2/Converter.h"

#include <pipewire/stream.h>

#include <memory>
#include <optional>
#include <span>
#include <vector>

namespace pipewire {

// A stream from one camera node, on a session of its own. While the node is
// there the stream asks to be linked to it; frames are converted and
// published as they come. When the node goes away (or the daemon does) the
// frames are marked lost; a node of the same name that comes back gets the
// stream again, asking first for the format it had.
class PipeWireCamera final : public avicap::Camera {
public:
    // Null when the node is not there or the daemon does not answer in time.
    static std::unique_ptr<PipeWireCamera> connect(const CameraNode& node);
    explicit PipeWireCamera(CameraNode node);
    ~PipeWireCamera() override;

    avicap::FrameSlot& frames() override { return frames_; }

    std::vector<avicap::PixelFormat> pixelFormats() override;
    avicap::StreamFormat format() override;
    bool setFormat(const avicap::StreamFormat& format) override;

    std::vector<avicap::Input> inputs() override { return {}; }
    std::uint32_t input() override { return 0; }
    bool setInput(std::uint32_t) override { return false; }
    std::vector<avicap::Control> controls() override;
    bool setControl(std::uint32_t id, std::int64_t value) override;

private:
    static const pw_stream_events kStreamEvents;
    static const pw_node_events kNodeEvents;

    // Loop thread, lock held.
    void onNodeAdded(std::uint32_t id, const CameraNode& node);
    void onNodeRemoved(std::uint32_t id);
    void loseNode();
    void watchNode(std::uint32_t id);
    void connectStream();
    void dropStream();
    void onStateChanged(pw_stream_state state);
    void onParamChanged(std::uint32_t id, const spa_pod* param);
    void onProcess();
    void onNodeParam(std::uint32_t id, const spa_pod* param);
    void publish(std::span<const std::uint8_t> bytes, std::uint32_t stride);

    const CameraNode node_;
    avicap::FrameSlot frames_;
    Session session_;
    std::uint32_t nodeId_ = SPA_ID_INVALID;
    pw_proxy* nodeProxy_ = nullptr;
    spa_hook nodeListener_{};
    pw_stream* stream_ = nullptr;
    spa_hook streamListener_{};
    std::vector<avicap::PixelFormat> offered_;
    std::vector<avicap::Control> controls_;
    std::optional<avicap::StreamFormat> wanted_; // asked for first; the last format the stream had
    std::optional<v4l2::NodeFormat> negotiated_;
    std::optional<v4l2::FrameConverter> converter_;
    std::vector<std::uint8_t> planes_; // a frame whose planes come in separate blocks, put together
};

} // namespace pipewire
