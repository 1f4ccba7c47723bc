// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

class QImage;

// Video files read through FFmpeg, for the AVI file library and the media device.
namespace media {

enum class StreamKind { Video, Audio, Other };

struct StreamDescription {
    StreamKind kind = StreamKind::Other;
    std::uint32_t codecTag = 0; // the container's four-character code
    std::uint32_t rate = 0; // rate / scale: frames (or samples) a second
    std::uint32_t scale = 1;
    std::int64_t length = 0; // packets found in the file: frames for video
    int width = 0;
    int height = 0;
};

// The streams of the file in file order, as its header and probe find them
// (a stream that first comes later in a file without a header is left out);
// none when the file cannot be read.
std::optional<std::vector<StreamDescription>> describeStreams(const std::string& path);

// Frame-accurate random access to one video stream: frame n is the n-th picture
// in display order, as a decode from the start delivers them. Asking for the
// frame after the one asked for last decodes on without a seek, as playing does.
class FrameReader {
    struct Decoder;

public:
    static constexpr int kFirstVideoStream = -1;

    // Null when the file or the stream cannot be read or decoded.
    static std::unique_ptr<FrameReader> open(const std::string& path, int streamIndex);
    ~FrameReader();
    FrameReader(const FrameReader&) = delete;
    FrameReader& operator=(const FrameReader&) = delete;

    int frameCount() const;
    double framesPerSecond() const;
    // 24 bits a pixel; a null image when the frame cannot be decoded.
    QImage frame(int number);

    explicit FrameReader(std::unique_ptr<Decoder> decoder);

private:
    std::unique_ptr<Decoder> decoder_;
};

} // namespace media
