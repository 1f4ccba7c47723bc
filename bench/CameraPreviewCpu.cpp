// SPDX-License-Identifier: GPL-3.0-or-later
// Measures the CPU that previewing a 1920 x 1080 MJPEG camera at 30 frames a
// second costs, camera thread included: real JPEG frames made by ffmpeg go
// through the emulated device to the V4L2 driver, and the capture window
// repaints 25 times a second into a 320 x 240 panel. Side by side in the same
// run: the frames decoded as they are taken, at the size painted, and every
// frame decoded in full as it arrives; then the floor, the decoding alone of
// 25 frames at the size painted. First argument: seconds each (10).
#include "platform/avicap/avicap.h"
#include "platform/avicap/driver.h"
#include "platform/avicap/v4l2/Converter.h"
#include "platform/avicap/v4l2/v4l2.h"

#include "ObservedCamera.h"
#include "../tests/unit/v4l2/EmulatedDevice.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QTest>
#include <QWidget>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <numeric>
#include <thread>
#include <sys/resource.h>
#include <unistd.h>

namespace {

using namespace std::chrono_literals;
using Bytes = std::vector<std::uint8_t>;

constexpr int kWidth = 1920;
constexpr int kHeight = 1080;
constexpr auto kFramePeriod = std::chrono::microseconds(33333);
constexpr const char* kPath = "/dev/video0";

double processCpuSeconds()
{
    rusage usage{};
    ::getrusage(RUSAGE_SELF, &usage);
    return static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec)
        + static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

double threadCpuSeconds()
{
    timespec now{};
    ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) / 1e9;
}

