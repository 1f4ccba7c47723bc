// SPDX-License-Identifier: GPL-3.0-or-later
// What turning one camera frame into a BGR picture costs, per pixel format.
#include "platform/avicap/v4l2/Converter.h"

#include <benchmark/benchmark.h>
#include <linux/videodev2.h>

extern "C" {
#include <libavcodec/avcodec.h>
}

#include <cstdint>
#include <memory>
#include <vector>

namespace {

using v4l2::FrameConverter;
using v4l2::NodeFormat;

// Builds the node format a converter is made from; the caller passes the line stride itself, so a
// raw layout's first-plane pitch and a compressed frame's 0 both reach the converter unchanged.
NodeFormat formatOf(std::uint32_t fourcc, int width, int height, std::uint32_t bytesPerLine)
{
    NodeFormat format;
    format.stream = {fourcc, width, height, {1, 30}};
    format.bytesPerLine = bytesPerLine;
    return format;
}

// A moving gradient, so that neither the converter nor the JPEG coder sees flat data.
std::vector<std::uint8_t> gradient(std::size_t size)
{
    // Each byte is index * 7 + index / 1024, cut to 8 bits: index 1025 gives 7175 + 1 = 7176,
    // which wraps to 8, and the second term shifts the pattern every 1024 bytes.
    std::vector<std::uint8_t> bytes(size);
    for (std::size_t index = 0; index < size; ++index)
        bytes[index] = static_cast<std::uint8_t>(index * 7 + index / 1024);
    return bytes;
}

// The libavcodec free calls take the address of the pointer, so these adapters let unique_ptr
// release the encoder, frame and packet on every return path.
struct CodecDeleter {
    void operator()(AVCodecContext* context) const { avcodec_free_context(&context); }
};
struct FrameDeleter {
    void operator()(AVFrame* frame) const { av_frame_free(&frame); }
};
struct PacketDeleter {
    void operator()(AVPacket* packet) const { av_packet_free(&packet); }
};

std::vector<std::uint8_t> jpegOf(int width, int height)
{
    const AVCodec* codec = avcodec_find_encoder(AV_CODEC_ID_MJPEG);
    std::unique_ptr<AVCodecContext, CodecDeleter> encoder(avcodec_alloc_context3(codec));
    encoder->width = width;
    encoder->height = height;
    // Full-range 4:2:2 halves only the chroma width, so all three planes are filled at the full
    // height below.
    encoder->pix_fmt = AV_PIX_FMT_YUVJ422P;
    encoder->time_base = {1, 30};
    if (avcodec_open2(encoder.get(), codec, nullptr) < 0)
        return {};
    std::unique_ptr<AVFrame, FrameDeleter> frame(av_frame_alloc());
    frame->format = encoder->pix_fmt;
    frame->width = width;
    frame->height = height;
    av_frame_get_buffer(frame.get(), 0);
    for (int plane = 0; plane < 3; ++plane) {
        const int rows = height;
        for (int row = 0; row < rows; ++row) {
            // The loop runs to linesize, not width, so the padding at each line's end is written
            // too; the values wrap modulo 256.
            for (int column = 0; column < frame->linesize[plane]; ++column)
                frame->data[plane][row * frame->linesize[plane] + column]
                    = static_cast<std::uint8_t>(row + column * (plane + 1));
        }
    }
    std::unique_ptr<AVPacket, PacketDeleter> packet(av_packet_alloc());
    // One frame in, one packet out: if the encoder does not hand a packet back at once, the
    // receive fails and the result is empty.
    if (avcodec_send_frame(encoder.get(), frame.get()) < 0
        || avcodec_receive_packet(encoder.get(), packet.get()) < 0)
        return {};
    // The bytes are copied out before the packet's deleter frees them.
    return {packet->data, packet->data + packet->size};
}

// The preview's picture: 4 bytes a pixel, at the panel's 320 x 240.
constexpr int kPreviewWidth = 320;
constexpr int kPreviewHeight = 240;

void convertFrames(benchmark::State& state, const NodeFormat& format, const std::vector<std::uint8_t>& bytes)
{
    // The third argument picks the output: nonzero scales to the preview size, zero keeps the
    // frame's own size.
    const bool preview = state.range(2) != 0;
    FrameConverter converter(format);
    const auto convert = [&] {
        return preview ? converter.convert(bytes, kPreviewWidth, kPreviewHeight) : converter.convert(bytes);
    };
    // One untimed conversion first, so a format the converter refuses marks the run as an error
    // instead of timing failures.
    if (!convert()) {
        state.SkipWithError("frame not converted");
        return;
    }
    for (auto _ : state)
        benchmark::DoNotOptimize(convert());
    // One item per iteration, so the report shows frames converted a second.
    state.SetItemsProcessed(state.iterations());
}

// A raw layout of `kLineBytes` bytes a pixel in its first plane and
// `kHalfBytes` half bytes a pixel in all.
template <std::uint32_t kFourcc, int kLineBytes, int kHalfBytes>
void BM_Raw(benchmark::State& state)
{
    const int width = static_cast<int>(state.range(0));
    const int height = static_cast<int>(state.range(1));
    // The buffer holds width * height * kHalfBytes / 2 bytes: YUYV at 640 x 480 gives 614400, NV12
    // at 1920 x 1080 gives 3110400.
    convertFrames(state, formatOf(kFourcc, width, height, static_cast<std::uint32_t>(width * kLineBytes)),
        gradient(static_cast<std::size_t>(width) * height * kHalfBytes / 2));
}

void BM_Mjpeg(benchmark::State& state)
{
    const int width = static_cast<int>(state.range(0));
    const int height = static_cast<int>(state.range(1));
    // A compressed frame has no line stride, so 0 is passed; the input is an encoded JPEG of the
    // same size.
    convertFrames(state, formatOf(V4L2_PIX_FMT_MJPEG, width, height, 0), jpegOf(width, height));
}

// Sizes, then 0 for the whole picture (grabs) or 1 for the preview's.
BENCHMARK_TEMPLATE(BM_Raw, V4L2_PIX_FMT_YUYV, 2, 4)
    ->Name("BM_Yuyv")
    ->Args({640, 480, 0})
    ->Args({1280, 720, 0})
    ->Args({1920, 1080, 0})
    ->Args({640, 480, 1})
    ->Args({1920, 1080, 1})
    ->Unit(benchmark::kMillisecond);
BENCHMARK_TEMPLATE(BM_Raw, V4L2_PIX_FMT_UYVY, 2, 4)
    ->Name("BM_Uyvy")
    ->Args({1280, 720, 0})
    ->Unit(benchmark::kMillisecond);
// One byte a pixel in the first plane and three half bytes in all, which is 4:2:0.
BENCHMARK_TEMPLATE(BM_Raw, V4L2_PIX_FMT_NV12, 1, 3)
    ->Name("BM_Nv12")
    ->Args({640, 480, 0})
    ->Args({1920, 1080, 0})
    ->Args({1920, 1080, 1})
    ->Unit(benchmark::kMillisecond);
BENCHMARK_TEMPLATE(BM_Raw, V4L2_PIX_FMT_YUV420, 1, 3)
    ->Name("BM_Yuv420")
    ->Args({1920, 1080, 0})
    ->Args({1920, 1080, 1})
    ->Unit(benchmark::kMillisecond);
// One byte a pixel in the first plane and two in all: chroma at half width but full height.
BENCHMARK_TEMPLATE(BM_Raw, V4L2_PIX_FMT_NV16, 1, 4)
    ->Name("BM_Nv16")
    ->Args({1920, 1080, 0})
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Mjpeg)
    ->Args({640, 480, 0})
    ->Args({1280, 720, 0})
    ->Args({1920, 1080, 0})
    ->Args({1920, 1080, 1})
    ->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
