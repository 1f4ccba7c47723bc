// SPDX-License-Identifier: GPL-3.0-or-later
// Makes sure the class library's timer, up-down control and default error
// report behave as the window expects; a failure shows which rule broke.
#include "platform/vcl/vcl.h"

#include "TryWait.h"

#include <QAbstractEventDispatcher>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>
#include <QTimerEvent>
#include <QToolButton>

#include <memory>

namespace {

// Runs a timer script: "on", "off" or an interval in milliseconds per word.
void runScript(vcl::Timer& timer, const QString& script)
{
    // Each word is applied in order, so "0 on" and "on 0" leave different states; a word other
    // than "on" or "off" goes through toUInt, which gives 0 for text that is not a number, so it
    // sets interval 0.
    for (const QString& word : script.split(' ', Qt::SkipEmptyParts)) {
        if (word == "on")
            timer.setEnabled(true);
        else if (word == "off")
            timer.setEnabled(false);
        else
            timer.setInterval(word.toUInt());
    }
}

// What the timer asked Qt's event loop for; empty while it waits for nothing.
QList<QAbstractEventDispatcher::TimerInfo> waitsOf(vcl::Timer& timer)
{
    // The dispatcher lists the Qt timers registered for this one object, each with its id,
    // interval and timer type, so the tests can see how long the vcl timer asked to wait and how
    // precisely.
    return QAbstractEventDispatcher::instance()->registeredTimers(&timer);
}

// Picks the up-down's child tool button by its arrow, so a step can be clicked like a user would;
// gives nullptr when no child button has that arrow type.
QToolButton* arrow(vcl::UpDown& upDown, Qt::ArrowType type)
{
    for (QToolButton* button : upDown.findChildren<QToolButton*>())
        if (button->arrowType() == type)
            return button;
    return nullptr;
}

// Reports replaced by a list, for as long as the fixture lives.
class CollectedReports {
public:
    // The reporter lambda captures this, which is why copying is deleted: a copy would still push
    // into the original's list.
    CollectedReports()
    {
        vcl::setExceptionReporter([this](const std::string& text) { texts.push_back(text); });
    }
    // Clearing the reporter when the fixture dies keeps later reports from pushing into a
    // destroyed vector.
    ~CollectedReports() { vcl::setExceptionReporter(nullptr); }
    CollectedReports(const CollectedReports&) = delete;
    CollectedReports& operator=(const CollectedReports&) = delete;

    std::vector<std::string> texts;
};

// The default error reports on the screen.
QList<QMessageBox*> reportBoxes()
{
    // Only visible top-level boxes count, so a box that was answered but not yet hidden keeps the
    // list non-empty; the tests wait for it to become empty.
    QList<QMessageBox*> boxes;
    for (QWidget* window : QApplication::topLevelWidgets())
        if (auto* box = qobject_cast<QMessageBox*>(window); box && box->isVisible())
            boxes << box;
    return boxes;
}

} // namespace

// Each private slot runs as one test; a slot ending in _data supplies the rows of the test with
// the same name, read through QFETCH and QTEST.
class VclTest : public QObject {
    Q_OBJECT

private slots:
    void timerStartsIdle();
    void timerPeriodRules_data();
    void timerPeriodRules();
    void timerTicksWhileEnabled();
    void timerKeepsTheMillisecond_data();
    void timerKeepsTheMillisecond();
    void longIntervalIsWaitedForInPieces();
    void failingTickIsReportedAndTimerRunsOn();

    void upDownStepping_data();
    void upDownStepping();
    void upDownWritesItsPositionIntoNewBuddy();
    void upDownKeepsPositionWithinRange();

    void failingClickShowsStopBoxAndProgramRunsOn();
    void timerRunsOnWhileReportIsOpen();
};

// A new timer is disabled with a 1000 ms interval, and so asks the event loop for nothing.
void VclTest::timerStartsIdle()
{
    vcl::Timer timer;
    QVERIFY(!timer.isEnabled());
    QCOMPARE(timer.interval(), 1000u);
    QVERIFY(!timer.isTicking());
}

