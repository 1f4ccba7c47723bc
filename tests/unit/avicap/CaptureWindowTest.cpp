// SPDX-License-Identifier: GPL-3.0-or-later
#include "platform/avicap/StreamCapture.h"
#include "platform/avicap/avicap.h"
#include "platform/avicap/driver.h"
#include "platform/avicap/virtual/VirtualCamera.h"
#include "platform/vcl/vcl.h"

#include "CaseName.h"
#include "Command.h"
#include "RecordingDriver.h"
#include "TickCounter.h"

#include <QImage>
#include <QTest>
#include <QWidget>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <latch>
#include <thread>
#include <unistd.h>

namespace lorvix::testing {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

constexpr std::uint32_t kStale = 0xC00000;
constexpr std::uint32_t kFresh = 0x0000C0;

QImage asBgr(const QString& path)
{
    return QImage(path).convertToFormat(QImage::Format_BGR888);
}

// A capture window on its own panel, connected to the driver at index 0.
class CaptureWindowFixture : public ::testing::Test {
protected:
    void SetUp() override
    {
        panel.resize(320, 240);
        fs::create_directories(folder);
    }

    void TearDown() override
    {
        DestroyWindow(window);
        avicap::installDriver(0, nullptr);
        fs::remove_all(folder);
    }

    bool connect(std::shared_ptr<avicap::Driver> driver)
    {
        avicap::installDriver(0, std::move(driver));
        window
            = capCreateCaptureWindowA("test", WS_CHILD | WS_VISIBLE, 0, 0, 320, 240, windowHandle(&panel), 0);
        return window && SendMessageA(window, WM_CAP_DRIVER_CONNECT, 0, 0);
    }

    LRESULT send(UINT message, WPARAM wParam = 0, const void* record = nullptr)
    {
        return SendMessageA(window, message, wParam, reinterpret_cast<LPARAM>(record));
    }

    // A capture into `file` that runs inside its call, at 100 frames a second.
    bool prepareForegroundCapture(const std::string& file)
    {
        CAPTUREPARMS setup{};
        if (!send(WM_CAP_FILE_SET_CAPTURE_FILE, 0, file.c_str())
            || !send(WM_CAP_GET_SEQUENCE_SETUP, sizeof setup, &setup))
            return false;
        setup.fYield = false;
        setup.dwRequestMicroSecPerFrame = 10000;
        return send(WM_CAP_SET_SEQUENCE_SETUP, sizeof setup, &setup);
    }

    bool grabAndSave(const std::string& name)
    {
        const LRESULT grabbed = send(WM_CAP_GRAB_FRAME);
        const LRESULT saved = send(WM_CAP_FILE_SAVEDIB, 0, name.c_str());
        EXPECT_EQ(grabbed, saved) << "the save writes what the grab holds";
        return saved;
    }

