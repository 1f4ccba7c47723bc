// SPDX-License-Identifier: GPL-3.0-or-later
#include "platform/avicap/RememberedCamera.h"
#include "platform/avicap/SourceDialog.h"
#include "platform/avicap/avicap.h"
#include "platform/avicap/driver.h"
#include "platform/avicap/v4l2/v4l2.h"

#include "EmulatedDevice.h"

#include "CaseName.h"
#include "ConfigurationFolder.h"
#include "ModalDialog.h"
#include "ProbedWindow.h"
#include "RecordingDriver.h"

#include <QComboBox>
#include <QDialog>
#include <QDir>
#include <QFile>
#include <QSlider>
#include <QTemporaryDir>
#include <QImage>

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <optional>

namespace lorvix::testing {
namespace {

// A driver whose camera never starts.
class RefusingDriver final : public RecordingDriver {
public:
    using RecordingDriver::RecordingDriver;
    std::unique_ptr<avicap::Camera> connect() override { return nullptr; }
};

avicap::CameraIdentity nodeNamed(const std::string& name)
{
    avicap::CameraIdentity identity;
    identity.nodeName = name;
    return identity;
}

// Capture windows over the drivers a case installs, and nothing of the machine.
class CameraChoiceFixture : public ::testing::Test {
protected:
    void SetUp() override
    {
        avicap::useSystemDrivers(false);
        panel.resize(320, 240);
    }

    void TearDown() override
    {
        if (window)
            DestroyWindow(window);
        for (int index = 0; index < 10; ++index)
            avicap::installDriver(index, nullptr);
        avicap::useSystemDrivers(true);
    }

    void install(int index, std::shared_ptr<avicap::Driver> driver)
    {
        avicap::installDriver(index, std::move(driver));
    }

    // A new window, probed as the capture module probes: the first index that connects.
    int openAndProbe() { return reopenAndProbe(window, panel); }

    int connectedIndex()
    {
        CAPDRIVERCAPS caps{};
        EXPECT_TRUE(
            SendMessageA(window, WM_CAP_DRIVER_GET_CAPS, sizeof caps, reinterpret_cast<LPARAM>(&caps)));
        return static_cast<int>(caps.wDeviceIndex);
    }

    void withSourceDialog(const std::function<void(QDialog&)>& action)
    {
        onNextModalDialog(action);
        EXPECT_TRUE(SendMessageA(window, WM_CAP_DLG_VIDEOSOURCE, 0, 0));
    }

    static QComboBox& cameraList(QDialog& dialog)
    {
        auto* list = dialog.findChild<QComboBox*>("camera");
        EXPECT_NE(list, nullptr);
        return *list;
    }

    static void choose(QDialog& dialog, const QString& label)
    {
        QComboBox& list = cameraList(dialog);
        const int item = list.findText(label);
        ASSERT_GE(item, 0) << label.toStdString();
        list.setCurrentIndex(item);
    }

