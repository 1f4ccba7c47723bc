// SPDX-License-Identifier: GPL-3.0-or-later
#include "VideoCapFixture.h"

#include "Command.h"
#include "platform/avicap/virtual/VirtualCamera.h"

#include <QTest>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <thread>

namespace lorvix::testing {
namespace {

namespace fs = std::filesystem;

constexpr int kCaptureTimeoutMs = 30000;

// Streaming capture from the virtual scene camera into "Video.avi" of the
// current folder, read back with ffprobe.
class Sequence : public VideoCapFixture {
protected:
    void SetUp() override
    {
        VideoCapFixture::SetUp();
        avicap::installDriver(0, avicap::makeVirtualDriver("scene"));
    }

    void TearDown() override { VideoCapFixture::TearDown(); }

    static std::string probe()
    {
        return commandOutput(
            "ffprobe -v error -count_frames -show_entries "
            "stream=codec_type,codec_name,r_frame_rate,nb_read_frames -of csv=p=0 Video.avi");
    }
};

// Makes sure StartSequence returns while the capture runs, and the frame limit
// ends it at exactly its count, aborting before it notifies, and leaves a whole
// file; a failure looks like a StartSequence that blocks, 46 frames or a file
// without an index.
TEST_F(Sequence, FrameLimitLeavesWholeFile)
{
    VideoCap::SetFrameLimit(45);
    ASSERT_TRUE(VideoCap::OpenCaptureWindow());
    VideoCap::StartPreview();
    VideoCap::StartSequence();
    EXPECT_EQ(notifications, 0) << "StartSequence returned only once the capture had ended";
    EXPECT_FALSE(fs::exists("Video.avi"));
    ASSERT_TRUE(QTest::qWaitFor([&] { return notifications > 0; }, kCaptureTimeoutMs));
    EXPECT_EQ(sentBeforeNotification, "ABORT 0");
    EXPECT_TRUE(label.text().startsWith("45 frames")) << label.text().toStdString();
    ASSERT_TRUE(QTest::qWaitFor([&] { return label.text() == "Capture ended"; }, kCaptureTimeoutMs));
    VideoCap::CloseCaptureWindow();
    EXPECT_EQ(notifications, 1) << "the end of a capture stopped at its limit is told once";
    EXPECT_EQ(probe(), "mjpeg,video,15/1,45\n");
    EXPECT_FALSE(fs::exists(vcl::temporaryPathFor("Video.avi")));
}

// Makes sure the abort key of the set-up, pressed anywhere, ends the capture,
// leaves a whole file and tells the caller through the notification, so that
// its capture controls reset.
TEST_F(Sequence, EscapeAbortsAndKeepsFile)
{
    VideoCap::SetFrameLimit(1000);
    ASSERT_TRUE(VideoCap::OpenCaptureWindow());
    VideoCap::StartSequence();
    ASSERT_TRUE(QTest::qWaitFor([&] { return label.text().startsWith("2 frames"); }, kCaptureTimeoutMs));
    QTest::keyClick(&panel, Qt::Key_Escape);
    ASSERT_TRUE(QTest::qWaitFor([&] { return notifications > 0; }, kCaptureTimeoutMs));
    EXPECT_EQ(notifications, 1);
    EXPECT_EQ(notifiedSender, nullptr);
    const std::string streams = probe();
    EXPECT_TRUE(streams.starts_with("mjpeg,video,15/1,")) << streams;
    EXPECT_LT(std::atoi(streams.substr(streams.rfind(',') + 1).c_str()), 1000);
}

// Makes sure a camera lost during the capture ends it and tells the caller
// through the notification, so that its capture controls reset.
TEST_F(Sequence, LostCameraEndsCaptureAndNotifies)
{
    const auto driver = install(0, CameraTraits{true, true, false});
    VideoCap::SetFrameLimit(1000);
    ASSERT_TRUE(VideoCap::OpenCaptureWindow());
    avicap::FrameSlot& frames = driver->camera()->frames();
    std::atomic<bool> lose = false;
    std::jthread camera([&](std::stop_token stop) {
        while (!stop.stop_requested()) {
            if (lose) {
                frames.setLost(true); // and publishes no more, as a camera that went away
                return;
            }
            frames.publish(plainFrame(32, 24, 0x808080, avicap::Clock::now()));
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
    });
    VideoCap::StartSequence();
    ASSERT_TRUE(QTest::qWaitFor([&] { return label.text().startsWith("2 frames"); }, kCaptureTimeoutMs));
    lose = true;
    ASSERT_TRUE(QTest::qWaitFor([&] { return notifications > 0; }, kCaptureTimeoutMs));
    EXPECT_EQ(notifications, 1);
    EXPECT_EQ(label.text(), "Capture ended");
}

// Makes sure the caller's own abort is not told back to it.
TEST_F(Sequence, AbortSequenceIsNotNotified)
{
    VideoCap::SetFrameLimit(1000);
    ASSERT_TRUE(VideoCap::OpenCaptureWindow());
    VideoCap::StartSequence();
    ASSERT_TRUE(QTest::qWaitFor([&] { return label.text().startsWith("2 frames"); }, kCaptureTimeoutMs));
    VideoCap::AbortSequence();
    ASSERT_TRUE(QTest::qWaitFor([&] { return label.text() == "Capture ended"; }, kCaptureTimeoutMs));
    EXPECT_EQ(notifications, 0);
    EXPECT_TRUE(fs::exists("Video.avi"));
}

// Makes sure a symbolic link planted under the capture's temporary name is
// not followed: its target stays as it was and the capture file is whole.
TEST_F(Sequence, PlantedLinkAtTemporaryIsNotFollowed)
{
    const fs::path victim = folder / "victim";
    std::ofstream(victim) << "not yours";
    fs::create_symlink(victim, vcl::temporaryPathFor("Video.avi"));
    VideoCap::SetFrameLimit(3);
    ASSERT_TRUE(VideoCap::OpenCaptureWindow());
    VideoCap::StartSequence();
    ASSERT_TRUE(QTest::qWaitFor([&] { return label.text() == "Capture ended"; }, kCaptureTimeoutMs));
    std::ifstream kept(victim);
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(kept), {}), "not yours");
    EXPECT_FALSE(fs::is_symlink(fs::symlink_status("Video.avi")));
    EXPECT_EQ(probe(), "mjpeg,video,15/1,3\n");
}

} // namespace
} // namespace lorvix::testing
