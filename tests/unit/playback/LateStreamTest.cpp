// SPDX-License-Identifier: GPL-3.0-or-later
// Makes sure a file without a header, whose demuxer adds a stream only when
// its first packet comes, reads as the streams its probe found; a failure
// looks like a read past the packet tables (under AddressSanitizer) or a
// stream whose length and parameters were never found.

#include "CaseName.h"
#include "TestVideos.h"

#include "platform/media/media.h"

#include <QImage>

#include <gtest/gtest.h>

#include <string>

namespace {

using namespace testvideos;
using lorvix::testing::CaseName;

struct LateStreamCase {
    const char* name;
    std::string (*file)();
    media::StreamKind kind; // of the one stream the probe finds
    int frames; // of the first video stream; -1 for none
};

class LateStreamTest : public testing::TestWithParam<LateStreamCase> {
protected:
    // The packets kept from the last scan are another file's: the next read
    // of the test's file scans it.
    void SetUp() override
    {
        ASSERT_TRUE(media::describeStreams(make("one-second.mpg",
            "-f lavfi -i testsrc=size=160x120:rate=25:duration=1 "
            "-c:v mpeg1video -f mpeg")));
    }
};

// Scanned, then from the packets kept.
TEST_P(LateStreamTest, DescribedAsItsProbeFoundThem)
{
    const LateStreamCase& c = GetParam();
    for (int time = 0; time < 2; ++time) {
        const auto streams = media::describeStreams(c.file());
        ASSERT_TRUE(streams);
        ASSERT_EQ(streams->size(), 1u);
        EXPECT_EQ(streams->at(0).kind, c.kind);
        EXPECT_GT(streams->at(0).length, 0);
    }
}

TEST_P(LateStreamTest, OpenedAsItsProbeFoundThem)
{
    const LateStreamCase& c = GetParam();
    for (int time = 0; time < 2; ++time) {
        const auto frames = media::FrameReader::open(c.file(), media::FrameReader::kFirstVideoStream);
        ASSERT_EQ(frames != nullptr, c.frames >= 0);
        if (!frames)
            continue;
        EXPECT_EQ(frames->frameCount(), c.frames);
        EXPECT_EQ(frames->frame(c.frames - 1).size(), QSize(160, 120));
    }
}

const LateStreamCase kLateStreamCases[] = {
    {"AudioAfterTheStart", lateAudio, media::StreamKind::Video, 24 * 25},
    {"VideoAfterTheStart", lateVideo, media::StreamKind::Audio, -1},
};

INSTANTIATE_TEST_SUITE_P(Files, LateStreamTest, testing::ValuesIn(kLateStreamCases), CaseName{});

} // namespace
