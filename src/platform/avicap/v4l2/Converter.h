#pragma once

#include "platform/avicap/driver.h"
#include "platform/avicap/v4l2/Formats.h"
#include "platform/ffmpeg/ffmpeg.h"

#include <cstdint>
#include <memory>
#include <span>
#include <vector>

namespace v4l2 {

// Turns the bytes of one buffer of a node's format into a BGR picture.
class FrameConverter {
public:
    explicit FrameConverter(const NodeFormat& format);
    FrameConverter(FrameConverter&&) noexcept;
    FrameConverter& operator=(FrameConverter&&) noexcept;
    ~FrameConverter();

    // Null for a frame that is short, corrupt or cannot be decoded.
    std::shared_ptr<avicap::Frame> convert(std::span<const std::uint8_t> bytes);

private:
    struct Picture;
    // What the scaler's colour set-up was made for.
    struct ScalerKey {
        int format = -1;
        int width = 0;
        int height = 0;
        bool fullRange = false;
        bool bt709 = false;
        bool operator==(const ScalerKey&) const = default;
    };

    std::shared_ptr<avicap::Frame> convertRaw(std::span<const std::uint8_t> bytes);
    std::shared_ptr<avicap::Frame> decodeJpeg(std::span<const std::uint8_t> bytes);
    std::shared_ptr<avicap::Frame> scale(const Picture& picture);

    NodeFormat format_;
    ffmpeg::CodecPtr decoder_;
    ffmpeg::FramePtr decoded_;
    ffmpeg::PacketPtr packet_;
    ffmpeg::ScalerPtr scaler_;
    ScalerKey scalerKey_;
    std::vector<std::uint8_t> paddedJpeg_;
};

} // namespace v4l2
