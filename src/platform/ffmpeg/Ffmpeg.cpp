// SPDX-License-Identifier: GPL-3.0-or-later
#include "platform/ffmpeg/ffmpeg.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libswscale/swscale.h>
}

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <utility>

namespace ffmpeg {

// Gives each FFmpeg object a matching free call, and opens files for FFmpeg so that only regular
// files get through. A file is checked by name, opened without blocking, and checked again through
// its descriptor. FFmpeg then reaches that descriptor through a /proc/self/fd URL limited to the
// file protocol. identity() fingerprints the opened file, silenceLog() turns FFmpeg's log off once
// per process, and failure() formats an FFmpeg error code for messages.
void InputCloser::operator()(AVFormatContext* context) const
{
    avformat_close_input(&context);
}

void OutputCloser::operator()(AVFormatContext* context) const
{
    // pb stays null when no file was opened for the output, so the file is closed only when it
    // exists.
    if (context->pb)
        avio_closep(&context->pb);
    avformat_free_context(context);
}

void Freer::operator()(AVCodecContext* context) const
{
    avcodec_free_context(&context);
}
void Freer::operator()(AVFrame* frame) const
{
    av_frame_free(&frame);
}
void Freer::operator()(AVPacket* packet) const
{
    av_packet_free(&packet);
}
void Freer::operator()(SwsContext* scaler) const
{
    sws_freeContext(scaler);
}

std::optional<RegularFile> RegularFile::checked(int descriptor)
{
    if (descriptor < 0)
        return std::nullopt;
    // Wrapped before the check, so that when it is refused the descriptor is left to fd_ and not
    // dropped bare.
    RegularFile file(descriptor);
    struct stat status { };
    // Repeats the test on the opened descriptor, because the name may have pointed at something
    // else between stat and open.
    if (::fstat(descriptor, &status) != 0 || !S_ISREG(status.st_mode))
        return std::nullopt;
    return file;
}

// Non-blocking, so that a FIFO without a writer or a device cannot hold the open.
std::optional<RegularFile> RegularFile::openForReading(const std::string& path)
{
    struct stat status { };
    if (::stat(path.c_str(), &status) != 0 || !S_ISREG(status.st_mode))
        return std::nullopt;
    return checked(::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
}

std::optional<RegularFile> RegularFile::openForWriting(const std::string& path)
{
    struct stat status { };
    // A failed stat, such as for a file that does not exist yet, is let through so the file can be
    // created; only an existing non-regular entry is refused. The 0666 mode is narrowed by the
    // umask.
    if (::stat(path.c_str(), &status) == 0 && !S_ISREG(status.st_mode))
        return std::nullopt;
    return checked(
        ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NONBLOCK | O_NOCTTY | O_CLOEXEC, 0666));
}

// Opening the descriptor's link opens the inode we checked, whatever the name now holds.
std::string RegularFile::url() const
{
    return "file:/proc/self/fd/" + std::to_string(fd_.get());
}

std::string RegularFile::identity() const
{
    struct stat status { };
    // An empty identity means fstat failed; otherwise the form is
    // "dev:inode:size:seconds.nanoseconds".
    if (::fstat(fd_.get(), &status) != 0)
        return {};
    return std::to_string(status.st_dev) + ":" + std::to_string(status.st_ino) + ":"
        + std::to_string(status.st_size) + ":" + std::to_string(status.st_mtim.tv_sec) + "."
        + std::to_string(status.st_mtim.tv_nsec);
}

AVDictionary* fileOnly()
{
    AVDictionary* options = nullptr;
    av_dict_set(&options, "protocol_whitelist", "file", 0);
    return options;
}

void silenceLog()
{
    // The comma expression runs av_log_set_level once, when the static is first initialised; later
    // calls do nothing.
    static const bool silenced = (av_log_set_level(AV_LOG_QUIET), true);
    (void)silenced;
}

std::string failure(const char* call, int error)
{
    char text[AV_ERROR_MAX_STRING_SIZE] = {};
    av_strerror(error, text, sizeof text);
    return std::string(call) + ": " + text;
}

} // namespace ffmpeg
