// SPDX-License-Identifier: GPL-3.0-or-later
#include "CaseName.h"
#include "TestVideos.h"

#include "platform/mci/mci.h"
#include "playback/VideoMci.h"

#include <QWidget>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <random>
#include <unistd.h>

namespace {

using namespace testvideos;
namespace fs = std::filesystem;
using lorvix::testing::CaseName;

struct DamageCase {
    const char* name;
    std::string (*file)();
    unsigned seed;
};

// Files with random bytes overwritten: every operation ends, whatever it returns.
class DamagedFileTest : public testing::TestWithParam<DamageCase> {
protected:
    void SetUp() override
    {
        const DamageCase& c = GetParam();
        std::ifstream in(c.file(), std::ios::binary);
        std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        std::mt19937 random(c.seed);
        // The generator is seeded from the case, so a failing case damages the file the same way
        // on every run; forty draws pick a position and forty pick the new byte, and a position
        // may be hit more than once.
        for (int i = 0; i < 40; ++i)
            bytes[random() % bytes.size()] = char(random());
        // The name carries the process id, so test processes running side by side write different
        // files; cases within one process reuse the name, which works because TearDown removes the
        // file after each case.
        path = fs::temp_directory_path() / ("lorvix-damaged-" + std::to_string(::getpid()) + ".avi");
        std::ofstream(path, std::ios::binary) << bytes;
        panel->setGeometry(5, 5, 320, 240);
        VideoMci::SetPlayerPanel(panel);
        VideoMci::SetVideoFileName(path.string());
    }
    void TearDown() override
    {
        // The result is ignored: a damaged file may never have opened anything under this alias,
        // and the close must still run before the file is removed.
        mciSendStringA("close QuelmVideo wait", nullptr, 0, 0);
        fs::remove(path);
    }

    fs::path path;
    std::unique_ptr<QWidget> window = std::make_unique<QWidget>();
    // Owned by window through the Qt parent, so it is deleted along with window.
    QWidget* panel = new QWidget(window.get());
};

// Makes sure damaged files neither crash nor hang the count, the player or the export.
TEST_P(DamagedFileTest, EveryOperationEnds)
{
    const int frames = VideoMci::FrameCount();
    // -1 is the count given for a file that is not readable video, so any count from -1 up passes;
    // what matters is that the call returns.
    EXPECT_GE(frames, -1);
    VideoMci::OpenPlayer();
    // Steps of 7 seek, for example, to frames 0, 7, 14, 21 and 28 when there are 30 frames.
    for (int frame = 0; frame < kFrames; frame += 7) {
        VideoMci::SeekToFrame(frame);
        QImage bitmap;
        const bool exported = VideoMci::CurrentFrameToBitmap(bitmap);
        // Whatever the export returns, it must agree with whether a picture came out.
        EXPECT_EQ(exported, !bitmap.isNull());
    }
}

const DamageCase kDamageCases[] = {
    {"MjpegA", mjpeg, 1},
    {"MjpegB", mjpeg, 2},
    {"MjpegC", mjpeg, 3},
    {"BFramesA", bFrames, 4},
    {"BFramesB", bFrames, 5},
    {"BFramesC", bFrames, 6},
    {"UncompressedA", uncompressed, 7},
    {"AudioFirstA", audioFirst, 8},
    {"TruncatedA", truncatedMjpeg, 9},
};

INSTANTIATE_TEST_SUITE_P(Files, DamagedFileTest, testing::ValuesIn(kDamageCases), CaseName{});

} // namespace