    ConfigurationFolder configuration;
    QWidget panel;
    HWND window = 0;
    std::shared_ptr<RecordingDriver> first = std::make_shared<RecordingDriver>("first");
    std::shared_ptr<RecordingDriver> second = std::make_shared<RecordingDriver>("second");
};

using CameraChoice = CameraChoiceFixture;

// Makes sure the list holds every camera the service offers, the connected
// one chosen, and that a camera that has no controls still offers the list.
TEST_F(CameraChoice, ListsEveryCameraTheConnectedOneChosen)
{
    install(0, first);
    install(2, second);
    ASSERT_EQ(openAndProbe(), 0);
    withSourceDialog([](QDialog& dialog) {
        QComboBox& list = cameraList(dialog);
        ASSERT_EQ(list.count(), 2);
        EXPECT_EQ(list.itemText(0), "first");
        EXPECT_EQ(list.itemText(1), "second");
        EXPECT_EQ(list.currentText(), "first");
        EXPECT_TRUE(list.isVisible());
    });
}

// Makes sure choosing another camera switches the window to it at once:
// the dialog shows its controls, the grab is its picture and the
// capabilities are its; a failure looks like the first camera grabbed on.
TEST_F(CameraChoice, ChosenCameraIsPreviewedAndGrabbed)
{
    install(0, first);
    install(1, second);
    ASSERT_EQ(openAndProbe(), 0);
    withSourceDialog([this](QDialog& dialog) {
        choose(dialog, "second");
        EXPECT_EQ(first->camerasAlive(), 0);
        ASSERT_NE(second->camera(), nullptr);
        second->camera()->grabColour = 0x10E020;
        auto* contrast = dialog.findChild<QSlider*>(avicap::controlObjectName(7));
        ASSERT_NE(contrast, nullptr);
        contrast->setValue(contrast->maximum());
        EXPECT_FALSE(second->camera()->controlsSet.empty());
        EXPECT_EQ(cameraList(dialog).currentText(), "second");
    });
    EXPECT_EQ(connectedIndex(), 1);
    EXPECT_TRUE(SendMessageA(window, WM_CAP_GRAB_FRAME, 0, 0));
    const QString saved = QDir(QDir::tempPath()).filePath("lorvix-chosen-grab.bmp");
    const QByteArray name = saved.toLocal8Bit();
    ASSERT_TRUE(SendMessageA(window, WM_CAP_FILE_SAVEDIB, 0, reinterpret_cast<LPARAM>(name.constData())));
    const QImage grabbed(saved);
    QFile::remove(saved);
    ASSERT_FALSE(grabbed.isNull());
    EXPECT_EQ(grabbed.pixel(0, 0) & 0xFFFFFF, 0x10E020u);
}

// Makes sure a camera that does not connect leaves the connected one, shown
// chosen again, and is not remembered.
TEST_F(CameraChoice, CameraThatDoesNotConnectKeepsTheConnectedOne)
{
    install(0, first);
    install(1, std::make_shared<RefusingDriver>("broken"));
    ASSERT_EQ(openAndProbe(), 0);
    withSourceDialog([this](QDialog& dialog) {
        choose(dialog, "broken");
        EXPECT_EQ(cameraList(dialog).currentText(), "first");
        EXPECT_EQ(first->camerasAlive(), 1);
    });
    EXPECT_EQ(connectedIndex(), 0);
    EXPECT_FALSE(QFile::exists(configuration.rememberedFile()));
}

struct ProbeCase : NamedCase {
    const char* remembered; // the camera chosen before; null for none
    int expectedIndex; // what the probe connects
    bool firstEverConnected; // whether the camera at index 0 was connected
};

// Makes sure the camera chosen in an earlier run is connected first where it
// is there, the indexes before it passed over untouched, and that otherwise
// the probe takes the first index that connects.
class Probe : public CameraChoiceFixture, public ::testing::WithParamInterface<ProbeCase> { };

TEST_P(Probe, ConnectsTheCameraChosenBeforeFirst)
{
    const ProbeCase& row = GetParam();
    install(0, first);
    install(3, second);
    if (row.remembered) {
        ASSERT_TRUE(avicap::rememberCamera(nodeNamed(row.remembered)));
    }
    EXPECT_EQ(openAndProbe(), row.expectedIndex);
    EXPECT_EQ(connectedIndex(), row.expectedIndex);
    EXPECT_EQ(first->connections() > 0, row.firstEverConnected);
}

INSTANTIATE_TEST_SUITE_P(Remembered, Probe,
    ::testing::Values(ProbeCase{{"NoneRemembered"}, nullptr, 0, true},
        ProbeCase{{"SecondRemembered"}, "second", 3, false}, ProbeCase{{"FirstRemembered"}, "first", 0, true},
        ProbeCase{{"RememberedNotThere"}, "unplugged", 0, true}),
    CaseName{});

// Makes sure a choice made in the dialog is what the next start connects,
// kept in the service's own file under the configuration folder.
TEST_F(CameraChoice, ChoiceIsConnectedAtTheNextStart)
{
    install(0, first);
    install(1, second);
    ASSERT_EQ(openAndProbe(), 0);
    withSourceDialog([](QDialog& dialog) { choose(dialog, "second"); });
    EXPECT_TRUE(QFile::exists(configuration.rememberedFile()));
    EXPECT_EQ(openAndProbe(), 1);
    EXPECT_EQ(first->camerasAlive(), 0);
    withSourceDialog([](QDialog& dialog) { choose(dialog, "first"); });
    EXPECT_EQ(openAndProbe(), 0);
}

// Makes sure the probe prefers only what it reaches: a camera chosen at an
// index past the last the probe tries leaves the probe as it was.
TEST_F(CameraChoice, RememberedBeyondTheProbeIsPassedOver)
{
    install(0, first);
    install(12, second);
    ASSERT_TRUE(avicap::rememberCamera(nodeNamed("second")));
    EXPECT_EQ(openAndProbe(), 0);
    avicap::installDriver(12, nullptr);
}

struct IdentityCase : NamedCase {
    avicap::CameraIdentity remembered;
    avicap::CameraIdentity present;
    bool same;
};

// Makes sure a camera is told by its udev name where both have one, else by
// card, bus and serial number, and a PipeWire camera by its node's name.
class Identity : public ::testing::TestWithParam<IdentityCase> { };

TEST_P(Identity, TellsTheCameraApart)
{
    const IdentityCase& row = GetParam();
    EXPECT_EQ(row.remembered.sameCamera(row.present), row.same);
    EXPECT_EQ(row.present.sameCamera(row.remembered), row.same);
}

const avicap::CameraIdentity kWebcam{"/dev/v4l/by-id/usb-Cam_1-video-index0", "Cam", "usb-1", "S1", ""};

avicap::CameraIdentity changed(
    avicap::CameraIdentity identity, std::string avicap::CameraIdentity::*field, std::string value)
{
    identity.*field = std::move(value);
    return identity;
}

INSTANTIATE_TEST_SUITE_P(Cameras, Identity,
    ::testing::Values(IdentityCase{{"Same"}, kWebcam, kWebcam, true},
        IdentityCase{{"OtherPort"}, kWebcam, changed(kWebcam, &avicap::CameraIdentity::bus, "usb-2"), true},
        IdentityCase{{"OtherIdName"}, kWebcam,
            changed(kWebcam, &avicap::CameraIdentity::idName, "/dev/v4l/by-id/usb-Cam_2-video-index0"),
            false},
        IdentityCase{{"NoUdevSameBus"}, kWebcam, changed(kWebcam, &avicap::CameraIdentity::idName, ""), true},
        IdentityCase{{"NoUdevOtherSerial"}, changed(kWebcam, &avicap::CameraIdentity::idName, ""),
            changed(
                changed(kWebcam, &avicap::CameraIdentity::idName, ""), &avicap::CameraIdentity::serial, "S2"),
            false},
        IdentityCase{{"PipeWireNode"}, nodeNamed("v4l2_input.pci"), nodeNamed("v4l2_input.pci"), true},
        IdentityCase{{"PipeWireOtherNode"}, nodeNamed("v4l2_input.pci"), nodeNamed("libcamera"), false},
        IdentityCase{{"PipeWireIsNoV4l2Camera"}, nodeNamed("Cam"), kWebcam, false},
        IdentityCase{{"NothingKnown"}, {}, {}, false}),
    CaseName{});

// Makes sure what is remembered reads back whole, whatever a card is named,
// and that a camera without an identity forgets it.
TEST(RememberedCamera, ReadsBackWhatWasWritten)
{
    ConfigurationFolder configuration;
    EXPECT_FALSE(avicap::rememberedCamera());
    avicap::CameraIdentity odd = changed(kWebcam, &avicap::CameraIdentity::card, "Cam=2\nserial=X %41 é");
    ASSERT_TRUE(avicap::rememberCamera(odd));
    const std::optional<avicap::CameraIdentity> read = avicap::rememberedCamera();
    ASSERT_TRUE(read);
    EXPECT_EQ(read->idName, odd.idName);
    EXPECT_EQ(read->card, odd.card);
    EXPECT_EQ(read->bus, odd.bus);
    EXPECT_EQ(read->serial, odd.serial);
    EXPECT_TRUE(read->nodeName.empty());
    ASSERT_TRUE(avicap::rememberCamera({}));
    EXPECT_FALSE(avicap::rememberedCamera());
    EXPECT_FALSE(QFile::exists(configuration.rememberedFile()));
}

// Two V4L2 cameras over emulated devices, with the names udev gives them in
// a folder of the case's own.
class V4l2Choice : public CameraChoiceFixture {
protected:
    void SetUp() override
    {
        CameraChoiceFixture::SetUp();
        ASSERT_TRUE(nodes.isValid());
        std::filesystem::create_directories(folder() + "/v4l/by-id");
        std::filesystem::create_symlink("../../video1", folder() + "/v4l/by-id/usb-Other_Cam_7-video-index0");
        v4l2::testing::Profile other = v4l2::testing::uvcWebcam();
        other.card = "Other Cam";
        other.busInfo = "usb-0000:00:14.0-2";
        webcam = std::make_shared<v4l2::testing::EmulatedDevice>(
            folder() + "/video0", v4l2::testing::uvcWebcam());
        otherCam = std::make_shared<v4l2::testing::EmulatedDevice>(folder() + "/video1", other);
        install(0, v4l2::makeV4l2Driver(folder() + "/video0", webcam));
        install(1, v4l2::makeV4l2Driver(folder() + "/video1", otherCam));
    }