// One second of real JPEG frames, as ffmpeg's encoder makes them.
std::vector<Bytes> jpegFrames()
{
    const std::filesystem::path folder = std::filesystem::temp_directory_path()
        / ("lorvix-preview-" + std::to_string(::getpid()));
    std::filesystem::create_directories(folder);
    const std::string command = "ffmpeg -loglevel error -y -f lavfi -i testsrc2=size=1920x1080:rate=30 "
                                "-frames:v 30 -c:v mjpeg -pix_fmt yuvj422p -q:v 3 '"
        + (folder / "%02d.jpg").string() + "'";
    std::vector<Bytes> frames;
    if (std::system(command.c_str()) == 0) {
        for (int index = 1; index <= 30; ++index) {
            char name[16];
            std::snprintf(name, sizeof name, "%02d.jpg", index);
            std::ifstream in(folder / name, std::ios::binary);
            frames.emplace_back(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
        }
    }
    std::filesystem::remove_all(folder);
    return frames;
}

// The camera as the kernel would feed it: a frame every period. Its own CPU
// is the kernel's work, left out of the figures.
class Feeder {
public:
    Feeder(v4l2::testing::EmulatedDevice& device, const std::vector<Bytes>& frames)
        : thread_([&device, &frames, this] {
            auto due = std::chrono::steady_clock::now();
            for (std::size_t index = 0; !stop_; ++index) {
                if (device.deliver(frames[index % frames.size()]))
                    ++delivered_;
                cpu_ = threadCpuSeconds();
                due += kFramePeriod;
                std::this_thread::sleep_until(due);
            }
        })
    {
    }
    ~Feeder()
    {
        stop_ = true;
        thread_.join();
    }
    double cpuSeconds() const { return cpu_; }
    int delivered() const { return delivered_; }

private:
    std::atomic<bool> stop_{false};
    std::atomic<int> delivered_{0};
    std::atomic<double> cpu_{0};
    std::thread thread_;
};

// Today's hand-over: the camera's thread decodes every frame in full and
// publishes the picture; the preview paints it scaled.
class EagerCamera final : public lorvix::bench::ObservedCamera {
public:
    explicit EagerCamera(std::unique_ptr<avicap::Camera> camera)
        : ObservedCamera(std::move(camera))
        , thread_([this](std::stop_token stop) {
            std::uint64_t last = 0;
            while (!stop.stop_requested()) {
                const auto shot = ObservedCamera::frames().waitCapturedSince({}, 100ms, last);
                if (!shot)
                    continue;
                last = shot->sequence;
                if (auto picture = shot->picture()) {
                    slot_.publish(std::const_pointer_cast<avicap::Frame>(picture)); // made for us alone
                    ++decoded;
                }
            }
        })
    {
    }
    ~EagerCamera() override { thread_.request_stop(); }

    // Frames decoded so far, across all eager cameras: fewer than delivered
    // when the machine is too busy to give the decoding its share.
    static inline std::atomic<int> decoded{0};

    avicap::FrameSlot& frames() override { return slot_; }

private:
    avicap::FrameSlot slot_;
    std::jthread thread_; // last: stops before the camera goes
};

class EagerDriver final : public avicap::Driver {
public:
    explicit EagerDriver(std::shared_ptr<avicap::Driver> driver) : driver_(std::move(driver)) {}
    bool describe(std::string& name, std::string& version) override { return driver_->describe(name, version); }
    std::unique_ptr<avicap::Camera> connect() override
    {
        auto camera = driver_->connect();
        return camera ? std::make_unique<EagerCamera>(std::move(camera)) : nullptr;
    }

private:
    std::shared_ptr<avicap::Driver> driver_;
};

// Share of one core that previewing costs over `seconds`, the feeder's own
// work left out; negative when the preview could not start. A machine too
// busy to give the camera its 30 frames a second shows in the rate printed.
double previewShare(QWidget& panel, bool eager, const std::vector<Bytes>& frames, int seconds)
{
    auto device = std::make_shared<v4l2::testing::EmulatedDevice>(
        kPath, v4l2::testing::singleFormat(V4L2_PIX_FMT_MJPEG, kWidth, kHeight));
    std::shared_ptr<avicap::Driver> driver = v4l2::makeV4l2Driver(kPath, device);
    if (eager)
        driver = std::make_shared<EagerDriver>(driver);
    avicap::installDriver(0, driver);
    const HWND window = capCreateCaptureWindowA(
        "preview", WS_CHILD | WS_VISIBLE, 0, 0, panel.width(), panel.height(), windowHandle(&panel), 0);
    double share = -1;
    if (SendMessageA(window, WM_CAP_DRIVER_CONNECT, 0, 0)) {
        SendMessageA(window, WM_CAP_SET_SCALE, 1, 0);
        SendMessageA(window, WM_CAP_SET_PREVIEWRATE, 40, 0);
        SendMessageA(window, WM_CAP_SET_PREVIEW, 1, 0);
        Feeder feeder(*device, frames);
        QTest::qWait(1000); // settled
        const double feederBefore = feeder.cpuSeconds();
        const int deliveredBefore = feeder.delivered();
        const int decodedBefore = EagerCamera::decoded;
        const double before = processCpuSeconds();
        QElapsedTimer wall;
        wall.start();
        QTest::qWait(seconds * 1000);
        const double used = processCpuSeconds() - before - (feeder.cpuSeconds() - feederBefore);
        const double elapsed = static_cast<double>(wall.nsecsElapsed()) / 1e9;
        share = used / elapsed;
        std::printf("%s: %.1f frames a second delivered", eager ? "every frame decoded in full" : "decoded when taken",
            (feeder.delivered() - deliveredBefore) / elapsed);
        if (eager)
            std::printf(", %.1f decoded", (EagerCamera::decoded - decodedBefore) / elapsed);
        std::printf("\n");
    }
    DestroyWindow(window);
    avicap::installDriver(0, nullptr);
    return share;
}

// Share of one core that decoding 25 frames a second at the panel's size
// takes on its own, the converter the preview uses.
double decodingShare(const QWidget& panel, const std::vector<Bytes>& frames)
{
    v4l2::NodeFormat format;
    format.stream = {V4L2_PIX_FMT_MJPEG, kWidth, kHeight, {1, 30}};
    v4l2::FrameConverter converter(format);
    constexpr int kRounds = 10;
    const double before = threadCpuSeconds();
    for (int round = 0; round < kRounds; ++round)
        for (const Bytes& frame : frames)
            if (!converter.convert(frame, panel.width(), panel.height()))
                return -1;
    const double perFrame = (threadCpuSeconds() - before) / (kRounds * static_cast<double>(frames.size()));
    return perFrame * 25;
}

} // namespace

int main(int argc, char** argv)
{
    QApplication application(argc, argv);
    const int seconds = argc > 1 ? std::atoi(argv[1]) : 10;
    const std::vector<Bytes> frames = jpegFrames();
    if (frames.empty() || frames.front().empty()) {
        std::fprintf(stderr, "ffmpeg made no JPEG frames\n");
        return 1;
    }
    QWidget panel;
    panel.resize(320, 240);
    panel.show();
    const double taken = previewShare(panel, false, frames, seconds);
    const double eager = previewShare(panel, true, frames, seconds);
    const double floor = decodingShare(panel, frames);
    if (taken < 0 || eager < 0 || floor < 0)
        return 1;
    std::printf("platform %s, %d s each, JPEG frames of %zu bytes on average\n",
        qPrintable(QApplication::platformName()), seconds,
        std::accumulate(frames.begin(), frames.end(), std::size_t{0},
            [](std::size_t sum, const Bytes& frame) { return sum + frame.size(); })
            / frames.size());
    std::printf("decoding alone, 25 frames a second at %dx%d: %.1f %% of one core\n", panel.width(), panel.height(),
        floor * 100);
    std::printf("1920x1080 MJPEG 30 fps preview: %.1f %% of one core; every frame decoded in full: %.1f %%\n",
        taken * 100, eager * 100);
    return 0;
}
