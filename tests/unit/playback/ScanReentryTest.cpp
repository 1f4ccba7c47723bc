// SPDX-License-Identifier: GPL-3.0-or-later
#include "CaseName.h"
#include "PlayerFixture.h"
#include "TestVideos.h"
#include "TickCounter.h"

#include "playback/VideoMci.h"

#include <QCoreApplication>

#include <gtest/gtest.h>

#include <ostream>
#include <string>

namespace {

using namespace testvideos;
using lorvix::testing::CaseName;

// MPEG-TS has no index, so the file is read whole when it is opened: 150,000
// packets, which take a tenth of a second and more to read.
std::string longWithoutIndex(int framesPerSecond)
{
    const std::string rate = std::to_string(framesPerSecond);
    const std::string minute = make("minute-" + rate + ".ts",
        "-f lavfi -i testsrc=size=32x24:rate=" + rate + " -t 60 -c:v mpeg1video -q:v 31 -f mpegts");
    return make("ten-minutes-" + rate + ".ts", "-stream_loop 9 -i '" + minute + "' -c copy -f mpegts");
}

struct ScanCase {
    const char* name;
    int framesPerSecond; // a file of its own: a file is read whole once
    void (*call)();
    friend std::ostream& operator<<(std::ostream& out, const ScanCase& row) { return out << row.name; }
};

class ScanReentryTest : public PlayerFixture, public testing::TestWithParam<ScanCase> { };

// Makes sure the player's calls that read a whole file run no timer of the
// program while they read (the snapshot tick would grab and save mid-open)
// and that the timer ticks once the call has returned.
TEST_P(ScanReentryTest, TimersWaitUntilTheCallReturns)
{
    VideoMci::SetVideoFileName(longWithoutIndex(GetParam().framesPerSecond));
    lorvix::testing::TickCounter timer;
    timer.around(GetParam().call);
    EXPECT_EQ(timer.ticksInside(), 0);
    QCoreApplication::processEvents();
    EXPECT_GT(timer.ticks(), 0);
}

const ScanCase kScanCases[] = {
    {"FrameCount", 250, [] { EXPECT_GT(VideoMci::FrameCount(), 0); }},
    {"OpenPlayer", 240,
        [] {
            VideoMci::OpenPlayer();
            EXPECT_TRUE(VideoMci::PlayerOk());
        }},
};

INSTANTIATE_TEST_SUITE_P(Calls, ScanReentryTest, testing::ValuesIn(kScanCases), CaseName{});

} // namespace
