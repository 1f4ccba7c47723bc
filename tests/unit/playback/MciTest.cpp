// SPDX-License-Identifier: GPL-3.0-or-later
#include "CaseName.h"
#include "NotifySink.h"
#include "TestVideos.h"

#include "platform/mci/mci.h"

#include <QTest>
#include <QWidget>

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <memory>
#include <unistd.h>
#include <vector>

namespace {

using namespace testvideos;
using lorvix::testing::CaseName;

// Each MCI test builds on this fixture: a top-level window with a child panel at 5,5 sized 320x240
// that serves as the parent for video windows. Commands go through send, which fills in
// placeholders and names the sink's window as the callback, so notifications collect in
// sink.reasons. The destructor closes the alias clip, so no device carries over to the next test.
class MciFixture {
protected:
    MciFixture() { panel->setGeometry(5, 5, 320, 240); }
    // The result is ignored, since many tests leave nothing open under clip.
    ~MciFixture() { mciSendStringA("close clip wait", nullptr, 0, 0); }

    // Fills in {mjpeg}, {missing}, {text} and {parent}.
    std::string expand(std::string command) const
    {
        // The parent goes into the command as a decimal number, so the panel's window handle is
        // turned into text.
        const std::pair<std::string, std::string> fields[] = {
            {"{mjpeg}", mjpeg()},
            {"{missing}", missing()},
            {"{text}", notVideo()},
            {"{parent}", std::to_string(windowHandle(panel))},
        };
        for (const auto& [field, value] : fields)
            for (std::size_t at = command.find(field); at != std::string::npos; at = command.find(field))
                command.replace(at, field.size(), value);
        return command;
    }
    MCIERROR send(const std::string& command)
    {
        // Cleared before every command, so a command that writes no answer leaves the empty string
        // the cases compare against.
        std::memset(reply, 0, sizeof reply);
        // The sink's handle is passed as the callback window, which is where notify commands
        // report.
        return mciSendStringA(expand(command).c_str(), reply, sizeof reply, windowHandle(&sink));
    }
    MCIERROR openClip() { return send("open {mjpeg} alias clip style child parent {parent} wait"); }
    std::string position()
    {
        // Gives "error" when status fails, so a comparison with a frame number fails instead of
        // reading an old reply.
        return send("status clip position wait") == 0 ? std::string(reply) : std::string("error");
    }
    // Only direct children of the panel are counted: the video window the device places in its
    // parent.
    QList<QWidget*> videoWindows() const { return panel->findChildren<QWidget*>(Qt::FindDirectChildrenOnly); }
    bool waitForNotifications(std::size_t count)
    {
        // Returns false after 10 seconds without enough notifications; the tests turn that into a
        // failed assertion.
        return QTest::qWaitFor([&] { return sink.reasons.size() >= count; }, 10000);
    }
    bool waitUntilStopped()
    {
        // Each poll sends a status command and so overwrites reply.
        return QTest::qWaitFor(
            [&] { return send("status clip mode wait") == 0 && std::string(reply) == "stopped"; }, 10000);
    }

