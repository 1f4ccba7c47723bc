// SPDX-License-Identifier: GPL-3.0-or-later
#include "main/SnapshotNames.h"

#include "CaseName.h"

#include <gtest/gtest.h>

#include <QFile>
#include <QTemporaryDir>
#include <QTimeZone>

#include <chrono>
#include <fstream>
#include <vector>

namespace lorvix::testing {
namespace {

using namespace std::chrono_literals;

// Central European time, the second 2:30 of the night summer time ends.
const QDateTime kTick(QDate(2026, 10, 25), QTime(2, 30), QTimeZone(3600));
const QDateTime kSummerTick(QDate(2026, 10, 25), QTime(2, 30), QTimeZone(7200));
constexpr char kName[] = "Lorvix_2026.10.25_2.30.0";

// One tick: its clock reading, how far the clock that never goes back has
// run since the first tick, whether its snapshot reaches the disk, and the
// file it should get.
struct Tick {
    QDateTime moment;
    std::chrono::milliseconds steady;
    bool written;
    std::string expected;
};

struct NamesCase : NamedCase {
    std::vector<std::string> before; // files already in the folder
    std::vector<Tick> ticks;
};

// Makes sure a snapshot replaces only this run's snapshot of the same second
// and keeps every other file of its name; a failure looks like a lost
// picture (replaced) or a second of pictures split over two files.
class Names : public ::testing::TestWithParam<NamesCase> { };

TEST_P(Names, KeepEveryEarlierSecond)
{
    const QTemporaryDir scratch;
    const std::string folder = QFile::encodeName(scratch.path()).toStdString() + '/';
    for (const std::string& name : GetParam().before)
        std::ofstream(folder + name) << "earlier";
    const auto start = std::chrono::steady_clock::now();
    std::chrono::milliseconds steady{};
    SnapshotNames names([&] { return start + steady; });
    for (const Tick& tick : GetParam().ticks) {
        steady = tick.steady;
        const std::string path = names.pathFor(folder, tick.moment);
        EXPECT_EQ(path, folder + tick.expected) << "at " << tick.steady.count() << " ms";
        if (tick.written) {
            std::ofstream(path) << "snapshot";
            names.written();
        }
    }
}

const std::string kPlain = std::string(kName) + ".bmp";
const std::string kSecond = std::string(kName) + "-2.bmp";
const std::string kThird = std::string(kName) + "-3.bmp";

INSTANTIATE_TEST_SUITE_P(Snapshots, Names,
    ::testing::Values(NamesCase{{"FreeName"}, {}, {{kTick, 0ms, true, kPlain}}},
        NamesCase{{"SameSecondReplaces"}, {},
            {{kTick, 0ms, true, kPlain}, {kTick.addMSecs(600), 600ms, true, kPlain}}},
        NamesCase{{"SameSecondOfASuffixedOne"}, {kPlain},
            {{kTick, 0ms, true, kSecond}, {kTick.addMSecs(300), 300ms, true, kSecond}}},
        NamesCase{{"EarlierRunKept"}, {kPlain}, {{kTick, 0ms, true, kSecond}}},
        NamesCase{{"SuffixesCountOn"}, {kPlain, kSecond}, {{kTick, 0ms, true, kThird}}},
        NamesCase{{"SummerTimeEnds"}, {}, {{kSummerTick, 0ms, true, kPlain}, {kTick, 3600s, true, kSecond}}},
        // The clock set back an hour just after a snapshot, and no snapshot
        // until the same second comes again: the reading repeats exactly.
        NamesCase{{"ClockSetBackWithoutSnapshotsBetween"}, {},
            {{kTick, 0ms, true, kPlain}, {kTick, 3600s, true, kSecond}}},
        // A tick whose frame did not move writes nothing: the file of its
        // name is not this run's.
        NamesCase{{"UnwrittenTickOwnsNothing"}, {kPlain},
            {{kTick, 0ms, false, kSecond}, {kTick.addMSecs(500), 500ms, true, kSecond}}},
        NamesCase{{"NextSecondIsItsOwn"}, {},
            {{kTick, 0ms, true, kPlain},
                {kTick.addSecs(1), 1000ms, true, std::string("Lorvix_2026.10.25_2.30.1.bmp")}}}),
    CaseName());

} // namespace
} // namespace lorvix::testing
