// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace uvccam {

using Bytes = std::vector<std::uint8_t>;

enum class Encoding { Mjpeg, Yuyv };

// One frame descriptor of a format and the pictures streamed at its size, in turn.
struct FrameSize {
    std::uint16_t width = 0;
    std::uint16_t height = 0;
    std::vector<Bytes> pictures;

    // dwMaxVideoFrameBufferSize: a YUYV picture, or the largest JPEG fed.
    std::uint32_t maxPictureBytes(Encoding encoding) const;
};

struct Format {
    Encoding encoding;
    std::vector<FrameSize> sizes;
};

// Frame periods offered at every size, in 100 ns units: 30 and 15 frames a
// second (a third would not fit the configuration in gadgetfs's 256 bytes).
inline constexpr std::array<std::uint32_t, 2> kFrameIntervals{333333, 666666};
// Every payload but a frame's last is this long; the host ends a payload there.
inline constexpr std::uint32_t kMaxPayloadBytes = 16384;
// The time stamps in payload headers count microseconds.
inline constexpr std::uint32_t kClockHz = 1000000;

// Unit and terminal ids of the video function's chain.
inline constexpr std::uint8_t kCameraTerminalId = 1;
inline constexpr std::uint8_t kProcessingUnitId = 2;
inline constexpr std::uint8_t kOutputTerminalId = 3;
inline constexpr std::uint8_t kControlInterface = 0;
inline constexpr std::uint8_t kStreamingInterface = 1;

// The video probe and commit control of UVC 1.1 (34 bytes on the wire).
struct StreamSettings {
    std::uint16_t hint = 0;
    std::uint8_t formatIndex = 1;
    std::uint8_t frameIndex = 1;
    std::uint32_t frameInterval = kFrameIntervals[0];
    std::uint16_t keyFrameRate = 0;
    std::uint16_t pFrameRate = 0;
    std::uint16_t compQuality = 0;
    std::uint16_t compWindowSize = 0;
    std::uint16_t delay = 0;
    std::uint32_t maxVideoFrameSize = 0;
    std::uint32_t maxPayloadTransferSize = kMaxPayloadBytes;
    std::uint32_t clockFrequency = kClockHz;
    std::uint8_t framingInfo = 0x03;
    std::uint8_t preferedVersion = 1;
    std::uint8_t minVersion = 1;
    std::uint8_t maxVersion = 1;
};
inline constexpr std::size_t kStreamSettingsBytes = 34;
Bytes encodeSettings(const StreamSettings& settings);
StreamSettings decodeSettings(std::span<const std::uint8_t> bytes);

// A camera or processing control: its range, and whether its values are a
// bitmap of modes (the exposure mode) rather than a number.
struct Control {
    const char* name;
    std::uint8_t entity;
    std::uint8_t selector;
    std::uint8_t size;
    bool modeBitmap;
    std::int32_t minimum;
    std::int32_t maximum;
    std::int32_t resolution;
    std::int32_t defaultValue;
    std::int32_t current;
};

// The camera's state behind its class requests: the formats, the controls, and
// the probe and commit settings. Knows nothing of USB transfers.
class Camera {
public:
    explicit Camera(std::vector<Format> formats);

    const std::vector<Format>& formats() const { return formats_; }
    const std::vector<Control>& controls() const { return controls_; }

    // The answer to a GET_* request, or nothing where the device stalls.
    // A stall leaves its reason for the request error code control.
    std::optional<Bytes> answer(
        std::uint8_t request, std::uint16_t value, std::uint16_t index, std::uint16_t length);
    // Applies a SET_CUR; returns a line saying what changed, or nothing where
    // the request names nothing the camera has. Commit sets committed().
    std::optional<std::string> set(
        std::uint16_t value, std::uint16_t index, std::span<const std::uint8_t> data);

    const StreamSettings& committed() const { return commit_; }
    const Format& format(const StreamSettings& settings) const;
    const FrameSize& frameSize(const StreamSettings& settings) const;
    std::string describe(const StreamSettings& settings) const;

private:
    StreamSettings negotiate(const StreamSettings& asked) const;
    StreamSettings defaults() const;
    std::optional<Bytes> answerStreaming(std::uint8_t request, std::uint8_t selector) const;
    std::optional<Bytes> answerControl(std::uint8_t request, const Control& control) const;
    Control* findControl(std::uint8_t entity, std::uint8_t selector);

    std::vector<Format> formats_;
    std::vector<Control> controls_;
    StreamSettings probe_;
    StreamSettings commit_;
    std::uint8_t lastError_ = 0;
};

} // namespace uvccam
