#include "VideoCapFixture.h"

#include "Command.h"
#include "platform/avicap/virtual/VirtualCamera.h"

#include <QTest>

#include <cstdlib>
#include <filesystem>
#include <unistd.h>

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
        fs::create_directories(folder);
        fs::current_path(folder);
        avicap::installDriver(0, avicap::makeVirtualDriver("scene"));
    }

    void TearDown() override
    {
        VideoCapFixture::TearDown();
        fs::current_path(fs::temp_directory_path());
        fs::remove_all(folder);
    }

    static std::string probe()
    {
        return commandOutput("ffprobe -v error -count_frames -show_entries "
                             "stream=codec_type,codec_name,r_frame_rate,nb_read_frames -of csv=p=0 Video.avi");
    }

    const fs::path folder = fs::temp_directory_path() / ("lorvix-sequence-" + std::to_string(::getpid()));
};

// Makes sure the frame limit ends the capture at exactly its count and leaves a
// whole file; a failure looks like 46 frames or a file without an index.
TEST_F(Sequence, FrameLimitLeavesWholeFile)
{
    VideoCap::SetFrameLimit(45);
    ASSERT_TRUE(VideoCap::OpenCaptureWindow());
    VideoCap::StartPreview();
    VideoCap::StartSequence();
    ASSERT_TRUE(QTest::qWaitFor([&] { return notifications > 0; }, kCaptureTimeoutMs));
    VideoCap::CloseCaptureWindow();
    EXPECT_EQ(notifications, 1);
    EXPECT_TRUE(label.text().startsWith("45 frames")) << label.text().toStdString();
    EXPECT_EQ(probe(), "mjpeg,video,15/1,45\n");
    EXPECT_FALSE(fs::exists(vcl::temporaryPathFor("Video.avi")));
}

// Makes sure the abort key of the set-up, pressed anywhere, ends the capture
// and still leaves a whole file.
TEST_F(Sequence, EscapeAbortsAndKeepsFile)
{
    VideoCap::SetFrameLimit(1000);
    ASSERT_TRUE(VideoCap::OpenCaptureWindow());
    VideoCap::StartSequence();
    ASSERT_TRUE(QTest::qWaitFor([&] { return label.text().startsWith("2 frames"); }, kCaptureTimeoutMs));
    QTest::keyClick(&panel, Qt::Key_Escape);
    ASSERT_TRUE(QTest::qWaitFor([&] { return fs::exists("Video.avi"); }, kCaptureTimeoutMs));
    EXPECT_EQ(notifications, 0);
    const std::string streams = probe();
    EXPECT_TRUE(streams.starts_with("mjpeg,video,15/1,")) << streams;
    EXPECT_LT(std::atoi(streams.substr(streams.rfind(',') + 1).c_str()), 1000);
}

} // namespace
} // namespace lorvix::testing