// Each row runs a script, then checks the three states. For "on 0 2000": "on" starts period 1, "0"
// stops the ticks but leaves the timer enabled, and "2000" starts period 2.
void VclTest::timerPeriodRules_data()
{
    QTest::addColumn<QString>("script");
    QTest::addColumn<bool>("enabled");
    QTest::addColumn<bool>("ticking");
    QTest::addColumn<int>("periodStarts");

    QTest::newRow("enabling starts the period") << "on" << true << true << 1;
    QTest::newRow("enabling again changes nothing") << "on on" << true << true << 1;
    QTest::newRow("another interval restarts the period") << "on 500" << true << true << 2;
    QTest::newRow("the same interval changes nothing") << "on 1000" << true << true << 1;
    QTest::newRow("interval 0 stops the ticks, timer stays enabled") << "on 0" << true << false << 1;
    QTest::newRow("a later non-zero interval starts them again") << "on 0 2000" << true << true << 2;
    QTest::newRow("enabling with interval 0 starts nothing") << "0 on" << true << false << 0;
    QTest::newRow("an interval while disabled starts nothing") << "500" << false << false << 0;
    QTest::newRow("disabling stops the ticks") << "on off" << false << false << 1;
    QTest::newRow("enabling after disabling starts a new period") << "on off on" << true << true << 2;
}

void VclTest::timerPeriodRules()
{
    QFETCH(QString, script);
    vcl::Timer timer;
    runScript(timer, script);
    QTEST(timer.isEnabled(), "enabled");
    QTEST(timer.isTicking(), "ticking");
    QTEST(timer.periodStarts(), "periodStarts");
}

// Two waits prove the timer repeats rather than firing once; each wait gives up after QSignalSpy's
// default timeout.
void VclTest::timerTicksWhileEnabled()
{
    vcl::Timer timer;
    QSignalSpy ticks(&timer, &vcl::Timer::timeout);
    timer.setInterval(10);
    timer.setEnabled(true);
    QVERIFY(ticks.wait());
    QVERIFY(ticks.wait());
}

// A coarse timer may tick 3 s early on a 60 s interval; a precise one asks
// for exactly the interval, however long.
void VclTest::timerKeepsTheMillisecond_data()
{
    QTest::addColumn<quint32>("interval");
    QTest::addColumn<qint64>("waited");

    QTest::newRow("one second") << 1000U << qint64{1000};
    QTest::newRow("one minute") << 60000U << qint64{60000};
    QTest::newRow("longest Qt wait") << 2147483647U << qint64{2147483647};
    // 4294967000 is above Qt's int limit of 2147483647, so only a first piece of that limit is
    // registered, while interval() still reports the full value.
    QTest::newRow("beyond Qt's int, first piece") << 4294967000U << qint64{2147483647};
}

void VclTest::timerKeepsTheMillisecond()
{
    QFETCH(quint32, interval);
    QFETCH(qint64, waited);
    vcl::Timer timer;
    timer.setInterval(interval);
    timer.setEnabled(true);
    QCOMPARE(timer.interval(), interval);
    const auto waits = waitsOf(timer);
    QCOMPARE(waits.size(), 1);
    // The timer type must be precise: a coarse timer may fire early on long intervals, as the
    // comment above the data says.
    QCOMPARE(waits.front().timerType, Qt::PreciseTimer);
    QCOMPARE(waits.front().interval, waited);
}

// Makes sure an interval beyond Qt's 24.8 days is kept as reported: the end
// of the first piece waits on for the rest instead of ticking.
void VclTest::longIntervalIsWaitedForInPieces()
{
    vcl::Timer timer;
    QSignalSpy ticks(&timer, &vcl::Timer::timeout);
    timer.setInterval(4294967000U);
    timer.setEnabled(true);
    // The id of the registered Qt timer lets the test fake the end of the first piece without
    // waiting 24.8 days.
    const int firstPiece = waitsOf(timer).front().timerId;
    QTimerEvent pieceEnded(firstPiece);
    // The faked event arrives before any real time has passed. The timer must register another
    // capped piece and not emit timeout.
    QCoreApplication::sendEvent(&timer, &pieceEnded);
    QCOMPARE(ticks.count(), 0);
    QVERIFY(timer.isTicking());
    QCOMPARE(timer.interval(), 4294967000U);
    const auto waits = waitsOf(timer);
    QCOMPARE(waits.size(), 1);
    QCOMPARE(waits.front().interval, qint64{2147483647});
}