    QWidget panel;
    HWND window = 0;
    const fs::path folder = fs::temp_directory_path() / ("lorvix-window-" + std::to_string(::getpid()));
};

// Makes sure a grab holds only a frame taken after the request; a failure
// looks like the stale red picture in the file.
struct FreshnessCase : NamedCase {
    bool streams;
    bool lost;
    bool saved;
};

class GrabFreshness : public CaptureWindowFixture, public ::testing::WithParamInterface<FreshnessCase> { };

TEST_P(GrabFreshness, HoldsNoFrameOlderThanRequest)
{
    const auto driver = std::make_shared<RecordingDriver>("streaming", CameraTraits{true, true, false});
    ASSERT_TRUE(connect(driver));
    avicap::FrameSlot& slot = driver->camera()->frames();
    slot.publish(plainFrame(32, 24, kStale, avicap::Clock::now() - 10s));
    const std::string name = (folder / "grab.bmp").string();
    ASSERT_TRUE(grabAndSave(name) == false) << "nothing new yet";
    std::atomic<bool> streaming = GetParam().streams;
    // A camera that goes away stops publishing: a frame published after the
    // loss would clear it again.
    std::latch gone(GetParam().lost ? 1 : 0);
    std::jthread camera([&] {
        while (streaming) {
            if (GetParam().lost) {
                slot.setLost(true);
                gone.count_down();
                return;
            }
            slot.publish(plainFrame(32, 24, kFresh, avicap::Clock::now()));
            std::this_thread::sleep_for(2ms);
        }
    });
    gone.wait();
    grabAndSave(name);
    streaming = false;
    ASSERT_EQ(fs::exists(name), GetParam().saved);
    if (GetParam().saved) {
        EXPECT_EQ(asBgr(QString::fromStdString(name)).pixel(5, 5), QColor(0, 0, 0xC0).rgb());
    }
}

INSTANTIATE_TEST_SUITE_P(Cameras, GrabFreshness,
    ::testing::Values(FreshnessCase{{"Streaming"}, true, false, true},
        FreshnessCase{{"StaleOnly"}, false, false, false}, FreshnessCase{{"Lost"}, true, true, false}),
    CaseName());

TEST_F(CaptureWindowFixture, LostCameraForgetsEarlierGrab)
{
    const auto driver = std::make_shared<RecordingDriver>("per grab");
    ASSERT_TRUE(connect(driver));
    const std::string first = (folder / "first.bmp").string();
    const std::string second = (folder / "second.bmp").string();
    ASSERT_TRUE(grabAndSave(first));
    driver->camera()->frames().setLost(true);
    EXPECT_FALSE(grabAndSave(second));
    EXPECT_FALSE(fs::exists(second));
}

// Makes sure frames:DIR gives each grab the next file with its own size and
// pixels, holds the last one, and that the preview takes none. The sizes
// need padded rows, and a saved file written in several pieces.
TEST_F(CaptureWindowFixture, FramesFolderGivesOneFilePerGrab)
{
    const fs::path pictures = folder / "pictures";
    fs::create_directories(pictures);
    std::vector<QImage> images;
    for (const auto& [width, height] : {std::pair{161, 121}, {640, 480}}) {
        QImage image(width, height, QImage::Format_RGB32);
        for (int y = 0; y < height; ++y)
            for (int x = 0; x < width; ++x)
                image.setPixel(x, y, qRgb(x * 4, y * 5, (x * y) % 256));
        const QString path = QString::fromStdString(
            (pictures / ("frame" + std::to_string(images.size()) + ".png")).string());
        ASSERT_TRUE(image.save(path));
        images.push_back(asBgr(path));
    }
    ASSERT_TRUE(connect(avicap::makeVirtualDriver("frames:" + pictures.string())));
    send(WM_CAP_SET_PREVIEWRATE, 5);
    send(WM_CAP_SET_PREVIEW, 1);
    QTest::qWait(100);

    for (const int expected : {0, 1, 1}) {
        const std::string name = (folder / "grab.bmp").string();
        ASSERT_TRUE(grabAndSave(name));
        const QImage& source = images[static_cast<std::size_t>(expected)];
        EXPECT_EQ(commandOutput("identify -format '%m %w %h' '" + name + "'"),
            "BMP3 " + std::to_string(source.width()) + " " + std::to_string(source.height()));
        std::ifstream file(name, std::ios::binary);
        std::int32_t height = 0;
        std::uint16_t bitsPerPixel = 0;
        file.seekg(22).read(reinterpret_cast<char*>(&height), sizeof height);
        file.seekg(28).read(reinterpret_cast<char*>(&bitsPerPixel), sizeof bitsPerPixel);
        EXPECT_EQ(bitsPerPixel, 24);
        EXPECT_EQ(height, source.height()) << "positive: rows bottom-up";
        EXPECT_EQ(asBgr(QString::fromStdString(name)), source);
        send(WM_CAP_SET_PREVIEW, 1);
    }
}

std::vector<std::pair<int, std::string>> statusTexts;

LRESULT rememberStatus(HWND, int id, const char* text)
{
    statusTexts.emplace_back(id, text);
    return 1;
}

// Makes sure a capture that gets no frame says why and leaves the previous
// capture file as it was, with no temporary file beside it.
TEST_F(CaptureWindowFixture, CaptureWithoutFramesKeepsPreviousFile)
{
    const auto driver = std::make_shared<RecordingDriver>("silent", CameraTraits{true, true, false});
    ASSERT_TRUE(connect(driver));
    const std::string file = (folder / "Video.avi").string();
    std::ofstream(file) << "previous capture";
    statusTexts.clear();
    send(WM_CAP_SET_CALLBACK_STATUS, 0, reinterpret_cast<const void*>(&rememberStatus));
    ASSERT_TRUE(prepareForegroundCapture(file));
    send(WM_CAP_SEQUENCE);
    ASSERT_EQ(statusTexts.size(), 2u);
    EXPECT_EQ(statusTexts[0].first, IDS_CAP_STAT_ERROR);
    EXPECT_EQ(statusTexts[1].first, IDS_CAP_END) << "the end comes last, once the file is settled";
    std::ifstream previous(file);
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(previous), {}), "previous capture");
    EXPECT_FALSE(fs::exists(vcl::temporaryPathFor(file)));
}

