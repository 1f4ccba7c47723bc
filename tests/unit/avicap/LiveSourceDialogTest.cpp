// SPDX-License-Identifier: GPL-3.0-or-later
#include "platform/avicap/SourceDialog.h"
#include "platform/avicap/avicap.h"
#include "platform/avicap/driver.h"
#include "platform/avicap/v4l2/v4l2.h"

#include "EmulatedDevice.h"

#include "CaseName.h"
#include "ModalDialog.h"
#include "OperateControl.h"

#include <QApplication>
#include <QAbstractScrollArea>
#include <QCheckBox>
#include <QComboBox>
#include <QDialog>
#include <QDialogButtonBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QScreen>
#include <QScrollArea>
#include <QScrollBar>
#include <QSlider>
#include <QTabBar>
#include <QTabWidget>
#include <QTest>
#include <QTimer>
#include <QWidget>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <limits>

namespace lorvix::testing {
namespace {

using v4l2::testing::EmulatedControl;
using v4l2::testing::EmulatedDevice;
using v4l2::testing::Profile;

constexpr std::int64_t kFar = std::int64_t{1} << 40;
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
class SourceDialogFixture : public ::testing::Test {
protected:
    explicit SourceDialogFixture(Profile profile)
        : device(std::make_shared<EmulatedDevice>(kPath, std::move(profile)))
    {
    }

    void SetUp() override
    {
        panel.resize(320, 240);
        avicap::installDriver(0, v4l2::makeV4l2Driver(kPath, device));
        window
            = capCreateCaptureWindowA("test", WS_CHILD | WS_VISIBLE, 0, 0, 320, 240, windowHandle(&panel), 0);
        ASSERT_TRUE(SendMessageA(window, WM_CAP_DRIVER_CONNECT, 0, 0));
    }

    void TearDown() override
    {
        DestroyWindow(window);
        avicap::installDriver(0, nullptr);
    }

    void withDialog(const std::function<void(QDialog&)>& action)
    {
        onNextModalDialog(action);
        EXPECT_TRUE(SendMessageA(window, WM_CAP_DLG_VIDEOSOURCE, 0, 0));
    }

    // The widget that sets the control.
    template <typename Widget>
    static Widget& control(QDialog& dialog, std::uint32_t id)
    {
        auto* found = dialog.findChild<Widget*>(avicap::controlObjectName(id));
        EXPECT_NE(found, nullptr) << avicap::controlObjectName(id).toStdString();
        return *found;
    }

    static QSlider& slider(QDialog& dialog, std::uint32_t id) { return control<QSlider>(dialog, id); }
    static QString shownValue(QSlider& slider) { return slider.parentWidget()->findChild<QLabel*>()->text(); }

    // As a user types a value and presses Return.
    static void type(QLineEdit& edit, const QString& text)
    {
        edit.selectAll();
        QTest::keyClicks(&edit, text);
        QTest::keyClick(&edit, Qt::Key_Return);
    }

