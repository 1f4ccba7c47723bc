// SPDX-License-Identifier: GPL-3.0-or-later
#include "CaseName.h"
#include "NotifySink.h"
#include "TestVideos.h"

#include "platform/mci/mci.h"
#include "playback/VideoMci.h"

#include <QTest>
#include <QWidget>

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace {

using namespace testvideos;
using Commands = std::vector<std::string>;
using lorvix::testing::CaseName;

// The main window's layout: the playback panel at 5, 5 inside its parent.
// Each test starts with the player not open, after an open that failed.
class VideoMciFixture {
protected:
    VideoMciFixture()
    {
        panel->setGeometry(5, 5, 320, 240);
        VideoMci::SetPlayerPanel(panel);
        VideoMci::SetNotifyWindow(windowHandle(&sink));
        VideoMci::SetVideoFileName(missing());
        VideoMci::OpenPlayer();
        VideoMci::SetVideoFileName(mjpeg());
        mciSetCommandObserver([this](std::string_view command) { sent.emplace_back(command); });
    }
    // A failed command leaves the device open with the player not open: close it directly.
    ~VideoMciFixture()
    {
        mciSetCommandObserver(nullptr);
        mciSendStringA("close QuelmVideo wait", nullptr, 0, 0);
    }

    void openPlayer()
    {
        VideoMci::OpenPlayer();
        ASSERT_TRUE(VideoMci::PlayerOk());
        sent.clear();
    }
    std::string openCommand(const std::string& file) const
    {
        return "open " + file + " alias QuelmVideo style child parent " + std::to_string(windowHandle(panel))
            + " wait";
    }

    std::unique_ptr<QWidget> window = std::make_unique<QWidget>();
    QWidget* panel = new QWidget(window.get());
    NotifySink sink;
    Commands sent;
};

class VideoMciTest : public VideoMciFixture, public testing::Test { };

// Makes sure opening sends the three commands and lays the video over the panel.
TEST_F(VideoMciTest, OpenSendsOpenPutAndSet)
{
    VideoMci::OpenPlayer();
    EXPECT_TRUE(VideoMci::PlayerOk());
    EXPECT_EQ(sent,
        (Commands{openCommand(mjpeg()), "put QuelmVideo window at 0 0 320 240 wait",
            "set QuelmVideo seek exactly off wait"}));
    const auto videoWindows = panel->findChildren<QWidget*>(Qt::FindDirectChildrenOnly);
    ASSERT_EQ(videoWindows.size(), 1);
    EXPECT_EQ(videoWindows.front()->geometry(), QRect(0, 0, 320, 240));
}

// Makes sure a missing file stops the open after its first command.
TEST_F(VideoMciTest, FailedOpenSkipsPutAndSet)
{
    VideoMci::SetVideoFileName(missing());
    VideoMci::OpenPlayer();
    EXPECT_FALSE(VideoMci::PlayerOk());
    EXPECT_EQ(sent, Commands{openCommand(missing())});
    EXPECT_TRUE(panel->findChildren<QWidget*>().isEmpty());
}

// Makes sure a player that is not open sends nothing but the position query, which reads 0.
TEST_F(VideoMciTest, NotOpenSendsOnlyPositionQuery)
{
    VideoMci::ClosePlayer();
    VideoMci::SeekToFrame(3);
    VideoMci::StopPlayback();
    VideoMci::PlayFromFrame(0);
    EXPECT_TRUE(sent.empty());
    EXPECT_EQ(VideoMci::CurrentFrame(), 0);
    EXPECT_EQ(sent, Commands{"status QuelmVideo position wait"});
    EXPECT_TRUE(sink.reasons.empty());
}

// Makes sure a second close is sent, fails, and leaves the player not open.
TEST_F(VideoMciTest, CloseTwiceThenNothing)
{
    openPlayer();
    VideoMci::ClosePlayer();
    EXPECT_TRUE(VideoMci::PlayerOk());
    VideoMci::ClosePlayer();
    EXPECT_FALSE(VideoMci::PlayerOk());
    VideoMci::ClosePlayer();
    EXPECT_EQ(sent, (Commands{"close QuelmVideo wait", "close QuelmVideo wait"}));
    EXPECT_TRUE(panel->findChildren<QWidget*>().isEmpty());
}

struct OperationCase {
    const char* name;
    std::function<void()> operation;
    const char* command;
    bool playerOk; // afterwards
};

class VideoMciOperationTest : public VideoMciFixture, public testing::TestWithParam<OperationCase> { };

// Makes sure each operation of an open player sends its command, and a failure closes the player.
TEST_P(VideoMciOperationTest, SendsCommand)
{
    const OperationCase& c = GetParam();
    openPlayer();
    c.operation();
    EXPECT_EQ(sent, Commands{c.command});
    EXPECT_EQ(VideoMci::PlayerOk(), c.playerOk);
}

const OperationCase kOperationCases[] = {
    {"Seek", [] { VideoMci::SeekToFrame(17); }, "seek QuelmVideo to 17 wait", true},
    {"SeekPastEnd", [] { VideoMci::SeekToFrame(30); }, "seek QuelmVideo to 30 wait", false},
    {"Stop", [] { VideoMci::StopPlayback(); }, "stop QuelmVideo wait", true},
    {"Play", [] { VideoMci::PlayFromFrame(29); }, "play QuelmVideo from 29 notify", true},
    {"Position", [] { VideoMci::CurrentFrame(); }, "status QuelmVideo position wait", true},
    {"Close", [] { VideoMci::ClosePlayer(); }, "close QuelmVideo wait", true},
    {"QueryFails", [] { VideoMci::QueryPlayer("status QuelmVideo colour wait"); },
        "status QuelmVideo colour wait", false},
};

INSTANTIATE_TEST_SUITE_P(Operations, VideoMciOperationTest, testing::ValuesIn(kOperationCases), CaseName{});

// Makes sure the position follows seeks and the query returns the reply text.
TEST_F(VideoMciTest, PositionFollowsSeek)
{
    openPlayer();
    VideoMci::SeekToFrame(17);
    EXPECT_EQ(VideoMci::CurrentFrame(), 17);
    EXPECT_EQ(VideoMci::QueryPlayer("status QuelmVideo length wait"), "30");
    EXPECT_EQ(VideoMci::QueryPlayer("status QuelmVideo colour wait"), "");
}

// Makes sure a play to the end notifies the window and leaves the position where looping restarts.
TEST_F(VideoMciTest, PlayToEndNotifiesAndStandsAtTrackBarMaximum)
{
    openPlayer();
    VideoMci::PlayFromFrame(26);
    ASSERT_TRUE(QTest::qWaitFor([&] { return !sink.reasons.empty(); }, 10000));
    EXPECT_EQ(sink.reasons, std::vector<WPARAM>{MCI_NOTIFY_SUCCESSFUL});
    EXPECT_GE(VideoMci::CurrentFrame(), VideoMci::FrameCount() - 1);
}

// Makes sure a stop during play notifies the window that the play was cut short.
TEST_F(VideoMciTest, StopDuringPlayNotifiesAborted)
{
    openPlayer();
    VideoMci::PlayFromFrame(0);
    VideoMci::StopPlayback();
    ASSERT_TRUE(QTest::qWaitFor([&] { return !sink.reasons.empty(); }, 10000));
    EXPECT_EQ(sink.reasons, std::vector<WPARAM>{MCI_NOTIFY_ABORTED});
    EXPECT_LT(VideoMci::CurrentFrame(), 29);
}

// Makes sure the capture's "Video.avi" is what the playback's "VIDEO.AVI" names, in the current directory.
TEST_F(VideoMciTest, PlaysCaptureFileUnderUpperCaseName)
{
    namespace fs = std::filesystem;
    const fs::path folder = fs::temp_directory_path() / ("lorvix-cwd-" + std::to_string(::getpid()));
    fs::create_directories(folder);
    fs::copy_file(mjpeg(), folder / "Video.avi", fs::copy_options::overwrite_existing);
    const fs::path previous = fs::current_path();
    fs::current_path(folder);
    VideoMci::SetVideoFileName("VIDEO.AVI");
    EXPECT_EQ(VideoMci::FrameCount(), kFrames);
    VideoMci::OpenPlayer();
    EXPECT_TRUE(VideoMci::PlayerOk());
    QImage bitmap;
    EXPECT_TRUE(VideoMci::CurrentFrameToBitmap(bitmap));
    VideoMci::ClosePlayer();
    fs::current_path(previous);
    fs::remove_all(folder);
}

} // namespace

