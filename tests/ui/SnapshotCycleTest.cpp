// SPDX-License-Identifier: GPL-3.0-or-later
// Makes sure the snapshot cycle keeps the frames a user expects: every frame
// with the motion filter off, only the frames that moved with it on, named
// after one reading of the clock; that the interval field drives the timer;
// and that closing the window however it happens removes the working pair.
// A failure looks like a missing, extra or wrongly named snapshot file.

#include "TryWait.h"
#include "WindowTestSupport.h"

#include "capture/VideoCap.h"
#include "platform/avicap/virtual/VirtualCamera.h"

#include <QAbstractButton>
#include <QCheckBox>
#include <QDir>
#include <QFile>
#include <QImage>
#include <QLineEdit>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTimeZone>

#include <memory>
#include <utility>

namespace {

// The virtual camera hands out the image files of this folder, one a grab.
QString& framesFolder()
{
    // A function-local static, so that the folder which the main macro sets once before any test
    // runs is the same one that init, writeFrames and start all see.
    static QString folder;
    return folder;
}

// The clock reading that init gives the window; tests add seconds to it so that each tick gets a
// snapshot name of its own. For example, kFirstTick.addSecs(2) reads 9:05:09 and names its file
// with "_9.5.9".
const QDateTime kFirstTick(QDate(2026, 12, 15), QTime(9, 5, 7));

// Each field goes through arg(int), which adds no padding, so 3:04:05 gives "3.4.5". This is the
// form the "no leading zeros" row expects from the window.
QString snapshotName(const QDateTime& moment)
{
    return QStringLiteral("Lorvix_%1.%2.%3_%4.%5.%6.bmp")
        .arg(moment.date().year())
        .arg(moment.date().month())
        .arg(moment.date().day())
        .arg(moment.time().hour())
        .arg(moment.time().minute())
        .arg(moment.time().second());
}

// A uniform grey picture, so any one pixel stands for the whole frame. A failed save fails the
// running test through QVERIFY, which returns from this helper only.
void writeImage(const QString& path, int grey)
{
    QImage frame(64, 48, QImage::Format_BGR888);
    frame.fill(QColor(grey, grey, grey));
    QVERIFY(frame.save(path, "BMP"));
}

// Gives -1 for a missing or unreadable file, so a comparison with an expected grey of 0 to 255
// fails instead of reading a null image.
int greyOf(const QString& path)
{
    const QImage picture(path);
    return picture.isNull() ? -1 : qGray(picture.pixel(0, 0));
}

} // namespace

// Each test gets a fresh working folder and window from init; cleanup tears them down again, so no
// file, driver or reporter passes from one test to the next.
class SnapshotCycleTest : public QObject {
    Q_OBJECT

private slots:
    // Runs before every test: it empties the frames folder so the virtual camera hands out only
    // this test's pictures, then points a new window at a new folder with the clock fixed at
    // kFirstTick.
    void init();
    void cleanup();

    void intervalFollowsTheField_data();
    void intervalFollowsTheField();
    void typingLettersGivesSixtySeconds();
    void erasingTheFieldGivesSixtySeconds();
    void upDownStepsTheInterval_data();
    void upDownStepsTheInterval();
    void motionCheckBoxSelectsTheTick();
    void startCommandArmsTheTimerWithoutGrabbing();
    void ticksKeepTheExpectedFrames_data();
    void ticksKeepTheExpectedFrames();
    void snapshotIsNamedAfterOneClockReading_data();
    void snapshotIsNamedAfterOneClockReading();
    void twoTicksInOneSecondKeepTheLaterFrame();
    void repeatedSecondKeepsTheEarlierSnapshot_data();
    void repeatedSecondKeepsTheEarlierSnapshot();
    void leftoverFrameIsComparedWithTheFirstNewOne_data();
    void leftoverFrameIsComparedWithTheFirstNewOne();
    void unreadablePreviousFrameIsReportedAndTheTimerRunsOn();
    void folderTooLongForTheCaptureWritesNothing_data();
    void folderTooLongForTheCaptureWritesNothing();
    void closingRemovesTheWorkingPair_data();
    void closingRemovesTheWorkingPair();
    void withoutAnyDriverTheTimerRunsAndTicksWriteNothing();
    void filterOffAndOnAgainComparesWithTheKeptFrame();

private:
    void writeFrames(const QList<int>& greys);
    void start();
    void tick(const QDateTime& moment);
    void tick(std::function<QDateTime()> clock);
    QString working(const QString& name) const { return folder_->filePath(name); }
    QStringList snapshots() const;
    QLineEdit* interval() const { return control<QLineEdit>(*window_, "Edit2"); }

