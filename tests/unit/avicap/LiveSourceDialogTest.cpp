// SPDX-License-Identifier: GPL-3.0-or-later
#include "platform/avicap/avicap.h"
#include "platform/avicap/driver.h"
#include "platform/avicap/v4l2/v4l2.h"

#include "EmulatedDevice.h"

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDialog>
#include <QLabel>
#include <QSlider>
#include <QTest>
#include <QTimer>
#include <QWidget>

#include <gtest/gtest.h>

#include <cstring>
#include <functional>

namespace lorvix::testing {
namespace {

using v4l2::testing::EmulatedControl;
using v4l2::testing::EmulatedDevice;
using v4l2::testing::Profile;

constexpr std::int64_t kFar = std::int64_t{1} << 40;
constexpr const char* kExposure = "Exposure Time, Absolute";
constexpr const char* kTemperature = "White Balance Temperature";
constexpr const char* kWide = "Pixel Rate";

// A webcam with one control whose range is wider than 32 bits.
Profile wideWebcam()
{
    Profile profile = v4l2::testing::uvcWebcam();
    EmulatedControl wide;
    wide.query.id = V4L2_CID_PIXEL_RATE;
    wide.query.type = V4L2_CTRL_TYPE_INTEGER64;
    std::strcpy(wide.query.name, kWide);
    wide.query.minimum = -kFar;
    wide.query.maximum = kFar;
    wide.query.step = 1;
    wide.query.default_value = 0;
    wide.query.elems = 1;
    profile.controls.push_back(wide);
    return profile;
}

// The source dialog of a V4L2 camera over the emulated device.
class LiveSourceDialog : public ::testing::Test {
protected:
    void SetUp() override
    {
        panel.resize(320, 240);
        avicap::installDriver(0, v4l2::makeV4l2Driver(kPath, device));
        window = capCreateCaptureWindowA("test", WS_CHILD | WS_VISIBLE, 0, 0, 320, 240, windowHandle(&panel), 0);
        ASSERT_TRUE(SendMessageA(window, WM_CAP_DRIVER_CONNECT, 0, 0));
    }

    void TearDown() override
    {
        DestroyWindow(window);
        avicap::installDriver(0, nullptr);
    }

    void withDialog(const std::function<void(QDialog&)>& action)
    {
        QTimer::singleShot(0, [&] {
            auto* dialog = qobject_cast<QDialog*>(QApplication::activeModalWidget());
            ASSERT_NE(dialog, nullptr);
            action(*dialog);
            dialog->close();
        });
        EXPECT_TRUE(SendMessageA(window, WM_CAP_DLG_VIDEOSOURCE, 0, 0));
    }

    static QSlider& slider(QDialog& dialog, const char* name)
    {
        auto* found = dialog.findChild<QSlider*>(name);
        EXPECT_NE(found, nullptr) << name;
        return *found;
    }

    static QString shownValue(QSlider& slider) { return slider.parentWidget()->findChild<QLabel*>()->text(); }

    static constexpr const char* kPath = "/nonexistent-lorvix-devices/video0";
    std::shared_ptr<EmulatedDevice> device = std::make_shared<EmulatedDevice>(kPath, wideWebcam());
    QWidget panel;
    HWND window = 0;
};

// Makes sure a control that its mode rules out is shown greyed, and enabled
// at once when the mode is set to manual; a failure looks like a slider that
// stays grey until the dialog is opened again.
TEST_F(LiveSourceDialog, ModesEnableWhatTheyRuleAtOnce)
{
    withDialog([](QDialog& dialog) {
        QSlider& exposure = slider(dialog, kExposure);
        QSlider& temperature = slider(dialog, kTemperature);
        EXPECT_FALSE(exposure.isEnabled());
        EXPECT_FALSE(temperature.isEnabled());
        auto* mode = dialog.findChild<QComboBox*>("Auto Exposure");
        mode->setCurrentIndex(mode->findData(QVariant::fromValue<qlonglong>(V4L2_EXPOSURE_MANUAL)));
        EXPECT_TRUE(exposure.isEnabled());
        dialog.findChild<QCheckBox*>("White Balance, Automatic")->setChecked(false);
        EXPECT_TRUE(temperature.isEnabled());
        dialog.findChild<QCheckBox*>("White Balance, Automatic")->setChecked(true);
        EXPECT_FALSE(temperature.isEnabled());
    });
    EXPECT_EQ(device->controlValue(V4L2_CID_EXPOSURE_AUTO), V4L2_EXPOSURE_MANUAL);
}

TEST_F(LiveSourceDialog, ValuesTheCameraChangesShow)
{
    withDialog([this](QDialog& dialog) {
        QSlider& exposure = slider(dialog, kExposure);
        EXPECT_EQ(shownValue(exposure), "250");
        device->changeControl(V4L2_CID_EXPOSURE_ABSOLUTE, 600);
        EXPECT_TRUE(QTest::qWaitFor([&] { return shownValue(exposure) == "600"; }, 5000));
        device->changeControl(V4L2_CID_AUTO_WHITE_BALANCE, 0);
        EXPECT_TRUE(QTest::qWaitFor([&] { return slider(dialog, kTemperature).isEnabled(); }, 5000));
    });
}

// Makes sure a 64-bit range reaches both its ends exactly; a failure looks
// like a value cut to 32 bits.
TEST_F(LiveSourceDialog, WideRangeIsSetToItsEnds)
{
    withDialog([this](QDialog& dialog) {
        QSlider& wide = slider(dialog, kWide);
        wide.setValue(wide.maximum());
        EXPECT_EQ(device->controlValue(V4L2_CID_PIXEL_RATE), kFar);
        EXPECT_EQ(shownValue(wide), QString::number(kFar));
        wide.setValue(wide.minimum());
        EXPECT_EQ(device->controlValue(V4L2_CID_PIXEL_RATE), -kFar);
    });
}

} // namespace
} // namespace lorvix::testing
