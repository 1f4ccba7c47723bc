// SPDX-License-Identifier: GPL-3.0-or-later
#include "platform/avicap/virtual/Pictures.h"
#include "platform/avicap/virtual/VirtualCamera.h"

#include "CaseName.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <filesystem>

namespace lorvix::testing {
namespace {

using namespace std::chrono_literals;

// Makes sure LORVIX_VIRTUAL_CAMERA puts the named camera at its index only.
struct SettingCase : NamedCase {
    std::string setting;
    int index;
    std::string version; // "" when nothing answers at the index
};

class Setting : public ::testing::TestWithParam<SettingCase> {
protected:
    // The variable belongs to the whole process, so it is cleared here to keep it out of later
    // tests.
    void TearDown() override { ::unsetenv("LORVIX_VIRTUAL_CAMERA"); }
};

TEST_P(Setting, InstallsCameraAtIndex)
{
    ::setenv("LORVIX_VIRTUAL_CAMERA", GetParam().setting.c_str(), 1);
    // driverAt is called only after setenv, because the setting is what places the virtual camera
    // at an index.
    const std::shared_ptr<avicap::Driver> driver = avicap::driverAt(GetParam().index);
    ASSERT_NE(driver, nullptr); // without the virtual camera, the V4L2 device answers
    std::string name;
    std::string version;
    const bool described = driver->describe(name, version);
    // With no expected version, another driver may still answer here; the check is only that it is
    // not the virtual camera.
    if (GetParam().version.empty()) {
        EXPECT_FALSE(described && name == "Lorvix virtual camera");
    } else {
        ASSERT_TRUE(described);
        EXPECT_EQ(name, "Lorvix virtual camera");
        EXPECT_EQ(version, GetParam().version);
    }
}

// The rows show the setting's forms. A bare source goes to index 0, "N=" moves it to index N and
// nowhere else, and "@WxH" needs a size the camera offers. A bad colour digit, an empty folder, an
// unknown source or a missing height installs nothing.
INSTANTIATE_TEST_SUITE_P(Settings, Setting,
    ::testing::Values(SettingCase{{"SceneAtZero"}, "scene", 0, "scene"},
        SettingCase{{"IndexedAtOne"}, "1=color:FF8000", 1, "color:FF8000"},
        SettingCase{{"IndexedNotAtZero"}, "1=scene", 0, ""},
        SettingCase{{"UnindexedNotAtOne"}, "scene", 1, ""}, SettingCase{{"BadColour"}, "color:12345G", 0, ""},
        SettingCase{{"EmptyFolder"}, "frames:/nonexistent-folder", 0, ""},
        SettingCase{{"UnknownSource"}, "webcam", 0, ""},
        SettingCase{{"SceneWithSize"}, "scene@1920x1080", 0, "scene@1920x1080"},
        SettingCase{{"SizeNotOffered"}, "scene@333x240", 0, ""},
        SettingCase{{"SizeWithoutHeight"}, "scene@640x", 0, ""}),
    CaseName());

// Makes sure the plain colour comes out as given and that brightness shifts it.
TEST(VirtualCamera, ColourAndBrightness)
{
    // The hex is read as red, green, blue, so color:406080 gives 0x40 red, 0x60 green and 0x80
    // blue. The 640x480 size comes from the lack of a size suffix.
    const auto camera = avicap::makeVirtualDriver("color:406080")->connect();
    ASSERT_NE(camera, nullptr);
    const auto first = camera->frames().waitPictureSince(avicap::Clock::now(), 1s);
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(first->width, 640);
    EXPECT_EQ(first->height, 480);
    // The bytes are stored blue first, hence 0x80, 0x60, 0x40.
    EXPECT_EQ((std::vector<int>{first->bgr[0], first->bgr[1], first->bgr[2]}),
        (std::vector<int>{0x80, 0x60, 0x40}));
    // The first control acts as brightness, and raising it by 20 moves the blue byte from 0x80 to
    // 0x94.
    ASSERT_TRUE(camera->setControl(camera->controls().at(0).id, 20));
    // The wait starts after setControl, so a frame rendered before the change should not be taken.
    const auto brighter = camera->frames().waitPictureSince(avicap::Clock::now(), 1s);
    ASSERT_NE(brighter, nullptr);
    EXPECT_EQ(brighter->bgr[0], 0x80 + 20);
}

// Makes sure the format dialog's choices reach the frames.
TEST(VirtualCamera, FormatSetsFrameSize)
{
    const auto camera = avicap::makeVirtualDriver("scene")->connect();
    ASSERT_TRUE(camera->setFormat({camera->format().fourcc, 320, 240, {1, 15}}));
    // The refused 333x240 must leave the accepted 320x240 in place, which the frame size below
    // confirms.
    EXPECT_FALSE(camera->setFormat({camera->format().fourcc, 333, 240, {1, 15}}));
    const auto frame = camera->frames().waitPictureSince(avicap::Clock::now(), 1s);
    ASSERT_NE(frame, nullptr);
    EXPECT_EQ(frame->width, 320);
    EXPECT_EQ(frame->height, 240);
}

// Makes sure a size suffix sets the size of the first frames.
struct StartSizeCase : NamedCase {
    std::string source;
    int width;
    int height;
};

class StartSize : public ::testing::TestWithParam<StartSizeCase> { };

TEST_P(StartSize, FirstFramesHaveSize)
{
    const auto camera = avicap::makeVirtualDriver(GetParam().source)->connect();
    ASSERT_NE(camera, nullptr);
    // The size suffix is already in the format before any frame arrives.
    EXPECT_EQ(camera->format().width, GetParam().width);
    const auto frame = camera->frames().waitPictureSince(avicap::Clock::now(), 1s);
    ASSERT_NE(frame, nullptr);
    EXPECT_EQ(frame->width, GetParam().width);
    EXPECT_EQ(frame->height, GetParam().height);
}

INSTANTIATE_TEST_SUITE_P(Sources, StartSize,
    ::testing::Values(StartSizeCase{{"Default"}, "scene", 640, 480},
        StartSizeCase{{"SceneFullHd"}, "scene@1920x1080", 1920, 1080},
        StartSizeCase{{"ColourAt720"}, "color:406080@1280x720", 1280, 720}),
    CaseName());

// The mean per-pixel change in luma, with weights 0.114, 0.587 and 0.299 applied in blue, green,
// red order. b must hold at least as many bytes as a.
double meanGreyDifference(const avicap::Frame& a, const avicap::Frame& b)
{
    double sum = 0;
    // pixel + 2 < size stops at the last whole pixel, so stray trailing bytes are ignored.
    for (std::size_t pixel = 0; pixel + 2 < a.bgr.size(); pixel += 3) {
        const auto grey = [](const avicap::Frame& f, std::size_t at) {
            return 0.114 * f.bgr[at] + 0.587 * f.bgr[at + 1] + 0.299 * f.bgr[at + 2];
        };
        sum += std::abs(grey(a, pixel) - grey(b, pixel));
    }
    return sum / static_cast<double>(a.bgr.size() / 3);
}

// Makes sure the scene gives a motion filter with one-second ticks both still
// pairs and moving pairs.
TEST(VirtualCamera, SceneMovesNowAndThen)
{
    const auto scene = avicap::makeScene();
    int moving = 0;
    int still = 0;
    // Each frame is rendered 300 ms past a whole second and compared with the one before. A
    // rounded mean difference of at least 10 counts as moving, anything less as still.
    auto previous = scene->render(640, 480, 0s);
    for (int tick = 1; tick <= 12; ++tick) {
        auto current = scene->render(640, 480, std::chrono::seconds(tick) + 300ms);
        (std::round(meanGreyDifference(*previous, *current)) >= 10 ? moving : still) += 1;
        previous = std::move(current);
    }
    // Over the 12 pairs, both kinds must appear, at least 2 moving and 4 still, or a filter that
    // samples once a second would never see both cases.
    EXPECT_GE(moving, 2);
    EXPECT_GE(still, 4);
}

} // namespace
} // namespace lorvix::testing
