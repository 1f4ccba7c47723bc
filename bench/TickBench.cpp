// SPDX-License-Identifier: GPL-3.0-or-later
// One snapshot tick at 640 x 480 with the motion filter on and a frame that
// moved every time: fresh grab, save, rotate, load both files, compare, copy.
// The camera publishes a frame every millisecond, so about half a
// millisecond of each tick is the wait for its next frame.

#include "capture/VideoCap.h"
#include "main/Heap.h"
#include "main/WVideo.h"
#include "platform/avicap/driver.h"
#include "platform/vcl/vcl.h"

#include <benchmark/benchmark.h>

#include <QAbstractButton>
#include <QTemporaryDir>

#include <algorithm>
#include <atomic>
#include <memory>
#include <thread>
#include <vector>

namespace {

constexpr int kWidth = 640;
constexpr int kHeight = 480;

// Streams the picture the benchmark chooses: dark, or with a bright half.
class BenchCamera : public avicap::Camera {
public:
    explicit BenchCamera(const std::atomic<bool>& moved)
        : streaming_([this, &moved](std::stop_token stop) {
            while (!stop.stop_requested()) {
                slot_.publish(frame(moved.load()));
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            }
        })
    {
    }

    avicap::FrameSlot& frames() override { return slot_; }
    std::vector<avicap::PixelFormat> pixelFormats() override { return {}; }
    avicap::StreamFormat format() override { return {0, kWidth, kHeight, {1, 1000}}; }
    bool setFormat(const avicap::StreamFormat&) override { return false; }
    std::vector<avicap::Input> inputs() override { return {}; }
    std::uint32_t input() override { return 0; }
    bool setInput(std::uint32_t) override { return false; }
    std::vector<avicap::Control> controls() override { return {}; }
    bool setControl(std::uint32_t, std::int64_t) override { return false; }

private:
    // A frame of the picture asked for, taken now. Frames nobody holds any
    // more are used again, their pixels rewritten only when the picture
    // changed: a fresh 921,600-byte frame a millisecond would put the
    // allocator's page faults into the CPU time the benchmark reports.
    std::shared_ptr<avicap::Frame> frame(bool moved)
    {
        auto free = std::find_if(pool_.begin(), pool_.end(),
            [](const PooledFrame& pooled) { return pooled.frame.use_count() == 1; });
        if (free == pool_.end())
            free = pool_.insert(pool_.end(), {std::make_shared<avicap::Frame>(), !moved});
        std::atomic_thread_fence(std::memory_order_acquire); // after the last holder's reads
        avicap::Frame& picture = *free->frame;
        if (free->moved != moved) {
            picture.width = kWidth;
            picture.height = kHeight;
            picture.bgr.assign(static_cast<std::size_t>(kWidth) * kHeight * 3, 0x20);
            if (moved)
                std::fill(picture.bgr.begin(), picture.bgr.begin() + picture.bgr.size() / 2, 0xE0);
            free->moved = moved;
        }
        picture.captured = avicap::Clock::now();
        return free->frame;
    }

    struct PooledFrame {
        std::shared_ptr<avicap::Frame> frame;
        bool moved;
    };
    std::vector<PooledFrame> pool_; // the streaming thread's only
    avicap::FrameSlot slot_;
    std::jthread streaming_;
};

class BenchDriver : public avicap::Driver {
public:
    explicit BenchDriver(const std::atomic<bool>& moved)
        : moved_(moved)
    {
    }
    bool describe(std::string& name, std::string& version) override
    {
        name = "Bench camera";
        version = "1";
        return true;
    }
    std::unique_ptr<avicap::Camera> connect() override { return std::make_unique<BenchCamera>(moved_); }

private:
    const std::atomic<bool>& moved_;
};

void BM_SnapshotTick(benchmark::State& state)
{
    std::atomic<bool> moved = false;
    avicap::installDriver(0, std::make_shared<BenchDriver>(moved));
    QTemporaryDir folder;
    TVideo window;
    window.setWorkingFolder(QFile::encodeName(folder.path() + '/').toStdString());
    window.findChild<QAbstractButton*>(QStringLiteral("Button1"))->click();
    window.findChild<vcl::Timer*>(QStringLiteral("Timer1"))->setEnabled(false);
    // One name for every tick: each copy replaces the one before.
    window.setClock([] { return QDateTime(QDate(2026, 1, 1), QTime(0, 0)); });

    for (auto _ : state) {
        moved = !moved;
        window.Timer1Timer();
    }
    VideoCap::CloseCaptureWindow();
    avicap::installDriver(0, nullptr);
}
BENCHMARK(BM_SnapshotTick)->Unit(benchmark::kMillisecond)->MinTime(3.0);

} // namespace

int main(int argc, char* argv[])
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    mapLargeBlocksOnTheirOwn();
    vcl::Application application(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
