// SPDX-License-Identifier: GPL-3.0-or-later
#include "platform/avifile/avifile.h"

#include "platform/media/media.h"
#include "platform/vcl/vcl.h"

#include <QImage>

#include <algorithm>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

// Implements the AVI file calls on top of the media layer. Opening a file reads all its stream
// descriptions. A stream handle keeps its own copy of one description with the file's path and
// stream index, so it does not depend on the file handle afterwards. A get-frame handle owns a
// FrameReader for that stream and turns each decoded QImage into a packed DIB. Handles are raw
// pointers into one registry per type, and each call that takes a handle looks it up there first,
// so a released or unknown pointer yields an error or null and is not dereferenced.
struct AviFile {
    std::string path;
    std::vector<media::StreamDescription> streams;
};

struct AviStream {
    std::string path;
    int index;
    media::StreamDescription description;
};

struct AviGetFrame {
    std::unique_ptr<media::FrameReader> reader;
    std::vector<std::byte> dib; // the last frame handed out
};

namespace {

// Owns the objects that handles name, so that a stale handle is recognised.
template <typename T>
class Objects {
public:
    T* add(std::unique_ptr<T> object)
    {
        const std::lock_guard lock(mutex_);
        owned_.push_back(std::move(object));
        return owned_.back().get();
    }
    bool contains(const T* object)
    {
        const std::lock_guard lock(mutex_);
        return find(object) != owned_.end();
    }
    bool release(const T* object)
    {
        // Locals are destroyed in reverse order of declaration, so the lock_guard is gone before
        // `released` frees the object; a slow teardown then does not hold up other handle calls.
        std::unique_ptr<T> released; // freed after the lock is let go
        const std::lock_guard lock(mutex_);
        const auto found = find(object);
        if (found == owned_.end())
            return false;
        released = std::move(*found);
        owned_.erase(found);
        return true;
    }

private:
    typename std::vector<std::unique_ptr<T>>::iterator find(const T* object)
    {
        return std::find_if(
            owned_.begin(), owned_.end(), [object](const auto& o) { return o.get() == object; });
    }

    std::mutex mutex_;
    std::vector<std::unique_ptr<T>> owned_;
};

template <typename T>
Objects<T>& objects()
{
    // A function-local static gives one registry per handle type, built on first use; its
    // initialisation is thread-safe under C++11.
    static Objects<T> all;
    return all;
}

DWORD streamType(media::StreamKind kind, std::uint32_t codecTag)
{
    switch (kind) {
    case media::StreamKind::Video: return streamtypeVIDEO;
    case media::StreamKind::Audio: return streamtypeAUDIO;
    // Kinds other than video and audio report their codec tag as the type, so AVIFileGetStream can
    // filter on that tag too.
    default: return codecTag;
    }
}

AVISTREAMINFO infoOf(const media::StreamDescription& stream)
{
    AVISTREAMINFO info{};
    info.fccType = streamType(stream.kind, stream.codecTag);
    info.fccHandler = stream.kind == media::StreamKind::Video ? stream.codecTag : 0;
    info.dwScale = stream.scale;
    info.dwRate = stream.rate;
    // A stream length outside 0 to UINT32_MAX is pinned to that range instead of wrapping; a
    // negative length reports 0 frames.
    info.dwLength = DWORD(std::clamp<std::int64_t>(stream.length, 0, UINT32_MAX));
    info.dwQuality = DWORD(-1);
    info.rcFrame.right = stream.width;
    info.rcFrame.bottom = stream.height;
    return info;
}

// A 24-bit bottom-up DIB of the image, its rows padded to 4 bytes.
std::vector<std::byte> packedDib(const QImage& image)
{
    // The copy takes width × 3 bytes from each scan line, so the frame is read as 3 bytes per
    // pixel. For width 5, rowBytes is 15 and stride 16; with height 2 the pixels take 32 bytes
    // after the header.
    const std::size_t rowBytes = std::size_t(image.width()) * 3;
    const std::size_t stride = (rowBytes + 3) / 4 * 4;
    const std::size_t pixelBytes = stride * std::size_t(image.height());
    BITMAPINFOHEADER header{};
    header.biSize = sizeof(BITMAPINFOHEADER);
    header.biWidth = image.width();
    header.biHeight = image.height();
    header.biPlanes = 1;
    header.biBitCount = 24;
    header.biCompression = BI_RGB;
    header.biSizeImage = DWORD(pixelBytes);
    std::vector<std::byte> dib(sizeof header + pixelBytes);
    std::memcpy(dib.data(), &header, sizeof header);
    std::byte* pixels = dib.data() + sizeof header;
    // Source row y lands at destination row height − 1 − y, so the image's top row is stored last,
    // as a bottom-up DIB needs.
    for (int y = 0; y < image.height(); ++y)
        std::memcpy(pixels + stride * std::size_t(image.height() - 1 - y), image.constScanLine(y), rowBytes);
    return dib;
}

} // namespace