LRESULT abortAfterFiveFrames(HWND window, int id, const char* text)
{
    rememberStatus(window, id, text);
    if (id == IDS_CAP_STAT_VIDEOCURRENT && std::atoi(text) >= 5)
        SendMessageA(window, WM_CAP_ABORT, 0, 0);
    return 1;
}

// Makes sure a capture in the foreground returns once it has ended, with
// every status text delivered inside the call, and runs none of the
// program's timers meanwhile: the snapshot tick would grab mid-capture.
TEST_F(CaptureWindowFixture, CaptureInTheForegroundRunsNoTimerUntilItEnds)
{
    ASSERT_TRUE(connect(avicap::makeVirtualDriver("color:808080")));
    const std::string file = (folder / "Video.avi").string();
    statusTexts.clear();
    send(WM_CAP_SET_CALLBACK_STATUS, 0, reinterpret_cast<const void*>(&abortAfterFiveFrames));
    ASSERT_TRUE(prepareForegroundCapture(file));
    TickCounter timer;

    timer.around([&] { EXPECT_TRUE(send(WM_CAP_SEQUENCE)); });

    EXPECT_EQ(timer.ticksInside(), 0);
    const auto frameCounts = std::count_if(statusTexts.begin(), statusTexts.end(),
        [](const auto& status) { return status.first == IDS_CAP_STAT_VIDEOCURRENT; });
    EXPECT_GE(frameCounts, 5);
    ASSERT_FALSE(statusTexts.empty());
    EXPECT_EQ(statusTexts.back().first, IDS_CAP_END);
    EXPECT_TRUE(fs::exists(file));
    QCoreApplication::processEvents();
    EXPECT_GT(timer.ticks(), 0) << "the timer runs on once the call has returned";
}

LRESULT destroyAfterThreeFrames(HWND window, int id, const char* text)
{
    if (id == IDS_CAP_STAT_VIDEOCURRENT && std::atoi(text) >= 3)
        DestroyWindow(window);
    return 1;
}

// Makes sure a status callback that destroys the capture window ends a
// capture in the foreground: the call returns and the file is finished.
TEST_F(CaptureWindowFixture, CaptureInTheForegroundEndsWithItsWindow)
{
    ASSERT_TRUE(connect(avicap::makeVirtualDriver("color:808080")));
    const std::string file = (folder / "Video.avi").string();
    send(WM_CAP_SET_CALLBACK_STATUS, 0, reinterpret_cast<const void*>(&destroyAfterThreeFrames));
    ASSERT_TRUE(prepareForegroundCapture(file));
    EXPECT_TRUE(send(WM_CAP_SEQUENCE));
    EXPECT_FALSE(DestroyWindow(window)) << "destroyed by the callback";
    EXPECT_TRUE(fs::exists(file));
}

// Makes sure a capture stopped while it waits for a silent camera's first
// frame ends at once, as stopped rather than failed; a failure looks like the
// camera's no-frame error, reported once the wait gave up.
TEST_F(CaptureWindowFixture, StopEndsTheWaitForTheFirstFrame)
{
    avicap::FrameSlot silent;
    std::vector<int> reported;
    bool ended = false;
    avicap::CaptureSettings settings;
    settings.file = (folder / "Video.avi").string();
    {
        avicap::StreamCapture capture(
            silent, settings,
            [&](int id, std::string, std::function<void()> delivered) {
                reported.push_back(id);
                delivered();
            },
            [&] { ended = true; });
        capture.stop();
    }
    EXPECT_TRUE(ended);
    EXPECT_TRUE(reported.empty()) << "status " << reported.front();
    EXPECT_FALSE(fs::exists(settings.file));
    EXPECT_FALSE(fs::exists(vcl::temporaryPathFor(settings.file)));
}

TEST_F(CaptureWindowFixture, CaptureFileRefusedWithoutDriver)
{
    window = capCreateCaptureWindowA("test", WS_CHILD, 0, 0, 320, 240, windowHandle(&panel), 0);
    EXPECT_FALSE(send(WM_CAP_FILE_SET_CAPTURE_FILE, 0, "Video.avi"));
    EXPECT_FALSE(send(WM_CAP_SEQUENCE));
    EXPECT_FALSE(send(WM_CAP_GRAB_FRAME));
}

} // namespace
} // namespace lorvix::testing
