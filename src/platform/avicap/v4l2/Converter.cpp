#include "platform/avicap/v4l2/Converter.h"

#include <linux/videodev2.h>

extern "C" {
#include <libavcodec/avcodec.h>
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
    bool bt709 = false;
};

namespace {

bool isJpeg(std::uint32_t fourcc)
{
    return fourcc == V4L2_PIX_FMT_MJPEG || fourcc == V4L2_PIX_FMT_JPEG;
}

AVPixelFormat rawPixelFormat(std::uint32_t fourcc)
{
    switch (fourcc) {
    case V4L2_PIX_FMT_YUYV: return AV_PIX_FMT_YUYV422;
    case V4L2_PIX_FMT_UYVY: return AV_PIX_FMT_UYVY422;
    case V4L2_PIX_FMT_NV12: return AV_PIX_FMT_NV12;
    case V4L2_PIX_FMT_YUV420: return AV_PIX_FMT_YUV420P;
    case V4L2_PIX_FMT_RGB24: return AV_PIX_FMT_RGB24;
    case V4L2_PIX_FMT_BGR24: return AV_PIX_FMT_BGR24;
    case V4L2_PIX_FMT_GREY: return AV_PIX_FMT_GRAY8;
    default: return AV_PIX_FMT_NONE;
    }
}

// The decoder's full-range formats are the plain ones with full range.
AVPixelFormat withoutJpegRange(AVPixelFormat format)
{
    switch (format) {
    case AV_PIX_FMT_YUVJ420P: return AV_PIX_FMT_YUV420P;
    case AV_PIX_FMT_YUVJ422P: return AV_PIX_FMT_YUV422P;
    case AV_PIX_FMT_YUVJ444P: return AV_PIX_FMT_YUV444P;
    case AV_PIX_FMT_YUVJ440P: return AV_PIX_FMT_YUV440P;
    case AV_PIX_FMT_YUVJ411P: return AV_PIX_FMT_YUV411P;
    default: return format;
    }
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
    if (format == AV_PIX_FMT_NV12)
        strides[1] = lumaStride;
    if (format == AV_PIX_FMT_YUV420P)
        strides[1] = strides[2] = lumaStride / 2;
}

} // namespace

FrameConverter::FrameConverter(const NodeFormat& format)
    : format_(format)
{
    ffmpeg::silenceLog();
    if (!isJpeg(format.stream.fourcc))
        return;
    const AVCodec* codec = avcodec_find_decoder(AV_CODEC_ID_MJPEG);
    decoder_.reset(avcodec_alloc_context3(codec));
    decoded_.reset(av_frame_alloc());
    packet_.reset(av_packet_alloc());
    if (!decoder_ || !decoded_ || !packet_) {
        decoder_.reset();
        return;
    }
    // A damaged frame is refused rather than concealed.
    decoder_->err_recognition = AV_EF_EXPLODE;
    if (avcodec_open2(decoder_.get(), codec, nullptr) < 0)
        decoder_.reset();
}

FrameConverter::FrameConverter(FrameConverter&&) noexcept = default;
FrameConverter& FrameConverter::operator=(FrameConverter&&) noexcept = default;
FrameConverter::~FrameConverter() = default;

std::shared_ptr<avicap::Frame> FrameConverter::convert(std::span<const std::uint8_t> bytes)
{
    return isJpeg(format_.stream.fourcc) ? decodeJpeg(bytes) : convertRaw(bytes);
}

std::shared_ptr<avicap::Frame> FrameConverter::convertRaw(std::span<const std::uint8_t> bytes)
{
    if (bytes.empty())
        return nullptr;
    Picture picture;
    picture.format = rawPixelFormat(format_.stream.fourcc);
    picture.width = format_.stream.width;
    picture.height = format_.stream.height;
    picture.fullRange = format_.fullRange;
    picture.bt709 = format_.bt709;
    const int lumaStride = format_.bytesPerLine != 0
        ? static_cast<int>(format_.bytesPerLine)
        : av_image_get_linesize(picture.format, picture.width, 0);
    fillStrides(picture.format, lumaStride, picture.strides);
    std::uint8_t* planes[4] = {};
    const int needed = av_image_fill_pointers(
        planes, picture.format, picture.height, const_cast<std::uint8_t*>(bytes.data()), picture.strides);
    if (needed <= 0 || bytes.size() < static_cast<std::size_t>(needed))
        return nullptr;
    std::copy(std::begin(planes), std::end(planes), picture.planes);
    return scale(picture);
}

std::shared_ptr<avicap::Frame> FrameConverter::decodeJpeg(std::span<const std::uint8_t> bytes)
{
    if (!decoder_ || !endsWithEndOfImage(bytes))
        return nullptr;
    paddedJpeg_.assign(bytes.begin(), bytes.end());
    paddedJpeg_.resize(bytes.size() + AV_INPUT_BUFFER_PADDING_SIZE, 0);
    packet_->data = paddedJpeg_.data();
    packet_->size = static_cast<int>(bytes.size());
    const int sent = avcodec_send_packet(decoder_.get(), packet_.get());
    packet_->data = nullptr;
    packet_->size = 0;
    if (sent < 0 || avcodec_receive_frame(decoder_.get(), decoded_.get()) < 0)
        return nullptr;
    const AVFrame& frame = *decoded_;
    if (frame.decode_error_flags != 0 || (frame.flags & AV_FRAME_FLAG_CORRUPT))
        return nullptr;
    Picture picture;
    picture.format = withoutJpegRange(static_cast<AVPixelFormat>(frame.format));
    picture.width = frame.width;
    picture.height = frame.height;
    picture.fullRange = true;
    std::copy(std::begin(frame.data), std::begin(frame.data) + 4, picture.planes);
    std::copy(std::begin(frame.linesize), std::begin(frame.linesize) + 4, picture.strides);
    return scale(picture);
}

std::shared_ptr<avicap::Frame> FrameConverter::scale(const Picture& picture)
{
    SwsContext* scaler
        = sws_getCachedContext(scaler_.release(), picture.width, picture.height, picture.format,
            picture.width, picture.height, AV_PIX_FMT_BGR24, SWS_BILINEAR, nullptr, nullptr, nullptr);
    scaler_.reset(scaler);
    if (!scaler) {
        scalerKey_ = {};
        return nullptr;
    }
    const ScalerKey key{picture.format, picture.width, picture.height, picture.fullRange, picture.bt709};
    if (key != scalerKey_) {
        scalerKey_ = key;
        const int* source = sws_getCoefficients(picture.bt709 ? SWS_CS_ITU709 : SWS_CS_ITU601);
        sws_setColorspaceDetails(scaler, source, picture.fullRange ? 1 : 0,
            sws_getCoefficients(SWS_CS_ITU601), 1, 0, 1 << 16, 1 << 16);
    }
    auto frame = std::make_shared<avicap::Frame>();
    frame->width = picture.width;
    frame->height = picture.height;
    frame->bgr.resize(static_cast<std::size_t>(picture.width) * picture.height * 3);
    std::uint8_t* destination[4] = {frame->bgr.data()};
    const int destinationStrides[4] = {picture.width * 3};
    sws_scale(scaler, picture.planes, picture.strides, 0, picture.height, destination, destinationStrides);
    return frame;
}

} // namespace v4l2
