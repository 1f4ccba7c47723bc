// SPDX-License-Identifier: GPL-3.0-or-later
#include "Support.h"

#include "platform/avicap/v4l2/v4l2.h"

#include <gtest/gtest.h>

#include <cerrno>

namespace v4l2::testing {
namespace {

using avicap::Clock;

// Makes sure a camera that goes away marks its frames lost, lets go of the
// device, and comes back by itself at the format it had.
class LossTest : public ::testing::TestWithParam<Loss> {
protected:
    void SetUp() override
    {
        camera = makeV4l2Driver(kDevicePath, device)->connect();
        ASSERT_TRUE(camera);
        ASSERT_TRUE(camera->setFormat({V4L2_PIX_FMT_YUYV, 320, 240, {1, 15}}));
        ASSERT_TRUE(device->deliverAndWaitTaken(picture));
    }

    // Waits until the camera has noticed and closed the device.
    void unplug(Loss loss)
    {
        device->unplug(loss);
        EXPECT_FALSE(camera->frames().waitCapturedSince(Clock::time_point::max(), kFrameWait));
        ASSERT_TRUE(camera->frames().lost());
        ASSERT_TRUE(device->waitUntil(
            [](const EmulatedDevice& d) { return d.openDescriptors() == 0 && d.mappedBuffers() == 0; }));
    }

    std::shared_ptr<EmulatedDevice> device = std::make_shared<EmulatedDevice>(kDevicePath, uvcWebcam());
    std::unique_ptr<avicap::Camera> camera;
    const std::vector<std::uint8_t> picture = yuyvFrame(320, 240);
};

TEST_P(LossTest, GrabsFailWhileLost)
{
    unplug(GetParam());
    EXPECT_FALSE(camera->frames().waitCapturedSince(Clock::now(), kFrameWait));
    EXPECT_TRUE(camera->controls().empty());
    EXPECT_FALSE(camera->setControl(V4L2_CID_BRIGHTNESS, 1));
}

TEST_P(LossTest, ReconnectsWithSameFormatAndPublishesAgain)
{
    unplug(GetParam());
    device->replug();
    ASSERT_TRUE(device->deliverAndWaitTaken(picture));
    EXPECT_FALSE(camera->frames().lost());
    EXPECT_EQ(device->pixFormat().width, 320u);
    EXPECT_EQ(device->pixFormat().height, 240u);
    EXPECT_EQ(device->interval().denominator, 15u);
    EXPECT_EQ(camera->format().width, 320);
    const Clock::time_point before = Clock::now();
    ASSERT_TRUE(device->deliver(picture));
    const auto frame = frameSince(*camera, before);
    ASSERT_TRUE(frame);
    EXPECT_EQ(frame->width, 320);
}

TEST_P(LossTest, ControlSettingsComeBackInOrder)
{
    ASSERT_TRUE(camera->setControl(V4L2_CID_BRIGHTNESS, 10));
    ASSERT_TRUE(camera->setControl(V4L2_CID_EXPOSURE_AUTO, V4L2_EXPOSURE_MANUAL));
    ASSERT_TRUE(camera->setControl(V4L2_CID_EXPOSURE_ABSOLUTE, 300));
    ASSERT_TRUE(camera->setControl(V4L2_CID_BRIGHTNESS, 20));
    ASSERT_TRUE(camera->setControl(V4L2_CID_PAN_RESET, 0));
    unplug(GetParam());
    device->replug();
    ASSERT_TRUE(device->deliverAndWaitTaken(picture));
    EXPECT_EQ(device->controlValue(V4L2_CID_BRIGHTNESS), 20);
    EXPECT_EQ(device->controlValue(V4L2_CID_EXPOSURE_AUTO), V4L2_EXPOSURE_MANUAL);
    EXPECT_EQ(device->controlValue(V4L2_CID_EXPOSURE_ABSOLUTE), 300);
    EXPECT_EQ(device->buttonPresses(V4L2_CID_PAN_RESET), 0);
}

TEST_P(LossTest, CameraCanBeDestroyedWhileLost)
{
    unplug(GetParam());
    camera.reset();
    EXPECT_EQ(device->openDescriptors(), 0);
}

INSTANTIATE_TEST_SUITE_P(Losses, LossTest,
    ::testing::Values(Loss::PollError, Loss::DequeueNoDevice, Loss::DequeueIoError, Loss::DequeueInvalid),
    [](const auto& testInfo) {
        switch (testInfo.param) {
        case Loss::PollError: return "PollError";
        case Loss::DequeueNoDevice: return "DequeueNoDevice";
        case Loss::DequeueIoError: return "DequeueIoError";
        case Loss::DequeueInvalid: return "DequeueInvalid";
        }
        return "Unknown";
    });

TEST_F(LossTest, AnotherCameraAtSamePathIsNotTaken)
{
    unplug(Loss::PollError);
    const int opens = device->openCount();
    const int streamOns = device->streamOnCount();
    Profile other = uvcWebcam();
    other.card = "Other Webcam";
    device->replug(other);
    ASSERT_TRUE(device->waitUntil(
        [opens](const EmulatedDevice& d) { return d.openCount() > opens && d.openDescriptors() == 0; }));
    EXPECT_TRUE(camera->frames().lost());
    EXPECT_EQ(device->streamOnCount(), streamOns);
}

// Makes sure a change reports what the camera did while the thread it
// restarted already loses the device; a failure looks like a change reported
// refused, or (under ThreadSanitizer) a race on the stream. Nothing here locks
// what the camera's thread locks before it closes the device, so that the
// sanitizer sees a read of the stream after the restart.
TEST_F(LossTest, ChangeMadeBeforeTheDeviceGoesIsReportedMade)
{
    device->failNextPolls({EIO});
    EXPECT_TRUE(camera->setFormat({V4L2_PIX_FMT_YUYV, 640, 480, {1, 30}}));
    EXPECT_FALSE(camera->frames().waitCapturedSince(Clock::time_point::max(), kFrameWait));
    EXPECT_TRUE(camera->frames().lost());
    ASSERT_TRUE(device->deliverAndWaitTaken(yuyvFrame(640, 480)));
    EXPECT_EQ(device->pixFormat().width, 640u);
    EXPECT_FALSE(camera->frames().lost());
}

} // namespace
} // namespace v4l2::testing
