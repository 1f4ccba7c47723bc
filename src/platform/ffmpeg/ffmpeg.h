// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "platform/posix/UniqueFd.h"

#include <memory>
#include <optional>
#include <string>

struct AVCodecContext;
struct AVDictionary;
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

// A regular file, opened by us so that a FIFO or a device node under its name
// is refused instead of blocking. FFmpeg reaches the very file we checked
// through url(), to be opened with the file protocol alone (fileOnly()).
class RegularFile {
public:
    static std::optional<RegularFile> openForReading(const std::string& path);
    // Creates or truncates it.
    static std::optional<RegularFile> openForWriting(const std::string& path);
    std::string url() const;
    // Device and inode, size and modification time: changes when the file does.
    std::string identity() const;

private:
    explicit RegularFile(int descriptor)
        : fd_(descriptor)
    {
    }
    static std::optional<RegularFile> checked(int descriptor);

    posix::UniqueFd fd_;
};

// Options that keep a URL to the file protocol; the caller frees them.
AVDictionary* fileOnly();

// The program logs nothing: FFmpeg would tell of every damaged packet.
void silenceLog();

// "call: FFmpeg's text for error".
std::string failure(const char* call, int error);

} // namespace ffmpeg