// FFmpeg needs no set-up of its own.
void AVIFileInit() { }
void AVIFileExit() { }

HRESULT AVIFileOpenA(PAVIFILE* file, const char* fileName, UINT mode, const void* handler)
{
    if (!file)
        return AVIERR_BADPARAM;
    *file = nullptr;
    if (!fileName || handler)
        return AVIERR_BADPARAM;
    if (mode != OF_READ)
        return AVIERR_READONLY;
    const std::string path = vcl::resolveFileNameCase(fileName);
    auto streams = media::describeStreams(path);
    if (!streams)
        return AVIERR_FILEOPEN;
    *file = objects<AviFile>().add(std::make_unique<AviFile>(AviFile{path, std::move(*streams)}));
    return AVIERR_OK;
}

ULONG AVIFileRelease(PAVIFILE file)
{
    objects<AviFile>().release(file);
    return 0;
}

HRESULT AVIFileGetStream(PAVIFILE file, PAVISTREAM* stream, DWORD fccType, LONG index)
{
    if (!stream)
        return AVIERR_BADPARAM;
    *stream = nullptr;
    // Checked before `file` is dereferenced, so a released handle gets BADPARAM.
    if (!objects<AviFile>().contains(file) || index < 0)
        return AVIERR_BADPARAM;
    // Counts down over matching streams only. For streams [video, audio, video] with fccType
    // streamtypeVIDEO and index 1: stream 0 brings remaining to 0, stream 1 is skipped, and stream
    // 2 matches.
    LONG remaining = index;
    for (std::size_t i = 0; i < file->streams.size(); ++i) {
        const media::StreamDescription& description = file->streams[i];
        if (fccType != 0 && streamType(description.kind, description.codecTag) != fccType)
            continue;
        if (remaining-- == 0) {
            *stream = objects<AviStream>().add(
                std::make_unique<AviStream>(AviStream{file->path, int(i), description}));
            return AVIERR_OK;
        }
    }
    return AVIERR_NODATA;
}

HRESULT AVIStreamInfo(PAVISTREAM stream, AVISTREAMINFO* info, LONG size)
{
    if (!objects<AviStream>().contains(stream) || !info || size < 0)
        return AVIERR_BADPARAM;
    const AVISTREAMINFO whole = infoOf(stream->description);
    // A size of 0 copies nothing yet still returns AVIERR_OK; a size larger than the record copies
    // just the record.
    std::memcpy(info, &whole, std::min<std::size_t>(std::size_t(size), sizeof whole));
    return AVIERR_OK;
}

ULONG AVIStreamRelease(PAVISTREAM stream)
{
    objects<AviStream>().release(stream);
    return 0;
}

PGETFRAME AVIStreamGetFrameOpen(PAVISTREAM stream, const BITMAPINFOHEADER* wanted)
{
    if (!objects<AviStream>().contains(stream) || wanted)
        return nullptr;
    auto reader = media::FrameReader::open(stream->path, stream->index);
    if (!reader)
        return nullptr;
    return objects<AviGetFrame>().add(std::make_unique<AviGetFrame>(AviGetFrame{std::move(reader), {}}));
}

void* AVIStreamGetFrame(PGETFRAME getFrame, LONG position)
{
    if (!objects<AviGetFrame>().contains(getFrame))
        return nullptr;
    const QImage frame = getFrame->reader->frame(position);
    if (frame.isNull())
        return nullptr;
    // The returned pointer aims into this handle's own buffer, which is replaced by the next frame
    // and freed on close.
    getFrame->dib = packedDib(frame);
    return getFrame->dib.data();
}

HRESULT AVIStreamGetFrameClose(PGETFRAME getFrame)
{
    // Only this release reports an unknown handle; the other two release calls always return 0.
    return objects<AviGetFrame>().release(getFrame) ? AVIERR_OK : AVIERR_BADPARAM;
}
