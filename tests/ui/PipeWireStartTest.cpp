// SPDX-License-Identifier: GPL-3.0-or-later
// Makes sure "Démarrer" on a machine whose only camera is a PipeWire node
// connects that node and keeps snapshots of its frames, that the node gone
// keeps nothing and shows no error box, and that it keeps frames again once
// the node is back; a failure looks like a missing or extra snapshot, one that
// does not show the node's colour bars, or a report.

#include "PipeWireDaemon.h"
#include "TryWait.h"
#include "WindowTestSupport.h"

#include "capture/VideoCap.h"
#include "platform/avicap/driver.h"

#include <QAbstractButton>
#include <QCheckBox>
#include <QDir>
#include <QFile>
#include <QImage>
#include <QSignalSpy>
#include <QTemporaryDir>

#include <cstdlib>
#include <filesystem>
#include <memory>

namespace {

constexpr int kTolerance = 8;
// How long the first frames of a new link may take: a bound on a failing run
// only. Under an emulator (qemu-user), with the daemon, the source and the
// program all emulated and other tests beside them, it takes several times
// what it takes on the machine itself.
constexpr int kFramesPatience = 60000;

bool hasV4l2Devices()
{
    std::error_code error;
    for (std::filesystem::directory_iterator entry("/dev", error), end; !error && entry != end;
         entry.increment(error))
        if (entry->path().filename().string().starts_with("video"))
            return true;
    return false;
}

QString pixelMismatch(const QImage& snapshot)
{
    for (const lorvix::testing::Bar& bar : lorvix::testing::colourBars()) {
        const QColor seen = snapshot.pixelColor(bar.centreX, snapshot.height() / 2);
        const int expected[3] = {bar.bgr[2], bar.bgr[1], bar.bgr[0]};
        const int got[3] = {seen.red(), seen.green(), seen.blue()};
        for (int channel = 0; channel < 3; ++channel)
            if (std::abs(got[channel] - expected[channel]) > kTolerance)
                return QStringLiteral("bar at x %1: %2 %3 %4")
                    .arg(bar.centreX)
                    .arg(got[0])
                    .arg(got[1])
                    .arg(got[2]);
    }
    return {};
}

} // namespace

class PipeWireStartTest : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanup();

    void startKeepsSnapshotsOfTheNodesFramesWhileTheNodeIsThere();

private:
    std::unique_ptr<lorvix::testing::PipeWireDaemon> daemon_;
    QStringList reports_;
};

void PipeWireStartTest::initTestCase()
{
    if (hasV4l2Devices())
        QSKIP("this machine has V4L2 devices: the window would connect one of them first");
    // The node is found as the program finds it: among the system's drivers.
    ::unsetenv("LORVIX_VIRTUAL_CAMERA");
    avicap::useSystemDrivers(true);
    daemon_ = std::make_unique<lorvix::testing::PipeWireDaemon>();
    if (!daemon_->running())
        QSKIP("pipewire could not be started");
    QVERIFY(daemon_->startSource("bars", "Colour Bars"));
    vcl::setExceptionReporter([this](const std::string& text) { reports_ << QString::fromStdString(text); });
    vcl::setMessageShower([this](const std::string& text) { reports_ << QString::fromStdString(text); });
}

void PipeWireStartTest::cleanup()
{
    VideoCap::CloseCaptureWindow();
    vcl::setExceptionReporter(nullptr);
    vcl::setMessageShower(nullptr);
}

void PipeWireStartTest::startKeepsSnapshotsOfTheNodesFramesWhileTheNodeIsThere()
{
    QTemporaryDir folder;
    TVideo window;
    window.setWorkingFolder(QFile::encodeName(folder.path() + '/').toStdString());
    QDateTime moment(QDate(2026, 12, 16), QTime(10, 0, 0));
    window.setClock([&moment] { return moment; });
    window.show();
    QTest::mouseClick(control<QCheckBox>(window, "diff"), Qt::LeftButton); // every tick keeps its frame

    control<QAbstractButton>(window, "Button1")->click();
    QVERIFY(control(window, "VideoFormatBtn")->isEnabled());
    QVERIFY(!control(window, "VideoSourceBtn")->isEnabled()); // the source has no Props
    QVERIFY(daemon_->linkToStream("bars"));

    vcl::Timer* timer = timerOf(window);
    // Each tick a second after the last, so that each snapshot has a name of its own.
    connect(timer, &vcl::Timer::timeout, &window, [&moment] { moment = moment.addSecs(1); });
    timer->setInterval(50);
    const QDir snapshots(folder.path(), QStringLiteral("Lorvix_*.bmp"));
    // Grabs before the link delivers keep nothing; the later ones keep frames.
    LORVIX_TRY_VERIFY_WITH_TIMEOUT(snapshots.entryList(QDir::Files).size() >= 2, kFramesPatience);
    for (const QString& name : snapshots.entryList(QDir::Files)) {
        const QImage snapshot(snapshots.filePath(name));
        QCOMPARE(snapshot.size(), QSize(640, 480));
        QCOMPARE(pixelMismatch(snapshot), QString());
    }

    daemon_->stopSource("bars");
    const qsizetype kept = snapshots.entryList(QDir::Files).size();
    QSignalSpy ticks(timer, &vcl::Timer::timeout);
    LORVIX_TRY_VERIFY_WITH_TIMEOUT(ticks.size() >= 4, 15000);
    QCOMPARE(snapshots.entryList(QDir::Files).size(), kept);
    QCOMPARE(reports_, QStringList());

    QVERIFY(daemon_->startSource("bars", "Colour Bars"));
    QVERIFY(daemon_->linkToStream("bars"));
    LORVIX_TRY_VERIFY_WITH_TIMEOUT(snapshots.entryList(QDir::Files).size() >= kept + 2, kFramesPatience);
    QCOMPARE(reports_, QStringList());
}

LORVIX_WINDOW_TEST_MAIN(PipeWireStartTest, )

#include "PipeWireStartTest.moc"
