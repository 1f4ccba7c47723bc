// SPDX-License-Identifier: GPL-3.0-or-later
#include "imaging/GreyLevels.h"
#include "main/FramesDiffer.h"

#include <benchmark/benchmark.h>

#include <QImage>

#if defined(LORVIX_OPENCV_PEER)
#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>
#endif

#include <algorithm>
#include <array>
#include <cfloat>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <map>
#include <random>
#include <vector>

namespace {

// A camera-like frame: soft gradients, a few objects and sensor noise, shifted
// by a few pixels from one frame to the next.
QImage cameraFrame(int width, int height, int shift, unsigned seed, QImage::Format format)
{
    // The generator is seeded from the caller, so a given shift and seed always give the same
    // frame, and every channel gets its own grain draw between -6 and 6 in row order.
    std::mt19937 noise(seed);
    std::uniform_int_distribution<int> grain(-6, 6);
    // The pattern is drawn in 32-bit RGB and converted only at the end, so the 24-bit and 32-bit
    // frames of one size hold the same colours.
    QImage frame(width, height, QImage::Format_RGB32);
    for (int y = 0; y < height; ++y) {
        auto* row = reinterpret_cast<QRgb*>(frame.scanLine(y));
        for (int x = 0; x < width; ++x) {
            // Adding the shift to x slides the whole pattern sideways, which makes the second
            // frame of a pair move three pixels against the first.
            const int u = x + shift;
            // Objects fill 97 x 61 cells where the cell column plus the cell row is a multiple of
            // 3: at x 0, y 0 the sum is 0, an object; at x 97, y 0 it is 1, background.
            const bool object = ((u / 97) + (y / 61)) % 3 == 0;
            // Background red runs from 40 at the left edge to 40 + 150 * 639 / 640 = 189 at the
            // right of a 640-wide frame, in integer steps.
            const int red = object ? 200 - (u % 97) : 40 + 150 * u / width;
            const int green = object ? 60 + (y % 61) * 2 : 70 + 120 * y / height;
            const int blue = object ? 90 : 30 + (u * y / 37) % 90;
            // Clamping keeps each noisy channel within 0 to 255.
            row[x] = qRgb(std::clamp(red + grain(noise), 0, 255), std::clamp(green + grain(noise), 0, 255),
                std::clamp(blue + grain(noise), 0, 255));
        }
    }
    return frame.convertToFormat(format);
}

struct FramePair {
    QImage previous;
    QImage current;
};

// 24 bits a pixel as the capture's files load, 32 as Qt loads other bitmaps.
const FramePair& framesOf(std::int64_t width, std::int64_t height, std::int64_t bits)
{
    // Frames are built once per width, height and bits and reused, so drawing them never enters a
    // timed loop; std::map nodes stay put when others are added, so returned references remain
    // valid.
    static std::map<std::array<std::int64_t, 3>, FramePair> made;
    const std::array key{width, height, bits};
    auto found = made.find(key);
    if (found == made.end()) {
        // Any bit count other than 24 gives 32-bit frames.
        const QImage::Format format = bits == 24 ? QImage::Format_BGR888 : QImage::Format_RGB32;
        const auto frameOf = [&](int shift, unsigned seed) {
            return cameraFrame(static_cast<int>(width), static_cast<int>(height), shift, seed, format);
        };
        // The previous frame has shift 0 and seed 1, the current one shift 3 and seed 2, so they
        // differ by motion and by noise.
        found = made.emplace(key, FramePair{frameOf(0, 1), frameOf(3, 2)}).first;
    }
    return found->second;
}

const FramePair& framesOf(const benchmark::State& state)
{
    return framesOf(state.range(0), state.range(1), state.range(2));
}

void setBytes(benchmark::State& state, const FramePair& frames)
{
    // Both frames count each iteration, padding included: at 640 x 480 and 32 bits that is 2 x
    // 1,228,800 = 2,457,600 bytes a tick.
    state.SetBytesProcessed(
        state.iterations() * (frames.previous.sizeInBytes() + frames.current.sizeInBytes()));
}

void BM_FramesDiffer(benchmark::State& state)
{
    const FramePair& frames = framesOf(state);
    for (auto _ : state)
        benchmark::DoNotOptimize(FramesDiffer(frames.previous, frames.current));
    setBytes(state, frames);
}

// The motion test with each kernel this processor runs (the fourth argument
// is the kernel's place in imaging::GreyKernel), to show which one pays.
void BM_FramesDifferKernel(benchmark::State& state)
{
    // The fourth argument carries a GreyKernel value registered by kernelsAndFrameSizes.
    const auto kernel = static_cast<imaging::GreyKernel>(state.range(3));
    if (!imaging::kernelRuns(kernel)) {
        state.SkipWithError("this processor does not run the kernel");
        return;
    }
    // The kernel choice holds for later calls, so it is set back to the fastest afterwards; a
    // skipped run never changes it and needs no restore.
    imaging::useKernel(kernel);
    const FramePair& frames = framesOf(state);
    for (auto _ : state)
        benchmark::DoNotOptimize(FramesDiffer(frames.previous, frames.current));
    imaging::useKernel(imaging::fastestKernel());
    setBytes(state, frames);
}

#if LDBL_MANT_DIG == 64
// lrint rounds in the current rounding mode: pure white gives 0.30 * 255 + 0.59 * 255 + 0.11 * 255
// = 255.
long double greyOf(QRgb pixel)
{
    return static_cast<long double>(
        std::lrint(0.30L * qRed(pixel) + 0.59L * qGreen(pixel) + 0.11L * qBlue(pixel)));
}

// The rule written down directly, one long-double grey level after another
// (32-bit frames), where long double is the 80-bit format.
void BM_LongDoubleLoop(benchmark::State& state)
{
    const FramePair& frames = framesOf(state);
    for (auto _ : state) {
        // A 64-bit sum holds the largest total, 1920 * 1080 * 255, with room to spare.
        std::int64_t sum = 0;
        for (int y = 0; y < frames.previous.height(); ++y) {
            const auto* previous = reinterpret_cast<const QRgb*>(frames.previous.constScanLine(y));
            const auto* current = reinterpret_cast<const QRgb*>(frames.current.constScanLine(y));
            for (int x = 0; x < frames.previous.width(); ++x)
                sum += static_cast<std::int64_t>(std::fabs(greyOf(current[x]) - greyOf(previous[x])));
        }
        benchmark::DoNotOptimize(sum);
    }
    setBytes(state, frames);
}
#endif

// The floor: copying the bytes of both frames once.
void BM_Memcpy(benchmark::State& state)
{
    const FramePair& frames = framesOf(state);
    const auto bytes = static_cast<std::size_t>(frames.previous.sizeInBytes());
    // The copy buffer is filled before timing so its pages are touched; both frames of a pair have
    // the same size, so one byte count serves both.
    std::vector<unsigned char> copy(2 * bytes, 1);
    for (auto _ : state) {
        std::memcpy(copy.data(), frames.previous.constBits(), bytes);
        std::memcpy(copy.data() + bytes, frames.current.constBits(), bytes);
        benchmark::DoNotOptimize(copy.data());
        // ClobberMemory makes the copied bytes count as written, so the copies are kept.
        benchmark::ClobberMemory();
    }
    setBytes(state, frames);
}

#if defined(LORVIX_OPENCV_PEER)
// The pipeline one would write with OpenCV instead, on the same 24-bit
// frames: its grey levels are fixed point, with other weights, so not exact.
void BM_OpenCvPeer(benchmark::State& state)
{
    // Bits are fixed at 24 because this benchmark registers only width and height.
    const FramePair& frames = framesOf(state.range(0), state.range(1), 24);
    const auto matOf = [](const QImage& frame) {
        // The Mat wraps the QImage's pixels without copying; passing bytesPerLine as the step
        // keeps any row padding out of the pixels read.
        return cv::Mat(frame.height(), frame.width(), CV_8UC3, const_cast<uchar*>(frame.constBits()),
            static_cast<std::size_t>(frame.bytesPerLine()));
    };
    const cv::Mat previous = matOf(frames.previous);
    const cv::Mat current = matOf(frames.current);
    cv::Mat previousGrey;
    cv::Mat currentGrey;
    cv::Mat difference;
    for (auto _ : state) {
        cv::cvtColor(previous, previousGrey, cv::COLOR_BGR2GRAY);
        cv::cvtColor(current, currentGrey, cv::COLOR_BGR2GRAY);
        cv::absdiff(previousGrey, currentGrey, difference);
        benchmark::DoNotOptimize(std::lrint(cv::mean(difference)[0]) >= 10);
    }
    setBytes(state, frames);
}
BENCHMARK(BM_OpenCvPeer)->Args({640, 480})->Args({1920, 1080})->Unit(benchmark::kMicrosecond);
#endif

// Width, height, bits a pixel.
void frameSizes(benchmark::internal::Benchmark* benchmark)
{
    // Four argument sets: 640 x 480 and 1920 x 1080, each at 24 and 32 bits.
    for (const std::int64_t bits : {24, 32})
        benchmark->Args({640, 480, bits})->Args({1920, 1080, bits});
    benchmark->Unit(benchmark::kMicrosecond);
}

void kernelsAndFrameSizes(benchmark::internal::Benchmark* benchmark)
{
    // Five kernels times two sizes times two depths give 20 runs; kernels this processor lacks are
    // skipped inside the benchmark.
    for (const auto kernel : {imaging::GreyKernel::Ssse3, imaging::GreyKernel::Avx2,
             imaging::GreyKernel::Avx512, imaging::GreyKernel::Avx512Vbmi, imaging::GreyKernel::Neon})
        for (const std::int64_t bits : {24, 32})
            benchmark->Args({640, 480, bits, static_cast<std::int64_t>(kernel)})
                ->Args({1920, 1080, bits, static_cast<std::int64_t>(kernel)});
    benchmark->Unit(benchmark::kMicrosecond);
}

} // namespace

BENCHMARK(BM_FramesDiffer)->Apply(frameSizes);
BENCHMARK(BM_FramesDifferKernel)->Apply(kernelsAndFrameSizes);
#if LDBL_MANT_DIG == 64
// Only 32-bit frames, as the loop reads pixels as QRgb.
BENCHMARK(BM_LongDoubleLoop)->Args({640, 480, 32})->Args({1920, 1080, 32})->Unit(benchmark::kMicrosecond);
#endif
BENCHMARK(BM_Memcpy)->Apply(frameSizes);

BENCHMARK_MAIN();
