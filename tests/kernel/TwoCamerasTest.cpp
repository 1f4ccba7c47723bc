// SPDX-License-Identifier: GPL-3.0-or-later
#include "Vivid.h"

#include "platform/avicap/SourceDialog.h"
#include "platform/avicap/avicap.h"

#include "ModalDialog.h"
#include "ProbedWindow.h"

#include <QComboBox>
#include <QDialog>
#include <QImage>
#include <QTemporaryDir>
#include <QTest>
#include <QWidget>

#include <gtest/gtest.h>

#include <linux/videodev2.h>

#include <cstdlib>
#include <string>
#include <vector>

namespace vivid {
namespace {

// vivid as run-cases loads it, with one instance or two.
std::string loadCommand(const char* modprobe, int instances)
{
    const std::string each = instances == 2 ? "0x1,0x1" : "0x1";
    const std::string inputs = instances == 2 ? "4,4" : "4";
    const std::string types = instances == 2 ? "0xe4,0xe4" : "0xe4";
    return std::string(modprobe) + " -r vivid && " + modprobe + " vivid n_devs=" + std::to_string(instances)
        + " node_types=" + each + " num_inputs=" + inputs + " input_types=" + types;
}

// The capture nodes of vivid, by instance.
std::vector<std::string> captureNodes()
{
    std::vector<std::string> nodes;
    for (int index = 0; index <= 63; ++index) {
        const std::string path = "/dev/video" + std::to_string(index);
        const Door door(path);
        v4l2_capability capability{};
        if (door.isOpen() && door.control(VIDIOC_QUERYCAP, &capability) == 0
            && std::string(reinterpret_cast<const char*>(capability.driver)) == "vivid")
            nodes.push_back(path);
    }
    return nodes;
}

// Two instances of vivid, one showing blue and one red, the user's
// configuration folder a temporary one, and capture windows probed as the
// capture module probes them.
class TwoCameras : public ::testing::Test {
protected:
    void SetUp() override
    {
        modprobe = std::getenv("UVC_CAMERA_MODPROBE");
        if (!modprobe)
            GTEST_SKIP() << "runs in the kernel harness, which loads the drivers";
        ASSERT_EQ(std::system(loadCommand(modprobe, 2).c_str()), 0);
        ASSERT_TRUE(QTest::qWaitFor([&] { return captureNodes().size() == 2; }, 10000));
        nodes = captureNodes();
        ASSERT_TRUE(reset(nodes[0]) && Door(nodes[0]).choose("test_pattern", "100% Blue"));
        ASSERT_TRUE(reset(nodes[1]) && Door(nodes[1]).choose("test_pattern", "100% Red"));
        qputenv("XDG_CONFIG_HOME", configuration.path().toLocal8Bit());
        panel.resize(320, 240);
    }

    void TearDown() override
    {
        if (window)
            DestroyWindow(window);
        if (modprobe) {
            EXPECT_EQ(std::system(loadCommand(modprobe, 1).c_str()), 0) << "vivid as the other cases have it";
        }
    }

    // A new window, as the next start of the program opens it: the index connected.
    int start() { return lorvix::testing::reopenAndProbe(window, panel); }

    // The colour in the middle of a grab, as saved.
    QRgb grabbedColour()
    {
        const QString file = configuration.filePath("grab.bmp");
        const QByteArray name = file.toLocal8Bit();
        if (!SendMessageA(window, WM_CAP_GRAB_FRAME, 0, 0)
            || !SendMessageA(window, WM_CAP_FILE_SAVEDIB, 0, reinterpret_cast<LPARAM>(name.constData())))
            return 0;
        const QImage picture(file);
        return picture.isNull() ? 0 : picture.pixel(picture.width() / 2, picture.height() / 2);
    }

    static int numberOf(const std::string& node) { return std::stoi(node.substr(10)); }

    const char* modprobe = nullptr;
    std::vector<std::string> nodes;
    QTemporaryDir configuration;
    QWidget panel;
    HWND window = 0;
};

bool reddish(QRgb colour)
{
    return qRed(colour) > 200 && qGreen(colour) < 60 && qBlue(colour) < 60;
}

bool bluish(QRgb colour)
{
    return qBlue(colour) > 200 && qRed(colour) < 60 && qGreen(colour) < 60;
}

// Makes sure the second camera, chosen in "Video - Source", is the one the
// window grabs from, and the one a new start connects first.
TEST_F(TwoCameras, SecondChosenIsKeptAndConnectedAfterARestart)
{
    ASSERT_EQ(start(), numberOf(nodes[0]));
    EXPECT_TRUE(bluish(grabbedColour()));
    lorvix::testing::onNextModalDialog([this](QDialog& dialog) {
        auto* cameras = dialog.findChild<QComboBox*>("camera");
        ASSERT_NE(cameras, nullptr);
        const int second = cameras->findData(numberOf(nodes[1]));
        ASSERT_GE(second, 0);
        EXPECT_TRUE(cameras->itemText(second).endsWith(QString::fromStdString("(" + nodes[1] + ")")));
        cameras->setCurrentIndex(second);
    });
    ASSERT_TRUE(SendMessageA(window, WM_CAP_DLG_VIDEOSOURCE, 0, 0));
    const QRgb chosen = grabbedColour();
    EXPECT_TRUE(reddish(chosen)) << std::hex << chosen;
    EXPECT_EQ(start(), numberOf(nodes[1]));
    const QRgb restarted = grabbedColour();
    EXPECT_TRUE(reddish(restarted)) << std::hex << restarted;
}

} // namespace
} // namespace vivid
