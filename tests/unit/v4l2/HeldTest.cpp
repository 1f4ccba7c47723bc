// SPDX-License-Identifier: GPL-3.0-or-later
#include "CaseName.h"
#include "EmulatedNodes.h"
#include "Support.h"

#include "platform/avicap/v4l2/v4l2.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <fstream>

namespace v4l2::testing {
namespace {

namespace fs = std::filesystem;
using avicap::Clock;

constexpr std::chrono::hours kNever{1};

// A folder of its own, standing in for /proc or /sys.
class Folder {
public:
    Folder()
    {
        std::string pattern = (fs::temp_directory_path() / "lorvix-held-XXXXXX").string();
        root_ = ::mkdtemp(pattern.data());
    }
    Folder(const Folder&) = delete;
    Folder& operator=(const Folder&) = delete;
    ~Folder() { fs::remove_all(root_); }

    const fs::path& root() const { return root_; }
    void write(const fs::path& file, const std::string& text) const
    {
        fs::create_directories((root_ / file).parent_path());
        std::ofstream(root_ / file) << text << '\n';
    }

private:
    fs::path root_;
};

// The kernel's notices alone bring a camera back: no retry comes while a test runs.
Surroundings toldOnly(const Folder& proc, const Folder& sys)
{
    Surroundings surroundings;
    surroundings.procRoot = proc.root().string();
    surroundings.sysfsRoot = sys.root().string();
    surroundings.heldRetry = kNever;
    surroundings.lostRetry = kNever;
    return surroundings;
}

struct HeldCase : lorvix::testing::NamedCase {
    unsigned long refusedFrom;
};

// Makes sure a camera that another program streams from connects, shows
// that it is in use and gives no frames, and streams by itself at the format
// it would have had once the kernel tells that the holder closed the node,
// whichever of the calls that start a stream the driver refuses first.
class HeldTest : public ::testing::TestWithParam<HeldCase> {
protected:
    std::unique_ptr<avicap::Camera> connectHeld()
    {
        device->hold(GetParam().refusedFrom);
        return makeV4l2Driver(kDevicePath, device, toldOnly(proc, sys))->connect();
    }

    Folder proc;
    Folder sys;
    std::shared_ptr<EmulatedDevice> device = std::make_shared<EmulatedDevice>(kDevicePath, uvcWebcam());
    const std::vector<std::uint8_t> picture = yuyvFrame(640, 480);
};

TEST_P(HeldTest, ConnectsShowingItInUseWithoutFrames)
{
    const auto camera = connectHeld();
    ASSERT_TRUE(camera);
    EXPECT_TRUE(camera->frames().lost());
    EXPECT_EQ(camera->frames().notice(), "Camera in use by another program");
    EXPECT_FALSE(camera->frames().waitCapturedSince(Clock::now(), kFrameWait));
    EXPECT_FALSE(device->streaming());
    std::string name;
    std::string version;
    EXPECT_TRUE(makeV4l2Driver(kDevicePath, device)->describe(name, version));
    EXPECT_EQ(name, "Emulated Webcam");
}

TEST_P(HeldTest, StreamsAtItsFormatOnceTheHolderLetsGo)
{
    const v4l2_pix_format before = device->pixFormat();
    const auto camera = connectHeld();
    ASSERT_TRUE(camera);
    device->letGo();
    ASSERT_TRUE(device->waitUntil([](const EmulatedDevice& d) { return d.streaming(); }));
    ASSERT_TRUE(device->deliverAndWaitTaken(picture));
    EXPECT_FALSE(camera->frames().lost());
    EXPECT_EQ(camera->frames().notice(), "");
    EXPECT_EQ(device->pixFormat().pixelformat, before.pixelformat);
    EXPECT_EQ(device->pixFormat().width, before.width);
    EXPECT_EQ(camera->format().width, static_cast<int>(before.width));
    EXPECT_EQ(device->openDescriptors(), 1);
}

INSTANTIATE_TEST_SUITE_P(Calls, HeldTest,
    ::testing::Values(HeldCase{{"AtFormat"}, VIDIOC_S_FMT}, HeldCase{{"AtBuffers"}, VIDIOC_REQBUFS},
        HeldCase{{"AtStreamOn"}, VIDIOC_STREAMON}),
    lorvix::testing::CaseName());

// Makes sure the holder is named where its descriptors can be seen, and that
// this process is never taken for it.
TEST(HolderTest, NamedByItsCommandAndProcess)
{
    Folder proc;
    Folder sys;
    fs::create_directories(proc.root() / "4321/fd");
    fs::create_symlink(kDevicePath, proc.root() / "4321/fd/3");
    proc.write("4321/comm", "v4l2-ctl");
    const std::string self = std::to_string(::getpid());
    fs::create_directories(proc.root() / self / "fd");
    fs::create_symlink(kDevicePath, proc.root() / self / "fd/9");
    proc.write(self + "/comm", "lorvix");
    const auto device = std::make_shared<EmulatedDevice>(kDevicePath, uvcWebcam());
    device->hold(VIDIOC_STREAMON);
    const auto camera = makeV4l2Driver(kDevicePath, device, toldOnly(proc, sys))->connect();
    ASSERT_TRUE(camera);
    EXPECT_EQ(camera->frames().notice(), "Camera in use by v4l2-ctl (4321)");
}

// Makes sure a holder that is another descriptor of the device, as videobuf2
// refuses a second streamer, is waited for until it closes.
TEST(HolderTest, AnotherDescriptorStreamingIsWaitedFor)
{
    Folder proc;
    Folder sys;
    const auto device = std::make_shared<EmulatedDevice>(kDevicePath, uvcWebcam());
    const int holder = device->open(kDevicePath);
    v4l2_requestbuffers request{};
    request.count = 2;
    request.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
    request.memory = V4L2_MEMORY_MMAP;
    ASSERT_EQ(device->ioctl(holder, VIDIOC_REQBUFS, &request), 0);
    const auto camera = makeV4l2Driver(kDevicePath, device, toldOnly(proc, sys))->connect();
    ASSERT_TRUE(camera);
    EXPECT_TRUE(camera->frames().lost());
    device->close(holder);
    ASSERT_TRUE(device->waitUntil([](const EmulatedDevice& d) { return d.streaming(); }));
    ASSERT_TRUE(device->deliverAndWaitTaken(yuyvFrame(640, 480)));
    EXPECT_FALSE(camera->frames().lost());
}

struct RefusalCase : lorvix::testing::NamedCase {
    int error;
};

// Makes sure a node the system does not let us open is a driver that
// answers, named by sysfs or its node, that says why it shows nothing; its
// metadata node, which comes after it, is not.
class RefusedTest : public ::testing::TestWithParam<RefusalCase> {
protected:
    void SetUp() override { device->refuseOpens(GetParam().error); }

