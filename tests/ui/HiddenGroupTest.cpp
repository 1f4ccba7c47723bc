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
#include <QImage>
#include <QProcess>
#include <QSlider>
#include <QTemporaryDir>

#include <memory>

namespace {

constexpr UINT kMciNotify = 0x03B9;
constexpr int kVideoFrames = 20;

// The playback group's file, in the current directory.
bool makeVideo()
{
    QProcess ffmpeg;
    ffmpeg.start(QStringLiteral("ffmpeg"),
                 {"-v", "error", "-y", "-f", "lavfi", "-i", "testsrc=size=160x120:rate=25", "-frames:v",
                  QString::number(kVideoFrames), "-c:v", "mjpeg", "VIDEO.AVI"});
    return ffmpeg.waitForFinished(60000) && ffmpeg.exitCode() == 0;
}

} // namespace

class HiddenGroupTest : public QObject {
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void captureButtonsTurnThePanelRedAndBack();
    void captureEndsAtTheFrameLimit();
    void singleImageLandsInTheCurrentDirectory();
    void playbackSwitchFitsTheTrackBarToTheVideo();
    void missingVideoDisablesTrackBarAndExport();
    void trackBarSeeksOnChangesAndUserScrolls();
    void shownFrameIsStoredAsImage2();
    void endOfPlayReenablesPlaybackAndLoops_data();
    void endOfPlayReenablesPlaybackAndLoops();
    void stopNeverLoops();

private:
    void openVideo();
    QSlider* trackBar() const { return control<QSlider>(*window, "VideoTBar"); }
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

void HiddenGroupTest::openVideo()
{
    QVERIFY(makeVideo());
    button("MciRBtn")->click();
}

void HiddenGroupTest::playbackSwitchFitsTheTrackBarToTheVideo()
{
    openVideo();
    QVERIFY(trackBar()->isVisibleTo(window.get()));
    QVERIFY(trackBar()->isEnabled());
    QCOMPARE(trackBar()->minimum(), 0);
    QCOMPARE(trackBar()->maximum(), kVideoFrames - 1);
    QCOMPARE(trackBar()->value(), 0);
    QVERIFY(button("StoreVideoFrameBBtn")->isEnabled());
}

void HiddenGroupTest::missingVideoDisablesTrackBarAndExport()
{
    button("MciRBtn")->click();
    QVERIFY(!trackBar()->isVisibleTo(window.get()));
    QVERIFY(!trackBar()->isEnabled());
    QVERIFY(!button("StoreVideoFrameBBtn")->isEnabled());
    QVERIFY(button("StartDspBtn")->isEnabled());
}

void HiddenGroupTest::trackBarSeeksOnChangesAndUserScrolls()
{
    openVideo();
    trackBar()->setValue(5);
    QCOMPARE(VideoMci::CurrentFrame(), 5);

    // The position it already has is no change.
    VideoMci::SeekToFrame(2);
    trackBar()->setValue(5);
    QCOMPARE(VideoMci::CurrentFrame(), 2);

    // A user's key that leaves the position where it was still seeks.
    trackBar()->setValue(kVideoFrames - 1);
    VideoMci::SeekToFrame(2);
    QTest::keyClick(trackBar(), Qt::Key_End);
    QCOMPARE(trackBar()->value(), kVideoFrames - 1);
    QCOMPARE(VideoMci::CurrentFrame(), kVideoFrames - 1);
}

void HiddenGroupTest::shownFrameIsStoredAsImage2()
{
    openVideo();
    trackBar()->setValue(3);
    button("StoreVideoFrameBBtn")->click();
    QVERIFY(QFile::exists(QStringLiteral("Image2.bmp")));
    QVERIFY(!QImage(QStringLiteral("Image2.bmp")).isNull());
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