    static constexpr const char* kPath = "/nonexistent-lorvix-devices/video0";
    std::shared_ptr<EmulatedDevice> device;
    QWidget panel;
    HWND window = 0;
};

class LiveSourceDialog : public SourceDialogFixture {
protected:
    LiveSourceDialog()
        : SourceDialogFixture(wideWebcam())
    {
    }
};

// Makes sure a control that its mode rules out is shown greyed, and enabled
// as soon as the camera tells so when the mode is set to manual; a failure
// looks like a slider that stays grey until the dialog is opened again.
TEST_F(LiveSourceDialog, ModesEnableWhatTheyRule)
{
    withDialog([](QDialog& dialog) {
        QSlider& exposure = slider(dialog, V4L2_CID_EXPOSURE_ABSOLUTE);
        QSlider& temperature = slider(dialog, V4L2_CID_WHITE_BALANCE_TEMPERATURE);
        EXPECT_FALSE(exposure.isEnabled());
        EXPECT_FALSE(temperature.isEnabled());
        auto& mode = control<QComboBox>(dialog, V4L2_CID_EXPOSURE_AUTO);
        mode.setCurrentIndex(mode.findData(QVariant::fromValue<qlonglong>(V4L2_EXPOSURE_MANUAL)));
        EXPECT_TRUE(QTest::qWaitFor([&] { return exposure.isEnabled(); }, 5000));
        control<QCheckBox>(dialog, V4L2_CID_AUTO_WHITE_BALANCE).setChecked(false);
        EXPECT_TRUE(QTest::qWaitFor([&] { return temperature.isEnabled(); }, 5000));
        control<QCheckBox>(dialog, V4L2_CID_AUTO_WHITE_BALANCE).setChecked(true);
        EXPECT_TRUE(QTest::qWaitFor([&] { return !temperature.isEnabled(); }, 5000));
    });
    EXPECT_EQ(device->controlValue(V4L2_CID_EXPOSURE_AUTO), V4L2_EXPOSURE_MANUAL);
}

// Makes sure the dialog listens to the camera while it is open and only
// then; a failure looks like a dialog that reads every control on a timer.
TEST_F(LiveSourceDialog, ListensWhileOpen)
{
    withDialog([this](QDialog&) { EXPECT_EQ(device->controlSubscribers(), 1); });
    EXPECT_EQ(device->controlSubscribers(), 0);
}

// Makes sure a slider follows a range that the camera changes while the
// dialog is open, and reaches the new ends; a failure looks like a slider
// whose end sets a value the camera no longer takes.
TEST_F(LiveSourceDialog, SliderFollowsAChangedRange)
{
    withDialog([this](QDialog& dialog) {
        QSlider& brightness = slider(dialog, V4L2_CID_BRIGHTNESS);
        device->changeRange(V4L2_CID_BRIGHTNESS, 10, 40);
        EXPECT_TRUE(QTest::qWaitFor([&] { return brightness.maximum() == 30; }, 5000));
        EXPECT_EQ(shownValue(brightness), QString::number(device->controlValue(V4L2_CID_BRIGHTNESS)));
        brightness.setValue(brightness.maximum());
        EXPECT_EQ(device->controlValue(V4L2_CID_BRIGHTNESS), 40);
        brightness.setValue(brightness.minimum());
        EXPECT_EQ(device->controlValue(V4L2_CID_BRIGHTNESS), 10);
    });
}

// What the tab key reaches in the dialog, in order, from its first focus on.
std::vector<QWidget*> tabChain(QDialog& dialog, int presses)
{
    std::vector<QWidget*> reached;
    for (int press = 0; press < presses; ++press) {
        QTest::keyClick(QApplication::focusWidget() ? QApplication::focusWidget() : &dialog, Qt::Key_Tab);
        reached.push_back(QApplication::focusWidget());
    }
    return reached;
}

// Makes sure the dialog works from the keyboard alone: Tab reaches the
// brightness slider and the arrow keys move it, and whatever the focus is on
// is a control that shows it; a failure looks like Tab landing on the page
// that scrolls the controls, where the arrows only scroll.
TEST_F(LiveSourceDialog, TabAndArrowsSetBrightness)
{
    withDialog([this](QDialog& dialog) {
        dialog.activateWindow();
        ASSERT_TRUE(QTest::qWaitForWindowActive(&dialog));
        QSlider& brightness = slider(dialog, V4L2_CID_BRIGHTNESS);
        const std::vector<QWidget*> reached = tabChain(dialog, 12);
        for (QWidget* focus : reached) {
            ASSERT_NE(focus, nullptr);
            EXPECT_EQ(qobject_cast<QAbstractScrollArea*>(focus), nullptr) << focus->metaObject()->className();
            EXPECT_TRUE(focus->isVisible()) << focus->metaObject()->className();
            EXPECT_FALSE(focus->visibleRegion().isEmpty()) << focus->metaObject()->className();
        }
        ASSERT_NE(std::find(reached.begin(), reached.end(), &brightness), reached.end());
        while (QApplication::focusWidget() != &brightness)
            QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
        const std::int64_t before = device->controlValue(V4L2_CID_BRIGHTNESS);
        QTest::keyClick(&brightness, Qt::Key_Right);
        EXPECT_EQ(device->controlValue(V4L2_CID_BRIGHTNESS), before + 1);
        QTest::keyClick(&brightness, Qt::Key_End);
        EXPECT_EQ(device->controlValue(V4L2_CID_BRIGHTNESS), 64);
    });
}

// A webcam whose driver tells of no control changes.
Profile silentWebcam()
{
    Profile profile = v4l2::testing::uvcWebcam();
    profile.controlEvents = false;
    return profile;
}

class SilentSourceDialog : public SourceDialogFixture {
protected:
    SilentSourceDialog()
        : SourceDialogFixture(silentWebcam())
    {
    }
};

// Makes sure a camera that tells of no changes is still followed, by reading
// its controls again now and then, and that a mode set greys at once.
TEST_F(SilentSourceDialog, ReadAgainWhereTheCameraTellsNothing)
{
    withDialog([this](QDialog& dialog) {
        QSlider& exposure = slider(dialog, V4L2_CID_EXPOSURE_ABSOLUTE);
        auto& mode = control<QComboBox>(dialog, V4L2_CID_EXPOSURE_AUTO);
        mode.setCurrentIndex(mode.findData(QVariant::fromValue<qlonglong>(V4L2_EXPOSURE_MANUAL)));
        EXPECT_TRUE(exposure.isEnabled());
        device->changeControl(V4L2_CID_EXPOSURE_ABSOLUTE, 600);
        EXPECT_TRUE(QTest::qWaitFor([&] { return shownValue(exposure) == "600"; }, 5000));
        EXPECT_EQ(device->controlSubscribers(), 0);
    });
}

TEST_F(LiveSourceDialog, ValuesTheCameraChangesShow)
{
    withDialog([this](QDialog& dialog) {
        QSlider& exposure = slider(dialog, V4L2_CID_EXPOSURE_ABSOLUTE);
        EXPECT_EQ(shownValue(exposure), "250");
        device->changeControl(V4L2_CID_EXPOSURE_ABSOLUTE, 600);
        EXPECT_TRUE(QTest::qWaitFor([&] { return shownValue(exposure) == "600"; }, 5000));
        device->changeControl(V4L2_CID_AUTO_WHITE_BALANCE, 0);
        EXPECT_TRUE(QTest::qWaitFor(
            [&] { return slider(dialog, V4L2_CID_WHITE_BALANCE_TEMPERATURE).isEnabled(); }, 5000));
    });
}

// Makes sure a 64-bit range reaches both its ends exactly, and a value past
// them is refused; a failure looks like a value cut to 32 bits.
TEST_F(LiveSourceDialog, WideRangeIsSetToItsEnds)
{
    withDialog([this](QDialog& dialog) {
        auto& wide = control<QLineEdit>(dialog, V4L2_CID_PIXEL_RATE);
        type(wide, QString::number(kFar));
        EXPECT_EQ(device->controlValue(V4L2_CID_PIXEL_RATE), kFar);
        EXPECT_EQ(wide.text(), QString::number(kFar));
        type(wide, QString::number(-kFar));
        EXPECT_EQ(device->controlValue(V4L2_CID_PIXEL_RATE), -kFar);
        type(wide, QString::number(kFar + 1));
        EXPECT_EQ(device->controlValue(V4L2_CID_PIXEL_RATE), -kFar);
        EXPECT_EQ(wide.text(), QString::number(-kFar));
    });
}

// The source dialog over a device as vivid shows it.
class VividSourceDialog : public SourceDialogFixture {
protected:
    VividSourceDialog()
        : SourceDialogFixture(v4l2::testing::vividDevice())
    {
    }
};

constexpr std::uint32_t kCustom = V4L2_CID_USER_BASE | 0xf000;
constexpr std::uint32_t kVividClass = 0x00f00000;

// Makes sure each control class has a tab of its own, named after the
// class, and holds that class's controls; a failure looks like one long
// column of every control.
TEST_F(VividSourceDialog, ControlsAreGroupedByClass)
{
    withDialog([](QDialog& dialog) {
        auto* tabs = dialog.findChild<QTabWidget*>("controlClasses");
        ASSERT_NE(tabs, nullptr);
        QStringList names;
        for (int tab = 0; tab < tabs->count(); ++tab)
            names << tabs->tabText(tab);
        EXPECT_EQ(names, (QStringList{"User Controls", "Camera Controls", "Vivid Controls"}));
        EXPECT_TRUE(tabs->tabBar()->isVisible());
        const std::pair<std::uint32_t, std::uint32_t> members[]
            = {{V4L2_CID_BRIGHTNESS, V4L2_CTRL_CLASS_USER}, {kCustom + 3, V4L2_CTRL_CLASS_USER},
                {V4L2_CID_EXPOSURE_AUTO, V4L2_CTRL_CLASS_CAMERA}, {0x00f0f000, kVividClass}};
        for (const auto& [id, group] : members) {
            auto* page = dialog.findChild<QScrollArea*>(avicap::controlGroupObjectName(group));
            auto* widget = dialog.findChild<QWidget*>(avicap::controlObjectName(id));
            ASSERT_TRUE(page && widget) << id;
            EXPECT_TRUE(page->isAncestorOf(widget)) << id;
        }
    });
}

// A webcam with user controls alone.
Profile userControlsOnly()
{
    Profile profile = v4l2::testing::uvcWebcam();
    std::erase_if(profile.controls, [](const EmulatedControl& control) {
        return V4L2_CTRL_ID2CLASS(control.query.id) != V4L2_CTRL_CLASS_USER;
    });
    return profile;
}

class UserControlsDialog : public SourceDialogFixture {
protected:
    UserControlsDialog()
        : SourceDialogFixture(userControlsOnly())
    {
    }
};

// Makes sure a camera with one class of controls shows no tab bar.
TEST_F(UserControlsDialog, OneClassShowsNoTabBar)
{
    withDialog([](QDialog& dialog) {
        auto* tabs = dialog.findChild<QTabWidget*>("controlClasses");
        ASSERT_NE(tabs, nullptr);
        EXPECT_EQ(tabs->count(), 1);
        EXPECT_FALSE(tabs->tabBar()->isVisible());
    });
}

// What a row of the table does to its control's widget, and what the
// widget shows: a slider's value label, a line's text, a menu's item.
QString shownBy(QWidget& widget)
{
    if (auto* slider = qobject_cast<QSlider*>(&widget))
        return slider->parentWidget()->findChild<QLabel*>()->text();
    if (auto* edit = qobject_cast<QLineEdit*>(&widget))
        return edit->text();
    if (auto* menu = qobject_cast<QComboBox*>(&widget))
        return menu->currentText();
    if (auto* box = qobject_cast<QCheckBox*>(&widget))
        return box->isChecked() ? "on" : "off";
    return qobject_cast<QPushButton*>(&widget)->text();
}

struct ControlTypeCase : NamedCase {
    std::uint32_t id;
    const char* widgetClass;
    QString shown; // at first
    QString input; // what operate() is given
    std::int64_t value; // what the device has then (a string: its text below)
    QString shownAfter; // what the dialog shows then
    std::string text = {};
};

// Makes sure each type of control is shown by the widget its type wants,
// with the device's value, and that setting it there reaches the device,
// within what the driver allows.
class ControlTypes : public VividSourceDialog, public ::testing::WithParamInterface<ControlTypeCase> { };

TEST_P(ControlTypes, ShownAndSet)
{
    const ControlTypeCase& row = GetParam();
    withDialog([&](QDialog& dialog) {
        auto* widget = dialog.findChild<QWidget*>(avicap::controlObjectName(row.id));
        ASSERT_NE(widget, nullptr);
        EXPECT_STREQ(widget->metaObject()->className(), row.widgetClass);
        EXPECT_TRUE(widget->isEnabled());
        EXPECT_EQ(shownBy(*widget), row.shown);
        operate(*widget, row.input);
        if (row.widgetClass == std::string("QPushButton"))
            EXPECT_EQ(device->buttonPresses(row.id), row.value);
        else if (!row.text.empty())
            EXPECT_EQ(device->controlText(row.id), row.text);
        else
            EXPECT_EQ(device->controlValue(row.id), row.value);
        EXPECT_EQ(shownBy(*widget), row.shownAfter);
    });
}

constexpr std::int64_t kInt32High = std::numeric_limits<std::int32_t>::max();
constexpr std::int64_t kInt64Low = std::numeric_limits<std::int64_t>::min();

INSTANTIATE_TEST_SUITE_P(Vivid, ControlTypes,
    ::testing::Values(ControlTypeCase{{"Integer"}, V4L2_CID_BRIGHTNESS, "QSlider", "128", "max", 255, "255"},
        ControlTypeCase{
            {"Integer32Range"}, kCustom + 2, "QSlider", "0", "max", kInt32High, QString::number(kInt32High)},
        ControlTypeCase{{"Integer64"}, kCustom + 3, "QLineEdit", "0", QString::number(kInt64Low), kInt64Low,
            QString::number(kInt64Low)},
        ControlTypeCase{{"Boolean"}, kCustom + 1, "QCheckBox", "on", "off", 0, "off"},
        ControlTypeCase{{"Menu"}, kCustom + 4, "QComboBox", "Menu Item 3", "Menu Item 4", 4, "Menu Item 4"},
        ControlTypeCase{{"IntegerMenu"}, kCustom + 7, "QComboBox", "5", "42", 8, "42"},
        ControlTypeCase{
            {"Bitmask"}, kCustom + 6, "QLineEdit", "0x80002000", "0x80400010", 0x80400010, "0x80400010"},
        ControlTypeCase{{"BitmaskOutsideItsBits"}, kCustom + 6, "QLineEdit", "0x80002000", "7fff0003",
            0x400000, "0x00400000"},
        ControlTypeCase{{"String"}, kCustom + 5, "QLineEdit", "  ", "abcd", 0, "abcd", "abcd"},
        ControlTypeCase{{"StringTooShort"}, kCustom + 5, "QLineEdit", "  ", "a", 0, "  ", "  "},
        ControlTypeCase{{"Button"}, kCustom + 0, "QPushButton", "Button", "", 1, "Button"}),
    CaseName{});

// Makes sure a read-only control is shown with the driver's value and
// cannot be set, and that arrays and compound controls are left out.
TEST_F(VividSourceDialog, ReadOnlyShownNotEditable)
{
    constexpr std::uint32_t kReadOnly = kCustom + 12;
    withDialog([this](QDialog& dialog) {
        QSlider& readOnly = slider(dialog, kReadOnly);
        EXPECT_FALSE(readOnly.isEnabled());
        device->changeControl(kReadOnly, 42);
        EXPECT_TRUE(QTest::qWaitFor([&] { return shownValue(readOnly) == "42"; }, 5000));
        EXPECT_FALSE(readOnly.isEnabled());
        readOnly.setValue(readOnly.maximum());
        EXPECT_EQ(device->controlValue(kReadOnly), 42);
        EXPECT_EQ(dialog.findChild<QWidget*>(avicap::controlObjectName(kCustom + 8)), nullptr);
        EXPECT_EQ(dialog.findChild<QWidget*>(avicap::controlObjectName(kCustom + 11)), nullptr);
        EXPECT_EQ(dialog.findChild<QWidget*>(avicap::controlObjectName(V4L2_CID_USER_CLASS)), nullptr);
    });
}

// Makes sure the gain is greyed while automatic gain is on, shows the value
// the driver gives it meanwhile, and can be set once automatic gain is off.
TEST_F(VividSourceDialog, GainFollowsAutomaticGain)
{
    withDialog([this](QDialog& dialog) {
        QSlider& gain = slider(dialog, V4L2_CID_GAIN);
        EXPECT_FALSE(gain.isEnabled());
        device->changeControl(V4L2_CID_GAIN, 180);
        EXPECT_TRUE(QTest::qWaitFor([&] { return shownValue(gain) == "180"; }, 5000));
        control<QCheckBox>(dialog, V4L2_CID_AUTOGAIN).setChecked(false);
        EXPECT_EQ(device->controlValue(V4L2_CID_AUTOGAIN), 0);
        EXPECT_TRUE(QTest::qWaitFor([&] { return gain.isEnabled(); }, 5000));
        gain.setValue(20);
        EXPECT_EQ(device->controlValue(V4L2_CID_GAIN), 20);
        control<QCheckBox>(dialog, V4L2_CID_AUTOGAIN).setChecked(true);
        EXPECT_TRUE(QTest::qWaitFor([&] { return !gain.isEnabled(); }, 5000));
    });
}

struct InputCase : NamedCase {
    int input;
    std::uint32_t width;
    std::uint32_t height;
    QStringList standards;
    QString standard;
    QString timings; // empty for an input without timings
};

// Makes sure the dialog lists the inputs, that a chosen one streams at its
// source's size, and that the standard or the timings of the input show.
class Inputs : public VividSourceDialog, public ::testing::WithParamInterface<InputCase> { };

TEST_P(Inputs, ChosenInputStreamsAtItsSource)
{
    const InputCase& row = GetParam();
    withDialog([&](QDialog& dialog) {
        auto* input = dialog.findChild<QComboBox*>("input");
        ASSERT_NE(input, nullptr);
        EXPECT_EQ(input->count(), 4);
        input->setCurrentIndex(row.input);
        EXPECT_EQ(device->currentInput(), static_cast<std::uint32_t>(row.input));
        EXPECT_TRUE(device->streaming());
        EXPECT_EQ(device->pixFormat().width, row.width);
        EXPECT_EQ(device->pixFormat().height, row.height);
        auto* standard = dialog.findChild<QComboBox*>("standard");
        QStringList standards;
        for (int item = 0; item < standard->count(); ++item)
            standards << standard->itemText(item);
        EXPECT_EQ(standards, row.standards);
        EXPECT_EQ(standard->isVisible(), !row.standards.isEmpty());
        EXPECT_EQ(standard->currentText(), row.standard);
        auto* timings = dialog.findChild<QLabel*>("timings");
        EXPECT_EQ(timings->isVisible(), !row.timings.isEmpty());
        EXPECT_EQ(timings->text(), row.timings);
    });
}

INSTANTIATE_TEST_SUITE_P(Vivid, Inputs,
    ::testing::Values(InputCase{{"Webcam"}, 0, 640, 360, {}, "", ""},
        InputCase{{"Tuner"}, 1, 720, 576, {"PAL", "NTSC-M", "SECAM-DK"}, "PAL", ""},
        InputCase{{"SVideo"}, 2, 720, 576, {"PAL", "NTSC-M"}, "PAL", ""},
        InputCase{{"Hdmi"}, 3, 1280, 720, {}, "", "1280 × 720p, 60.00 fps"}),
    CaseName{});

// Makes sure a standard picked streams at its size.
TEST_F(VividSourceDialog, PickedStandardStreams)
{
    withDialog([this](QDialog& dialog) {
        dialog.findChild<QComboBox*>("input")->setCurrentIndex(1);
        auto* standard = dialog.findChild<QComboBox*>("standard");
        standard->setCurrentIndex(standard->findText("NTSC-M"));
        EXPECT_EQ(device->currentStandard(), V4L2_STD_NTSC_M);
        EXPECT_TRUE(device->streaming());
        EXPECT_EQ(device->pixFormat().height, 480u);
        dialog.findChild<QComboBox*>("input")->setCurrentIndex(0);
        EXPECT_EQ(device->pixFormat().height, 360u);
    });
}

// Makes sure the format dialog shows the size an input streams at though
// the driver does not list it, and that OK keeps it; a failure looks like a
// TV picture set to the first size of the list.
TEST_F(VividSourceDialog, FormatDialogKeepsTheSourceSize)
{
    withDialog([](QDialog& dialog) { dialog.findChild<QComboBox*>("input")->setCurrentIndex(1); });
    QTimer::singleShot(0, [] {
        auto* dialog = qobject_cast<QDialog*>(QApplication::activeModalWidget());
        ASSERT_NE(dialog, nullptr);
        EXPECT_EQ(dialog->findChild<QComboBox*>("frameSize")->currentText(), "720 × 576");
        EXPECT_EQ(dialog->findChild<QComboBox*>("frameRate")->currentText(), "25 fps");
        dialog->findChild<QDialogButtonBox*>()->button(QDialogButtonBox::Ok)->click();
    });
    EXPECT_TRUE(SendMessageA(window, WM_CAP_DLG_VIDEOFORMAT, 0, 0));
    EXPECT_EQ(device->pixFormat().width, 720u);
    EXPECT_EQ(device->pixFormat().height, 576u);
    EXPECT_TRUE(device->streaming());
}

// vivid with many more controls of its own class than any screen is tall.
Profile crowdedVivid()
{
    Profile profile = v4l2::testing::vividDevice();
    for (std::uint32_t extra = 0; extra < 150; ++extra) {
        const std::string name = "Extra " + std::to_string(extra);
        profile.controls.push_back(
            v4l2::testing::makeControl(0x00f0f100 + extra, V4L2_CTRL_TYPE_INTEGER, name.c_str(), 0, 100, 50));
    }
    return profile;
}

class CrowdedSourceDialog : public SourceDialogFixture {
protected:
    CrowdedSourceDialog()
        : SourceDialogFixture(crowdedVivid())
    {
    }
};

// Makes sure the dialog stays within the screen's available area whatever
// the number of controls, uses the room it has, and scrolls a tab that is
// taller than that to its last control; a tab that fits does not scroll.
TEST_F(CrowdedSourceDialog, FitsTheScreenAndScrolls)
{
    withDialog([](QDialog& dialog) {
        const QRect available = dialog.screen()->availableGeometry();
        EXPECT_LE(dialog.frameGeometry().width(), available.width());
        EXPECT_LE(dialog.frameGeometry().height(), available.height());
        EXPECT_TRUE(available.contains(dialog.frameGeometry()))
            << available.width() << "x" << available.height();
        EXPECT_GT(dialog.height(), available.height() * 3 / 4);
        auto* buttons = dialog.findChild<QDialogButtonBox*>();
        EXPECT_TRUE(dialog.rect().contains(buttons->geometry()));
        auto* tabs = dialog.findChild<QTabWidget*>("controlClasses");
        auto* crowded = dialog.findChild<QScrollArea*>(avicap::controlGroupObjectName(kVividClass));
        tabs->setCurrentWidget(crowded);
        EXPECT_GT(crowded->verticalScrollBar()->maximum(), 0);
        EXPECT_EQ(crowded->horizontalScrollBar()->maximum(), 0);
        auto* last = dialog.findChild<QWidget*>(avicap::controlObjectName(0x00f0f100 + 149));
        EXPECT_TRUE(last->visibleRegion().isEmpty());
        crowded->ensureWidgetVisible(last);
        EXPECT_FALSE(last->visibleRegion().isEmpty());
        auto* camera = dialog.findChild<QScrollArea*>(avicap::controlGroupObjectName(V4L2_CTRL_CLASS_CAMERA));
        tabs->setCurrentWidget(camera);
        EXPECT_EQ(camera->verticalScrollBar()->maximum(), 0);
    });
}

} // namespace
} // namespace lorvix::testing
