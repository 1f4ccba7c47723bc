// SPDX-License-Identifier: GPL-3.0-or-later
#include "CaseName.h"
#include "PlayerFixture.h"
#include "NotifySink.h"
#include "TestVideos.h"

#include <QTest>

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <unistd.h>
#include <vector>

namespace {

using namespace testvideos;
using lorvix::testing::CaseName;

struct WriterCase {
    const char* name;
    std::string (*file)();
    QByteArray (*reference)(const std::string& path); // the writer's own decode, where it is right
    int tolerance; // per colour component
};

class OtherWriterTest : public PlayerFixture, public testing::TestWithParam<WriterCase> { };

// Makes sure a file no one here wrote is counted from its index and every frame,
// asked for in any order, is the one the writer's own tools decode.
TEST_P(OtherWriterTest, ExportsEveryFrameAsTheWriterDecodesIt)
{
    const WriterCase& c = GetParam();
    const std::string file = c.file();
    const QByteArray reference = c.reference(file);
    ASSERT_EQ(reference.size(), qsizetype(kFrames) * 160 * 120 * 3) << "the writer's decode";
    VideoMci::SetVideoFileName(file);
    EXPECT_EQ(VideoMci::FrameCount(), kFrames);
    for (int step = 0; step < kFrames; ++step) {
        const int frame = (step * 7 + 3) % kFrames;
        openAt(file, frame);
        QImage bitmap;
        ASSERT_TRUE(VideoMci::CurrentFrameToBitmap(bitmap)) << "frame " << frame;
        const int difference = largestDifference(bitmap, frameOf(reference, frame));
        EXPECT_GE(difference, 0) << "frame " << frame << " differs in size";
        EXPECT_LE(difference, c.tolerance) << "frame " << frame;
        VideoMci::ClosePlayer();
    }
}

// Makes sure such a file plays through to its last frame and says so.
TEST_P(OtherWriterTest, PlaysToTheEnd)
{
    NotifySink sink;
    VideoMci::SetNotifyWindow(windowHandle(&sink));
    openAt(GetParam().file(), 20);
    VideoMci::PlayFromFrame(20);
    ASSERT_TRUE(QTest::qWaitFor([&] { return !sink.reasons.empty(); }, 10000));
    EXPECT_EQ(sink.reasons, std::vector<WPARAM>{MCI_NOTIFY_SUCCESSFUL});
    EXPECT_EQ(VideoMci::CurrentFrame(), kFrames - 1);
    EXPECT_TRUE(VideoMci::PlayerOk());
}

// Raw video is compared exactly; compressed video within what two decoders' rounding gives.
// Debian 13's mplayer ends the B-frame file with frame 28 twice, where ffmpeg and
// Debian 12's mplayer end it with 28 and 29: ffmpeg's decode is that file's reference.
const WriterCase kWriterCases[] = {
    {"GstreamerMjpeg", gstreamerMjpeg, gstreamerFrames, 6},
    {"GstreamerRawI420", gstreamerI420, gstreamerRawI420Frames, 0},
    {"GstreamerRawBgr", gstreamerBgr, gstreamerFrames, 0},
    {"MencoderMjpeg", mencoderMjpeg, mplayerFrames, 2},
    {"MencoderMpeg4BFrames", mencoderMpeg4BFrames, decodedFrames, 2},
    {"MencoderRaw", mencoderRaw, mplayerFrames, 0},
};

INSTANTIATE_TEST_SUITE_P(Writers, OtherWriterTest, testing::ValuesIn(kWriterCases), CaseName{});

} // namespace

namespace {

namespace fs = std::filesystem;

// An AVI 2.0 file: ffmpeg goes on in an AVIX list once the first RIFF holds a
// gigabyte, which no option makes smaller. Raw 4096 x 4096 frames, three
// pictures copied over and over, make it with little work but the writing.
class OpenDmlTest : public PlayerFixture, public testing::Test {
protected:
    static constexpr int kBigFrames = 24; // 1.2 GB
    static constexpr QSize kSize{4096, 4096};

    void SetUp() override
    {
        std::string name = (fs::temp_directory_path() / "lorvix-opendml-XXXXXX").string();
        ASSERT_NE(::mkdtemp(name.data()), nullptr);
        folder = name;
        pictures = (folder / "pictures.avi").string();
        big = (folder / "big.avi").string();
        output(
            "ffmpeg -nostdin -v error -f lavfi -i testsrc=size=64x64:rate=15,scale=4096:4096:flags=neighbor "
            "-frames:v 3 -c:v rawvideo -pix_fmt bgr24 '"
            + pictures
            + "' && ffmpeg -nostdin -v error "
              "-stream_loop -1 -i '"
            + pictures + "' -c copy -frames:v " + std::to_string(kBigFrames) + " '" + big + "'");
    }
    void TearDown() override { fs::remove_all(folder); }

    // The four-character code after the first RIFF: "AVIX" in an AVI 2.0 file.
    std::string secondRiffType() const
    {
        std::ifstream in(big, std::ios::binary);
        std::uint32_t firstSize = 0;
        in.seekg(4);
        in.read(reinterpret_cast<char*>(&firstSize), sizeof firstSize);
        char type[4] = {};
        in.seekg(std::streamoff(8) + firstSize + 8);
        in.read(type, sizeof type);
        return in ? std::string(type, sizeof type) : std::string();
    }

    fs::path folder;
    std::string pictures;
    std::string big;
};

// Makes sure frames past the first gigabyte, reached through the OpenDML indexes, are
// counted and exported as ffmpeg decodes them.
TEST_F(OpenDmlTest, FramesPastFirstRiffAreExact)
{
    ASSERT_EQ(secondRiffType(), "AVIX");
    VideoMci::SetVideoFileName(big);
    EXPECT_EQ(VideoMci::FrameCount(), kBigFrames);
    const int frames[] = {0, 12, kBigFrames - 2, kBigFrames - 1};
    // The big file holds the pictures' packets as they are: ffmpeg's decode of those is the reference.
    const QByteArray reference = decodedFrames(pictures);
    for (int i = 0; i < 4; ++i) {
        openAt(big, frames[i]);
        QImage bitmap;
        ASSERT_TRUE(VideoMci::CurrentFrameToBitmap(bitmap)) << "frame " << frames[i];
        EXPECT_EQ(largestDifference(bitmap, frameOf(reference, frames[i] % 3, kSize)), 0)
            << "frame " << frames[i];
        VideoMci::ClosePlayer();
    }
}

} // namespace