    std::unique_ptr<QWidget> window = std::make_unique<QWidget>();
    QWidget* panel = new QWidget(window.get());
    NotifySink sink;
    // Replies longer than 255 characters would not fit; every reply the tests expect is short.
    char reply[256] = {};
};

class MciTest : public MciFixture, public testing::Test { };

// Makes sure open makes the video window in the parent, put places it and close removes it.
TEST_F(MciTest, VideoWindowLivesInParentFromOpenToClose)
{
    ASSERT_EQ(openClip(), 0u);
    ASSERT_EQ(videoWindows().size(), 1);
    // At open the video window takes the clip's own 160x120 size, not the panel's.
    EXPECT_EQ(videoWindows().front()->size(), QSize(160, 120));
    ASSERT_EQ(send("put clip window at -5 -5 320 240 wait"), 0u);
    EXPECT_EQ(videoWindows().front()->geometry(), QRect(-5, -5, 320, 240));
    EXPECT_TRUE(videoWindows().front()->isVisibleTo(window.get()));
    ASSERT_EQ(send("close clip wait"), 0u);
    EXPECT_TRUE(videoWindows().isEmpty());
    // After close the alias no longer names any device.
    EXPECT_EQ(send("status clip position wait"), MCIERR_INVALID_DEVICE_NAME);
}

struct CommandCase {
    const char* name;
    const char* command;
    const char* reply;
    const char* position; // afterwards
};

class MciCommandTest : public MciFixture, public testing::TestWithParam<CommandCase> { };

// Makes sure each command of an open device answers and moves the position as it should.
TEST_P(MciCommandTest, AnswersAndPositions)
{
    const CommandCase& c = GetParam();
    ASSERT_EQ(openClip(), 0u);
    // Every case starts from frame 9, so a command that must not move the position is seen to
    // leave it at "9".
    ASSERT_EQ(send("seek clip to 9 wait"), 0u);
    ASSERT_EQ(send(c.command), 0u);
    EXPECT_STREQ(reply, c.reply);
    EXPECT_EQ(position(), c.position);
}

// "to end" lands on 29, the last of the 30 frames that status length reports. The last two cases
// show that command words match in any case and that extra blanks are skipped.
const CommandCase kCommandCases[] = {
    {"SeekToFrame", "seek clip to 17 wait", "", "17"},
    {"SeekToStart", "seek clip to start wait", "", "0"},
    {"SeekToEnd", "seek clip to end wait", "", "29"},
    {"SeekToLastFrame", "seek clip to 29 wait", "", "29"},
    {"SetSeekExactlyOff", "set clip seek exactly off wait", "", "9"},
    {"SetTimeFormatFrames", "set clip time format frames wait", "", "9"},
    {"StopWhileStopped", "stop clip wait", "", "9"},
    {"StatusPosition", "status clip position wait", "9", "9"},
    {"StatusLength", "status clip length wait", "30", "9"},
    {"StatusMode", "status clip mode wait", "stopped", "9"},
    {"PutWindow", "put clip window at 0 0 320 240 wait", "", "9"},
    {"WordsInAnyCase", "SEEK Clip TO 5 Wait", "", "5"},
    {"ExtraBlanks", "  seek   clip to  6   wait ", "", "6"},
};

INSTANTIATE_TEST_SUITE_P(Commands, MciCommandTest, testing::ValuesIn(kCommandCases), CaseName{});

struct ErrorCase {
    const char* name;
    bool openFirst;
    const char* command;
    MCIERROR error;
};

class MciErrorTest : public MciFixture, public testing::TestWithParam<ErrorCase> { };

// Makes sure a failing command reports its error and changes nothing, leaving no half-open device.
TEST_P(MciErrorTest, FailsWithoutEffect)
{
    const ErrorCase& c = GetParam();
    if (c.openFirst) {
        ASSERT_EQ(openClip(), 0u);
        ASSERT_EQ(send("seek clip to 4 wait"), 0u);
    }
    EXPECT_EQ(send(c.command), c.error);
    // When a device is open, the failure must leave it on frame 4 with its single window; when
    // none is open, the failed open must leave no alias and no window behind, and a normal open
    // under the same alias must still work afterwards.
    if (c.openFirst) {
        EXPECT_EQ(position(), "4");
        EXPECT_EQ(videoWindows().size(), 1);
    } else {
        EXPECT_EQ(send("status clip position wait"), MCIERR_INVALID_DEVICE_NAME);
        EXPECT_TRUE(videoWindows().isEmpty());
        EXPECT_EQ(openClip(), 0u);
    }
    // No error case may post a notification, not even those that ask for notify.
    EXPECT_TRUE(sink.reasons.empty());
}

// DuplicateAlias spells the alias CLIP, so aliases are matched regardless of case. Seeking to 30
// is out of range because frames run from 0 to 29, and play with wait is refused because play only
// runs without blocking.
const ErrorCase kErrorCases[] = {
    {"UnknownCommand", true, "jump clip to 3 wait", MCIERR_UNRECOGNIZED_COMMAND},
    {"EmptyCommand", true, "", MCIERR_UNRECOGNIZED_COMMAND},
    {"UnknownAlias", true, "seek other to 3 wait", MCIERR_INVALID_DEVICE_NAME},
    {"NoDeviceName", true, "seek", MCIERR_MISSING_PARAMETER},
    {"MissingFile", false, "open {missing} alias clip style child parent {parent} wait",
        MCIERR_FILE_NOT_FOUND},
    {"NotAVideo", false, "open {text} alias clip style child parent {parent} wait", MCIERR_INVALID_FILE},
    {"ParentIsNoWindow", false, "open {mjpeg} alias clip style child parent 4000000 wait",
        MCIERR_INVALID_WINDOW},
    {"ParentNotANumber", false, "open {mjpeg} alias clip parent x wait", MCIERR_BAD_INTEGER},
    {"OpenUnknownKeyword", false, "open {mjpeg} alias clip colour red wait", MCIERR_UNRECOGNIZED_KEYWORD},
    {"AliasMissing", false, "open {mjpeg} alias", MCIERR_MISSING_PARAMETER},
    {"DuplicateAlias", true, "open {mjpeg} alias CLIP style child parent {parent} wait",
        MCIERR_DUPLICATE_ALIAS},
    {"SeekPastEnd", true, "seek clip to 30 wait", MCIERR_OUTOFRANGE},
    {"SeekNegative", true, "seek clip to -1 wait", MCIERR_OUTOFRANGE},
    {"SeekNotANumber", true, "seek clip to 1x wait", MCIERR_BAD_INTEGER},
    {"SeekWithoutTo", true, "seek clip wait", MCIERR_MISSING_PARAMETER},
    {"PlayFromPastEnd", true, "play clip from 30 notify", MCIERR_OUTOFRANGE},
    {"PlayBackwards", true, "play clip from 20 to 10 notify", MCIERR_OUTOFRANGE},
    {"PlayAndWait", true, "play clip from 0 wait", MCIERR_UNSUPPORTED_FUNCTION},
    {"StatusUnknownItem", true, "status clip colour wait", MCIERR_UNRECOGNIZED_KEYWORD},
    {"StatusNothing", true, "status clip wait", MCIERR_MISSING_PARAMETER},
    {"PutTooFewNumbers", true, "put clip window at 1 2 wait", MCIERR_MISSING_PARAMETER},
    {"PutNegativeSize", true, "put clip window at 1 2 -3 4 wait", MCIERR_OUTOFRANGE},
    {"SetUnknown", true, "set clip seek sometimes wait", MCIERR_UNRECOGNIZED_KEYWORD},
};

INSTANTIATE_TEST_SUITE_P(Errors, MciErrorTest, testing::ValuesIn(kErrorCases), CaseName{});

// Makes sure a device opened without a parent window plays but cannot be placed.
TEST_F(MciTest, DeviceWithoutParentHasNoWindow)
{
    // Opened with neither style nor parent, the device has no window to place, yet seeking still
    // works.
    ASSERT_EQ(send("open {mjpeg} alias clip wait"), 0u);
    EXPECT_EQ(send("put clip window at 0 0 10 10 wait"), MCIERR_NO_WINDOW);
    EXPECT_EQ(send("seek clip to 3 wait"), 0u);
    EXPECT_EQ(position(), "3");
}

struct ReplyCase {
    const char* name;
    UINT length;
    MCIERROR error;
    const char* reply;
};

class MciReplyTest : public MciFixture, public testing::TestWithParam<ReplyCase> { };

// Makes sure the reply is zero-terminated and never written past the given length.
TEST_P(MciReplyTest, StaysInsideBuffer)
{
    const ReplyCase& c = GetParam();
    ASSERT_EQ(openClip(), 0u);
    ASSERT_EQ(send("seek clip to 17 wait"), 0u);
    char buffer[8];
    std::memset(buffer, '#', sizeof buffer);
    // The caller's length is passed on as given, and the 8-byte buffer is filled with '#' so any
    // write past that length shows.
    EXPECT_EQ(mciSendStringA("status clip position wait", buffer, c.length, 0), c.error);
    EXPECT_STREQ(buffer, c.reply);
    // Bytes from the given length onward, counted from at least 1, must still be '#'. With length
    // 3, "17" and its terminator fill bytes 0 to 2, and bytes 3 to 7 stay untouched.
    for (std::size_t i = std::max<UINT>(c.length, 1); i < sizeof buffer; ++i)
        EXPECT_EQ(buffer[i], '#') << "byte " << i;
}

// "17" needs 3 bytes with its terminator. Lengths of 2 and 1 give MCIERR_PARAM_OVERFLOW and leave
// only an empty string.
const ReplyCase kReplyCases[] = {
    {"RoomToSpare", 8, 0, "17"},
    {"JustFits", 3, 0, "17"},
    {"NoRoomForZero", 2, MCIERR_PARAM_OVERFLOW, ""},
    {"OneByte", 1, MCIERR_PARAM_OVERFLOW, ""},
};

INSTANTIATE_TEST_SUITE_P(Lengths, MciReplyTest, testing::ValuesIn(kReplyCases), CaseName{});

// Makes sure a notify play that reaches the end says so once and stands on the last frame.
TEST_F(MciTest, PlayToEndNotifiesSuccess)
{
    ASSERT_EQ(openClip(), 0u);
    ASSERT_EQ(send("play clip from 25 notify"), 0u);
    // A play with notify gives an empty reply and returns before the play ends.
    EXPECT_EQ(std::string(reply), "");
    ASSERT_TRUE(waitForNotifications(1));
    EXPECT_EQ(sink.reasons, std::vector<WPARAM>{MCI_NOTIFY_SUCCESSFUL});
    // The notification also carries a non-zero device value.
    EXPECT_NE(sink.devices.front(), 0);
    EXPECT_EQ(position(), "29");
    EXPECT_TRUE(waitUntilStopped());
}

// Makes sure play runs on without blocking, moving through the frames.
TEST_F(MciTest, PlayReturnsAtOnceAndAdvances)
{
    ASSERT_EQ(openClip(), 0u);
    // Without notify, the sink must receive nothing, which is checked at the end.
    ASSERT_EQ(send("play clip from 0 to 20"), 0u);
    EXPECT_EQ(position(), "0");
    // Polling until the position leaves 0 shows that play moves on while the caller keeps running.
    ASSERT_TRUE(QTest::qWaitFor([&] { return position() != "0"; }, 10000));
    EXPECT_TRUE(waitUntilStopped());
    EXPECT_EQ(position(), "20");
    EXPECT_TRUE(sink.reasons.empty());
}

struct InterruptCase {
    const char* name;
    const char* command;
    std::vector<WPARAM> reasons; // in the order they arrive
};

class MciInterruptTest : public MciFixture, public testing::TestWithParam<InterruptCase> { };

// Makes sure a command that ends or takes over a notify play tells the callback window.
TEST_P(MciInterruptTest, NotifiesInterruptedPlay)
{
    const InterruptCase& c = GetParam();
    ASSERT_EQ(openClip(), 0u);
    ASSERT_EQ(send("play clip from 0 notify"), 0u);
    ASSERT_EQ(send(c.command), 0u);
    ASSERT_TRUE(waitForNotifications(c.reasons.size()));
    EXPECT_EQ(sink.reasons, c.reasons);
}

// In AnotherPlay, the first play is aborted and the new play from 28 then reaches the end. In
// NotifyingStatus, the play's notification is superseded and the status command's own notify
// succeeds.
const InterruptCase kInterruptCases[] = {
    {"Stop", "stop clip wait", {MCI_NOTIFY_ABORTED}},
    {"Seek", "seek clip to 3 wait", {MCI_NOTIFY_ABORTED}},
    {"Close", "close clip wait", {MCI_NOTIFY_ABORTED}},
    {"AnotherPlay", "play clip from 28 notify", {MCI_NOTIFY_ABORTED, MCI_NOTIFY_SUCCESSFUL}},
    {"NotifyingStatus", "status clip position notify", {MCI_NOTIFY_SUPERSEDED, MCI_NOTIFY_SUCCESSFUL}},
};

INSTANTIATE_TEST_SUITE_P(Commands, MciInterruptTest, testing::ValuesIn(kInterruptCases), CaseName{});

// Makes sure a stopped play stays where it stopped and sends nothing more.
TEST_F(MciTest, StopKeepsPositionAndEndsPlay)
{
    ASSERT_EQ(openClip(), 0u);
    ASSERT_EQ(send("play clip from 0 notify"), 0u);
    ASSERT_TRUE(QTest::qWaitFor([&] { return position() != "0"; }, 10000));
    ASSERT_EQ(send("stop clip wait"), 0u);
    // Read once play has stopped; the later reads must give the same frame.
    const std::string stoppedAt = position();
    ASSERT_TRUE(waitForNotifications(1));
    EXPECT_EQ(send("status clip mode wait"), 0u);
    EXPECT_STREQ(reply, "stopped");
    EXPECT_EQ(position(), stoppedAt);
    EXPECT_EQ(sink.reasons, std::vector<WPARAM>{MCI_NOTIFY_ABORTED});
}

// Makes sure a file whose first stream is audio still opens on its video.
TEST_F(MciTest, OpensVideoStreamAfterAudioStream)
{
    // The path is inserted directly rather than through a placeholder; {parent} is still filled in
    // by send.
    ASSERT_EQ(send("open " + audioFirst() + " alias clip style child parent {parent} wait"), 0u);
    EXPECT_EQ(send("status clip length wait"), 0u);
    EXPECT_STREQ(reply, "30");
    EXPECT_EQ(videoWindows().size(), 1);
}

// Makes sure a play without a start frame runs on from the current position.
TEST_F(MciTest, PlayStartsAtCurrentPosition)
{
    ASSERT_EQ(openClip(), 0u);
    ASSERT_EQ(send("seek clip to 27 wait"), 0u);
    ASSERT_EQ(send("play clip notify"), 0u);
    // Straight after play returns the position is still 27. The play then runs to the last frame,
    // 29, and reports success.
    EXPECT_EQ(position(), "27");
    ASSERT_TRUE(waitForNotifications(1));
    EXPECT_EQ(sink.reasons, std::vector<WPARAM>{MCI_NOTIFY_SUCCESSFUL});
    EXPECT_EQ(position(), "29");
}

// Makes sure a file is found under a name that differs only in case.
TEST_F(MciTest, OpensFileNamedInAnotherCase)
{
    namespace fs = std::filesystem;
    // A fresh folder named with the process id, beside the file that missing() names.
    const fs::path folder = fs::path(missing()).parent_path() / ("case-" + std::to_string(::getpid()));
    fs::create_directories(folder);
    fs::copy_file(mjpeg(), folder / "Video.avi", fs::copy_options::overwrite_existing);
    // The file on disk is Video.avi, but it is opened as VIDEO.AVI.
    EXPECT_EQ(send("open " + (folder / "VIDEO.AVI").string() + " alias clip wait"), 0u);
    EXPECT_EQ(send("status clip length wait"), 0u);
    EXPECT_STREQ(reply, "30");
    fs::remove_all(folder);
}

} // namespace

