#pragma once

#include "platform/avicap/driver.h"
#include "platform/avicap/v4l2/Formats.h"

#include <cstdint>
#include <memory>
#include <span>
#include <vector>

struct AVCodecContext;
struct AVFrame;
struct AVPacket;
struct SwsContext;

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
    struct CodecContextDeleter {
        void operator()(AVCodecContext* context) const;
    };
    struct FrameDeleter {
        void operator()(AVFrame* frame) const;
    };
    struct PacketDeleter {
        void operator()(AVPacket* packet) const;
    };
    struct ScalerDeleter {
        void operator()(SwsContext* scaler) const;
    };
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
    std::unique_ptr<AVCodecContext, CodecContextDeleter> decoder_;
    std::unique_ptr<AVFrame, FrameDeleter> decoded_;
    std::unique_ptr<AVPacket, PacketDeleter> packet_;
    std::unique_ptr<SwsContext, ScalerDeleter> scaler_;
    ScalerKey scalerKey_;
    std::vector<std::uint8_t> paddedJpeg_;
};

} // namespace v4l2
