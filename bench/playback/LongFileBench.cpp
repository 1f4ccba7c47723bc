// SPDX-License-Identifier: GPL-3.0-or-later
// Counts, opens, exports and seeks a one-hour 640 x 480 MJPEG AVI through the
// player's module, as the hidden playback group does. Prints the median wall
// time of each (and the CPU time of this thread, which the machine's load
// does not stretch), then the summary line.
#include "playback/VideoMci.h"
#include "platform/vcl/vcl.h"

#include <QImage>
#include <QWidget>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <functional>
#include <random>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;

constexpr int kFrames = 54000; // one hour at 15 frames a second
constexpr int kRuns = 9;

struct Timing {
    double wallMs;
    double cpuMs;
};

double threadCpuMs()
{
    timespec now{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return double(now.tv_sec) * 1e3 + double(now.tv_nsec) / 1e6;
}

// Median over runs; prepare runs before each, outside the clock.
Timing measure(const std::function<void()>& prepare, const std::function<void()>& operation)
{
    std::vector<double> wall;
    std::vector<double> cpu;
    for (int run = 0; run < kRuns; ++run) {
        prepare();
        const double cpuStart = threadCpuMs();
        const auto start = std::chrono::steady_clock::now();
        operation();
        wall.push_back(
            std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count());
        cpu.push_back(threadCpuMs() - cpuStart);
    }
    std::sort(wall.begin(), wall.end());
    std::sort(cpu.begin(), cpu.end());
    return {wall[kRuns / 2], cpu[kRuns / 2]};
}

// One tiny grey JPEG repeated: 640 x 480 MJPEG at 15 fps, about 110 MB.
bool makeOneHourFile(const fs::path& folder, const fs::path& video)
{
    const std::string frame = (folder / "frame.jpg").string();
    const std::string still = "ffmpeg -nostdin -v error -y -f lavfi -i color=c=gray:size=640x480:rate=15 "
                              "-frames:v 1 -c:v mjpeg -q:v 31 '"
        + frame + "'";
    const std::string repeated = "ffmpeg -nostdin -v error -y -loop 1 -framerate 15 -i '" + frame
        + "' -c:v copy -frames:v " + std::to_string(kFrames) + " '" + video.string() + "'";
    const std::string make = still + " && " + repeated;
    return std::system(make.c_str()) == 0 && fs::exists(video);
}

void report(const char* what, const Timing& timing)
{
    std::printf("%-12s median of %d: %.1f ms wall, %.1f ms CPU\n", what, kRuns, timing.wallMs, timing.cpuMs);
}

} // namespace

int main(int argc, char** argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    vcl::Application application(argc, argv); // the program's own, with its memory settings

    std::string pattern = (fs::temp_directory_path() / "lorvix-long-file-XXXXXX").string();
    if (!mkdtemp(pattern.data()))
        return 1;
    const fs::path folder = pattern;
    const fs::path video = folder / "VIDEO.AVI";
    if (!makeOneHourFile(folder, video)) {
        fs::remove_all(folder);
        return 1;
    }

    QWidget window;
    QWidget* panel = new QWidget(&window);
    panel->setGeometry(5, 5, 320, 240);
    VideoMci::SetPlayerPanel(panel);
    VideoMci::SetVideoFileName(video.string());

    int counted = 0;
    const Timing count = measure([] {}, [&] { counted = VideoMci::FrameCount(); });
    const Timing open = measure([] { VideoMci::ClosePlayer(); }, [] { VideoMci::OpenPlayer(); });

    std::mt19937 random(15);
    std::uniform_int_distribution<int> anyFrame(0, kFrames - 1);
    const Timing seek = measure([] {}, [&] { VideoMci::SeekToFrame(anyFrame(random)); });
    bool exported = true;
    const Timing exportFrame = measure([&] { VideoMci::SeekToFrame(anyFrame(random)); },
        [&] {
            QImage bitmap;
            exported = VideoMci::CurrentFrameToBitmap(bitmap) && exported;
        });
    const bool playerOk = VideoMci::PlayerOk();
    VideoMci::ClosePlayer();
    fs::remove_all(folder);
    if (counted != kFrames || !playerOk || !exported) {
        std::printf("failed: %d frames counted, player %s, export %s\n", counted,
            playerOk ? "open" : "not open", exported ? "done" : "failed");
        return 1;
    }

    report("frame count", count);
    report("open", open);
    report("export", exportFrame);
    report("seek", seek);
    std::printf("one-hour AVI (%d frames): frame count %.0f ms, open %.0f ms, export %.0f ms, seek %.0f ms\n",
        kFrames, count.wallMs, open.wallMs, exportFrame.wallMs, seek.wallMs);
    return 0;
}
