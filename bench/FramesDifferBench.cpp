#include "main/FramesDiffer.h"

#include <benchmark/benchmark.h>

#include <QImage>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <random>
#include <vector>

namespace {

// A camera-like frame: soft gradients, a few objects and sensor noise, shifted
// by a few pixels from one frame to the next. 32 bits a pixel, as a 24-bit
// bitmap file loads.
QImage cameraFrame(int width, int height, int shift, unsigned seed)
{
    std::mt19937 noise(seed);
    std::uniform_int_distribution<int> grain(-6, 6);
    QImage frame(width, height, QImage::Format_RGB32);
    for (int y = 0; y < height; ++y) {
        auto* row = reinterpret_cast<QRgb*>(frame.scanLine(y));
        for (int x = 0; x < width; ++x) {
            const int u = x + shift;
            const bool object = ((u / 97) + (y / 61)) % 3 == 0;
            const int red = object ? 200 - (u % 97) : 40 + 150 * u / width;
            const int green = object ? 60 + (y % 61) * 2 : 70 + 120 * y / height;
            const int blue = object ? 90 : 30 + (u * y / 37) % 90;
            row[x] = qRgb(std::clamp(red + grain(noise), 0, 255), std::clamp(green + grain(noise), 0, 255),
                          std::clamp(blue + grain(noise), 0, 255));
        }
    }
    return frame;
}

struct FramePair {
    QImage previous;
    QImage current;
};

const FramePair& framesOf(int width)
{
    static FramePair small{cameraFrame(640, 480, 0, 1), cameraFrame(640, 480, 3, 2)};
    static FramePair large{cameraFrame(1920, 1080, 0, 1), cameraFrame(1920, 1080, 3, 2)};
    return width == 640 ? small : large;
}

void setBytes(benchmark::State& state, const FramePair& frames)
{
    state.SetBytesProcessed(state.iterations() * (frames.previous.sizeInBytes() + frames.current.sizeInBytes()));
}

void BM_FramesDiffer(benchmark::State& state)
{
    const FramePair& frames = framesOf(static_cast<int>(state.range(0)));
    for (auto _ : state)
        benchmark::DoNotOptimize(FramesDiffer(frames.previous, frames.current));
    setBytes(state, frames);
}

long double greyOf(QRgb pixel)
{
    return static_cast<long double>(std::lrint(0.30L * qRed(pixel) + 0.59L * qGreen(pixel) + 0.11L * qBlue(pixel)));
}

// The rule written down directly, one long-double grey level after another.
void BM_LongDoubleLoop(benchmark::State& state)
{
    const FramePair& frames = framesOf(static_cast<int>(state.range(0)));
    for (auto _ : state) {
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

// The floor: copying the bytes of both frames once.
void BM_Memcpy(benchmark::State& state)
{
    const FramePair& frames = framesOf(static_cast<int>(state.range(0)));
    const auto bytes = static_cast<std::size_t>(frames.previous.sizeInBytes());
    std::vector<unsigned char> copy(2 * bytes, 1);
    for (auto _ : state) {
        std::memcpy(copy.data(), frames.previous.constBits(), bytes);
        std::memcpy(copy.data() + bytes, frames.current.constBits(), bytes);
        benchmark::DoNotOptimize(copy.data());
        benchmark::ClobberMemory();
    }
    setBytes(state, frames);
}

void frameSizes(benchmark::internal::Benchmark* benchmark)
{
    benchmark->Args({640, 480})->Args({1920, 1080})->Unit(benchmark::kMicrosecond);
}

} // namespace

BENCHMARK(BM_FramesDiffer)->Apply(frameSizes);
BENCHMARK(BM_LongDoubleLoop)->Apply(frameSizes);
BENCHMARK(BM_Memcpy)->Apply(frameSizes);

BENCHMARK_MAIN();
