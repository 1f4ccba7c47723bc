// SPDX-License-Identifier: GPL-3.0-or-later
#include "VideoCapFixture.h"

#include "CaseName.h"
#include "ConfigurationFolder.h"

#include "platform/avicap/RememberedCamera.h"

#include <filesystem>
#include <functional>
#include <unistd.h>

namespace lorvix::testing {
namespace {

namespace fs = std::filesystem;

// Makes sure each operation sends its messages in its own order; a failure
// looks like a preview that starts before it is scaled.
struct OrderCase : NamedCase {
    std::function<void()> operation;
    std::vector<std::string> messages;
};

class MessageOrder : public VideoCapFixture, public ::testing::WithParamInterface<OrderCase> { };

TEST_P(MessageOrder, SendsMessagesInOrder)
{
    install(0);
    ASSERT_TRUE(VideoCap::OpenCaptureWindow());
    spy.sent.clear();
    GetParam().operation();
    EXPECT_EQ(spy.sent, GetParam().messages);
}

INSTANTIATE_TEST_SUITE_P(Operations, MessageOrder,
    ::testing::Values(OrderCase{{"StartPreview"}, VideoCap::StartPreview,
                          {"SET_SCALE 1", "SET_PREVIEWRATE 40", "SET_OVERLAY 0", "SET_PREVIEW 1"}},
        OrderCase{{"ResumePreview"}, VideoCap::ResumePreview,
            {"SET_OVERLAY 0", "SET_SCALE 1", "SET_PREVIEWRATE 40", "SET_PREVIEW 1"}},
        OrderCase{{"GrabToFile"}, VideoCap::GrabToFile, {"GRAB_FRAME 0", "FILE_SAVEDIB 0"}},
        OrderCase{{"CloseCaptureWindow"}, VideoCap::CloseCaptureWindow,
            {"SET_CALLBACK_STATUS 0", "DRIVER_DISCONNECT 0"}},
        OrderCase{{"AbortSequence"}, VideoCap::AbortSequence, {"ABORT 0"}}),
    CaseName());

// Makes sure the probe takes the first index whose driver connects and takes
// its set-up; the refused capture file shows which name the probe kept.
struct ProbeCase : NamedCase {
    std::vector<int> drivers;
    std::set<WPARAM> setupRefused;
    int connectAttempts;
    std::string message;
};

class Probe : public VideoCapFixture, public ::testing::WithParamInterface<ProbeCase> { };

TEST_P(Probe, ConnectsFirstWorkingDriver)
{
    for (const int index : GetParam().drivers)
        install(index);
    spy.refuseSetupOfIndex = GetParam().setupRefused;
    spy.refuseCaptureFile = true;
    EXPECT_TRUE(VideoCap::OpenCaptureWindow());
    int attempts = 0;
    for (const std::string& sent : spy.sent)
        attempts += sent.starts_with("DRIVER_CONNECT ") ? 1 : 0;
    EXPECT_EQ(attempts, GetParam().connectAttempts);
    EXPECT_EQ(messages, std::vector<std::string>{GetParam().message});
}

INSTANTIATE_TEST_SUITE_P(Drivers, Probe,
    ::testing::Values(ProbeCase{{"AtOneAndTwo"}, {1, 2}, {}, 2, "Camera 1: Error in capFileSetCaptureFile"},
        ProbeCase{{"AtZero"}, {0, 1}, {}, 1, "Camera 0: Error in capFileSetCaptureFile"},
        ProbeCase{{"SetupRefusedAtZero"}, {0, 1}, {0}, 2, "Camera 1: Error in capFileSetCaptureFile"},
        ProbeCase{{"AtNineOnly"}, {9}, {}, 10, "Camera 9: Error in capFileSetCaptureFile"}),
    CaseName());

// Makes sure opening sends the messages with their values, the record sizes
// the service checks (92 and 44) and the callback cleared before it is
// installed; a failure names the message and parameter that differ.
TEST_F(VideoCapFixture, OpenCaptureWindowTrace)
{
    install(0);
    ASSERT_TRUE(VideoCap::OpenCaptureWindow());
    VideoCap::HasSourceDialog();
    const std::vector<CaptureSpy::Message> expected{
        {1027, 0, false}, // status callback cleared
        {1027, 0, true}, // then installed
        {1034, 0, false}, // connect driver 0
        {1089, 92, true}, // read sequence set-up
        {1088, 92, true}, // write it back
        {1044, 0, true}, // capture file
        {1038, 44, true}, // capabilities
    };
    EXPECT_EQ(spy.trace, expected);
}

// Makes sure the camera chosen in an earlier run is the one the probe
// connects, under its own index and name, the indexes before it never
// connected; a failure looks like "Camera 0" connected again at each start.
TEST_F(VideoCapFixture, ProbeConnectsTheCameraChosenBefore)
{
    const ConfigurationFolder configuration;
    const std::shared_ptr<RecordingDriver> first = install(0);
    install(2);
    avicap::CameraIdentity chosen;
    chosen.nodeName = "Camera 2";
    ASSERT_TRUE(avicap::rememberCamera(chosen));
    spy.refuseCaptureFile = true;
    ASSERT_TRUE(VideoCap::OpenCaptureWindow());
    EXPECT_EQ(messages, std::vector<std::string>{"Camera 2: Error in capFileSetCaptureFile"});
    EXPECT_EQ(first->connections(), 0);
}

TEST_F(VideoCapFixture, ProbeWritesSequenceSetup)
{
    install(0);
    ASSERT_TRUE(VideoCap::OpenCaptureWindow());
    const CAPTUREPARMS& setup = spy.writtenSetup;
    EXPECT_EQ(setup.dwRequestMicroSecPerFrame, 66667u);
    EXPECT_TRUE(setup.fYield);
    EXPECT_FALSE(setup.fCaptureAudio);
    EXPECT_EQ(setup.vKeyAbort, 27u);
    EXPECT_FALSE(setup.fAbortLeftMouse);
    EXPECT_FALSE(setup.fAbortRightMouse);
    EXPECT_FALSE(setup.fLimitEnabled);
    EXPECT_FALSE(setup.fMCIControl);
    EXPECT_TRUE(messages.empty()) << "the capture file is set once a driver is connected";
}

TEST_F(VideoCapFixture, WithoutHostPanelCreatesNothing)
{
    VideoCap::SetHostPanel(nullptr);
    EXPECT_FALSE(VideoCap::OpenCaptureWindow());
    EXPECT_TRUE(spy.sent.empty());
    EXPECT_TRUE(panel.children().isEmpty());
}

TEST_F(VideoCapFixture, CloseTwiceIsHarmless)
{
    const auto driver = install(0);
    ASSERT_TRUE(VideoCap::OpenCaptureWindow());
    const HWND window = spy.window;
    VideoCap::CloseCaptureWindow();
    EXPECT_EQ(windowWidget(window), nullptr);
    EXPECT_EQ(driver->camerasAlive(), 0);
    spy.sent.clear();
    VideoCap::CloseCaptureWindow();
    EXPECT_TRUE(spy.sent.empty());
    EXPECT_TRUE(VideoCap::OpenCaptureWindow()) << "the host panel stays set";
}

TEST_F(VideoCapFixture, OpeningAgainClosesFirstWindow)
{
    const auto driver = install(0);
    ASSERT_TRUE(VideoCap::OpenCaptureWindow());
    const HWND first = spy.window;
    ASSERT_TRUE(VideoCap::OpenCaptureWindow());
    EXPECT_EQ(windowWidget(first), nullptr);
    EXPECT_NE(spy.window, first);
    EXPECT_EQ(driver->camerasAlive(), 1);
}

// Makes sure the frame limit ends the capture once, at the first count that
// reaches it, aborting before it notifies; that any other end of a capture is
// told once; and that other texts only reach the label.
struct StatusCase : NamedCase {
    std::uint32_t limit;
    std::vector<std::pair<int, std::string>> texts;
    int aborts;
    int notifications;
};

class Status : public VideoCapFixture, public ::testing::WithParamInterface<StatusCase> { };

TEST_P(Status, AbortsAtFrameLimit)
{
    install(0);
    VideoCap::SetFrameLimit(GetParam().limit);
    ASSERT_TRUE(VideoCap::OpenCaptureWindow());
    ASSERT_NE(spy.callback, nullptr);
    for (const auto& [id, text] : GetParam().texts)
        EXPECT_EQ(spy.callback(spy.window, id, text.c_str()), 1);
    EXPECT_EQ(spy.count("ABORT 0"), GetParam().aborts);
    EXPECT_EQ(notifications, GetParam().notifications);
    if (notifications > 0) {
        EXPECT_EQ(notifiedSender, nullptr);
    }
    if (GetParam().aborts > 0) {
        EXPECT_EQ(sentBeforeNotification, "ABORT 0");
    }
    EXPECT_EQ(label.text().toStdString(), GetParam().texts.back().second);
}

INSTANTIATE_TEST_SUITE_P(Texts, Status,
    ::testing::Values(
        StatusCase{{"LimitOnSecondText"}, 45,
            {{510, "44 frames (0 dropped) 2.933 sec."}, {510, "45 frames (0 dropped) 3.000 sec."}}, 1, 1},
        StatusCase{{"OtherIdOnlyLabel"}, 45, {{511, "45 frames (0 dropped) 3.000 sec."}}, 0, 0},
        StatusCase{{"WordNotANumber"}, 0, {{510, "Capturing video"}}, 0, 0},
        StatusCase{{"LeadingBlank"}, 0, {{510, " 45 frames"}}, 0, 0},
        StatusCase{{"EmptyText"}, 0, {{510, ""}}, 0, 0},
        StatusCase{{"NoBlankIsWholeCount"}, 45, {{510, "45"}}, 1, 1},
        StatusCase{{"NegativeCount"}, 0, {{510, "-1 frames"}}, 0, 0},
        StatusCase{{"BelowLimit"}, 45, {{510, "3 frames (0 dropped) 0.200 sec."}}, 0, 0},
        StatusCase{{"EndBeforeLimitIsTold"}, 45,
            {{510, "3 frames (0 dropped) 0.200 sec."}, {301, "Capture ended"}}, 0, 1},
        StatusCase{{"EndAfterLimitIsToldOnce"}, 45,
            {{510, "45 frames (0 dropped) 3.000 sec."}, {301, "Capture ended"}}, 1, 1},
        StatusCase{{"EndOfEveryCaptureIsTold"}, 45, {{301, "Capture ended"}, {301, "Capture ended"}}, 0, 2}),
    CaseName());

// Makes sure a grab target that does not fit the 256-byte buffer writes
// nothing, rather than a file under the cut name.
struct NameCase : NamedCase {
    std::size_t length;
    bool saved;
};

class LongName : public VideoCapFixture, public ::testing::WithParamInterface<NameCase> {
protected:
    void TearDown() override
    {
        VideoCapFixture::TearDown();
        fs::remove_all(folder);
    }
    const fs::path folder = fs::temp_directory_path() / ("lorvix-names-" + std::to_string(::getpid()));
};

TEST_P(LongName, SavesOnlyWhatFits)
{
    install(0);
    fs::create_directories(folder);
    const std::string prefix = (folder / "").string();
    const std::string name = prefix + std::string(GetParam().length - prefix.size() - 4, 'n') + ".bmp";
    ASSERT_EQ(name.size(), GetParam().length);
    ASSERT_TRUE(VideoCap::OpenCaptureWindow());
    VideoCap::SetImageFileName(name);
    VideoCap::GrabToFile();
    std::error_code unreadable;
    EXPECT_EQ(fs::exists(name, unreadable), GetParam().saved);
    EXPECT_EQ(
        std::distance(fs::directory_iterator(folder), fs::directory_iterator()), GetParam().saved ? 1 : 0)
        << "no file under a cut name";
    VideoCap::SetImageFileName("Image.bmp");
}

INSTANTIATE_TEST_SUITE_P(Lengths, LongName,
    ::testing::Values(NameCase{{"Fits255"}, 255, true}, NameCase{{"TooLong256"}, 256, false},
        NameCase{{"TooLong300"}, 300, false}),
    CaseName());

// Makes sure the dialog queries say what the driver has; a closed window says
// yes, a window without a driver no.
struct DialogCase : NamedCase {
    std::optional<CameraTraits> driver;
    bool open;
    bool source;
    bool format;
    bool display;
};

class Dialogs : public VideoCapFixture, public ::testing::WithParamInterface<DialogCase> { };

TEST_P(Dialogs, ReportWhatDriverHas)
{
    if (GetParam().driver)
        install(0, *GetParam().driver);
    if (GetParam().open) {
        ASSERT_TRUE(VideoCap::OpenCaptureWindow());
    }
    EXPECT_EQ(VideoCap::HasSourceDialog(), GetParam().source);
    EXPECT_EQ(VideoCap::HasFormatDialog(), GetParam().format);
    EXPECT_EQ(VideoCap::HasDisplayDialog(), GetParam().display);
}

INSTANTIATE_TEST_SUITE_P(Drivers, Dialogs,
    ::testing::Values(DialogCase{{"ClosedWindow"}, std::nullopt, false, true, true, true},
        DialogCase{{"NoDriver"}, std::nullopt, true, false, false, false},
        DialogCase{{"FormatsAndControls"}, CameraTraits{true, true, true}, true, true, true, false},
        DialogCase{{"FormatsOnly"}, CameraTraits{true, false, true}, true, false, true, false},
        DialogCase{{"NothingToSet"}, CameraTraits{false, false, true}, true, false, false, false}),
    CaseName());

} // namespace
} // namespace lorvix::testing