    std::unique_ptr<QTemporaryDir> folder_;
    std::unique_ptr<TVideo> window_;
};

void SnapshotCycleTest::init()
{
    // Without this, frames that an earlier test left in the shared folder would be handed out
    // before this test's own.
    QDir frames(framesFolder());
    for (const QString& name : frames.entryList(QDir::Files))
        QVERIFY(frames.remove(name));
    folder_ = std::make_unique<QTemporaryDir>();
    QVERIFY(folder_->isValid());
    window_ = std::make_unique<TVideo>();
    // The folder is passed in the local 8-bit file name encoding, with its trailing separator.
    window_->setWorkingFolder(QFile::encodeName(folder_->path() + '/').toStdString());
    window_->setClock([] { return kFirstTick; });
    window_->show();
}

void SnapshotCycleTest::cleanup()
{
    // As at the end of the program: the window goes first, with the capture
    // window inside its panel; the module's own close then finds it gone.
    window_.reset();
    VideoCap::CloseCaptureWindow();
    // Leaves driver index 0 empty for the next test;
    // withoutAnyDriverTheTimerRunsAndTicksWriteNothing relies on finding no driver at all.
    avicap::installDriver(0, nullptr);
    folder_.reset();
    // Some tests install a reporter whose lambda captures a local list; one left behind would
    // write into a list that no longer exists.
    vcl::setExceptionReporter(nullptr);
}

// Names are padded to three digits, so a name-ordered listing follows the index: frame 10 becomes
// "010.bmp" and sorts after "009.bmp", where an unpadded "10.bmp" would sort before "9.bmp".
void SnapshotCycleTest::writeFrames(const QList<int>& greys)
{
    for (qsizetype index = 0; index < greys.size(); ++index)
        writeImage(
            QDir(framesFolder()).filePath(QStringLiteral("%1.bmp").arg(index, 3, 10, QLatin1Char('0'))),
            greys[index]);
}

// Installs the virtual camera over the frames folder, then clicks the start command. Tests write
// their frames before calling this, and the click only arms the timer, as
// startCommandArmsTheTimerWithoutGrabbing checks.
void SnapshotCycleTest::start()
{
    avicap::installDriver(
        0, avicap::makeVirtualDriver("frames:" + QFile::encodeName(framesFolder()).toStdString()));
    control<QAbstractButton>(*window_, "Button1")->click();
}

// Lets the window's own timer deliver exactly one tick.
void SnapshotCycleTest::tick(std::function<QDateTime()> clock)
{
    // The clock is swapped in before the timer is armed, so the reading taken during the tick
    // comes from this clock.
    window_->setClock(std::move(clock));
    vcl::Timer* timer = timerOf(*window_);
    QSignalSpy ticks(timer, &vcl::Timer::timeout);
    // Connected before the timer is armed, so the very first timeout sets the interval to 0. An
    // interval of 0 stops the ticks (see intervalFollowsTheField), so no second tick follows.
    const auto hold = connect(timer, &vcl::Timer::timeout, timer, [timer] { timer->setInterval(0); });
    timer->setInterval(1);
    // Fails the test if no tick comes within ten seconds.
    QVERIFY(ticks.wait(10000));
    // Removes the hold, so later tests that set an interval of their own are not stopped after one
    // tick.
    disconnect(hold);
}

// A clock that gives the same moment at every reading.
void SnapshotCycleTest::tick(const QDateTime& moment)
{
    tick([moment] { return moment; });
}

// Only the Lorvix_ files are listed, so the working pair now.bmp and prev.bmp never shows up. The
// list is sorted by name, so tests compare it with lists in name order.
QStringList SnapshotCycleTest::snapshots() const
{
    return QDir(folder_->path()).entryList({QStringLiteral("Lorvix_*")}, QDir::Files, QDir::Name);
}

