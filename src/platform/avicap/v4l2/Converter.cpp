// SPDX-License-Identifier: GPL-3.0-or-later
#include "platform/avicap/v4l2/Converter.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <linux/videodev2.h>

extern "C" {
#include <libavutil/imgutils.h>
#include <libavutil/log.h>
#include <libswscale/swscale.h>
}

namespace v4l2 {

struct FrameConverter::Picture {
    AVPixelFormat format = AV_PIX_FMT_NONE;
    int width = 0;
    int height = 0;
    const std::uint8_t* planes[4] = {};
    int strides[4] = {};
    bool fullRange = false;
    int coefficients = SWS_CS_ITU601; // of the YCbCr encoding
};

namespace {

// The preview holds one picture while the next is made; a camera that hands
// its pictures on holds two more (its newest and the one shown).
constexpr std::size_t kPicturesKept = 3;

bool isJpeg(std::uint32_t fourcc)
{
    return fourcc == V4L2_PIX_FMT_MJPEG || fourcc == V4L2_PIX_FMT_JPEG;
}

AVPixelFormat rawPixelFormat(std::uint32_t fourcc)
{
    switch (fourcc) {
    case V4L2_PIX_FMT_YUYV: return AV_PIX_FMT_YUYV422;
    case V4L2_PIX_FMT_UYVY: return AV_PIX_FMT_UYVY422;
    case V4L2_PIX_FMT_YVYU: return AV_PIX_FMT_YVYU422;
    case V4L2_PIX_FMT_NV12: return AV_PIX_FMT_NV12;
    case V4L2_PIX_FMT_NV21: return AV_PIX_FMT_NV21;
    case V4L2_PIX_FMT_NV16:
    case V4L2_PIX_FMT_NV61: return AV_PIX_FMT_NV16;
    case V4L2_PIX_FMT_YUV420:
    case V4L2_PIX_FMT_YVU420: return AV_PIX_FMT_YUV420P; // its chroma planes swapped by layOut
    case V4L2_PIX_FMT_RGB24: return AV_PIX_FMT_RGB24;
    case V4L2_PIX_FMT_BGR24: return AV_PIX_FMT_BGR24;
    case V4L2_PIX_FMT_GREY: return AV_PIX_FMT_GRAY8;
    case V4L2_PIX_FMT_RGB565: return AV_PIX_FMT_RGB565LE;
    case V4L2_PIX_FMT_RGB565X: return AV_PIX_FMT_RGB565BE;
    case V4L2_PIX_FMT_RGB555:
    case V4L2_PIX_FMT_XRGB555:
    case V4L2_PIX_FMT_ARGB555: return AV_PIX_FMT_RGB555LE;
    case V4L2_PIX_FMT_RGB555X:
    case V4L2_PIX_FMT_XRGB555X:
    case V4L2_PIX_FMT_ARGB555X: return AV_PIX_FMT_RGB555BE;
    default: return AV_PIX_FMT_NONE;
    }
}

// libswscale widens 5 and 6 bits by repeating their top bits only where it
// converts without scaling; its scaler shifts them, and white comes out 248.
bool scalesWithoutLoss(AVPixelFormat format)
{
    return format != AV_PIX_FMT_RGB565LE && format != AV_PIX_FMT_RGB565BE && format != AV_PIX_FMT_RGB555LE
        && format != AV_PIX_FMT_RGB555BE;
}

// A frame cut short on the way (lost packets) lacks its end-of-image marker;
// zero bytes after the marker are padding.
bool endsWithEndOfImage(std::span<const std::uint8_t> bytes)
{
    std::size_t end = bytes.size();
    while (end > 0 && bytes[end - 1] == 0)
        --end;
    return end >= 2 && bytes[end - 2] == 0xFF && bytes[end - 1] == 0xD9;
}

// V4L2 gives the luma stride; the chroma planes of planar 4:2:0 have half of it.
void fillStrides(AVPixelFormat format, int lumaStride, int strides[4])
{
    strides[0] = lumaStride;
    if (format == AV_PIX_FMT_NV12 || format == AV_PIX_FMT_NV21 || format == AV_PIX_FMT_NV16)
        strides[1] = lumaStride;
    if (format == AV_PIX_FMT_YUV420P)
        strides[1] = strides[2] = lumaStride / 2;
}

// The planes of a raw frame in its buffer; false when the buffer is short.
bool layOut(const NodeFormat& format, std::span<const std::uint8_t> bytes, AVPixelFormat pixelFormat,
    const std::uint8_t* planes[4], int strides[4])
{
    if (bytes.empty())
        return false;
    const int lumaStride = format.bytesPerLine != 0
        ? static_cast<int>(format.bytesPerLine)
        : av_image_get_linesize(pixelFormat, format.stream.width, 0);
    fillStrides(pixelFormat, lumaStride, strides);
    std::uint8_t* filled[4] = {};
    const int needed = av_image_fill_pointers(
        filled, pixelFormat, format.stream.height, const_cast<std::uint8_t*>(bytes.data()), strides);
    if (needed <= 0 || bytes.size() < static_cast<std::size_t>(needed))
        return false;
    if (format.stream.fourcc == V4L2_PIX_FMT_YVU420)
        std::swap(filled[1], filled[2]);
    std::copy(std::begin(filled), std::end(filled), planes);
    return true;
}

int coefficientsOf(std::uint32_t ycbcrEncoding)
{
    switch (ycbcrEncoding) {
    case V4L2_YCBCR_ENC_709:
    case V4L2_YCBCR_ENC_XV709: return SWS_CS_ITU709;
    case V4L2_YCBCR_ENC_BT2020:
    case V4L2_YCBCR_ENC_BT2020_CONST_LUM: return SWS_CS_BT2020;
    case V4L2_YCBCR_ENC_SMPTE240M: return SWS_CS_SMPTE240M;
    default: return SWS_CS_ITU601;
    }
}

// Where a YCbCr format's samples lie, from its planes as layOut finds them.
struct YcbcrLayout {
    struct Samples {
        int plane;
        int offset;
        int step;
    };
    std::uint32_t fourcc;
    Samples luma;
    Samples blue;
    Samples red;
    int chromaRows;
};

constexpr YcbcrLayout::Samples kNoChroma{-1, 0, 0};

// Converted by our rule: libswscale rounds and samples the chroma of these
// its own way on each processor (its NEON NV12 comes up to 89 levels from
// its x86 one; its C code for 4:2:2 in FFmpeg 5.1 reads every other chroma row).
constexpr std::array kYcbcrLayouts{
    YcbcrLayout{V4L2_PIX_FMT_YUYV, {0, 0, 2}, {0, 1, 4}, {0, 3, 4}, 1},
    YcbcrLayout{V4L2_PIX_FMT_UYVY, {0, 1, 2}, {0, 0, 4}, {0, 2, 4}, 1},
    YcbcrLayout{V4L2_PIX_FMT_YVYU, {0, 0, 2}, {0, 3, 4}, {0, 1, 4}, 1},
    YcbcrLayout{V4L2_PIX_FMT_NV12, {0, 0, 1}, {1, 0, 2}, {1, 1, 2}, 2},
    YcbcrLayout{V4L2_PIX_FMT_NV21, {0, 0, 1}, {1, 1, 2}, {1, 0, 2}, 2},
    YcbcrLayout{V4L2_PIX_FMT_NV16, {0, 0, 1}, {1, 0, 2}, {1, 1, 2}, 1},
    YcbcrLayout{V4L2_PIX_FMT_NV61, {0, 0, 1}, {1, 1, 2}, {1, 0, 2}, 1},
    YcbcrLayout{V4L2_PIX_FMT_YUV420, {0, 0, 1}, {1, 0, 1}, {2, 0, 1}, 2},
    YcbcrLayout{V4L2_PIX_FMT_YVU420, {0, 0, 1}, {1, 0, 1}, {2, 0, 1}, 2}, // its planes swapped by layOut
    // Shown level for level, as grey sensors deliver them, whatever range V4L2 names.
    YcbcrLayout{V4L2_PIX_FMT_GREY, {0, 0, 1}, kNoChroma, kNoChroma, 1},
};

const YcbcrLayout* ycbcrLayoutOf(std::uint32_t fourcc)
{
    const auto found = std::find_if(kYcbcrLayouts.begin(), kYcbcrLayouts.end(),
        [fourcc](const YcbcrLayout& layout) { return layout.fourcc == fourcc; });
    return found != kYcbcrLayouts.end() ? &*found : nullptr;
}

YcbcrPicture ycbcrPictureOf(const YcbcrLayout& layout, int width, int height,
    const std::uint8_t* const planes[4], const int strides[4])
{
    const auto samplesOf = [&](const YcbcrLayout::Samples& samples) {
        if (samples.plane < 0)
            return YcbcrPicture::Samples{};
        return YcbcrPicture::Samples{
            planes[samples.plane] + samples.offset, samples.step, strides[samples.plane]};
    };
    return {width, height, samplesOf(layout.luma), samplesOf(layout.blue), samplesOf(layout.red),
        layout.chromaRows};
}

// 16 becomes 0 and 235 becomes 255, rounded, the rest clamped.
void widenLimitedRange(std::vector<std::uint8_t>& levels)
{
    static const std::array<std::uint8_t, 256> kWidened = [] {
        std::array<std::uint8_t, 256> widened{};
        for (int level = 0; level < 256; ++level)
            widened[level] = static_cast<std::uint8_t>(std::clamp(((level - 16) * 255 + 109) / 219, 0, 255));
        return widened;
    }();
    for (std::uint8_t& level : levels)
        level = kWidened[level];
}

} // namespace

bool mayDecode(const NodeFormat& format, std::span<const std::uint8_t> bytes)
{
    if (isJpeg(format.stream.fourcc))
        return endsWithEndOfImage(bytes);
    if (convertedByLibv4l(format.stream.fourcc))
        return !bytes.empty();
    const std::uint8_t* planes[4] = {};
    int strides[4] = {};
    return layOut(format, bytes, rawPixelFormat(format.stream.fourcc), planes, strides);
}

FrameConverter::FrameConverter(const NodeFormat& format)
    : format_(format)
    , ycbcr_(format.ycbcrEncoding, format.fullRange || format.stream.fourcc == V4L2_PIX_FMT_GREY)
{
    ffmpeg::silenceLog();
}

FrameConverter::FrameConverter(FrameConverter&&) noexcept = default;
FrameConverter& FrameConverter::operator=(FrameConverter&&) noexcept = default;
FrameConverter::~FrameConverter() = default;

std::shared_ptr<avicap::Frame> FrameConverter::convert(std::span<const std::uint8_t> bytes)
{
    return convert(bytes, Made{{}, 3});
}

std::shared_ptr<avicap::Frame> FrameConverter::convert(
    std::span<const std::uint8_t> bytes, int width, int height)
{
    const bool smaller = width > 0 && height > 0 && width < format_.stream.width
        && height < format_.stream.height && scalesWithoutLoss(rawPixelFormat(format_.stream.fourcc));
    return convert(bytes, Made{smaller ? Size{width, height} : Size{}, 4});
}

std::shared_ptr<avicap::Frame> FrameConverter::convert(std::span<const std::uint8_t> bytes, Made made)
{
    return isJpeg(format_.stream.fourcc) ? decodeJpeg(bytes, made) : convertRaw(bytes, made);
}

std::shared_ptr<avicap::Frame> FrameConverter::convertRaw(std::span<const std::uint8_t> bytes, Made made)
{
    Picture picture;
    picture.format = rawPixelFormat(format_.stream.fourcc);
    picture.width = format_.stream.width;
    picture.height = format_.stream.height;
    picture.fullRange = format_.fullRange;
    picture.coefficients = coefficientsOf(format_.ycbcrEncoding);
    if (!layOut(format_, bytes, picture.format, picture.planes, picture.strides))
        return nullptr;
    if (const YcbcrLayout* layout = ycbcrLayoutOf(format_.stream.fourcc))
        return convertYcbcr(
            ycbcrPictureOf(*layout, picture.width, picture.height, picture.planes, picture.strides), made);
    return scale(picture, made);
}

std::shared_ptr<avicap::Frame> FrameConverter::decodeJpeg(std::span<const std::uint8_t> bytes, Made made)
{
    const Size whole{format_.stream.width, format_.stream.height};
    const Size scaled = made.size == Size{} ? whole : JpegDecoder::scaledToCover(whole, made.size);
    if (!endsWithEndOfImage(bytes))
        return nullptr;
    std::shared_ptr<avicap::Frame> frame = frameToFill({scaled, made.pixelBytes});
    return jpeg_.decode(bytes, whole, scaled, made.pixelBytes, frame->bgr.data()) ? frame : nullptr;
}

std::shared_ptr<avicap::Frame> FrameConverter::convertYcbcr(const YcbcrPicture& picture, Made made)
{
    const bool smaller = made.size != Size{};
    std::shared_ptr<avicap::Frame> frame
        = frameToFill({smaller ? made.size : Size{picture.width, picture.height}, made.pixelBytes});
    if (smaller)
        ycbcr_.convertSmaller(picture, made.size.width, made.size.height, made.pixelBytes, frame->bgr.data());
    else
        ycbcr_.convert(picture, made.pixelBytes, frame->bgr.data());
    return frame;
}

std::shared_ptr<avicap::Frame> FrameConverter::scale(const Picture& picture, Made made)
{
    const Size source{picture.width, picture.height};
    const Size size = made.size == Size{} ? source : made.size;
    // BGRA's alpha is 255 from sources without one, as the painter's RGB32 wants.
    const AVPixelFormat output = made.pixelBytes == 4 ? AV_PIX_FMT_BGRA : AV_PIX_FMT_BGR24;
    SwsContext* scaler = sws_getCachedContext(scaler_.release(), source.width, source.height, picture.format,
        size.width, size.height, output, SWS_BILINEAR, nullptr, nullptr, nullptr);
    scaler_.reset(scaler);
    if (!scaler) {
        scalerKey_ = {};
        return nullptr;
    }
    const ScalerKey key{
        picture.format, source, size, made.pixelBytes, picture.fullRange, picture.coefficients};
    if (key != scalerKey_) {
        scalerKey_ = key;
        const int* coefficients = sws_getCoefficients(picture.coefficients);
        sws_setColorspaceDetails(scaler, coefficients, picture.fullRange ? 1 : 0,
            sws_getCoefficients(SWS_CS_ITU601), 1, 0, 1 << 16, 1 << 16);
    }
    std::shared_ptr<avicap::Frame> frame = frameToFill({size, made.pixelBytes});
    std::uint8_t* destination[4] = {frame->bgr.data()};
    const int destinationStrides[4] = {size.width * made.pixelBytes};
    // Every byte of the picture is written: a filled-again one keeps nothing of its past.
    if (sws_scale(scaler, picture.planes, picture.strides, 0, picture.height, destination, destinationStrides)
        != size.height)
        return nullptr;
    return frame;
}

// Only this converter can take a new reference to a picture it alone holds.
std::shared_ptr<avicap::Frame> FrameConverter::frameToFill(Made made)
{
    const auto alone = std::find_if(made_.begin(), made_.end(),
        [](const std::shared_ptr<avicap::Frame>& kept) { return kept.use_count() == 1; });
    std::shared_ptr<avicap::Frame> frame;
    if (alone != made_.end()) {
        // Its last other holder may have let it go on another thread: what
        // that one read comes before what is written now.
        std::atomic_thread_fence(std::memory_order_acquire);
        frame = *alone;
    } else {
        frame = std::make_shared<avicap::Frame>();
        if (made_.size() == kPicturesKept)
            made_.erase(made_.begin());
        made_.push_back(frame);
    }
    frame->width = made.size.width;
    frame->height = made.size.height;
    frame->pixelBytes = made.pixelBytes;
    frame->bgr.resize(static_cast<std::size_t>(made.size.width) * made.size.height * made.pixelBytes);
    frame->captured = {};
    frame->sequence = 0;
    return frame;
}

namespace {

// What our converters read: the camera's frames, or libv4lconvert's YUV420 of them.
NodeFormat convertedFormat(const NodeFormat& format)
{
    if (!unpackedByLibv4l(format.stream.fourcc))
        return format;
    NodeFormat unpacked = format;
    unpacked.stream.fourcc = V4L2_PIX_FMT_YUV420;
    unpacked.bytesPerLine = static_cast<std::uint32_t>(format.stream.width);
    unpacked.sizeImage = unpacked.bytesPerLine * static_cast<std::uint32_t>(format.stream.height) * 3 / 2;
    return unpacked;
}

} // namespace

StreamDecoder::StreamDecoder(const Node& node, const NodeFormat& format)
    : format_(format)
    , whole_(convertedFormat(format))
    , fitted_(convertedFormat(format))
{
    if (convertedByLibv4l(format.stream.fourcc))
        wholeLibv4l_.emplace(node, format);
    if (unpackedByLibv4l(format.stream.fourcc))
        fittedLibv4l_.emplace(node, format);
}

StreamDecoder::StreamDecoder(const NodeFormat& format)
    : format_(format)
    , whole_(format)
    , fitted_(format)
{
}

std::shared_ptr<avicap::Frame> StreamDecoder::whole(std::span<const std::uint8_t> bytes)
{
    std::lock_guard lock(wholeMutex_);
    if (!wholeLibv4l_)
        return inFullRange(whole_.convert(bytes));
    return inFullRange(unpackedByLibv4l(format_.stream.fourcc)
            ? whole_.convert(wholeLibv4l_->convertToYuv420(bytes))
            : wholeLibv4l_->convert(bytes));
}

// libv4lconvert's own pictures come whole; the preview scales them.
std::shared_ptr<avicap::Frame> StreamDecoder::fitted(
    std::span<const std::uint8_t> bytes, int width, int height)
{
    if (wholeLibv4l_ && !fittedLibv4l_)
        return whole(bytes);
    std::lock_guard lock(fittedMutex_);
    return inFullRange(
        fitted_.convert(fittedLibv4l_ ? fittedLibv4l_->convertToYuv420(bytes) : bytes, width, height));
}

std::shared_ptr<avicap::Frame> StreamDecoder::inFullRange(std::shared_ptr<avicap::Frame> frame) const
{
    if (frame && format_.limitedRgb)
        widenLimitedRange(frame->bgr);
    return frame;
}

} // namespace v4l2
