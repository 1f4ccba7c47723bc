// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "platform/avicap/driver.h"

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <thread>

namespace avicap {

struct CaptureSettings {
    std::string file; // replaced only once the capture has ended
    std::chrono::microseconds period{66667};
    std::uint64_t frameLimit = 0; // 0: until stopped
};

// Streams the newest frame of a camera into an MJPEG AVI file, one frame each
// period, on a thread of its own. A period whose frame the camera did not
// renew in time repeats the last frame and counts it as dropped, so that the
// file keeps the pace of the clock.
class StreamCapture {
public:
    // Called on the capture thread. The capture waits for `delivered` before
    // it takes the next frame, so that whoever reads the count can stop it in
    // time; stopping also ends the wait.
    using StatusSink = std::function<void(int id, std::string text, std::function<void()> delivered)>;
    // Called on the capture thread once the file is finished.
    using EndSink = std::function<void()>;

    StreamCapture(FrameSlot& frames, CaptureSettings settings, StatusSink status, EndSink ended);
    StreamCapture(const StreamCapture&) = delete;
    StreamCapture& operator=(const StreamCapture&) = delete;
    // Stops and waits until the file is finished.
    ~StreamCapture();

    // Asks the capture to end after the frame it is writing; returns at once.
    void stop();
    bool stopping() const;

private:
    struct Gate;
    void run(std::stop_token stop);
    std::string record(std::stop_token stop);
    bool awaitDelivery(std::uint64_t frames, std::stop_token stop);
    bool sleepUntil(Clock::time_point due, std::stop_token stop);

    FrameSlot& frames_;
    const CaptureSettings settings_;
    StatusSink status_;
    EndSink ended_;
    std::shared_ptr<Gate> gate_;
    std::jthread worker_; // last: starts once everything else is set
};

} // namespace avicap
