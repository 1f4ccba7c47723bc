// SPDX-License-Identifier: GPL-3.0-or-later
// Measures the CPU that previewing a camera at 30 frames a second costs,
// camera thread included, for a 1920 x 1080 MJPEG camera, a 640 x 480 MJPEG
// one and a 640 x 480 YUYV one: real frames made by ffmpeg go through the
// emulated device to the V4L2 driver, and the capture window repaints 25
// times a second into a 320 x 240 panel. Beside each, in the same run, its
// floor: the decoding alone of 25 frames a second at the size painted. For
// the 1920 x 1080 camera also every frame decoded in full as it arrives.
// First argument: seconds each (10).
#include "platform/avicap/avicap.h"
#include "platform/avicap/driver.h"
#include "platform/avicap/v4l2/Converter.h"
#include "platform/avicap/v4l2/v4l2.h"

#include "ObservedCamera.h"
#include "../tests/unit/v4l2/EmulatedDevice.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QTimer>
#include <QWidget>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <numeric>
#include <string>
#include <thread>
#include <sys/resource.h>
#include <unistd.h>

namespace {

using namespace std::chrono_literals;
using Bytes = std::vector<std::uint8_t>;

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

struct CameraCase {
    std::uint32_t fourcc;
    int width;
    int height;
    std::vector<Bytes> frames;
};

std::string nameOf(const CameraCase& camera)
{
    return std::to_string(camera.width) + "x" + std::to_string(camera.height)
        + (camera.fourcc == V4L2_PIX_FMT_MJPEG ? " MJPEG" : " YUYV") + " 30 fps";
}

Bytes readFile(const std::filesystem::path& path)
{
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// One second of real frames, as ffmpeg's encoder makes JPEG frames (4:2:2,
// as cameras send them) or as a YUYV camera sends its raw ones.
std::vector<Bytes> cameraFrames(std::uint32_t fourcc, int width, int height)
{
    const std::filesystem::path folder
        = std::filesystem::temp_directory_path() / ("lorvix-preview-" + std::to_string(::getpid()));
    std::filesystem::create_directories(folder);
    const bool jpeg = fourcc == V4L2_PIX_FMT_MJPEG;
    const std::string command = "ffmpeg -loglevel error -y -f lavfi -i testsrc2=size=" + std::to_string(width)
        + "x" + std::to_string(height) + ":rate=30 -frames:v 30 "
        + (jpeg ? "-c:v mjpeg -pix_fmt yuvj422p -q:v 3 '" + (folder / "%02d.jpg").string() + "'"
                : "-pix_fmt yuyv422 -f rawvideo '" + (folder / "all.yuyv").string() + "'");
    std::vector<Bytes> frames;
    if (std::system(command.c_str()) == 0) {
        const Bytes all = jpeg ? Bytes{} : readFile(folder / "all.yuyv");
        const std::size_t rawSize = static_cast<std::size_t>(width) * height * 2;
        for (std::size_t index = 0; index < 30; ++index) {
            char name[16];
            std::snprintf(name, sizeof name, "%02zu.jpg", index + 1);
            if (jpeg)
                frames.push_back(readFile(folder / name));
            else if (all.size() >= (index + 1) * rawSize)
                frames.emplace_back(all.begin() + static_cast<std::ptrdiff_t>(index * rawSize),
                    all.begin() + static_cast<std::ptrdiff_t>((index + 1) * rawSize));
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
    explicit EagerDriver(std::shared_ptr<avicap::Driver> driver)
        : driver_(std::move(driver))
    {
    }
    bool describe(std::string& name, std::string& version) override
    {
        return driver_->describe(name, version);
    }
    std::unique_ptr<avicap::Camera> connect() override
    {
        auto camera = driver_->connect();
        return camera ? std::make_unique<EagerCamera>(std::move(camera)) : nullptr;
    }

private:
    std::shared_ptr<avicap::Driver> driver_;
};

// The program's own event loop, which sleeps until an event comes; QTest::qWait
// would wake a hundred times a second on top of the preview.
void runEventsFor(int milliseconds)
{
    QEventLoop loop;
    QTimer::singleShot(milliseconds, Qt::PreciseTimer, &loop, &QEventLoop::quit);
    loop.exec();
}

// Share of one core that previewing costs over `seconds`, the feeder's own
// work left out; negative when the preview could not start. A machine too
// busy to give the camera its 30 frames a second shows in the rate printed.
double previewShare(QWidget& panel, bool eager, const CameraCase& camera, int seconds)
{
    auto device = std::make_shared<v4l2::testing::EmulatedDevice>(kPath,
        v4l2::testing::singleFormat(camera.fourcc, static_cast<std::uint32_t>(camera.width),
            static_cast<std::uint32_t>(camera.height)));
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
        Feeder feeder(*device, camera.frames);
        runEventsFor(1000); // settled
        const double feederBefore = feeder.cpuSeconds();
        const int deliveredBefore = feeder.delivered();
        const int decodedBefore = EagerCamera::decoded;
        const double before = processCpuSeconds();
        QElapsedTimer wall;
        wall.start();
        runEventsFor(seconds * 1000);
        const double used = processCpuSeconds() - before - (feeder.cpuSeconds() - feederBefore);
        const double elapsed = static_cast<double>(wall.nsecsElapsed()) / 1e9;
        share = used / elapsed;
        std::printf("%s, %s: %.1f frames a second delivered", nameOf(camera).c_str(),
            eager ? "every frame decoded in full" : "decoded when taken",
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
double decodingShare(const QWidget& panel, const CameraCase& camera)
{
    v4l2::NodeFormat format;
    format.stream = {camera.fourcc, camera.width, camera.height, {1, 30}};
    v4l2::FrameConverter converter(format);
    constexpr int kRounds = 10;
    const double before = threadCpuSeconds();
    for (int round = 0; round < kRounds; ++round)
        for (const Bytes& frame : camera.frames)
            if (!converter.convert(frame, panel.width(), panel.height()))
                return -1;
    const double perFrame
        = (threadCpuSeconds() - before) / (kRounds * static_cast<double>(camera.frames.size()));
    return perFrame * 25;
}

} // namespace

int main(int argc, char** argv)
{
    QApplication application(argc, argv);
    const int seconds = argc > 1 ? std::atoi(argv[1]) : 10;
    std::vector<CameraCase> cameras{{V4L2_PIX_FMT_MJPEG, 1920, 1080, {}}, {V4L2_PIX_FMT_MJPEG, 640, 480, {}},
        {V4L2_PIX_FMT_YUYV, 640, 480, {}}};
    for (CameraCase& camera : cameras) {
        camera.frames = cameraFrames(camera.fourcc, camera.width, camera.height);
        if (camera.frames.size() != 30 || camera.frames.front().empty()) {
            std::fprintf(stderr, "ffmpeg made no frames for %s\n", nameOf(camera).c_str());
            return 1;
        }
    }
    QWidget panel;
    panel.resize(320, 240);
    panel.show();
    struct Row {
        double preview;
        double floor;
    };
    std::vector<Row> rows;
    for (const CameraCase& camera : cameras)
        rows.push_back({previewShare(panel, false, camera, seconds), decodingShare(panel, camera)});
    const double eager = previewShare(panel, true, cameras.front(), seconds);
    const bool failed = std::any_of(
        rows.begin(), rows.end(), [](const Row& row) { return row.preview < 0 || row.floor < 0; });
    if (failed || eager < 0)
        return 1;
    std::printf("platform %s, %d s each, a %dx%d panel repainted 25 times a second\n",
        qPrintable(QApplication::platformName()), seconds, panel.width(), panel.height());
    for (std::size_t index = 0; index < cameras.size(); ++index) {
        const CameraCase& camera = cameras[index];
        const std::size_t average
            = std::accumulate(camera.frames.begin(), camera.frames.end(), std::size_t{0},
                  [](std::size_t sum, const Bytes& frame) { return sum + frame.size(); })
            / camera.frames.size();
        std::printf(
            "%s, frames of %zu bytes: preview %.1f %% of one core; floor (decoding alone, 25 frames a "
            "second at the size painted) %.1f %%; %.2fx the floor\n",
            nameOf(camera).c_str(), average, rows[index].preview * 100, rows[index].floor * 100,
            rows[index].preview / rows[index].floor);
    }
    std::printf("1920x1080 MJPEG 30 fps preview: %.1f %% of one core; every frame decoded in full: %.1f %%\n",
        rows.front().preview * 100, eager * 100);
    return 0;
}