// Columns: the text set into the field, the text the field shows afterwards, and the timer
// interval in milliseconds that follows from it.
void SnapshotCycleTest::intervalFollowsTheField_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("shown");
    QTest::addColumn<quint32>("milliseconds");

    QTest::newRow("seconds") << "7"
                             << "7" << 7000U;
    QTest::newRow("leading blanks") << "  12"
                                    << "  12" << 12000U;
    // "$" and "0x" both read hexadecimal: 0x10 is 16, so the timer gets 16000 ms.
    QTest::newRow("dollar hexadecimal") << "$10"
                                        << "$10" << 16000U;
    QTest::newRow("0x hexadecimal") << "0x10"
                                    << "0x10" << 16000U;
    QTest::newRow("above the up-down, as typed") << "40000"
                                                 << "40000" << 40000000U;
    QTest::newRow("zero stops the ticks") << "0"
                                          << "0" << 0U;
    QTest::newRow("negative means no ticks") << "-5"
                                             << "-5" << 0U;
    // 4294967 s is 4294967000 ms, the largest whole-second value below the 32-bit limit of
    // 4294967295 ms. The next second, 4294968000 ms, no longer fits, so the row below is clamped
    // to this value.
    QTest::newRow("longest that fits") << "4294967"
                                       << "4294967" << 4294967000U;
    QTest::newRow("too long for the timer is clamped") << "4294968"
                                                       << "4294968" << 4294967000U;
    QTest::newRow("largest integer is clamped") << "2147483647"
                                                << "2147483647" << 4294967000U;
    // Text the field cannot read is replaced by "60", and the timer goes to 60000 ms. A trailing
    // blank counts as unreadable, though leading blanks do not.
    QTest::newRow("letters") << "abc"
                             << "60" << 60000U;
    QTest::newRow("trailing blank") << "12 "
                                    << "60" << 60000U;
    // The largest signed 32-bit value, 2147483647, is still read and clamped; one more falls back
    // to 60.
    QTest::newRow("beyond 32 bits") << "2147483648"
                                    << "60" << 60000U;
    QTest::newRow("empty") << ""
                           << "60" << 60000U;
}

void SnapshotCycleTest::intervalFollowsTheField()
{
    QFETCH(QString, text);
    QFETCH(QString, shown);
    QFETCH(quint32, milliseconds);

    // setText alone has to drive the timer; the shown column checks that the field is rewritten
    // when its text is refused.
    interval()->setText(text);
    QCOMPARE(interval()->text(), shown);
    QCOMPARE(timerOf(*window_)->interval(), milliseconds);
}

void SnapshotCycleTest::typingLettersGivesSixtySeconds()
{
    interval()->setFocus();
    // Selecting everything first makes the typed letters replace the whole field, instead of being
    // added to the default text.
    interval()->selectAll();
    QTest::keyClicks(interval(), QStringLiteral("abc"));
    QCOMPARE(interval()->text(), QStringLiteral("60"));
    QCOMPARE(timerOf(*window_)->interval(), 60000U);
}

void SnapshotCycleTest::erasingTheFieldGivesSixtySeconds()
{
    interval()->setFocus();
    interval()->selectAll();
    // Backspace on the selected text leaves the field empty, which resets it to 60.
    QTest::keyClick(interval(), Qt::Key_Backspace);
    QCOMPARE(interval()->text(), QStringLiteral("60"));
    QCOMPARE(timerOf(*window_)->interval(), 60000U);
}

void SnapshotCycleTest::upDownStepsTheInterval_data()
{
    QTest::addColumn<int>("from");
    QTest::addColumn<int>("key");
    QTest::addColumn<QString>("shown");

    // Stepping from 999 must show "1000" with no thousands separator, or reading the field back
    // would fail.
    QTest::newRow("999 up, without separator") << 999 << int(Qt::Key_Up) << "1000";
    QTest::newRow("stops at 32767") << 32767 << int(Qt::Key_Up) << "32767";
    QTest::newRow("stops at 1") << 1 << int(Qt::Key_Down) << "1";
    QTest::newRow("down") << 60 << int(Qt::Key_Down) << "59";
}

