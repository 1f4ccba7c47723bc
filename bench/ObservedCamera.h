// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "platform/avicap/driver.h"

#include <memory>

namespace lorvix::bench {

// Forwards to a real camera and lets the benchmark read its frame slot.
class ObservedCamera : public avicap::Camera {
public:
    // The wrapper owns the camera it forwards to.
    explicit ObservedCamera(std::unique_ptr<avicap::Camera> camera)
        : camera_(std::move(camera))
    {
    }

    // Subclasses may override this to hand out a slot of their own instead of the wrapped
    // camera's.
    avicap::FrameSlot& frames() override { return camera_->frames(); }
    std::vector<avicap::PixelFormat> pixelFormats() override { return camera_->pixelFormats(); }
    avicap::StreamFormat format() override { return camera_->format(); }
    bool setFormat(const avicap::StreamFormat& format) override { return camera_->setFormat(format); }
    std::vector<avicap::Input> inputs() override { return camera_->inputs(); }
    std::uint32_t input() override { return camera_->input(); }
    bool setInput(std::uint32_t index) override { return camera_->setInput(index); }
    std::vector<avicap::Control> controls() override { return camera_->controls(); }
    bool setControl(std::uint32_t id, std::int64_t value) override { return camera_->setControl(id, value); }
    void requestFrame() override { camera_->requestFrame(); }

private:
    std::unique_ptr<avicap::Camera> camera_;
};

class ObservedDriver : public avicap::Driver {
public:
    explicit ObservedDriver(std::shared_ptr<avicap::Driver> driver)
        : driver_(std::move(driver))
    {
    }

    bool describe(std::string& name, std::string& version) override
    {
        return driver_->describe(name, version);
    }
    std::unique_ptr<avicap::Camera> connect() override
    {
        // The new camera goes to the caller, who owns it; only a raw pointer is kept here.
        auto camera = std::make_unique<ObservedCamera>(driver_->connect());
        // Each connection replaces the pointer, which stays valid only while the returned camera
        // lives.
        camera_ = camera.get();
        return camera;
    }
    // The camera of the last connection, while the capture window keeps it.
    ObservedCamera* camera() const { return camera_; }

private:
    std::shared_ptr<avicap::Driver> driver_;
    // Null until the first connection.
    ObservedCamera* camera_ = nullptr;
};

} // namespace lorvix::bench