void VclTest::failingTickIsReportedAndTimerRunsOn()
{
    CollectedReports reports;
    vcl::Timer timer;
    connect(&timer, &vcl::Timer::timeout, [] { throw vcl::Exception("Cannot load bitmap file"); });
    timer.setInterval(10);
    timer.setEnabled(true);
    // At least two reports show that the timer fired again after the first tick threw.
    LORVIX_TRY_VERIFY(reports.texts.size() >= 2);
    QCOMPARE(reports.texts.front(), "Cannot load bitmap file");
    QVERIFY(timer.isTicking());
}

// The steps string is played one character at a time. In "arrows and keys add up", 3 goes to 4, 5,
// 6, 5 and then 4, giving text "4" and five text changes.
void VclTest::upDownStepping_data()
{
    QTest::addColumn<int>("minimum");
    QTest::addColumn<int>("maximum");
    QTest::addColumn<bool>("wrap");
    QTest::addColumn<int>("position");
    QTest::addColumn<QString>("typed"); // empty: the buddy shows the position
    QTest::addColumn<QString>("steps"); // u, d: arrows; U, D: keys in the buddy
    QTest::addColumn<QString>("text");
    QTest::addColumn<int>("textChanges");

    QTest::newRow("999 up writes 1000 without separator") << 1 << 32767 << false << 999 << ""
                                                          << "u"
                                                          << "1000" << 1;
    QTest::newRow("stops at 32767") << 1 << 32767 << false << 32766 << ""
                                    << "uuu"
                                    << "32767" << 1;
    QTest::newRow("stops at 1") << 1 << 32767 << false << 2 << ""
                                << "ddd"
                                << "1" << 1;
    // Stepping up at the maximum leaves the position as it is, so the buddy's text is not
    // rewritten and no change is counted.
    QTest::newRow("up at maximum rewrites nothing") << 1 << 32767 << false << 32767 << ""
                                                    << "u"
                                                    << "32767" << 0;
    QTest::newRow("up key steps") << 1 << 32767 << false << 5 << ""
                                  << "U"
                                  << "6" << 1;
    QTest::newRow("down key steps") << 1 << 32767 << false << 5 << ""
                                    << "D"
                                    << "4" << 1;
    QTest::newRow("arrows and keys add up") << 1 << 30 << false << 3 << ""
                                            << "uUuDd"
                                            << "4" << 5;
    QTest::newRow("wrap goes from maximum to minimum") << 1 << 30 << true << 30 << ""
                                                       << "u"
                                                       << "1" << 1;
    QTest::newRow("wrap goes from minimum to maximum") << 1 << 30 << true << 1 << ""
                                                       << "D"
                                                       << "30" << 1;
    QTest::newRow("steps from a typed integer") << 1 << 32767 << false << 1 << "500"
                                                << "u"
                                                << "501" << 1;
    // 40000 is outside 1..32767, so the typed text is ignored and stepping starts from the stored
    // position 7.
    QTest::newRow("a typed value out of range is not read") << 1 << 32767 << false << 7 << "40000"
                                                            << "u"
                                                            << "8" << 1;
    QTest::newRow("typed letters are not read") << 1 << 32767 << false << 7 << "abc"
                                                << "d"
                                                << "6" << 1;
}

void VclTest::upDownStepping()
{
    QFETCH(int, minimum);
    QFETCH(int, maximum);
    QFETCH(bool, wrap);
    QFETCH(int, position);
    QFETCH(QString, typed);
    QFETCH(QString, steps);
    QFETCH(QString, text);

    QWidget window;
    auto* edit = new QLineEdit(&window);
    auto* upDown = new vcl::UpDown(&window);
    // The up-down is placed to the right of the edit at a size that keeps its arrow buttons large
    // enough to click.
    upDown->setGeometry(70, 0, 15, 21);
    upDown->setMinimum(minimum);
    upDown->setMaximum(maximum);
    upDown->setWrap(wrap);
    upDown->setPosition(position);
    // Setting the buddy writes the position into the edit; typed text set afterwards replaces it,
    // so a row can start from a value that differs from the position.
    upDown->setBuddy(edit);
    if (!typed.isEmpty())
        edit->setText(typed);
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));

    // The spy is created after setup, so only changes caused by the steps are counted.
    QSignalSpy changes(edit, &QLineEdit::textChanged);
    for (const QChar step : steps) {
        if (step == 'u' || step == 'd')
            QTest::mouseClick(arrow(*upDown, step == 'u' ? Qt::UpArrow : Qt::DownArrow), Qt::LeftButton);
        else
            QTest::keyClick(edit, step == 'U' ? Qt::Key_Up : Qt::Key_Down);
    }
    QCOMPARE(edit->text(), text);
    // The stored position must match what the buddy shows after every row.
    QCOMPARE(upDown->position(), text.toInt());
    QTEST(int(changes.count()), "textChanges");
}