void SnapshotCycleTest::upDownStepsTheInterval()
{
    QFETCH(int, from);
    QFETCH(int, key);
    QFETCH(QString, shown);

    // The position set here is the start value; the arrow key in the field then steps it once, and
    // the timer follows at shown seconds times 1000.
    control<vcl::UpDown>(*window_, "UpDown2")->setPosition(from);
    interval()->setFocus();
    QTest::keyClick(interval(), Qt::Key(key));
    QCOMPARE(interval()->text(), shown);
    QCOMPARE(timerOf(*window_)->interval(), shown.toUInt() * 1000U);
}

void SnapshotCycleTest::motionCheckBoxSelectsTheTick()
{
    auto* motionOnly = control<QCheckBox>(*window_, "diff");
    // The filter starts on. Each click overrides the typed 5: off gives 60 s, on gives 1 s.
    QVERIFY(motionOnly->isChecked());
    interval()->setText(QStringLiteral("5"));

    QTest::mouseClick(motionOnly, Qt::LeftButton);
    QCOMPARE(interval()->text(), QStringLiteral("60"));
    QCOMPARE(timerOf(*window_)->interval(), 60000U);

    QTest::mouseClick(motionOnly, Qt::LeftButton);
    QCOMPARE(interval()->text(), QStringLiteral("1"));
    QCOMPARE(timerOf(*window_)->interval(), 1000U);
}

void SnapshotCycleTest::startCommandArmsTheTimerWithoutGrabbing()
{
    writeFrames({0});
    QVERIFY(!timerOf(*window_)->isEnabled());
    start();
    QVERIFY(timerOf(*window_)->isEnabled());
    // With the filter on by default, arming the timer gives a one-second interval.
    QCOMPARE(timerOf(*window_)->interval(), 1000U);
    QVERIFY(!control(*window_, "Button1")->isEnabled());
    // No grab happens yet: neither the working frame nor any snapshot exists before the first
    // tick.
    QVERIFY(!QFile::exists(working("now.bmp")));
    QVERIFY(snapshots().isEmpty());
}

void SnapshotCycleTest::ticksKeepTheExpectedFrames_data()
{
    QTest::addColumn<bool>("motionOnly");
    QTest::addColumn<QList<int>>("frames");
    QTest::addColumn<QList<int>>("kept"); // indexes of the ticks whose frame becomes a snapshot

    // With the filter off, every tick keeps its frame, even one that repeats the frame before it.
    QTest::newRow("filter off: every frame") << false << QList<int>{0, 0, 255} << QList<int>{0, 1, 2};
    // A single tick has no earlier frame to compare with, so nothing is kept.
    QTest::newRow("filter on: first tick makes no test") << true << QList<int>{0} << QList<int>{};
    QTest::newRow("filter on: still picture") << true << QList<int>{0, 0} << QList<int>{};
    QTest::newRow("filter on: motion") << true << QList<int>{0, 255} << QList<int>{1};
    QTest::newRow("filter on: motion, then still") << true << QList<int>{0, 255, 255} << QList<int>{1};
    QTest::newRow("filter on: moving back") << true << QList<int>{0, 255, 0} << QList<int>{1, 2};
    // Uniform greys 100 and 109 differ by 9 in every pixel, which is not enough; a difference of
    // 10 (next row) keeps the frame.
    QTest::newRow("filter on: mean difference 9") << true << QList<int>{100, 109} << QList<int>{};
    QTest::newRow("filter on: mean difference 10") << true << QList<int>{100, 110} << QList<int>{1};
}