    std::string folder() const { return nodes.path().toStdString(); }

    QTemporaryDir nodes;
    std::shared_ptr<v4l2::testing::EmulatedDevice> webcam;
    std::shared_ptr<v4l2::testing::EmulatedDevice> otherCam;
};

// Makes sure V4L2 cameras are listed by card and node, and the one chosen is
// remembered by its udev name and connected first at the next start, the
// camera before it never streamed.
TEST_F(V4l2Choice, ListedByCardAndNodeRememberedByIdName)
{
    ASSERT_EQ(openAndProbe(), 0);
    withSourceDialog([this](QDialog& dialog) {
        QComboBox& list = cameraList(dialog);
        ASSERT_EQ(list.count(), 2);
        EXPECT_EQ(list.itemText(0).toStdString(), "Emulated Webcam (" + folder() + "/video0)");
        EXPECT_EQ(list.itemText(1).toStdString(), "Other Cam (" + folder() + "/video1)");
        list.setCurrentIndex(1);
        EXPECT_TRUE(otherCam->streaming());
        EXPECT_FALSE(webcam->streaming());
    });
    const std::optional<avicap::CameraIdentity> remembered = avicap::rememberedCamera();
    ASSERT_TRUE(remembered);
    EXPECT_EQ(remembered->idName, folder() + "/v4l/by-id/usb-Other_Cam_7-video-index0");
    EXPECT_EQ(remembered->card, "Other Cam");
    DestroyWindow(std::exchange(window, 0));
    const int streamedBefore = webcam->streamOnCount();
    EXPECT_EQ(openAndProbe(), 1);
    EXPECT_TRUE(otherCam->streaming());
    EXPECT_EQ(webcam->streamOnCount(), streamedBefore);
}

} // namespace
} // namespace lorvix::testing
