// SPDX-License-Identifier: GPL-3.0-or-later
#include "platform/avicap/SourceDialog.h"
#include "platform/avicap/avicap.h"
#include "platform/avicap/driver.h"

#include "CaseName.h"
#include "ModalDialog.h"
#include "RecordingDriver.h"

#include <QAbstractEventDispatcher>
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDialog>
#include <QDialogButtonBox>
#include <QPushButton>
#include <QSlider>
#include <QTest>
#include <QTimer>
#include <QWidget>

#include <gtest/gtest.h>

#include <functional>

namespace lorvix::testing {
namespace {

using Setting = std::pair<std::uint32_t, std::int64_t>;

constexpr std::uint32_t kPicture = 0x20A040;
constexpr std::uint32_t kNextPicture = 0xC08020;

class WindowFixture : public ::testing::Test {
protected:
    void SetUp() override
    {
        panel.resize(320, 240);
        avicap::installDriver(0, driver);
        window
            = capCreateCaptureWindowA("test", WS_CHILD | WS_VISIBLE, 0, 0, 320, 240, windowHandle(&panel), 0);
        ASSERT_TRUE(SendMessageA(window, WM_CAP_DRIVER_CONNECT, 0, 0));
    }

    void TearDown() override
    {
        DestroyWindow(window);
        avicap::installDriver(0, nullptr);
    }

    // Runs `action` on the modal dialog that the message opens.
    LRESULT withDialog(UINT message, const std::function<void(QDialog&)>& action)
    {
        onNextModalDialog(action);
        return SendMessageA(window, message, 0, 0);
    }

    QImage shown() const
    {
        return windowWidget(window)->grab().toImage().convertToFormat(QImage::Format_RGB32);
    }

