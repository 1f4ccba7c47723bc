// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "platform/avicap/driver.h"
#include "platform/avicap/v4l2/Formats.h"
#include "platform/avicap/v4l2/JpegDecoder.h"
#include "platform/avicap/v4l2/Libv4lConverter.h"
#include "platform/avicap/v4l2/YcbcrToBgr.h"
#include "platform/ffmpeg/ffmpeg.h"

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <vector>

namespace v4l2 {

// Turns the bytes of one buffer of a node's format into a BGR picture: the
// whole one, or one made smaller on the way. One thread at a time.
class FrameConverter {
public:
    explicit FrameConverter(const NodeFormat& format);
    FrameConverter(FrameConverter&&) noexcept;
    FrameConverter& operator=(FrameConverter&&) noexcept;
    ~FrameConverter();

    // Null for a frame that is short, corrupt or cannot be decoded.
    std::shared_ptr<avicap::Frame> convert(std::span<const std::uint8_t> bytes);
    // A picture to paint, 4 bytes a pixel: of width x height when that is
    // smaller than the frame in both directions, else the whole one; a JPEG
    // comes at the smallest of its decoder's reductions that still covers
    // width x height.
    std::shared_ptr<avicap::Frame> convert(std::span<const std::uint8_t> bytes, int width, int height);

private:
    struct Picture;
    using Size = JpegDecoder::Size;
    // What the scaler's colour set-up was made for.
    struct ScalerKey {
        int format = -1;
        Size source;
        Size target;
        int pixelBytes = 0;
        bool fullRange = false;
        int coefficients = 0;
        bool operator==(const ScalerKey&) const = default;
    };

    // What to make: the size (none for the whole picture) and bytes a pixel.
    struct Made {
        Size size;
        int pixelBytes = 3;
    };

    std::shared_ptr<avicap::Frame> convert(std::span<const std::uint8_t> bytes, Made made);
    std::shared_ptr<avicap::Frame> convertRaw(std::span<const std::uint8_t> bytes, Made made);
    std::shared_ptr<avicap::Frame> decodeJpeg(std::span<const std::uint8_t> bytes, Made made);
    std::shared_ptr<avicap::Frame> convertYcbcr(const YcbcrPicture& picture, Made made);
    std::shared_ptr<avicap::Frame> scale(const Picture& picture, Made made);
    std::shared_ptr<avicap::Frame> frameToFill(Made made);

    NodeFormat format_;
    JpegDecoder jpeg_;
    YcbcrToBgr ycbcr_;
    ffmpeg::ScalerPtr scaler_;
    ScalerKey scalerKey_;
    // The last pictures made: one that nobody else holds any more is filled
    // again instead of a fresh, zero-filled one.
    std::vector<std::shared_ptr<avicap::Frame>> made_;
};

// What can be told of a frame without decoding it: it is long enough, or a
// JPEG ends with its end-of-image marker.
bool mayDecode(const NodeFormat& format, std::span<const std::uint8_t> bytes);

// The converters of one stream, shared by the frames it delivers and used
// from any thread: one for whole pictures (grabs, captures), one for the
// preview, so that neither waits for the other; libv4lconvert for the formats
// that are not ours, or before ours for those it unpacks to YUV.
class StreamDecoder {
public:
    StreamDecoder(const Node& node, const NodeFormat& format);
    // For a format that our converters read without libv4lconvert.
    explicit StreamDecoder(const NodeFormat& format);

    const NodeFormat& format() const { return format_; }
    std::shared_ptr<avicap::Frame> whole(std::span<const std::uint8_t> bytes);
    std::shared_ptr<avicap::Frame> fitted(std::span<const std::uint8_t> bytes, int width, int height);

private:
    std::shared_ptr<avicap::Frame> inFullRange(std::shared_ptr<avicap::Frame> frame) const;

    const NodeFormat format_;
    std::mutex wholeMutex_;
    FrameConverter whole_;
    std::optional<Libv4lConverter> wholeLibv4l_; // in place of whole_, or before it
    std::mutex fittedMutex_;
    FrameConverter fitted_;
    std::optional<Libv4lConverter> fittedLibv4l_; // before fitted_
};

} // namespace v4l2
