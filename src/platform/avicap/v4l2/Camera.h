// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "platform/avicap/driver.h"
#include "platform/avicap/v4l2/Controls.h"
#include "platform/avicap/v4l2/Inputs.h"
#include "platform/avicap/v4l2/Node.h"
#include "platform/avicap/v4l2/Stream.h"
#include "platform/avicap/v4l2/Whereabouts.h"
#include "platform/avicap/v4l2/Worker.h"

#include <chrono>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace v4l2 {

// A streaming V4L2 camera. Its thread publishes the newest frame; when the
// device goes away it marks the frames lost, and reconnects once the camera
// answers again, at its node or another, with the format, input and control
// settings it had. A stream that stalls is marked lost too, restarted, and
// if still silent, closed and reopened; before its first frame a stream is
// given longer, as cameras may take seconds to settle their exposure.
// A camera that another program streams from is held: shown as lost, with
// who holds it, and streamed as soon as the kernel tells of a close of its
// node. Neither a held nor a lost camera opens nodes to look, but where the
// kernel tells of a node, and now and then in case a notice went amiss.
class V4l2Camera final : public avicap::Camera {
    // Only start() makes cameras.
    struct Key {
        explicit Key() = default;
    };

public:
    // Null when the thread cannot be started. A stream refused as busy is
    // started at the format wanted once the holder lets go.
    static std::unique_ptr<V4l2Camera> start(std::shared_ptr<DeviceIo> io, Whereabouts whereabouts,
        Stream stream, const avicap::StreamFormat& wanted, const Surroundings& surroundings);
    V4l2Camera(Key, std::shared_ptr<DeviceIo> io, Whereabouts whereabouts, Stream stream,
        const avicap::StreamFormat& wanted, const Surroundings& surroundings);
    ~V4l2Camera() override;

    avicap::FrameSlot& frames() override { return frames_; }

    std::vector<avicap::PixelFormat> pixelFormats() override;
    avicap::StreamFormat format() override;
    bool setFormat(const avicap::StreamFormat& format) override;

    std::vector<avicap::Input> inputs() override;
    std::uint32_t input() override;
    bool setInput(std::uint32_t index) override;
    std::vector<avicap::Control> controls() override;
    bool setControl(std::uint32_t id, std::int64_t value) override;
    bool setControlText(std::uint32_t id, const std::string& text) override;
    std::vector<avicap::VideoStandard> standards() override;
    std::uint64_t standard() override;
    bool setStandard(std::uint64_t id) override;
    std::optional<avicap::DigitalTimings> timings() override;

private:
    enum class Wake { Stop, Ready, Timeout, Broken };
    // When the stream was last heard from, whether it was restarted since,
    // and whether it has delivered since it started.
    struct Hearing {
        avicap::Clock::time_point last = avicap::Clock::now();
        bool restarted = false;
        bool delivered = false;
    };

    bool startThread();
    void run();
    // Waiting for the camera to come back, or its holder to let go: true to go on.
    bool awaitCamera();
    bool takeNotices(std::vector<std::string>& told);
    Wake waitFor(int deviceFd, std::chrono::milliseconds timeout);
    std::chrono::microseconds framePeriod() const;
    std::chrono::milliseconds waitWhileHearing(const Hearing& hearing) const;
    std::chrono::microseconds stallLimit(const Hearing& hearing) const;
    // True when a buffer came, whole or not.
    bool takeFrame();
    void recoverFromStall(Hearing& hearing);
    void loseDevice();
    bool reconnect(const std::vector<std::string>* told);
    bool resumeHeld();
    // With the mutex held: streams at format_ with the input, standard and
    // settings the user made; false when the node refuses, unless as busy.
    bool restartStream(Stream& stream);
    void showHeld();
    // Runs change with the stream stopped, then streams on.
    template <typename Change>
    bool restartedWith(Change change);
    // After a change of input or standard: the frame size of the source.
    void followSource();
    bool remember(Written written, ControlSetting setting);

    const std::shared_ptr<DeviceIo> io_;
    const std::chrono::milliseconds shortestStall_;
    const std::string procRoot_;
    const std::chrono::milliseconds heldRetry_;
    const std::chrono::milliseconds lostRetry_;
    Whereabouts whereabouts_; // the thread's alone
    std::unique_ptr<NodeWatch> watch_; // the thread's alone, while not streaming
    bool watchingHolder_ = false;
    avicap::FrameSlot frames_;
    // Guards stream_, format_, input_, standard_ and settings_ against the UI thread;
    // while the thread runs, only it replaces stream_.
    std::mutex mutex_;
    Stream stream_;
    avicap::StreamFormat format_;
    std::uint32_t input_ = 0;
    std::uint64_t standard_ = 0; // 0 while the user has set none
    std::vector<ControlSetting> settings_; // oldest first
    Worker worker_;
};

} // namespace v4l2
