// SPDX-License-Identifier: GPL-3.0-or-later
#include "TestVideos.h"

#include <QCryptographicHash>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <unistd.h>

namespace testvideos {

namespace {

namespace fs = std::filesystem;

// A per-user cache folder: the user id in its name keeps users of one machine from sharing files.
// It is created on every call, which does nothing when it already exists.
fs::path folder()
{
    const fs::path path = fs::temp_directory_path() / ("lorvix-test-videos-" + std::to_string(::getuid()));
    fs::create_directories(path);
    return path;
}

// Names carry a digest of how they are made, so a changed recipe makes a new file.
fs::path cachedPath(const std::string& name, const std::string& recipe)
{
    // The first 8 hex digits of the recipe's MD5. For example, "mjpeg.avi" becomes "mjpeg-<8
    // digits>.avi", so its stem and extension are kept.
    const QByteArray digest
        = QCryptographicHash::hash(QByteArray::fromStdString(recipe), QCryptographicHash::Md5)
              .toHex()
              .left(8);
    const fs::path path(name);
    return folder() / (path.stem().string() + "-" + digest.toStdString() + path.extension().string());
}

// Tests run in parallel: each writes its own temporary file and renames it.
fs::path temporaryFor(const fs::path& target)
{
    // For example, target "x-1a2b3c4d.avi" in process 4242 gives "x-1a2b3c4d.part4242.avi". The
    // extension stays last, so ffmpeg still chooses its output format from it, and the rename
    // stays within one folder.
    return target.parent_path()
        / (target.stem().string() + ".part" + std::to_string(::getpid()) + target.extension().string());
}

} // namespace

// Runs the command through the shell and collects its standard output only. Returns an empty array
// when popen fails. The deleter calls pclose when the function returns.
QByteArray output(const std::string& command)
{
    QByteArray bytes;
    const std::unique_ptr<FILE, int (*)(FILE*)> pipe(::popen(command.c_str(), "r"), ::pclose);
    if (!pipe)
        return bytes;
    char buffer[65536];
    std::size_t read = 0;
    // Reads until fread returns 0, at end of output or on a read error.
    while ((read = std::fread(buffer, 1, sizeof buffer, pipe.get())) > 0)
        bytes.append(buffer, qsizetype(read));
    return bytes;
}

// A cached file is returned without running ffmpeg. Otherwise the file is written under a
// temporary name and renamed, so another process never sees a half-written target.
std::string make(const std::string& name, const std::string& ffmpegOptions)
{
    const fs::path target = cachedPath(name, ffmpegOptions);
    if (fs::exists(target))
        return target.string();
    const fs::path temporary = temporaryFor(target);
    // -y lets ffmpeg overwrite a temporary file left by an earlier run with the same process id.
    // The quotes keep a path with spaces as one shell word.
    output("timeout 60 ffmpeg -nostdin -v error -y " + ffmpegOptions + " '" + temporary.string() + "'");
    // If ffmpeg wrote nothing, this throwing overload of rename raises filesystem_error.
    fs::rename(temporary, target);
    return target.string();
}

std::string madeBy(const std::string& name, const std::string& command)
{
    const fs::path target = cachedPath(name, command);
    if (fs::exists(target))
        return target.string();
    const fs::path temporary = temporaryFor(target);
    std::string filled = command;
    const std::string field = "{out}";
    // Only the first "{out}" is replaced, with the quoted temporary path. A command without one
    // makes find return npos, and replace then throws.
    filled.replace(filled.find(field), field.size(), std::string("'").append(temporary.string()).append("'"));
    // The whole command goes inside double quotes, so its pipes and single-quoted paths run in one
    // shell. Its output and errors are discarded.
    output("timeout 60 sh -c \"" + filled + "\" >/dev/null 2>&1");
    fs::rename(temporary, target);
    return target.string();
}

std::string pattern(const std::string& name, const std::string& codecOptions)
{
    // 30 frames at 160 x 120, matching kFrames and frameOf's default size.
    return make(name, "-f lavfi -i testsrc=size=160x120:rate=15 -frames:v 30 " + codecOptions);
}

std::string truncated(const std::string& name, const std::string& source, double fraction)
{
    // The cache key is the source path plus std::to_string of the fraction, which is "0.500000"
    // for 0.5.
    const fs::path target = cachedPath(name, source + std::to_string(fraction));
    if (fs::exists(target))
        return target.string();
    std::ifstream in(source, std::ios::binary);
    std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // The size is truncated toward zero: 1001 bytes at 0.5 keeps 500.
    bytes.resize(std::size_t(double(bytes.size()) * fraction));
    const fs::path temporary = temporaryFor(target);
    std::ofstream(temporary, std::ios::binary) << bytes;
    fs::rename(temporary, target);
    return target.string();
}

std::string missing()
{
    // Nothing here ever creates this file.
    return (folder() / "no-such-video.avi").string();
}

QByteArray decodedFrames(const std::string& path)
{
    // With passthrough, each decoded frame comes out once, with none dropped or repeated to fit a
    // rate. bgr24 matches QImage::Format_BGR888. Errors are discarded, so a failed decode yields a
    // short or empty array.
    return output("timeout 60 ffmpeg -nostdin -v error -i '" + path
        + "' -fps_mode passthrough -f rawvideo -pix_fmt bgr24 - 2>/dev/null");
}

namespace {

// The caps are left open, so a caller can append ",format=..." to them or " ! element" as a
// further step before avimux.
const std::string kGstreamerSource = "gst-launch-1.0 -q videotestsrc num-buffers=30 pattern=ball ! "
                                     "video/x-raw,width=160,height=120,framerate=15/1";

std::string gstreamerFile(const std::string& name, const std::string& elements)
{
    return madeBy(name, kGstreamerSource + elements + " ! avimux ! filesink location={out}");
}

// The test pattern as 4:2:0 frames, which mencoder reads.
std::string yuv4mpegPattern()
{
    // ffmpeg picks the YUV4MPEG format from the ".y4m" extension, which temporaryFor keeps.
    return make("pattern.y4m", "-f lavfi -i testsrc=size=160x120:rate=15 -frames:v 30 -pix_fmt yuv420p");
}

std::string mencoderFile(const std::string& name, const std::string& encoder)
{
    return madeBy(name, "mencoder -really-quiet '" + yuv4mpegPattern() + "' " + encoder + " -o {out}");
}

// Appended to a pipeline that prints raw I420. It converts that output with ffmpeg into bgr24,
// assuming 160 x 120 frames.
const std::string kI420ToBgr = " | ffmpeg -nostdin -v error -f rawvideo -pix_fmt yuv420p -s 160x120 -i - "
                               "-f rawvideo -pix_fmt bgr24 -";

} // namespace

std::string gstreamerMjpeg()
{
    return gstreamerFile("gst-mjpeg.avi", " ! jpegenc");
}

std::string gstreamerI420()
{
    return gstreamerFile("gst-i420.avi", ",format=I420");
}

std::string gstreamerBgr()
{
    return gstreamerFile("gst-bgr.avi", ",format=BGR");
}

std::string mencoderMjpeg()
{
    return mencoderFile("mencoder-mjpeg.avi", "-ovc lavc -lavcopts vcodec=mjpeg");
}

std::string mencoderMpeg4BFrames()
{
    return mencoderFile("mencoder-mpeg4.avi", "-ovc lavc -lavcopts vcodec=mpeg4:vmax_b_frames=2:keyint=10");
}

std::string mencoderRaw()
{
    return mencoderFile("mencoder-raw.avi", "-ovc raw");
}

QByteArray gstreamerFrames(const std::string& path)
{
    return output("timeout 60 gst-launch-1.0 -q filesrc location='" + path
        + "' ! avidemux ! decodebin ! videoconvert ! video/x-raw,format=BGR ! fdsink fd=1 2>/dev/null");
}

QByteArray gstreamerRawI420Frames(const std::string& path)
{
    return output("timeout 60 gst-launch-1.0 -q filesrc location='" + path
        + "' ! avidemux ! video/x-raw,format=I420 ! fdsink fd=1 2>/dev/null" + kI420ToBgr);
}

QByteArray mplayerFrames(const std::string& path)
{
    // A process-specific file, so parallel tests do not share mplayer's output. It is removed once
    // ffmpeg has converted it.
    const fs::path frames = temporaryFor(folder() / "mplayer.y4m");
    output("timeout 60 mplayer -really-quiet -nosound -benchmark -vo yuv4mpeg:file='" + frames.string()
        + "' '" + path + "' >/dev/null 2>&1");
    QByteArray decoded = output("timeout 60 ffmpeg -nostdin -v error -i '" + frames.string()
        + "' -f rawvideo -pix_fmt bgr24 - 2>/dev/null");
    fs::remove(frames);
    return decoded;
}

QImage frameOf(const QByteArray& frames, int n, QSize size)
{
    // At 160 x 120 a frame takes 57600 bytes, so frame 29 needs 30 x 57600 = 1,728,000 bytes.
    // Asking past the end returns a null image.
    const qsizetype frameBytes = qsizetype(size.width()) * size.height() * 3;
    if (frames.size() < (n + 1) * frameBytes)
        return {};
    const QImage view(reinterpret_cast<const uchar*>(frames.constData() + n * frameBytes), size.width(),
        size.height(), size.width() * 3, QImage::Format_BGR888);
    // The view only points into the array, so it is copied to give an image that outlives the
    // array.
    return view.copy();
}

std::string mjpeg()
{
    return pattern("mjpeg.avi", "-c:v mjpeg -q:v 3");
}

std::string uncompressed()
{
    return pattern("uncompressed.avi", "-c:v rawvideo -pix_fmt bgr24");
}

std::string uncompressedOddSize()
{
    return make(
        "odd-size.avi", "-f lavfi -i testsrc=size=161x121:rate=15 -frames:v 30 -c:v rawvideo -pix_fmt bgr24");
}

std::string bFrames()
{
    // At most 2 B-frames between references, with a key frame every 10 frames.
    return pattern("b-frames.avi", "-c:v mpeg4 -bf 2 -g 10");
}

std::string singleFrame()
{
    return make("single-frame.avi", "-f lavfi -i testsrc=size=160x120:rate=15 -frames:v 1 -c:v mjpeg");
}

std::string audioFirst()
{
    return make("audio-first.avi",
        "-f lavfi -i sine=frequency=440:duration=2 "
        "-f lavfi -i testsrc=size=160x120:rate=15:duration=2 "
        "-map 0:a -map 1:v -c:a pcm_s16le -c:v mjpeg");
}

std::string lateAudio()
{
    // -itsoffset 8 moves the one-second tone to start 8 seconds in.
    return make("late-audio.mpg",
        "-f lavfi -i testsrc=size=160x120:rate=25:duration=24 "
        "-itsoffset 8 -f lavfi -i sine=frequency=440:sample_rate=22050:duration=1 "
        "-map 0:v -map 1:a -c:v mpeg1video -c:a mp2 -f mpeg");
}

std::string lateVideo()
{
    return make("late-video.mpg",
        "-f lavfi -i sine=frequency=440:sample_rate=22050:duration=24 "
        "-itsoffset 8 -f lavfi -i testsrc=size=160x120:rate=25:duration=1 "
        "-map 0:a -map 1:v -c:a mp2 -c:v mpeg1video -fps_mode passthrough -f mpeg");
}

std::string truncatedMjpeg()
{
    return truncated("truncated.avi", mjpeg(), 0.5);
}

std::string damagedFrame()
{
    // The key holds the source path and the frame number, so a different kDamagedFrame makes a new
    // file.
    const fs::path target = cachedPath("damaged-frame.avi", mjpeg() + std::to_string(kDamagedFrame));
    if (fs::exists(target))
        return target.string();
    const QList<QByteArray> packets
        = output("ffprobe -v error -select_streams v:0 -show_entries packet=pos,size "
                 "-of csv=p=0 '"
            + mjpeg() + "'")
              .trimmed()
              .split('\n');
    // Line kDamagedFrame of ffprobe's packet list, read as size then position. A missing line or
    // field reads as 0.
    const QList<QByteArray> sizeAndPosition = packets.value(kDamagedFrame).split(',');
    std::ifstream in(mjpeg(), std::ios::binary);
    std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    const std::size_t size = sizeAndPosition.value(0).toULongLong();
    const std::size_t position = sizeAndPosition.value(1).toULongLong();
    // The bytes are zeroed in place, so the file length and every index offset stay valid. A zero
    // position or a range past the end leaves the copy unchanged.
    if (position > 0 && position + size <= bytes.size())
        std::fill_n(bytes.begin() + std::ptrdiff_t(position), size, '\0');
    const fs::path temporary = temporaryFor(target);
    std::ofstream(temporary, std::ios::binary) << bytes;
    fs::rename(temporary, target);
    return target.string();
}

std::string notVideo()
{
    const fs::path path = folder() / "not-a-video.avi";
    // The file has a fixed name with no digest and is written only when absent.
    if (!fs::exists(path))
        std::ofstream(path) << "This is text, not a video.\n";
    return path.string();
}

} // namespace testvideos
