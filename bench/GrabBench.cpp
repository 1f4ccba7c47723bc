// SPDX-License-Identifier: GPL-3.0-or-later
#include "platform/avicap/avicap.h"
#include "platform/avicap/virtual/VirtualCamera.h"

#include "ObservedCamera.h"

#include <QApplication>
#include <QWidget>

#include <benchmark/benchmark.h>

#include <filesystem>
#include <unistd.h>

namespace {

using lorvix::bench::ObservedDriver;
using Seconds = std::chrono::duration<double>;

// One grab and save at 640 × 480 from the virtual scene camera. The time
// reported is what the tick costs beyond waiting for the camera's next frame:
// from the moment that frame was published to the end of the save.
void BM_GrabAndSaveBeyondWait(benchmark::State& state)
{
    // The wrapper lets the loop reach the connected camera's frame slot to read when the newest
    // frame was captured.
    auto driver = std::make_shared<ObservedDriver>(avicap::makeVirtualDriver("scene"));
    avicap::installDriver(0, driver);
    QWidget panel;
    panel.resize(320, 240);
    const HWND window
        = capCreateCaptureWindowA("bench", WS_CHILD | WS_VISIBLE, 0, 0, 320, 240, windowHandle(&panel), 0);
    // A failed connection shows up as a failed grab in the first iteration.
    SendMessageA(window, WM_CAP_DRIVER_CONNECT, 0, 0);
    // The process id keeps concurrent runs from writing the same file.
    const std::string target
        = (std::filesystem::temp_directory_path() / ("lorvix-grab-" + std::to_string(::getpid()) + ".bmp"))
              .string();
    double waited = 0;
    for (auto _ : state) {
        const auto requested = avicap::Clock::now();
        const bool grabbed = SendMessageA(window, WM_CAP_GRAB_FRAME, 0, 0)
            && SendMessageA(window, WM_CAP_FILE_SAVEDIB, 0, reinterpret_cast<LPARAM>(target.c_str()));
        const auto saved = avicap::Clock::now();
        if (!grabbed) {
            state.SkipWithError("grab or save failed");
            break;
        }
        // The newest frame's capture time is clamped between request and save: with a request at
        // 0, publication at 4 ms and the save ending at 6 ms, the tick reports 2 ms and adds 4 ms
        // to the wait; a frame published before the request counts as no wait.
        const auto published = std::clamp(driver->camera()->frames().newest()->captured, requested, saved);
        state.SetIterationTime(Seconds(saved - published).count());
        waited += Seconds(published - requested).count();
    }
    // kAvgIterations divides the total by the iteration count, giving the mean wait per tick in
    // milliseconds.
    state.counters["wait_ms"] = benchmark::Counter(waited * 1000, benchmark::Counter::kAvgIterations);
    DestroyWindow(window);
    avicap::installDriver(0, nullptr);
    std::filesystem::remove(target);
}
// UseManualTime makes the times set in the loop the ones reported, over exactly 100 iterations.
BENCHMARK(BM_GrabAndSaveBeyondWait)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(100);

} // namespace

int main(int argc, char** argv)
{
    // The offscreen platform is used only when none was chosen, so the benchmark runs without a
    // display.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication application(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
