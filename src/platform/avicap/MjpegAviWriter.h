// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "platform/avicap/driver.h"
#include "platform/ffmpeg/ffmpeg.h"

#include <memory>
#include <string>
#include <vector>

struct AVFrame;
struct AVStream;

namespace avicap {

// An AVI file of MJPEG frames at a fixed quality and a constant frame rate.
// Every failing call returns an error naming the FFmpeg call; "" is success.
class MjpegAviWriter {
public:
    MjpegAviWriter() = default;
    MjpegAviWriter(const MjpegAviWriter&) = delete;
    MjpegAviWriter& operator=(const MjpegAviWriter&) = delete;
    ~MjpegAviWriter();

    // The frame rate is frames a second, numerator / denominator.
    std::string open(const std::string& path, int width, int height, int rateNumerator, int rateDenominator);
    bool isOpen() const { return static_cast<bool>(format_); }
    // Scales the frame to the file's size when the camera changed its own.
    std::string write(const Frame& frame);
    // The same picture once more.
    std::string repeat();
    // Flushes the encoder and writes the index; the file is complete after it.
    std::string finish();

private:
    std::string encode(const AVFrame* frame);

    ffmpeg::OutputPtr format_;
    ffmpeg::CodecPtr codec_;
    ffmpeg::FramePtr picture_;
    ffmpeg::PacketPtr packet_;
    ffmpeg::ScalerPtr scaler_;
    std::vector<std::uint8_t> padded_; // the frame being scaled
    AVStream* stream_ = nullptr; // owned by format_
    std::int64_t nextPts_ = 0;
    bool headerWritten_ = false;
};

} // namespace avicap