    std::shared_ptr<avicap::Driver> driver(const std::string& path)
    {
        return makeV4l2Driver(path, device, toldOnly(proc, sys));
    }

    Folder proc;
    Folder sys;
    std::shared_ptr<EmulatedDevice> device = std::make_shared<EmulatedDevice>(kDevicePath, uvcWebcam());
};

TEST_P(RefusedTest, ConnectsSayingNoPermission)
{
    const auto camera = driver(kDevicePath)->connect();
    ASSERT_TRUE(camera);
    EXPECT_TRUE(camera->frames().lost());
    EXPECT_EQ(camera->frames().notice(), "No permission to use /dev/video0");
    EXPECT_FALSE(camera->frames().waitCapturedSince(Clock::now(), kFrameWait));
    EXPECT_TRUE(camera->pixelFormats().empty());
    EXPECT_TRUE(camera->controls().empty());
    std::string name;
    std::string version;
    ASSERT_TRUE(driver(kDevicePath)->describe(name, version));
    EXPECT_EQ(name, kDevicePath);
}

TEST_P(RefusedTest, NamedAsSysfsNamesIt)
{
    sys.write("class/video4linux/video0/index", "0");
    sys.write("class/video4linux/video0/name", "Integrated Camera");
    std::string name;
    std::string version;
    ASSERT_TRUE(driver(kDevicePath)->describe(name, version));
    EXPECT_EQ(name, "Integrated Camera");
}

TEST_P(RefusedTest, SecondNodeOfItsDeviceDoesNotAnswer)
{
    sys.write("class/video4linux/video0/index", "1");
    std::string name;
    std::string version;
    EXPECT_FALSE(driver(kDevicePath)->describe(name, version));
    EXPECT_FALSE(driver(kDevicePath)->connect());
}

INSTANTIATE_TEST_SUITE_P(Errors, RefusedTest,
    ::testing::Values(RefusalCase{{"Access"}, EACCES}, RefusalCase{{"Permission"}, EPERM}),
    lorvix::testing::CaseName());

// Makes sure a lost camera opens no node but those the kernel tells of, and
// is found again among them. The node that appears later, video3, comes
// before video5 in the first search everywhere: once video5 has been looked
// at, only the kernel's notice leads to video3, however slowly that search
// runs (under an emulator, it may still be on its way when video3 appears).
TEST(LostTest, OpensOnlyNodesThatAppear)
{
    Folder proc;
    Folder sys;
    const std::string node0 = (sys.root() / "video0").string();
    const std::string node5 = (sys.root() / "video5").string();
    const std::string node3 = (sys.root() / "video3").string();
    const auto nodes = std::make_shared<EmulatedNodes>();
    const auto camera0 = std::make_shared<EmulatedDevice>(node0, uvcWebcam());
    Profile otherProfile = uvcWebcam();
    otherProfile.card = "Other Webcam";
    const auto other5 = std::make_shared<EmulatedDevice>(node5, otherProfile);
    const auto other3 = std::make_shared<EmulatedDevice>(node3, otherProfile);
    nodes->add(camera0, node0);
    nodes->add(other5, node5);
    const auto camera = makeV4l2Driver(node0, nodes, toldOnly(proc, sys))->connect();
    ASSERT_TRUE(camera);
    ASSERT_TRUE(camera0->deliverAndWaitTaken(yuyvFrame(640, 480)));

    camera0->unplug(Loss::PollError);
    nodes->remove(node0);
    // Looked for once everywhere, when it went.
    ASSERT_TRUE(other5->waitUntil(
        [](const EmulatedDevice& d) { return d.openCount() == 1 && d.openDescriptors() == 0; }));
    nodes->add(other3, node3);
    ASSERT_TRUE(other3->waitUntil(
        [](const EmulatedDevice& d) { return d.openCount() == 1 && d.openDescriptors() == 0; }));
    camera0->replug();
    nodes->add(camera0, node0);
    ASSERT_TRUE(camera0->waitUntil([](const EmulatedDevice& d) { return d.streaming(); }));
    ASSERT_TRUE(camera0->deliverAndWaitTaken(yuyvFrame(640, 480)));
    EXPECT_FALSE(camera->frames().lost());
    EXPECT_EQ(other5->openCount(), 1);
    EXPECT_EQ(other3->openCount(), 1);
    EXPECT_EQ(nodes->notices()->openWatches(), 0);
}

} // namespace
} // namespace v4l2::testing
