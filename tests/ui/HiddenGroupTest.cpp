// Makes sure the hidden capture and playback group keeps its buttons, panel
// colour and track bar consistent: capturing turns the panel red until the
// stop button or the frame limit, and the end-of-play notification re-enables
// the playback controls and replays only while "Display-Loop" is checked.

#include "WindowTestSupport.h"

#include "capture/VideoCap.h"
#include "playback/VideoMci.h"

#include <QAbstractButton>
#include <QCheckBox>
#include <QDir>
#include <QFrame>
#include <QSlider>
#include <QTemporaryDir>

#include <memory>

namespace {

constexpr UINT kMciNotify = 0x03B9;

} // namespace

class HiddenGroupTest : public QObject {
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void captureButtonsTurnThePanelRedAndBack();
    void captureEndsAtTheFrameLimit();
    void singleImageLandsInTheCurrentDirectory();
    void endOfPlayReenablesPlaybackAndLoops_data();
    void endOfPlayReenablesPlaybackAndLoops();
    void stopNeverLoops();

private:
    QAbstractButton* button(const char* name) const { return control<QAbstractButton>(*window, name); }
    QColor panelColour() const { return control(*window, "Panel1")->palette().color(QPalette::Window); }

    std::unique_ptr<QTemporaryDir> folder;
    QString previousDirectory;
    std::unique_ptr<TVideo> window;
};

void HiddenGroupTest::init()
{
    folder = std::make_unique<QTemporaryDir>();
    QVERIFY(folder->isValid());
    // The group's files land in the current directory.
    previousDirectory = QDir::currentPath();
    QVERIFY(QDir::setCurrent(folder->path()));
    window = std::make_unique<TVideo>();
    QVERIFY(QDir(folder->path()).mkdir(QStringLiteral("work")));
    window->setWorkingFolder(QFile::encodeName(folder->path() + QStringLiteral("/work/")).toStdString());
    window->show();
}

void HiddenGroupTest::cleanup()
{
    VideoCap::CloseCaptureWindow();
    VideoMci::ClosePlayer();
    window.reset();
    QDir::setCurrent(previousDirectory);
    folder.reset();
}

void HiddenGroupTest::captureButtonsTurnThePanelRedAndBack()
{
    const QColor face = window->palette().color(QPalette::Button);
    QCOMPARE(panelColour(), face);

    button("StartVideoBtn")->click();
    QCOMPARE(panelColour(), QColor(Qt::red));
    QVERIFY(button("StopVideoBtn")->isEnabled());
    QVERIFY(!button("StartVideoBtn")->isEnabled());

    button("StopVideoBtn")->click();
    QCOMPARE(panelColour(), face);
    QVERIFY(!button("StopVideoBtn")->isEnabled());
    QVERIFY(button("StartVideoBtn")->isEnabled());
}

void HiddenGroupTest::captureEndsAtTheFrameLimit()
{
    const QColor face = window->palette().color(QPalette::Button);
    button("CapRBtn")->click();
    button("StartVideoBtn")->click();
    QCOMPARE(panelColour(), QColor(Qt::red));

    // Three seconds at 15 frames a second, then the limit notification.
    QTRY_COMPARE_WITH_TIMEOUT(panelColour(), face, 30000);
    QVERIFY(button("StartVideoBtn")->isEnabled());
    QVERIFY(!button("StopVideoBtn")->isEnabled());
    QVERIFY(QFile::exists(QStringLiteral("Video.avi")));
}

void HiddenGroupTest::singleImageLandsInTheCurrentDirectory()
{
    button("CapRBtn")->click();
    button("SingleImageBtn")->click();
    QVERIFY(QFile::exists(QStringLiteral("Image1.bmp")));
    QVERIFY(!QFile::exists(QString::fromStdString(window->workingFolder()) + QStringLiteral("Image1.bmp")));
}

void HiddenGroupTest::endOfPlayReenablesPlaybackAndLoops_data()
{
    QTest::addColumn<bool>("loop");
    QTest::newRow("single play") << false;
    QTest::newRow("Display-Loop") << true;
}

void HiddenGroupTest::endOfPlayReenablesPlaybackAndLoops()
{
    QFETCH(bool, loop);
    control<QCheckBox>(*window, "LoopCBox")->setChecked(loop);
    button("StartDspBtn")->click();
    QVERIFY(!button("StartDspBtn")->isEnabled());
    QVERIFY(!button("StoreVideoFrameBBtn")->isEnabled());

    QCOMPARE(SendMessageA(windowHandle(window.get()), kMciNotify, 0, 0), LRESULT(0));

    // A loop plays again at once: only the stop button stays enabled.
    QCOMPARE(button("StartDspBtn")->isEnabled(), !loop);
    QCOMPARE(button("StopDspBtn")->isEnabled(), loop);
    QCOMPARE(button("StoreVideoFrameBBtn")->isEnabled(), !loop);
    QCOMPARE(control<QSlider>(*window, "VideoTBar")->isEnabled(), !loop);
}

void HiddenGroupTest::stopNeverLoops()
{
    control<QCheckBox>(*window, "LoopCBox")->setChecked(true);
    button("StartDspBtn")->click();
    button("StopDspBtn")->click();
    QVERIFY(!control<QCheckBox>(*window, "LoopCBox")->isChecked());

    // A notification that arrives after the stop does not restart play.
    SendMessageA(windowHandle(window.get()), kMciNotify, 0, 0);
    QVERIFY(button("StartDspBtn")->isEnabled());
    QVERIFY(!button("StopDspBtn")->isEnabled());
}

LORVIX_WINDOW_TEST_MAIN(HiddenGroupTest, qputenv("LORVIX_VIRTUAL_CAMERA", "scene"))

#include "HiddenGroupTest.moc"