void SnapshotCycleTest::ticksKeepTheExpectedFrames()
{
    QFETCH(bool, motionOnly);
    QFETCH(QList<int>, frames);
    QFETCH(QList<int>, kept);

    writeFrames(frames);
    if (!motionOnly)
        QTest::mouseClick(control(*window_, "diff"), Qt::LeftButton);
    start();
    // Tick i reads kFirstTick plus i seconds, so snapshotName of the same offset names the file
    // that tick kept.
    for (qsizetype index = 0; index < frames.size(); ++index)
        tick(kFirstTick.addSecs(index));

    QStringList expected;
    for (int index : kept) {
        expected << snapshotName(kFirstTick.addSecs(index));
        QCOMPARE(greyOf(working(expected.last())), frames[index]);
    }
    QCOMPARE(snapshots(), expected);
    // With the filter on, every tick leaves now.bmp; prev.bmp appears only once a second tick has
    // moved the first frame into it. With the filter off, neither file is written.
    QCOMPARE(QFile::exists(working("now.bmp")), motionOnly);
    QCOMPARE(QFile::exists(working("prev.bmp")), motionOnly && frames.size() > 1);
    if (motionOnly)
        QCOMPARE(greyOf(working("now.bmp")), frames.last());
}

void SnapshotCycleTest::snapshotIsNamedAfterOneClockReading_data()
{
    QTest::addColumn<QDateTime>("first");
    QTest::addColumn<QDateTime>("later");
    QTest::addColumn<QString>("name");

    QTest::newRow("no leading zeros")
        << QDateTime(QDate(2027, 1, 2), QTime(3, 4, 5)) << QDateTime(QDate(2027, 1, 2), QTime(3, 4, 5))
        << "Lorvix_2027.1.2_3.4.5.bmp";
    QTest::newRow("two-digit fields")
        << QDateTime(QDate(2026, 12, 31), QTime(23, 59, 58))
        << QDateTime(QDate(2026, 12, 31), QTime(23, 59, 58)) << "Lorvix_2026.12.31_23.59.58.bmp";
    // The first reading is the last millisecond before midnight. A window that read the clock
    // twice would name the file after the following day.
    QTest::newRow("midnight between readings")
        << QDateTime(QDate(2026, 12, 31), QTime(23, 59, 59, 999))
        << QDateTime(QDate(2027, 1, 1), QTime(0, 0, 0)) << "Lorvix_2026.12.31_23.59.59.bmp";
}

void SnapshotCycleTest::snapshotIsNamedAfterOneClockReading()
{
    QFETCH(QDateTime, first);
    QFETCH(QDateTime, later);
    QFETCH(QString, name);

    writeFrames({0});
    QTest::mouseClick(control(*window_, "diff"), Qt::LeftButton);
    start();
    bool read = false;
    // std::exchange hands back the old flag, so the first call returns `first` and every later
    // call returns `later`.
    tick([&] { return std::exchange(read, true) ? later : first; });
    QCOMPARE(snapshots(), QStringList{name});
}

void SnapshotCycleTest::twoTicksInOneSecondKeepTheLaterFrame()
{
    writeFrames({0, 255});
    QTest::mouseClick(control(*window_, "diff"), Qt::LeftButton);
    start();
    tick(kFirstTick);
    // Both ticks fall within one second and share a name; the later frame (255) replaces the
    // earlier one (0).
    tick(kFirstTick.addMSecs(500));
    QCOMPARE(snapshots(), QStringList{snapshotName(kFirstTick)});
    QCOMPARE(greyOf(working(snapshotName(kFirstTick))), 255);
}

// Central European time: summer time ends on 2026-10-25 at 3:00, when the
// clocks show 2:00 to 2:59 a second time.
QDateTime centralEuropean(int hour, int minute, int offsetHours)
{
    // QTimeZone(seconds) is a fixed offset, not a zone with rules. 2:30 at +2 and 2:30 at +1 read
    // alike on the wall clock but are one hour apart.
    return QDateTime(QDate(2026, 10, 25), QTime(hour, minute), QTimeZone(offsetHours * 3600));
}

