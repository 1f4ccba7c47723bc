// SPDX-License-Identifier: GPL-3.0-or-later
#include "RecordingDriver.h"

namespace lorvix::testing {

std::shared_ptr<avicap::Frame> plainFrame(
    int width, int height, std::uint32_t rgb, avicap::Clock::time_point captured)
{
    // Each pixel adds three bytes from the low byte up: 0x2040C0 gives C0, 40, 20, and a 32 x 24
    // frame holds 2304 bytes.
    auto frame = std::make_shared<avicap::Frame>();
    frame->width = width;
    frame->height = height;
    frame->captured = captured;
    for (int pixel = 0; pixel < width * height; ++pixel)
        frame->bgr.insert(frame->bgr.end(),
            {static_cast<std::uint8_t>(rgb), static_cast<std::uint8_t>(rgb >> 8),
                static_cast<std::uint8_t>(rgb >> 16)});
    return frame;
}

RecordingCamera::RecordingCamera(CameraTraits traits, std::atomic<int>& alive)
    : traits_(traits)
    , alive_(alive)
{
    // Counted in the driver's alive_ through a reference, so the driver must outlive each camera
    // it made.
    ++alive_;
}

RecordingCamera::~RecordingCamera()
{
    --alive_;
}

std::vector<avicap::PixelFormat> RecordingCamera::pixelFormats()
{
    if (!traits_.hasFormats)
        return {};
    // The fourcc is the current format's, so a format set earlier is reported back.
    return {{format_.fourcc, "BGR", {{32, 24, {{1, 30}}}, {64, 48, {{1, 15}, {1, 30}}}}}};
}

bool RecordingCamera::setFormat(const avicap::StreamFormat& format)
{
    // Every format is accepted; requestFrame draws at its width and height.
    format_ = format;
    return true;
}

std::vector<avicap::Input> RecordingCamera::inputs()
{
    if (!traits_.hasControls)
        return {};
    return {{0, "Only input"}};
}

std::vector<avicap::Control> RecordingCamera::controls()
{
    if (!traits_.hasControls)
        return {};
    avicap::Control contrast;
    contrast.id = 7;
    contrast.name = "Contrast";
    contrast.minimum = 0;
    contrast.maximum = 10;
    contrast.defaultValue = 5;
    contrast.value = 5;
    avicap::Control flip;
    flip.id = 8;
    flip.name = "Flip";
    flip.kind = avicap::Control::Kind::Boolean;
    std::vector<avicap::Control> controls{contrast, flip};
    // The set values are applied in order, so the last one wins: setting id 7 to 3 then 9 reports
    // 9, and an id never set keeps its default.
    for (avicap::Control& control : controls)
        for (const auto& [id, value] : controlsSet)
            if (id == control.id)
                control.value = value;
    return controls;
}

bool RecordingCamera::setControl(std::uint32_t id, std::int64_t value)
{
    // Recorded without a range check, so a value above the maximum is still reported.
    controlsSet.emplace_back(id, value);
    return true;
}

void RecordingCamera::requestFrame()
{
    // No frame is published once the slot is lost, or when picturePerGrab is off.
    if (traits_.picturePerGrab && !slot_.lost())
        slot_.publish(plainFrame(format_.width, format_.height, grabColour, avicap::Clock::now()));
}

RecordingDriver::RecordingDriver(std::string name, CameraTraits traits)
    : name_(std::move(name))
    , traits_(traits)
{
}

bool RecordingDriver::describe(std::string& name, std::string& version)
{
    name = name_;
    version = "test";
    return true;
}

std::optional<avicap::CameraListing> RecordingDriver::listing()
{
    avicap::CameraListing listing{name_, {}};
    // The node name equals the driver's name, so a listing finds it again by name.
    listing.identity.nodeName = name_;
    return listing;
}

std::unique_ptr<avicap::Camera> RecordingDriver::connect()
{
    // Counts every connect call, and newest_ points at the last camera made.
    ++connections_;
    auto camera = std::make_unique<RecordingCamera>(traits_, alive_);
    newest_ = camera.get();
    return camera;
}

} // namespace lorvix::testing