namespace {

// Makes sure one frame that cannot be decoded neither closes the player nor stops it playing;
// only its export fails, leaving the bitmap as it was.
TEST_F(VideoMciTest, UndecodableFrameKeepsPlayerOpen)
{
    VideoMci::SetVideoFileName(damagedFrame());
    openPlayer();
    VideoMci::SeekToFrame(kDamagedFrame);
    EXPECT_TRUE(VideoMci::PlayerOk());
    EXPECT_EQ(VideoMci::CurrentFrame(), kDamagedFrame);
    QImage bitmap(4, 3, QImage::Format_BGR888);
    bitmap.fill(Qt::green);
    const QImage before = bitmap.copy();
    EXPECT_FALSE(VideoMci::CurrentFrameToBitmap(bitmap));
    EXPECT_EQ(bitmap, before);
    VideoMci::PlayFromFrame(kDamagedFrame - 1);
    ASSERT_TRUE(QTest::qWaitFor([&] { return !sink.reasons.empty(); }, 10000));
    EXPECT_EQ(sink.reasons, std::vector<WPARAM>{MCI_NOTIFY_SUCCESSFUL});
    EXPECT_TRUE(VideoMci::PlayerOk());
    EXPECT_TRUE(VideoMci::CurrentFrameToBitmap(bitmap));
}

struct NotRegularCase {
    const char* name;
    void (*make)(const std::filesystem::path& file);
};

class NotRegularFileTest : public VideoMciFixture, public testing::TestWithParam<NotRegularCase> { };

// Makes sure a FIFO or a device named VIDEO.AVI is refused at once instead of blocking or being read.
TEST_P(NotRegularFileTest, RefusedWithoutBlocking)
{
    namespace fs = std::filesystem;
    std::string folderName = (fs::temp_directory_path() / "lorvix-not-regular-XXXXXX").string();
    ASSERT_NE(::mkdtemp(folderName.data()), nullptr);
    const fs::path file = fs::path(folderName) / "VIDEO.AVI";
    GetParam().make(file);
    VideoMci::SetVideoFileName(file.string());
    EXPECT_EQ(VideoMci::FrameCount(), -1);
    VideoMci::OpenPlayer();
    EXPECT_FALSE(VideoMci::PlayerOk());
    QImage bitmap;
    EXPECT_FALSE(VideoMci::CurrentFrameToBitmap(bitmap));
    fs::remove_all(folderName);
}

const NotRegularCase kNotRegularCases[] = {
    {"Fifo", [](const std::filesystem::path& file) { ASSERT_EQ(::mkfifo(file.c_str(), 0600), 0); }},
    {"DeviceNode",
        [](const std::filesystem::path& file) { std::filesystem::create_symlink("/dev/zero", file); }},
    {"Folder", [](const std::filesystem::path& file) { std::filesystem::create_directory(file); }},
};

INSTANTIATE_TEST_SUITE_P(Files, NotRegularFileTest, testing::ValuesIn(kNotRegularCases), CaseName{});

} // namespace
