#include "PlayerFixture.h"
#include "TestVideos.h"

#include <QTest>

#include <gtest/gtest.h>

#include <vector>

namespace {

using namespace testvideos;

class NotifySink : public QWidget, public MessageHandler {
public:
    LRESULT handleMessage(UINT message, WPARAM wParam, LPARAM) override
    {
        if (message == MM_MCINOTIFY)
            reasons.push_back(wParam);
        return 0;
    }
    std::vector<WPARAM> reasons;
};

struct WriterCase {
    const char* name;
    std::string (*file)();
    QByteArray (*reference)(const std::string& path); // the writer's own decode
    int tolerance;                                    // per colour component
};

class OtherWriterTest : public PlayerFixture, public testing::TestWithParam<WriterCase> {};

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
const WriterCase kWriterCases[] = {
    {"GstreamerMjpeg", gstreamerMjpeg, gstreamerFrames, 6},
    {"GstreamerRawI420", gstreamerI420, gstreamerRawI420Frames, 0},
    {"GstreamerRawBgr", gstreamerBgr, gstreamerFrames, 0},
    {"MencoderMjpeg", mencoderMjpeg, mplayerFrames, 2},
    {"MencoderMpeg4BFrames", mencoderMpeg4BFrames, mplayerFrames, 2},
    {"MencoderRaw", mencoderRaw, mplayerFrames, 0},
};

INSTANTIATE_TEST_SUITE_P(Writers, OtherWriterTest, testing::ValuesIn(kWriterCases),
                         [](const auto& row) { return std::string(row.param.name); });

} // namespace
