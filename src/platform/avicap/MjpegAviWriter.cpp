// SPDX-License-Identifier: GPL-3.0-or-later
#include "platform/avicap/MjpegAviWriter.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/imgutils.h>
#include <libavutil/log.h>
#include <libswscale/swscale.h>
}

#include <algorithm>

namespace avicap {
namespace {

using ffmpeg::failure;

// A fixed quality scale: FFmpeg's default bit rate blurs the picture.
constexpr int kQualityScale = 3;

} // namespace

MjpegAviWriter::~MjpegAviWriter()
{
    // A writer destroyed while still open gets its trailer and index all the same; any error from
    // finish is dropped here.
    if (headerWritten_)
        finish();
}

std::string MjpegAviWriter::open(
    const std::string& path, int width, int height, int rateNumerator, int rateDenominator)
{
    ffmpeg::silenceLog();
    AVFormatContext* format = nullptr;
    // The "avi" muxer is named outright, so the path's extension does not choose the format.
    if (const int error = avformat_alloc_output_context2(&format, nullptr, "avi", path.c_str()); error < 0)
        return failure("avformat_alloc_output_context2", error);
    // Owned at once, so every early return below frees the context.
    format_.reset(format);

    const AVCodec* encoder = avcodec_find_encoder(AV_CODEC_ID_MJPEG);
    if (!encoder)
        return failure("avcodec_find_encoder", AVERROR_ENCODER_NOT_FOUND);
    codec_.reset(avcodec_alloc_context3(encoder));
    picture_.reset(av_frame_alloc());
    packet_.reset(av_packet_alloc());
    stream_ = avformat_new_stream(format_.get(), nullptr);
    if (!codec_ || !picture_ || !packet_ || !stream_)
        return failure("avcodec_alloc_context3", AVERROR(ENOMEM));

    codec_->width = width;
    codec_->height = height;
    // Full-range 4:2:0, the layout the MJPEG encoder takes; write converts each BGR frame into it.
    codec_->pix_fmt = AV_PIX_FMT_YUVJ420P;
    codec_->color_range = AVCOL_RANGE_JPEG;
    codec_->framerate = AVRational{rateNumerator, rateDenominator};
    // The time base is one frame, so pts counts frames. At 30000/1001 fps the time base is
    // 1001/30000 s, and pts 3 falls at 0.1001 s.
    codec_->time_base = av_inv_q(codec_->framerate);
    // With QSCALE the encoder keeps the quantiser that global_quality gives, here 3, instead of
    // aiming at a bit rate.
    codec_->flags |= AV_CODEC_FLAG_QSCALE;
    codec_->global_quality = FF_QP2LAMBDA * kQualityScale;
    if (format_->oformat->flags & AVFMT_GLOBALHEADER)
        codec_->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
    if (const int error = avcodec_open2(codec_.get(), encoder, nullptr); error < 0)
        return failure("avcodec_open2", error);
    if (const int error = avcodec_parameters_from_context(stream_->codecpar, codec_.get()); error < 0)
        return failure("avcodec_parameters_from_context", error);
    // avformat_write_header may change the stream's time base, which is why encode rescales each
    // packet.
    stream_->time_base = codec_->time_base;
    stream_->avg_frame_rate = codec_->framerate;

    picture_->format = codec_->pix_fmt;
    picture_->width = width;
    picture_->height = height;
    picture_->color_range = AVCOL_RANGE_JPEG;
    // The picture buffer is allocated once here and reused by every write.
    if (const int error = av_frame_get_buffer(picture_.get(), 0); error < 0)
        return failure("av_frame_get_buffer", error);

    // The name is a local file, never a protocol; a FIFO or device under it is refused.
    const auto file = ffmpeg::RegularFile::openForWriting(path);
    if (!file)
        return failure("avio_open2", AVERROR(EINVAL));
    AVDictionary* options = ffmpeg::fileOnly();
    // The URL comes from the checked file, not from the raw path. The options are freed whether or
    // not the open succeeds.
    const int opened = avio_open2(&format_->pb, file->url().c_str(), AVIO_FLAG_WRITE, nullptr, &options);
    av_dict_free(&options);
    if (opened < 0)
        return failure("avio_open2", opened);
    if (const int error = avformat_write_header(format_.get(), nullptr); error < 0)
        return failure("avformat_write_header", error);
    // Set only once the header is written, so finish and the destructor write no trailer for a
    // file that has no header.
    headerWritten_ = true;
    return {};
}

std::string MjpegAviWriter::write(const Frame& frame)
{
    // The scaler is reused while the frame size stays the same, and a new one is made when the
    // camera's size changes. release hands the old context over, because the call may free it.
    scaler_.reset(sws_getCachedContext(scaler_.release(), frame.width, frame.height, AV_PIX_FMT_BGR24,
        codec_->width, codec_->height, AV_PIX_FMT_YUVJ420P, SWS_BILINEAR, nullptr, nullptr, nullptr));
    if (!scaler_)
        return failure("sws_getCachedContext", AVERROR(EINVAL));
    // The encoder may still hold a reference to the buffer, so the picture gets one of its own
    // before it is overwritten.
    if (const int error = av_frame_make_writable(picture_.get()); error < 0)
        return failure("av_frame_make_writable", error);
    // swscale's readers of packed BGR load a little past the last pixel (four
    // bytes and more, 32 on the smallest pictures): the end of a frame's own
    // buffer may be the end of its mapping, so they read a copy with padding.
    padded_.resize(frame.bgr.size() + AV_INPUT_BUFFER_PADDING_SIZE);
    std::copy(frame.bgr.begin(), frame.bgr.end(), padded_.begin());
    const std::uint8_t* source[1] = {padded_.data()};
    // Rows are read as width * 3 bytes, the 3-byte BGR layout.
    const int sourceStride[1] = {frame.width * 3};
    sws_scale(scaler_.get(), source, sourceStride, 0, frame.height, picture_->data, picture_->linesize);
    return repeat();
}

std::string MjpegAviWriter::repeat()
{
    // Every call takes the next pts, so a repeated picture fills one frame period and the rate
    // stays constant.
    picture_->pts = nextPts_++;
    // In QSCALE mode the encoder reads the quality from each frame.
    picture_->quality = codec_->global_quality;
    return encode(picture_.get());
}

std::string MjpegAviWriter::encode(const AVFrame* frame)
{
    // A null frame starts draining, and the loop then runs until AVERROR_EOF.
    if (const int error = avcodec_send_frame(codec_.get(), frame); error < 0)
        return failure("avcodec_send_frame", error);
    for (;;) {
        const int received = avcodec_receive_packet(codec_.get(), packet_.get());
        // EAGAIN means the encoder wants more input before it gives another packet.
        if (received == AVERROR(EAGAIN) || received == AVERROR_EOF)
            return {};
        if (received < 0)
            return failure("avcodec_receive_packet", received);
        av_packet_rescale_ts(packet_.get(), codec_->time_base, stream_->time_base);
        packet_->stream_index = stream_->index;
        if (const int error = av_interleaved_write_frame(format_.get(), packet_.get()); error < 0)
            return failure("av_interleaved_write_frame", error);
    }
}

std::string MjpegAviWriter::finish()
{
    if (!headerWritten_)
        return {};
    // Cleared first, so a finish that fails is not run again by the destructor.
    headerWritten_ = false;
    std::string error = encode(nullptr);
    // Later steps still run after an error so that the file gets closed, but only the first error
    // is returned.
    if (const int written = av_write_trailer(format_.get()); written < 0 && error.empty())
        error = failure("av_write_trailer", written);
    if (const int closed = avio_closep(&format_->pb); closed < 0 && error.empty())
        error = failure("avio_closep", closed);
    return error;
}

} // namespace avicap
