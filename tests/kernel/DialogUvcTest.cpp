// SPDX-License-Identifier: GPL-3.0-or-later
#include "DialogTest.h"
#include "Uvc.h"
#include "Vivid.h"

#include "platform/avicap/SourceDialog.h"
#include "platform/avicap/v4l2/v4l2.h"

#include "ModalDialog.h"
#include "OperateControl.h"

#include <QComboBox>
#include <QDialog>
#include <QDialogButtonBox>
#include <QLabel>
#include <QPushButton>
#include <QSlider>

#include <linux/videodev2.h>

#include <chrono>

namespace uvc {
namespace {

using namespace std::chrono_literals;

// Long enough for the camera's first picture under software emulation.
constexpr auto kPictureWait = 30s;

// A control set in "Video - Source" as a user sets it, the line the camera
// logs once the setting reaches it, what v4l2-ctl reads back then, and
// whether the exposure time can be set afterwards.
struct DialogSetting {
    std::uint32_t id;
    const char* name; // as v4l2-ctl names it
    const char* input; // what operate() is given
    const char* logged;
    const char* readBack;
    bool exposureTimeSettable;
};

// In this order, from the camera's own settings: aperture priority,
// brightness 0. UVC's bitmap has aperture priority at 8, V4L2's menu at 3.
constexpr DialogSetting kDialogSettings[] = {
    {V4L2_CID_BRIGHTNESS, "brightness", "max", "set brightness 64", "64", false},
    {V4L2_CID_EXPOSURE_AUTO, "auto_exposure", "Manual Mode", "set exposure-mode 1", "1 (Manual Mode)", true},
    {V4L2_CID_EXPOSURE_AUTO, "auto_exposure", "Aperture Priority Mode", "set exposure-mode 8",
        "3 (Aperture Priority Mode)", false},
    {V4L2_CID_BRIGHTNESS, "brightness", "min", "set brightness -64", "-64", false},
};

class DialogUvc : public CameraSuite {
protected:
    std::string readBack(const std::string& name) const
    {
        return vivid::fieldOf(vivid::v4l2Ctl(camera_->capture(), "--get-ctrl " + name), name);
    }
};

template <typename Widget>
Widget* controlWidget(QDialog& dialog, std::uint32_t id)
{
    return dialog.findChild<Widget*>(avicap::controlObjectName(id));
}

// Makes sure brightness's slider and the exposure menu of "Video - Source",
// opened on the UVC camera as the capture service opens it, reach the camera
// and read back with v4l2-ctl, also once the dialog is closed; the menu offers
// the camera's two modes only, and the exposure time is greyed unless the
// mode is manual. A failure looks like a setting the camera never logs, or a
// value the driver reads back otherwise.
TEST_F(DialogUvc, BrightnessAndExposureMenuReachTheCamera)
{
    const auto camera = v4l2::makeV4l2Driver(camera_->capture())->connect();
    ASSERT_TRUE(camera) << camera_->log();
    ASSERT_TRUE(camera->setFormat({V4L2_PIX_FMT_MJPEG, 640, 480, {1, 15}})) << camera_->log();
    ASSERT_TRUE(camera->frames().waitPictureSince(avicap::Clock::now(), kPictureWait)) << "no first picture";
    lorvix::testing::onNextModalDialog([&](QDialog& dialog) {
        auto* brightness = controlWidget<QSlider>(dialog, V4L2_CID_BRIGHTNESS);
        auto* mode = controlWidget<QComboBox>(dialog, V4L2_CID_EXPOSURE_AUTO);
        auto* exposureTime = controlWidget<QSlider>(dialog, V4L2_CID_EXPOSURE_ABSOLUTE);
        ASSERT_TRUE(brightness && mode && exposureTime);
        EXPECT_EQ(vivid::itemsOf(*mode), QStringList({"Manual Mode", "Aperture Priority Mode"}));
        EXPECT_EQ(mode->currentText(), "Aperture Priority Mode");
        EXPECT_FALSE(exposureTime->isEnabled());
        for (const DialogSetting& setting : kDialogSettings) {
            SCOPED_TRACE(setting.logged);
            auto* widget = controlWidget<QWidget>(dialog, setting.id);
            ASSERT_TRUE(widget->isEnabled());
            lorvix::testing::operate(*widget, QString::fromUtf8(setting.input));
            EXPECT_TRUE(camera_->logged(setting.logged)) << camera_->log();
            EXPECT_EQ(readBack(setting.name), setting.readBack);
            EXPECT_EQ(exposureTime->isEnabled(), setting.exposureTimeSettable);
        }
        EXPECT_EQ(brightness->parentWidget()->findChild<QLabel*>()->text(), "-64");
        dialog.findChild<QDialogButtonBox*>()->button(QDialogButtonBox::Close)->click();
    });
    avicap::runSourceDialog(*camera, nullptr);
    const std::string shown = vivid::v4l2Ctl(camera_->capture(), "--get-ctrl brightness,auto_exposure");
    EXPECT_EQ(vivid::fieldOf(shown, "brightness"), "-64") << shown;
    EXPECT_EQ(vivid::fieldOf(shown, "auto_exposure"), "3 (Aperture Priority Mode)") << shown;
}

} // namespace
} // namespace uvc
