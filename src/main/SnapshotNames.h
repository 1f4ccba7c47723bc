// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QDateTime>

#include <chrono>
#include <functional>
#include <optional>
#include <string>

// Names each tick's snapshot after the date and time of the tick. Two ticks
// within one second share a name, and the later snapshot replaces the
// earlier. Any other file of that name (one written before the clock went
// back: the hour repeated when summer time ends, a clock set back; or one of
// an earlier run) is kept, and the new snapshot takes the name with a
// suffix: -2, -3 and so on.
//
// Only this run's own last snapshot is ever replaced, so the run remembers
// it: its path, and when it was written by the clock and by a clock that
// never goes back. The clock alone cannot tell the repeated second of a
// clock set back from the second it repeats, and a file's modification time
// runs on in UTC through the end of summer time, when the names repeat.
class SnapshotNames {
public:
    using SteadyClock = std::function<std::chrono::steady_clock::time_point()>;

    explicit SnapshotNames(SteadyClock steady = [] { return std::chrono::steady_clock::now(); });

    // Where the snapshot of this moment goes in folder (which ends with a
    // separator).
    std::string pathFor(const std::string& folder, const QDateTime& moment);
    // The snapshot of the last pathFor is on disk.
    void written();

private:
    struct Snapshot {
        std::string named; // the path its name gives, without a suffix
        std::string path;
        QDateTime moment;
        std::chrono::steady_clock::time_point steady;
    };

    static bool sameSecond(const Snapshot& earlier, const Snapshot& later);

    SteadyClock steady_;
    std::optional<Snapshot> chosen_;
    std::optional<Snapshot> written_;
};

// The file name of a snapshot taken at moment, without a suffix.
std::string snapshotFileName(const QDateTime& moment);