namespace {

class DamagedFrameTest : public MciFixture, public testing::Test {
protected:
    MCIERROR openDamaged()
    {
        return send("open " + damagedFrame() + " alias clip style child parent {parent} wait");
    }
    // The video window's current contents as an image, so pictures shown before and after a seek
    // can be compared.
    QImage shown() const { return videoWindows().front()->grab().toImage(); }
};

// Makes sure with seeking exactly off a frame that cannot be decoded shows the nearest earlier one, and play
// goes on.
TEST_F(DamagedFrameTest, InexactSeekAndPlayShowEarlierFrame)
{
    ASSERT_EQ(openDamaged(), 0u);
    ASSERT_EQ(send("set clip seek exactly off wait"), 0u);
    ASSERT_EQ(send("seek clip to " + std::to_string(kDamagedFrame - 1) + " wait"), 0u);
    const QImage before = shown();
    // The position moves to the frame that cannot be decoded, but the picture stays the one from
    // the frame before it.
    ASSERT_EQ(send("seek clip to " + std::to_string(kDamagedFrame) + " wait"), 0u);
    EXPECT_EQ(position(), std::to_string(kDamagedFrame));
    EXPECT_EQ(shown(), before);
    ASSERT_EQ(send("seek clip to " + std::to_string(kDamagedFrame + 1) + " wait"), 0u);
    EXPECT_NE(shown(), before);
    // The play starts two frames before the damaged frame and must pass it to reach the end
    // successfully.
    ASSERT_EQ(send("play clip from " + std::to_string(kDamagedFrame - 2) + " notify"), 0u);
    ASSERT_TRUE(waitForNotifications(1));
    EXPECT_EQ(sink.reasons, std::vector<WPARAM>{MCI_NOTIFY_SUCCESSFUL});
    EXPECT_EQ(position(), "29");
}

// Makes sure with seeking exactly on (the device's default) the same frame fails the seek and the play.
TEST_F(DamagedFrameTest, ExactSeekAndPlayFailOnIt)
{
    ASSERT_EQ(openDamaged(), 0u);
    ASSERT_EQ(send("seek clip to 4 wait"), 0u);
    EXPECT_EQ(send("seek clip to " + std::to_string(kDamagedFrame) + " wait"), MCIERR_UNREADABLE_FRAME);
    EXPECT_EQ(position(), "4");
    // Both settings appear in one command and the last one wins, so seeking is exact again and the
    // next seek fails.
    ASSERT_EQ(send("set clip seek exactly off seek exactly on wait"), 0u);
    EXPECT_EQ(send("seek clip to " + std::to_string(kDamagedFrame) + " wait"), MCIERR_UNREADABLE_FRAME);
    ASSERT_EQ(send("play clip from " + std::to_string(kDamagedFrame - 2) + " notify"), 0u);
    ASSERT_TRUE(waitForNotifications(1));
    EXPECT_EQ(sink.reasons, std::vector<WPARAM>{MCI_NOTIFY_FAILURE});
    // The failed play stops on the frame just before the damaged one.
    EXPECT_EQ(position(), std::to_string(kDamagedFrame - 1));
}

// Makes sure a set command that fails part-way changes nothing.
TEST_F(DamagedFrameTest, FailedSetKeepsExactness)
{
    ASSERT_EQ(openDamaged(), 0u);
    // "seek exactly off" comes before the unknown keyword but is not applied, as the next seek
    // still fails the exact way.
    EXPECT_EQ(send("set clip seek exactly off colour wait"), MCIERR_UNRECOGNIZED_KEYWORD);
    EXPECT_EQ(send("seek clip to " + std::to_string(kDamagedFrame) + " wait"), MCIERR_UNREADABLE_FRAME);
}

} // namespace
