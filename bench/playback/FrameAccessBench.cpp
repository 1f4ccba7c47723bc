// SPDX-License-Identifier: GPL-3.0-or-later
#include "platform/media/media.h"

#include <QImage>

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <unistd.h>

namespace {

namespace fs = std::filesystem;

// A 10-second 1280 x 720 file at 15 frames a second, made once by ffmpeg.
std::string video(const std::string& name, const std::string& codecOptions)
{
    const fs::path path
        = fs::temp_directory_path() / ("lorvix-bench-" + std::to_string(::getuid()) + "-" + name);
    if (!fs::exists(path)) {
        const std::string command = "timeout 120 ffmpeg -nostdin -v error -y -f lavfi "
                                    "-i testsrc=size=1280x720:rate=15 -frames:v 150 "
            + codecOptions + " '" + path.string() + "'";
        if (std::system(command.c_str()) != 0)
            return {};
    }
    return path.string();
}

std::string mjpegVideo()
{
    return video("mjpeg-720p.avi", "-c:v mjpeg -q:v 3");
}

std::string bFrameVideo()
{
    return video("mpeg4-720p.avi", "-c:v mpeg4 -bf 2 -g 30 -q:v 3");
}

// Opening reads the whole file once to index its packets.
void OpenAndIndex(benchmark::State& state, std::string (*file)())
{
    const std::string path = file();
    for (auto _ : state)
        benchmark::DoNotOptimize(media::FrameReader::open(path, media::FrameReader::kFirstVideoStream));
}

// The track bar's seek or the frame export: a frame far from the last one.
void RandomFrame(benchmark::State& state, std::string (*file)())
{
    auto reader = media::FrameReader::open(file(), media::FrameReader::kFirstVideoStream);
    int frame = 0;
    for (auto _ : state) {
        frame = (frame + 67) % reader->frameCount();
        benchmark::DoNotOptimize(reader->frame(frame));
    }
}

// Playing: each frame follows the one before.
void NextFrame(benchmark::State& state, std::string (*file)())
{
    auto reader = media::FrameReader::open(file(), media::FrameReader::kFirstVideoStream);
    int frame = 0;
    for (auto _ : state) {
        benchmark::DoNotOptimize(reader->frame(frame));
        frame = (frame + 1) % reader->frameCount();
    }
}

BENCHMARK_CAPTURE(OpenAndIndex, Mjpeg720p, mjpegVideo)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(RandomFrame, Mjpeg720p, mjpegVideo)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(RandomFrame, Mpeg4BFrames720p, bFrameVideo)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(NextFrame, Mjpeg720p, mjpegVideo)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(NextFrame, Mpeg4BFrames720p, bFrameVideo)->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