void SnapshotCycleTest::repeatedSecondKeepsTheEarlierSnapshot_data()
{
    QTest::addColumn<bool>("motionOnly");
    QTest::addColumn<QList<QDateTime>>("ticks");
    QTest::addColumn<QStringList>("expected"); // each tick's snapshot, empty for none

    const QString name = QStringLiteral("Lorvix_2026.10.25_2.30.0");
    QTest::newRow("summer time ends")
        << false << QList<QDateTime>{centralEuropean(2, 30, 2), centralEuropean(2, 30, 1)}
        << QStringList{name + ".bmp", name + "-2.bmp"};
    // With the filter on, the first tick only sets the reference frame, so it keeps nothing.
    QTest::newRow("summer time ends, filter on")
        << true
        << QList<QDateTime>{centralEuropean(2, 29, 2), centralEuropean(2, 30, 2), centralEuropean(2, 30, 1)}
        << QStringList{QString(), name + ".bmp", name + "-2.bmp"};
    QTest::newRow("clock set back an hour, ticks between")
        << false
        << QList<QDateTime>{centralEuropean(2, 30, 1), centralEuropean(1, 30, 1), centralEuropean(2, 30, 1)}
        << QStringList{name + ".bmp", "Lorvix_2026.10.25_1.30.0.bmp", name + "-2.bmp"};
    // Each return to the repeated wall-clock second adds one to the suffix: -2, then -3.
    QTest::newRow("set back twice") << false
                                    << QList<QDateTime>{centralEuropean(2, 30, 1), centralEuropean(1, 30, 1),
                                           centralEuropean(2, 30, 1), centralEuropean(1, 30, 1).addSecs(1),
                                           centralEuropean(2, 30, 1)}
                                    << QStringList{name + ".bmp", "Lorvix_2026.10.25_1.30.0.bmp",
                                           name + "-2.bmp", "Lorvix_2026.10.25_1.30.1.bmp", name + "-3.bmp"};
    // The third tick falls in the same second as the second one, so it replaces the -2 file
    // instead of making a -3 one.
    QTest::newRow("two ticks in the repeated second")
        << false
        << QList<QDateTime>{centralEuropean(2, 30, 2), centralEuropean(2, 30, 1),
               centralEuropean(2, 30, 1).addMSecs(500)}
        << QStringList{name + ".bmp", name + "-2.bmp", name + "-2.bmp"};
}

// A snapshot replaces only the one of its own second; any other file of its
// name is kept, and the new one takes the name with a suffix.
void SnapshotCycleTest::repeatedSecondKeepsTheEarlierSnapshot()
{
    QFETCH(bool, motionOnly);
    QFETCH(QList<QDateTime>, ticks);
    QFETCH(QStringList, expected);

    // Greys of 0, 40, 80 and so on give every tick a distinct frame, and every pair differs by far
    // more than the motion threshold.
    QList<int> greys;
    for (qsizetype index = 0; index < ticks.size(); ++index)
        greys << int(index * 40);
    writeFrames(greys);
    if (!motionOnly)
        QTest::mouseClick(control(*window_, "diff"), Qt::LeftButton);
    start();
    for (const QDateTime& moment : ticks)
        tick(moment);

    QStringList names;
    for (qsizetype index = 0; index < ticks.size(); ++index) {
        const QString& snapshot = expected[index];
        if (snapshot.isEmpty())
            continue;
        // Only the last tick that names a file is checked for its grey, because any later tick in
        // the same second has replaced that file.
        if (expected.lastIndexOf(snapshot) == index)
            QCOMPARE(greyOf(working(snapshot)), greys[index]);
        names << snapshot;
    }
    // Sorted and without duplicates, to match the name-ordered listing that snapshots() returns.
    names.sort();
    names.removeDuplicates();
    QCOMPARE(snapshots(), names);
}

void SnapshotCycleTest::leftoverFrameIsComparedWithTheFirstNewOne_data()
{
    QTest::addColumn<QString>("leftover");
    QTest::newRow("now.bmp of an earlier run") << "now.bmp";
    QTest::newRow("prev.bmp without now.bmp") << "prev.bmp";
}

// The filter is on by default, so the first new frame (255) is compared with the leftover 0 and
// kept. Afterwards prev.bmp holds 0 in both rows: the leftover now.bmp has moved into it, or the
// leftover prev.bmp is still there.
void SnapshotCycleTest::leftoverFrameIsComparedWithTheFirstNewOne()
{
    QFETCH(QString, leftover);
    writeImage(working(leftover), 0);
    writeFrames({255});
    start();
    tick(kFirstTick);
    QCOMPARE(snapshots(), QStringList{snapshotName(kFirstTick)});
    QCOMPARE(greyOf(working("prev.bmp")), 0);
    QCOMPARE(greyOf(working("now.bmp")), 255);
}

