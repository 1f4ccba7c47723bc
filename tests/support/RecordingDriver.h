// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "platform/avicap/driver.h"

#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace lorvix::testing {

// A picture of one colour, stamped with when it was taken.
std::shared_ptr<avicap::Frame> plainFrame(
    int width, int height, std::uint32_t rgb, avicap::Clock::time_point captured);

struct CameraTraits {
    bool hasFormats = true;
    bool hasControls = true;
    bool picturePerGrab = true; // publishes a fresh frame on each grab request
};

// A camera that publishes what the test tells it to, reports the control
// values last set, and publishes one fresh picture per grab when asked to.
class RecordingCamera : public avicap::Camera {
public:
    RecordingCamera(CameraTraits traits, std::atomic<int>& alive);
    ~RecordingCamera() override;

    avicap::FrameSlot& frames() override { return slot_; }
    std::vector<avicap::PixelFormat> pixelFormats() override;
    avicap::StreamFormat format() override { return format_; }
    bool setFormat(const avicap::StreamFormat& format) override;
    std::vector<avicap::Input> inputs() override;
    std::uint32_t input() override { return 0; }
    bool setInput(std::uint32_t index) override { return index == 0; }
    std::vector<avicap::Control> controls() override;
    bool setControl(std::uint32_t id, std::int64_t value) override;
    void requestFrame() override;

    std::uint32_t grabColour = 0x2040C0;
    std::vector<std::pair<std::uint32_t, std::int64_t>> controlsSet;

private:
    CameraTraits traits_;
    std::atomic<int>& alive_;
    avicap::FrameSlot slot_;
    avicap::StreamFormat format_{0x33524742, 32, 24, {1, 30}};
};

// A driver that answers with a fixed name, counts its cameras and keeps a
// pointer to the newest one while it lives.
class RecordingDriver : public avicap::Driver {
public:
    explicit RecordingDriver(std::string name, CameraTraits traits = {});

    bool describe(std::string& name, std::string& version) override;
    std::unique_ptr<avicap::Camera> connect() override;
    // Found again by its name, as a PipeWire camera is.
    std::optional<avicap::CameraListing> listing() override;

    int connections() const { return connections_; }
    int camerasAlive() const { return alive_; }
    RecordingCamera* camera() const { return alive_ > 0 ? newest_ : nullptr; }

private:
    std::string name_;
    CameraTraits traits_;
    int connections_ = 0;
    std::atomic<int> alive_ = 0;
    RecordingCamera* newest_ = nullptr;
};

} // namespace lorvix::testing