void VclTest::upDownWritesItsPositionIntoNewBuddy()
{
    QLineEdit edit("x");
    vcl::UpDown upDown;
    upDown.setMaximum(30);
    upDown.setPosition(3);
    // The edit's "x" is overwritten by the position at once, as tested below.
    upDown.setBuddy(&edit);
    QCOMPARE(edit.text(), "3");
    QCOMPARE(upDown.buddy(), &edit);
}

void VclTest::upDownKeepsPositionWithinRange()
{
    vcl::UpDown upDown;
    upDown.setMinimum(1);
    upDown.setMaximum(32767);
    upDown.setPosition(0);
    QCOMPARE(upDown.position(), 1);
    upDown.setPosition(40000);
    QCOMPARE(upDown.position(), 32767);
    // Lowering the maximum pulls the current position of 32767 down to the new maximum of 30.
    upDown.setMaximum(30);
    QCOMPARE(upDown.position(), 30);
}

void VclTest::failingClickShowsStopBoxAndProgramRunsOn()
{
    // The default report box takes its title from the application name, checked below.
    QApplication::setApplicationName("Lorvix");
    QPushButton button("Go");
    int clicks = 0;
    connect(&button, &QPushButton::clicked, [&clicks] {
        ++clicks;
        throw vcl::EConvertError("'abc' is not a valid integer value");
    });
    button.show();
    QVERIFY(QTest::qWaitForWindowExposed(&button));

    // A second click proves the program runs on after a report: the handler runs again and exactly
    // one new box appears.
    for (int click = 1; click <= 2; ++click) {
        QTest::mouseClick(&button, Qt::LeftButton);
        QCOMPARE(clicks, click);
        QCOMPARE(reportBoxes().size(), 1);
        QMessageBox* box = reportBoxes().front();
        // The report is modal, so it must be the active modal widget while it is open.
        QCOMPARE(QApplication::activeModalWidget(), box);
        QCOMPARE(box->windowTitle(), "Lorvix");
        QCOMPARE(box->text(), "'abc' is not a valid integer value");
        QCOMPARE(box->icon(), QMessageBox::Critical);
        QCOMPARE(box->standardButtons(), QMessageBox::StandardButtons(QMessageBox::Ok));
        box->button(QMessageBox::Ok)->click();
        // The box may not be hidden as soon as Ok is clicked, so the test waits for it to go away.
        LORVIX_TRY_VERIFY(reportBoxes().isEmpty());
    }
}

void VclTest::timerRunsOnWhileReportIsOpen()
{
    vcl::Timer timer;
    int ticks = 0;
    // Each tick throws, so every tick opens a report box; three or more ticks prove the timer
    // keeps firing while the boxes are open.
    connect(&timer, &vcl::Timer::timeout, [&ticks] {
        ++ticks;
        throw vcl::Exception("Cannot load bitmap file \"prev.bmp\"");
    });
    timer.setInterval(10);
    timer.setEnabled(true);
    LORVIX_TRY_VERIFY(ticks >= 3);
    // The timer is disabled before counting, so no new box can appear between reading ticks and
    // comparing the box count.
    timer.setEnabled(false);
    // Every failing tick adds its own box.
    QCOMPARE(reportBoxes().size(), ticks);
    for (QMessageBox* box : reportBoxes())
        box->button(QMessageBox::Ok)->click();
    LORVIX_TRY_VERIFY(reportBoxes().isEmpty());
}

int main(int argc, char** argv)
{
    // The vcl::Application must exist before any widget or timer is created; qExec then runs the
    // private slots in the order they are declared.
    vcl::Application application(argc, argv);
    VclTest test;
    return QTest::qExec(&test, argc, argv);
}

#include "VclTest.moc"
