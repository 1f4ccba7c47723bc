// SPDX-License-Identifier: GPL-3.0-or-later
#include "main/SnapshotNames.h"

#include "platform/win/win.h"

#include <QFile>

#include <cstdlib>

namespace {

// The extension every snapshot name ends with; withSuffix relies on named ending with it.
constexpr char kExtension[] = ".bmp";

std::string withSuffix(const std::string& named, int number)
{
    // sizeof counts the terminating null, so one less is the four characters of the extension;
    // "dir/x.bmp" with number 3 gives "dir/x-3.bmp".
    const std::string stem = named.substr(0, named.size() - (sizeof kExtension - 1));
    return stem + '-' + std::to_string(number) + kExtension;
}

std::string firstFreePath(const std::string& named)
{
    if (!FileExists(named))
        return named;
    // The unsuffixed name counts as the first, so suffixes start at 2 and rise until no file has
    // the name.
    int number = 2;
    while (FileExists(withSuffix(named, number)))
        ++number;
    return withSuffix(named, number);
}

} // namespace

std::string snapshotFileName(const QDateTime& moment)
{
    const QDate date = moment.date();
    const QTime time = moment.time();
    // Fields are not zero-padded, so 9:05:07 gives "9.5.7". encodeName turns the name into the
    // local 8-bit file name encoding.
    return QFile::encodeName(QStringLiteral("Lorvix_%1.%2.%3_%4.%5.%6")
                                 .arg(date.year())
                                 .arg(date.month())
                                 .arg(date.day())
                                 .arg(time.hour())
                                 .arg(time.minute())
                                 .arg(time.second()))
               .toStdString()
        + kExtension;
}

SnapshotNames::SnapshotNames(SteadyClock steady)
    : steady_(std::move(steady))
{
}

std::string SnapshotNames::pathFor(const std::string& folder, const QDateTime& moment)
{
    // The path stays empty until the next statement chooses it. The steady reading is taken now,
    // next to the clock reading.
    Snapshot snapshot{folder + snapshotFileName(moment), {}, moment, steady_()};
    snapshot.path
        = written_ && sameSecond(*written_, snapshot) ? written_->path : firstFreePath(snapshot.named);
    // Kept so that written() can commit it. A snapshot that never reaches disk leaves written_ on
    // the earlier one.
    chosen_ = snapshot;
    return snapshot.path;
}

void SnapshotNames::written()
{
    written_ = chosen_;
}

// One name and less than a second apart by both clocks: a clock that went
// back less than a second cannot be told from one that did not.
bool SnapshotNames::sameSecond(const Snapshot& earlier, const Snapshot& later)
{
    using std::chrono::seconds;
    // The abs lets the clock's reading go back as well as forward. The steady difference measures
    // the time that really passed between the two calls.
    return earlier.named == later.named && std::abs(earlier.moment.msecsTo(later.moment)) < 1000
        && later.steady - earlier.steady < seconds(1);
}