void SnapshotCycleTest::unreadablePreviousFrameIsReportedAndTheTimerRunsOn()
{
    QStringList reports;
    vcl::setExceptionReporter([&](const std::string& text) { reports << QString::fromStdString(text); });
    // A prev.bmp that exists but is not a bitmap; with the filter on, the next comparison has to
    // read it.
    QFile garbage(working("prev.bmp"));
    QVERIFY(garbage.open(QIODevice::WriteOnly));
    garbage.write("not a bitmap");
    garbage.close();
    writeFrames({0, 0});
    start();

    vcl::Timer* timer = timerOf(*window_);
    QSignalSpy ticks(timer, &vcl::Timer::timeout);
    // An interval of 1 ms makes the ticks come quickly, so the report comes soon.
    timer->setInterval(1);
    LORVIX_TRY_COMPARE_WITH_TIMEOUT(reports.size(), 1, 10000);
    QVERIFY2(reports.first().contains(QStringLiteral("prev.bmp")), qPrintable(reports.first()));
    QVERIFY(timer->isEnabled());
    QVERIFY2(ticks.wait(10000), "the timer ticks on after the report");
    // Stops the ticks before the final count, so that no tick can add to the count while it is
    // checked; the count must still be exactly one.
    timer->setInterval(0);
    QCOMPARE(reports.size(), 1);
}

void SnapshotCycleTest::folderTooLongForTheCaptureWritesNothing_data()
{
    QTest::addColumn<bool>("motionOnly");
    QTest::newRow("filter on") << true;
    QTest::newRow("filter off") << false;
}

// The capture module takes names of at most 255 characters and writes nothing
// for longer ones; the cycle runs on without a report.
void SnapshotCycleTest::folderTooLongForTheCaptureWritesNothing()
{
    QFETCH(bool, motionOnly);
    // The folder path plus 200 + 1 + 60 + 1 = 262 more characters already passes 255, before any
    // file name is added.
    const QString deep = folder_->path() + '/' + QString(200, 'a') + '/' + QString(60, 'b');
    QVERIFY(QDir().mkpath(deep));
    window_->setWorkingFolder(QFile::encodeName(deep + '/').toStdString());
    QStringList reports;
    vcl::setExceptionReporter([&](const std::string& text) { reports << QString::fromStdString(text); });
    writeFrames({0, 255});
    if (!motionOnly)
        QTest::mouseClick(control(*window_, "diff"), Qt::LeftButton);
    start();
    tick(kFirstTick);
    tick(kFirstTick.addSecs(1));
    QCOMPARE(QDir(deep).entryList(QDir::Files), QStringList());
    QCOMPARE(reports, QStringList());
    QVERIFY(timerOf(*window_)->isEnabled());
}

void SnapshotCycleTest::closingRemovesTheWorkingPair_data()
{
    QTest::addColumn<QString>("how");
    QTest::addColumn<bool>("started");
    // Whether the Quitter button's clicked signal must fire: Escape goes through that button,
    // while the title-bar close does not.
    QTest::addColumn<bool>("quitCommand");

    QTest::newRow("Quitter before the start") << "Quitter" << false << true;
    QTest::newRow("Quitter") << "Quitter" << true << true;
    QTest::newRow("Escape") << "Escape" << true << true;
    QTest::newRow("title-bar close") << "close" << true << false;
}

