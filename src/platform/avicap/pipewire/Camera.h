// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "platform/avicap/driver.h"
#include "platform/avicap/pipewire/Session.h"
#include "platform/avicap/v4l2/Converter.h"

#include <pipewire/stream.h>

#include <chrono>
#include <memory>
#include <optional>
#include <vector>

namespace pipewire {

// A stream from one camera node, on a session of its own. While the node is
// there the stream asks to be linked to it; frames are published as they come,
// decoded only when taken. When the node goes away (or the daemon does) the
// frames are marked lost; a node of the same name that comes back gets the
// stream again, asking first for the format it had. A stream that delivers
// nothing that can be shown for the stall time (or ten frame periods, when
// longer; three times that before its first frame) is marked lost too, until
// a frame comes.
class PipeWireCamera final : public avicap::Camera {
public:
    // Null when the node is not there or the daemon does not answer in time.
    static std::unique_ptr<PipeWireCamera> connect(
        const CameraNode& node, std::chrono::milliseconds shortestStall);
    PipeWireCamera(CameraNode node, std::chrono::milliseconds shortestStall);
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
    // True when the frame may be shown.
    bool publish(std::vector<std::uint8_t> bytes, std::uint32_t bytesPerLine);
    void awaitFrame();
    void onStall();

    const CameraNode node_;
    const std::chrono::milliseconds shortestStall_;
    avicap::FrameSlot frames_;
    Session session_;
    spa_source* stall_ = nullptr; // a timer on the session's loop
    bool delivered_ = false; // since the stream was connected
    std::uint32_t nodeId_ = SPA_ID_INVALID;
    pw_proxy* nodeProxy_ = nullptr;
    spa_hook nodeListener_{};
    pw_stream* stream_ = nullptr;
    spa_hook streamListener_{};
    std::vector<avicap::PixelFormat> offered_;
    std::vector<avicap::Control> controls_;
    std::optional<avicap::StreamFormat> wanted_; // asked for first; the last format the stream had
    std::optional<v4l2::NodeFormat> negotiated_;
    std::shared_ptr<v4l2::StreamDecoder> decoder_; // shared with the frames published
};

} // namespace pipewire
