#pragma once

#include <memory>
#include <string>

struct AVCodecContext;
struct AVFormatContext;
struct AVFrame;
struct AVPacket;
struct SwsContext;

// One owner for each FFmpeg object, shared by the services that decode and
// encode video; the headers of those services stay free of FFmpeg's.
namespace ffmpeg {

struct InputCloser {
    void operator()(AVFormatContext* context) const;
};
// An output context closes its file before it is freed.
struct OutputCloser {
    void operator()(AVFormatContext* context) const;
};
struct Freer {
    void operator()(AVCodecContext* context) const;
    void operator()(AVFrame* frame) const;
    void operator()(AVPacket* packet) const;
    void operator()(SwsContext* scaler) const;
};

using InputPtr = std::unique_ptr<AVFormatContext, InputCloser>;
using OutputPtr = std::unique_ptr<AVFormatContext, OutputCloser>;
using CodecPtr = std::unique_ptr<AVCodecContext, Freer>;
using FramePtr = std::unique_ptr<AVFrame, Freer>;
using PacketPtr = std::unique_ptr<AVPacket, Freer>;
using ScalerPtr = std::unique_ptr<SwsContext, Freer>;

// The program logs nothing: FFmpeg would tell of every damaged packet.
void silenceLog();

// "call: FFmpeg's text for error".
std::string failure(const char* call, int error);

} // namespace ffmpeg