void SnapshotCycleTest::closingRemovesTheWorkingPair()
{
    QFETCH(QString, how);
    QFETCH(bool, started);
    QFETCH(bool, quitCommand);

    writeImage(working("prev.bmp"), 0);
    writeFrames({255});
    if (started) {
        start();
        tick(kFirstTick);
    } else {
        // Without a start, both working files are written by hand, so there is still a pair for
        // the close to remove.
        writeImage(working("now.bmp"), 255);
    }
    // Snapshots that exist before the close must survive it; only the working pair goes.
    const QStringList kept = snapshots();
    QVERIFY(QFile::exists(working("now.bmp")));

    QSignalSpy quitCommands(control<QAbstractButton>(*window_, "CancelBtn"), &QAbstractButton::clicked);
    if (how == QLatin1String("Quitter"))
        QTest::mouseClick(control(*window_, "CancelBtn"), Qt::LeftButton);
    else if (how == QLatin1String("Escape"))
        QTest::keyClick(control(*window_, "diff"), Qt::Key_Escape);
    else
        window_->close();

    QVERIFY(!window_->isVisible());
    // A timer still ticking after the close would write a new now.bmp once the files had been
    // removed.
    QVERIFY2(!timerOf(*window_)->isTicking(), "a tick after the close would write a new now.bmp");
    QCOMPARE(quitCommands.count(), quitCommand ? 1 : 0);
    QVERIFY(!QFile::exists(working("prev.bmp")));
    QVERIFY(!QFile::exists(working("now.bmp")));
    QCOMPARE(snapshots(), kept);
}

// The start command with nothing at any driver index: the capture window
// opens without a driver, the dialog buttons stay disabled, the timer runs
// and its ticks write nothing.
void SnapshotCycleTest::withoutAnyDriverTheTimerRunsAndTicksWriteNothing()
{
    QStringList messages;
    // Collects the one message that the failed open shows. The shower is removed right after the
    // click, so that later messages are not added to this local list.
    vcl::setMessageShower([&](const std::string& text) { messages << QString::fromStdString(text); });
    control<QAbstractButton>(*window_, "Button1")->click();
    vcl::setMessageShower(nullptr);
    QCOMPARE(messages.size(), 1);
    QVERIFY2(messages.first().endsWith(QStringLiteral(": Error in capFileSetCaptureFile")),
        qPrintable(messages.first()));
    for (const char* name : {"VideoSourceBtn", "VideoDisplayBtn", "VideoFormatBtn"})
        QVERIFY2(!control(*window_, name)->isEnabled(), name);
    QVERIFY(timerOf(*window_)->isEnabled());
    tick(kFirstTick);
    // Switching the filter off between the two ticks runs both paths of the tick without a driver.
    QTest::mouseClick(control(*window_, "diff"), Qt::LeftButton);
    tick(kFirstTick.addSecs(1));
    QVERIFY(timerOf(*window_)->isEnabled());
    // Not even now.bmp is written.
    QCOMPARE(QDir(folder_->path()).entryList(QDir::Files), QStringList());
}

// Turning the filter off keeps now.bmp; turned on again, the next tick makes
// it prev.bmp and compares the new frame with that older one.
void SnapshotCycleTest::filterOffAndOnAgainComparesWithTheKeptFrame()
{
    writeFrames({0, 255, 255});
    start();
    // With the filter on, the first tick keeps no snapshot; it only stores frame 0 as now.bmp.
    tick(kFirstTick);
    QTest::mouseClick(control(*window_, "diff"), Qt::LeftButton);
    // The filter is now off: this tick keeps frame 255 as a snapshot but leaves now.bmp holding 0,
    // as the next check shows.
    tick(kFirstTick.addSecs(1));
    QCOMPARE(greyOf(working("now.bmp")), 0);
    QTest::mouseClick(control(*window_, "diff"), Qt::LeftButton);
    // With the filter back on, now.bmp (0) becomes prev.bmp, and the new frame 255 differs from
    // it, so it is kept.
    tick(kFirstTick.addSecs(2));
    QCOMPARE(greyOf(working("prev.bmp")), 0);
    QCOMPARE(greyOf(working("now.bmp")), 255);
    QCOMPARE(
        snapshots(), (QStringList{snapshotName(kFirstTick.addSecs(1)), snapshotName(kFirstTick.addSecs(2))}));
    QCOMPARE(greyOf(working(snapshotName(kFirstTick.addSecs(2)))), 255);
}

// The second argument runs before the tests: a static QTemporaryDir lives until the program ends,
// so a single frames folder serves every test and is removed at exit.
LORVIX_WINDOW_TEST_MAIN(SnapshotCycleTest, static QTemporaryDir frames; framesFolder() = frames.path())

#include "SnapshotCycleTest.moc"
