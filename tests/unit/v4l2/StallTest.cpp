// SPDX-License-Identifier: GPL-3.0-or-later
#include "Support.h"

#include "platform/avicap/v4l2/v4l2.h"

#include <gtest/gtest.h>

#include <thread>

namespace v4l2::testing {
namespace {

using avicap::Clock;

// Short, so that the tests do not wait the program's two seconds; at 30
// frames a second the stall limit is then ten frame periods.
constexpr Surroundings kQuickStalls{std::chrono::milliseconds(50)};

// Makes sure a stream that goes silent is shown lost, restarted, then
// reopened while still silent, and shows frames again once they come; a
// failure looks like a frozen picture that never comes back.
class StallTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        camera = makeV4l2Driver(kDevicePath, device, kQuickStalls)->connect();
        ASSERT_TRUE(camera);
        ASSERT_TRUE(device->deliverAndWaitTaken(picture));
        streamOns = device->streamOnCount();
        opens = device->openCount();
    }

    // A grab waits no longer while lost: the frame is looked at once the
    // camera has taken it.
    bool showsFramesAgain()
    {
        const Clock::time_point before = std::chrono::floor<std::chrono::microseconds>(Clock::now());
        if (!device->deliverAndWaitTaken(picture))
            return false;
        const auto newest = camera->frames().newest();
        return newest && newest->captured >= before && !camera->frames().lost();
    }

    std::shared_ptr<EmulatedDevice> device = std::make_shared<EmulatedDevice>(kDevicePath, uvcWebcam());
    std::unique_ptr<avicap::Camera> camera;
    const std::vector<std::uint8_t> picture = yuyvFrame(640, 480);
    int streamOns = 0;
    int opens = 0;
};

TEST_F(StallTest, SilentStreamIsRestartedAndLostMeanwhile)
{
    ASSERT_TRUE(device->waitUntil([&](const EmulatedDevice& d) { return d.streamOnCount() > streamOns; }));
    EXPECT_TRUE(camera->frames().lost());
    EXPECT_FALSE(camera->frames().waitCapturedSince(Clock::now(), kFrameWait)) << "a grab gets nothing";
    EXPECT_TRUE(showsFramesAgain());
    EXPECT_EQ(camera->format().width, 640);
}

TEST_F(StallTest, StillSilentAfterRestartIsReopened)
{
    ASSERT_TRUE(device->waitUntil([&](const EmulatedDevice& d) { return d.openCount() > opens; }));
    EXPECT_GT(device->streamOnCount(), streamOns) << "restarted before it was reopened";
    EXPECT_TRUE(camera->frames().lost());
    EXPECT_TRUE(showsFramesAgain());
    EXPECT_LE(device->openDescriptors(), 1);
}

// A camera may take seconds to its first frame while its exposure settles:
// restarting it at the stall limit would start it over before it gets there,
// again and again. Nothing is to happen here, so the test waits a set time.
TEST(FirstFrameTest, SlowFirstFrameIsWaitedForPastTheStallLimit)
{
    const auto device = std::make_shared<EmulatedDevice>(kDevicePath, uvcWebcam());
    const auto camera = makeV4l2Driver(kDevicePath, device, kQuickStalls)->connect();
    ASSERT_TRUE(camera);
    const int streamOns = device->streamOnCount();
    // Past the stall limit of ten frame periods at 30 frames a second, within three times it.
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    EXPECT_EQ(device->streamOnCount(), streamOns) << "restarted before its first frame could come";
    ASSERT_TRUE(device->deliverAndWaitTaken(yuyvFrame(640, 480)));
    EXPECT_FALSE(camera->frames().lost());
}

} // namespace
} // namespace v4l2::testing
