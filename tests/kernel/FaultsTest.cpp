// SPDX-License-Identifier: GPL-3.0-or-later
#include "Holding.h"
#include "Vivid.h"
#include "Waits.h"

#include "platform/avicap/driver.h"
#include "platform/avicap/v4l2/v4l2.h"

#include <atomic>
#include <cerrno>
#include <functional>
#include <gtest/gtest.h>
#include <linux/videodev2.h>

namespace vivid {
namespace {

using avicap::Clock;
using namespace std::chrono_literals;

// Long enough for vivid under software emulation, and for a stalled stream
// to be given up on and opened again.
constexpr auto kWait = 20s;

// The buffers that the driver under test dequeues, clean and flagged.
struct BufferCount {
    std::atomic<int> clean{0};
    std::atomic<int> flagged{0};
};

// The system's door, counting into `count`, which lives as long as the door.
std::shared_ptr<v4l2::DeviceIo> countingIo(std::shared_ptr<BufferCount> count)
{
    return std::make_shared<WatchedIo>([count](unsigned long request, const void* argument, int error) {
        if (request == VIDIOC_DQBUF && error == 0)
            ++(static_cast<const v4l2_buffer*>(argument)->flags & V4L2_BUF_FLAG_ERROR ? count->flagged
                                                                                      : count->clean);
    });
}

class FaultTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        path = captureNode();
        ASSERT_FALSE(path.empty()) << "no vivid capture node";
        ASSERT_TRUE(reset(path));
    }

    void TearDown() override
    {
        camera.reset();
        // Leaves no fault armed for the next case.
        if (!path.empty())
            reset(path);
    }

    void connect(std::shared_ptr<v4l2::DeviceIo> io = v4l2::systemDeviceIo())
    {
        camera = v4l2::makeV4l2Driver(path, std::move(io))->connect();
        ASSERT_TRUE(camera);
        ASSERT_TRUE(camera->frames().waitPictureSince(Clock::now(), kWait)) << "no first picture";
    }

    // Through a descriptor of its own, closed at once: vivid comes back from
    // a disconnect only once every descriptor is closed.
    void act(const std::function<bool(const Door&)>& action)
    {
        const Door door(path);
        ASSERT_TRUE(door.isOpen());
        ASSERT_TRUE(action(door));
    }

    bool waitLost() { return kernelcases::waitLost(*camera, kWait); }
    bool freshPicture() { return kernelcases::freshPicture(*camera, kWait) != nullptr; }

    std::string path;
    std::unique_ptr<avicap::Camera> camera;
};

// Makes sure a camera that v4l2-ctl streams from connects, shows who holds
// it and streams once v4l2-ctl ends.
TEST_F(FaultTest, HeldByAnotherProgramStreamsOnceItEnds)
{
    kernelcases::expectHeldThenStreams(path, kWait);
}

// Makes sure of what the driver under test is built on: after vivid's
// disconnect, every call on a descriptor held from before fails with ENODEV,
// nothing opens, and vivid is back once that descriptor is closed.
TEST_F(FaultTest, HeldNodeFailsWithNoDeviceUntilClosed)
{
    {
        const Door held(path);
        ASSERT_TRUE(held.isOpen());
        act([](const Door& door) { return door.press("disconnect"); });
        v4l2_capability capability{};
        EXPECT_EQ(held.control(VIDIOC_QUERYCAP, &capability), ENODEV);
        v4l2_format format{};
        format.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
        EXPECT_EQ(held.control(VIDIOC_G_FMT, &format), ENODEV);
        v4l2_requestbuffers request{};
        request.count = 2;
        request.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
        request.memory = V4L2_MEMORY_MMAP;
        EXPECT_EQ(held.control(VIDIOC_REQBUFS, &request), ENODEV);
        const Door another(path);
        EXPECT_FALSE(another.isOpen());
    }
    const Door again(path);
    EXPECT_TRUE(again.isOpen());
}

// Makes sure a camera disconnected while streaming is shown lost, lets go of
// its node (else vivid never comes back) and streams again by itself.
TEST_F(FaultTest, DisconnectWhileStreamingIsLostThenFoundAgain)
{
    connect();
    act([](const Door& door) { return door.press("disconnect"); });
    ASSERT_TRUE(waitLost());
    EXPECT_TRUE(freshPicture()) << "not found again";
    EXPECT_FALSE(camera->frames().lost());
}

// Makes sure a stream that stops delivering (every buffer dropped) is shown
// lost and restarted, and gives pictures again once buffers come.
TEST_F(FaultTest, DroppedBuffersStallThenPicturesAgain)
{
    connect();
    act([](const Door& door) { return door.set("percentage_of_dropped_buffers", 100); });
    ASSERT_TRUE(waitLost());
    act([](const Door& door) { return door.set("percentage_of_dropped_buffers", 0); });
    EXPECT_TRUE(freshPicture()) << "no picture once buffers came again";
    EXPECT_FALSE(camera->frames().lost());
}

// Makes sure a queue that vivid puts into its error state (every later
// buffer call fails) is recovered from without help.
TEST_F(FaultTest, FatalStreamingErrorRecoversByItself)
{
    connect();
    act([](const Door& door) { return door.press("inject_fatal_streaming_error"); });
    EXPECT_TRUE(freshPicture()) << "no picture after the error";
    EXPECT_TRUE(freshPicture()) << "pictures did not go on";
    EXPECT_FALSE(camera->frames().lost());
}

// Makes sure a buffer that comes back flagged with an error is never handed
// on as a picture: as many pictures as clean buffers.
TEST_F(FaultTest, BufferFlaggedWithErrorIsNotShown)
{
    const auto count = std::make_shared<BufferCount>();
    connect(countingIo(count));
    act([](const Door& door) { return door.press("inject_v4l2_buf_flag_error"); });
    const Clock::time_point due = Clock::now() + kWait;
    while (count->flagged == 0 && Clock::now() < due)
        camera->frames().waitCapturedSince(Clock::time_point::max(), 100ms);
    ASSERT_EQ(count->flagged, 1) << "vivid flagged no buffer";
    ASSERT_TRUE(freshPicture());
    // Stalled, the streaming thread has handed on, or not, all it dequeued.
    act([](const Door& door) { return door.set("percentage_of_dropped_buffers", 100); });
    ASSERT_TRUE(waitLost());
    const auto newest = camera->frames().newest();
    ASSERT_TRUE(newest);
    // Published frames are numbered from 1 on.
    EXPECT_EQ(newest->sequence, static_cast<std::uint64_t>(count->clean.load()));
}

// Makes sure a camera whose buffers cannot be had, or whose stream does not
// start, fails to connect (the failing camera is reported), and the next
// connection works.
class StartErrorTest : public FaultTest, public ::testing::WithParamInterface<const char*> { };

TEST_P(StartErrorTest, FailsTheCameraThenConnectsAgain)
{
    act([](const Door& door) { return door.press(GetParam()); });
    EXPECT_FALSE(v4l2::makeV4l2Driver(path)->connect()) << "connected despite the error";
    connect();
}

INSTANTIATE_TEST_SUITE_P(Vivid, StartErrorTest,
    ::testing::Values("inject_vidioc_reqbufs_error", "inject_vidioc_streamon_error"),
    [](const auto& testInfo) { return commandName(testInfo.param); });

} // namespace
} // namespace vivid