    QWidget panel;
    std::shared_ptr<RecordingDriver> driver = std::make_shared<RecordingDriver>("dialogs");
    HWND window = 0;
};

// Makes sure the source dialog sets each control as it changes and that
// restoring the defaults sets them back.
TEST_F(WindowFixture, SourceDialogAppliesControlsLive)
{
    EXPECT_TRUE(withDialog(WM_CAP_DLG_VIDEOSOURCE, [](QDialog& dialog) {
        dialog.findChild<QSlider*>(avicap::controlObjectName(7))->setValue(8);
        dialog.findChild<QCheckBox*>()->setChecked(true);
        for (QAbstractButton* button : dialog.findChild<QDialogButtonBox*>()->buttons())
            if (button->text() == "Restore defaults")
                button->click();
    }));
    EXPECT_EQ(driver->camera()->controlsSet, (std::vector<Setting>{{7, 8}, {8, 1}, {7, 5}, {8, 0}}));
}

// Makes sure the format dialog offers the camera's sizes and rates and sets
// the chosen one.
TEST_F(WindowFixture, FormatDialogSetsChosenFormat)
{
    EXPECT_TRUE(withDialog(WM_CAP_DLG_VIDEOFORMAT, [](QDialog& dialog) {
        dialog.findChild<QComboBox*>("frameSize")->setCurrentIndex(1);
        auto* rate = dialog.findChild<QComboBox*>("frameRate");
        ASSERT_EQ(rate->count(), 2);
        rate->setCurrentIndex(0);
        dialog.findChild<QDialogButtonBox*>()->button(QDialogButtonBox::Ok)->click();
    }));
    const avicap::StreamFormat format = driver->camera()->format();
    EXPECT_EQ(format.width, 64);
    EXPECT_EQ(format.height, 48);
    EXPECT_EQ(format.interval.denominator, 15u);
}

TEST_F(WindowFixture, NoDisplayDialog)
{
    EXPECT_FALSE(SendMessageA(window, WM_CAP_DLG_VIDEODISPLAY, 0, 0));
}

// Makes sure the preview paints the newest frame, scaled to the window when
// scaling is on, and says so when the camera is lost.
struct PreviewCase : NamedCase {
    bool scale;
    bool lost;
    QPoint probe;
    QRgb expected;
};

class Preview : public WindowFixture, public ::testing::WithParamInterface<PreviewCase> { };

TEST_P(Preview, PaintsNewestFrame)
{
    avicap::FrameSlot& slot = driver->camera()->frames();
    slot.publish(plainFrame(32, 24, kPicture, avicap::Clock::now()));
    if (GetParam().lost)
        slot.setLost(true);
    SendMessageA(window, WM_CAP_SET_SCALE, GetParam().scale, 0);
    SendMessageA(window, WM_CAP_SET_PREVIEWRATE, 5, 0);
    SendMessageA(window, WM_CAP_SET_PREVIEW, 1, 0);
    EXPECT_TRUE(QTest::qWaitFor([&] { return shown().pixel(GetParam().probe) == GetParam().expected; }, 2000))
        << std::hex << shown().pixel(GetParam().probe);
    if (GetParam().lost) {
        const QImage picture = shown();
        EXPECT_NE(picture, QImage(picture.size(), picture.format())) << "a notice is drawn";
        bool written = false;
        for (int y = 0; y < picture.height() && !written; ++y)
            for (int x = 0; x < picture.width() && !written; ++x)
                written = qGray(picture.pixel(x, y)) > 128;
        EXPECT_TRUE(written);
    }
}

INSTANTIATE_TEST_SUITE_P(Modes, Preview,
    ::testing::Values(PreviewCase{{"Scaled"}, true, false, {300, 220}, qRgb(0x20, 0xA0, 0x40)},
        PreviewCase{{"Unscaled"}, false, false, {300, 220}, qRgb(0, 0, 0)},
        PreviewCase{{"UnscaledCorner"}, false, false, {10, 10}, qRgb(0x20, 0xA0, 0x40)},
        PreviewCase{{"CameraLost"}, true, true, {10, 10}, qRgb(0, 0, 0)}),
    CaseName());

// Counts the paints of one widget.
class PaintCounter : public QObject {
public:
    explicit PaintCounter(QWidget& widget) { widget.installEventFilter(this); }
    int paints = 0;

protected:
    bool eventFilter(QObject*, QEvent* event) override
    {
        paints += event->type() == QEvent::Paint;
        return false;
    }
};

// Makes sure a preview with nothing new keeps no timer that wakes it, and
// that the camera wakes it to paint each change once: the camera lost, then
// a new frame. A failure looks like a timer left running, or the notice
// painted again at every tick.
TEST_F(WindowFixture, IdlePreviewPaintsEachChangeOnce)
{
    panel.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&panel));
    QWidget* const capture = windowWidget(window);
    const PaintCounter counter(*capture);
    const auto idle
        = [&] { return QAbstractEventDispatcher::instance()->registeredTimers(capture).isEmpty(); };
    avicap::FrameSlot& slot = driver->camera()->frames();
    slot.publish(plainFrame(32, 24, kPicture, avicap::Clock::now()));
    SendMessageA(window, WM_CAP_SET_SCALE, 1, 0);
    SendMessageA(window, WM_CAP_SET_PREVIEWRATE, 5, 0);
    SendMessageA(window, WM_CAP_SET_PREVIEW, 1, 0);
    ASSERT_TRUE(QTest::qWaitFor(idle, 2000));
    const int framePainted = counter.paints;
    EXPECT_GE(framePainted, 1);

    slot.setLost(true);
    EXPECT_TRUE(QTest::qWaitFor([&] { return idle() && counter.paints > framePainted; }, 2000));
    EXPECT_EQ(counter.paints, framePainted + 1);

    slot.publish(plainFrame(32, 24, kNextPicture, avicap::Clock::now()));
    EXPECT_TRUE(QTest::qWaitFor([&] { return idle() && counter.paints > framePainted + 1; }, 2000));
    EXPECT_EQ(counter.paints, framePainted + 2);
    EXPECT_EQ(shown().pixel(10, 10), qRgb(0xC0, 0x80, 0x20));
}

} // namespace
} // namespace lorvix::testing
