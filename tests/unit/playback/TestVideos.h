// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QByteArray>
#include <QImage>

#include <string>

// Video files made by the ffmpeg command line, kept between test runs.
namespace testvideos {

constexpr int kFrames = 30; // of every pattern file

// The file ffmpeg writes from the given input and output options; made once.
std::string make(const std::string& name, const std::string& ffmpegOptions);
// 30 frames of the test pattern at 15 a second, encoded with the given options.
std::string pattern(const std::string& name, const std::string& codecOptions);
// The file a shell command writes to {out}; made once.
std::string madeBy(const std::string& name, const std::string& command);
// The first bytes of another file, as a capture that died leaves it.
std::string truncated(const std::string& name, const std::string& source, double fraction);
// A file in the cache folder that does not exist.
std::string missing();

// The files the tests play: 160 x 120 unless said otherwise.
std::string mjpeg();
std::string uncompressed();
std::string uncompressedOddSize(); // 161 x 121: DIB rows need padding
std::string bFrames(); // MPEG-4 with B-frames, a key frame every 10
std::string singleFrame();
std::string audioFirst(); // an audio stream, then a video stream
// MPEG program streams, which have no header: the probe sees 24 s of one
// stream alone, the other first appearing at 8 s for one second.
std::string lateAudio(); // video at 25 a second from the start, then audio
std::string lateVideo(); // audio from the start, then 25 frames of video
std::string truncatedMjpeg(); // the first half of mjpeg()
std::string notVideo(); // a text file
std::string damagedFrame(); // mjpeg() with the picture of frame kDamagedFrame zeroed

constexpr int kDamagedFrame = 10;

// Files of other writers, 30 frames of 160 x 120 at 15 a second.
std::string gstreamerMjpeg();
std::string gstreamerI420();
std::string gstreamerBgr();
std::string mencoderMjpeg();
std::string mencoderMpeg4BFrames(); // a key frame every 10
std::string mencoderRaw();

// What the command prints on its standard output.
QByteArray output(const std::string& command);
// Every frame of the file as ffmpeg decodes it, in display order, 24-bit BGR.
QByteArray decodedFrames(const std::string& path);
// Every frame as GStreamer decodes it, 24-bit BGR.
QByteArray gstreamerFrames(const std::string& path);
// Every frame of a raw 4:2:0 file as GStreamer demuxes it, in BGR as ffmpeg converts 4:2:0.
QByteArray gstreamerRawI420Frames(const std::string& path);
// Every frame as mplayer decodes it, in BGR as ffmpeg converts 4:2:0.
QByteArray mplayerFrames(const std::string& path);
// Frame n of frames of the given size as an image; null when there is none.
QImage frameOf(const QByteArray& frames, int n, QSize size = {160, 120});

} // namespace testvideos
