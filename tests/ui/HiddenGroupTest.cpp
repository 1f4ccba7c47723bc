// SPDX-License-Identifier: GPL-3.0-or-later
// Makes sure the hidden capture and playback group keeps its buttons, panel
// colour and track bar consistent: capturing turns the panel red until the
// stop button or the frame limit, and the end-of-play notification re-enables
// the playback controls and replays only while "Display-Loop" is checked.
// The files it writes and plays are checked against what ffmpeg reads in them.

#include "TryWait.h"
#include "WindowTestSupport.h"

#include "capture/VideoCap.h"
#include "platform/mci/mci.h"
#include "platform/avicap/virtual/VirtualCamera.h"
#include "playback/VideoMci.h"

#include <QAbstractButton>
#include <QCheckBox>
#include <QDir>
#include <QFrame>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QProcess>
#include <QSignalSpy>
#include <QSlider>
#include <QTemporaryDir>

#include <cstdlib>
#include <memory>
#include <optional>

namespace {

constexpr int kVideoFrames = 20;
// The status text of a finished capture: its file is in place.
const QString kCaptureEnded = QStringLiteral("Capture ended");
constexpr int kCaptureTimeout = 20000;
constexpr int kPlayTimeout = 10000;

// The standard output of a tool that ran to a good end.
std::optional<QByteArray> run(const QString& program, const QStringList& arguments)
{
    QProcess tool;
    tool.start(program, arguments);
    if (!tool.waitForFinished(60000) || tool.exitStatus() != QProcess::NormalExit || tool.exitCode() != 0)
        return std::nullopt;
    return tool.readAllStandardOutput();
}

bool ffmpeg(const QStringList& arguments)
{
    return run(QStringLiteral("ffmpeg"), QStringList{"-v", "error", "-y"} + arguments).has_value();
}

// The playback group's file, in the current directory; its hue turns from one
// frame to the next, so no two frames look alike.
bool makeVideo()
{
    return ffmpeg({"-f", "lavfi", "-i", "testsrc=size=160x120:rate=25,hue=H=2*PI*t", "-frames:v",
        QString::number(kVideoFrames), "-c:v", "mjpeg", "VIDEO.AVI"});
}

// The video frames that ffprobe decodes, or -1 when it cannot read the file.
int decodedFrames(const QString& path)
{
    const std::optional<QByteArray> count = run(QStringLiteral("ffprobe"),
        {"-v", "error", "-select_streams", "v:0", "-count_frames", "-show_entries", "stream=nb_read_frames",
            "-of", "csv=p=0", path});
    bool number = false;
    const int frames = count ? count->trimmed().toInt(&number) : -1;
    return number ? frames : -1;
}

// The frame that ffmpeg decodes at `frame` of a video.
QImage decodedFrame(const QString& path, int frame)
{
    const QString picture = QStringLiteral("ffmpeg-frame.bmp");
    if (!ffmpeg({"-i", path, "-vf", QStringLiteral("select=eq(n\\,%1)").arg(frame), "-frames:v", "1",
            "-pix_fmt", "bgr24", picture}))
        return {};
    return QImage(picture).convertToFormat(QImage::Format_RGB888);
}

// Mean difference per colour channel; two decoders of one frame differ only by rounding.
double meanDifference(const QImage& first, const QImage& second)
{
    const QImage a = first.convertToFormat(QImage::Format_RGB888);
    const QImage b = second.convertToFormat(QImage::Format_RGB888);
    double total = 0;
    for (int y = 0; y < a.height(); ++y) {
        const uchar* left = a.constScanLine(y);
        const uchar* right = b.constScanLine(y);
        for (int x = 0; x < a.width() * 3; ++x)
            total += std::abs(left[x] - right[x]);
    }
    return total / (a.width() * a.height() * 3.0);
}

void compareFrames(const QImage& shown, const QImage& decoded)
{
    QVERIFY(!shown.isNull());
    QVERIFY(!decoded.isNull());
    QCOMPARE(shown.size(), decoded.size());
    const double difference = meanDifference(shown, decoded);
    QVERIFY2(difference < 2.0, qPrintable(QString::number(difference)));
}

// The number of frames that the running capture reports so far.
int framesReported(const QLabel& status)
{
    return status.text().section(QLatin1Char(' '), 0, 0).toInt();
}

} // namespace

class HiddenGroupTest : public QObject {
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void captureButtonsTurnThePanelRedAndBack();
    void captureEndsAtTheFrameLimit();
    void abortKeyResetsTheGroup();
    void stopDuringCaptureLeavesAShortValidVideo();
    void singleImageLandsInTheCurrentDirectory();
    void singleImageHoldsTheFrameGrabbedAfterTheClick();
    void playbackSwitchFitsTheTrackBarToTheVideo();
    void videoPlaysToItsEndFromTheChosenFrame_data();
    void videoPlaysToItsEndFromTheChosenFrame();
    void loopReplaysAtTheEndUntilStopped();
    void noVideoStreamFirstDisablesTrackBarAndExport_data();
    void noVideoStreamFirstDisablesTrackBarAndExport();
    void trackBarSeeksOnChangesAndUserScrolls();
    void endOfPlayReenablesPlaybackAndLoops_data();
    void endOfPlayReenablesPlaybackAndLoops();
    void stopNeverLoops();

private:
    void openVideo();
    void captureVideo(int seconds);
    QLabel* statusLabel() const { return control<QLabel>(*window_, "VideoLabel"); }
    QSlider* trackBar() const { return control<QSlider>(*window_, "VideoTBar"); }
    QAbstractButton* button(const char* name) const { return control<QAbstractButton>(*window_, name); }
    QColor panelColour() const { return control(*window_, "Panel1")->palette().color(QPalette::Window); }

    std::unique_ptr<QTemporaryDir> folder_;
    QString previousDirectory_;
    std::unique_ptr<TVideo> window_;
};

void HiddenGroupTest::init()
{
    avicap::installDriver(0, avicap::makeVirtualDriver("scene"));
    folder_ = std::make_unique<QTemporaryDir>();
    QVERIFY(folder_->isValid());
    // The group's files land in the current directory.
    previousDirectory_ = QDir::currentPath();
    QVERIFY(QDir::setCurrent(folder_->path()));
    window_ = std::make_unique<TVideo>();
    QVERIFY(QDir(folder_->path()).mkdir(QStringLiteral("work")));
    window_->setWorkingFolder(QFile::encodeName(folder_->path() + QStringLiteral("/work/")).toStdString());
    window_->show();
}

void HiddenGroupTest::cleanup()
{
    VideoCap::CloseCaptureWindow();
    VideoMci::ClosePlayer();
    window_.reset();
    avicap::installDriver(0, nullptr);
    QDir::setCurrent(previousDirectory_);
    folder_.reset();
}

void HiddenGroupTest::captureButtonsTurnThePanelRedAndBack()
{
    const QColor face = window_->palette().color(QPalette::Button);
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
    const QColor face = window_->palette().color(QPalette::Button);
    button("CapRBtn")->click();
    button("StartVideoBtn")->click();
    QCOMPARE(panelColour(), QColor(Qt::red));

    // Three seconds at 15 frames a second, then the limit notification.
    LORVIX_TRY_COMPARE_WITH_TIMEOUT(panelColour(), face, 30000);
    QVERIFY(button("StartVideoBtn")->isEnabled());
    QVERIFY(!button("StopVideoBtn")->isEnabled());
    // The file replaces Video.avi once it is finished, after the notification.
    LORVIX_TRY_COMPARE_WITH_TIMEOUT(statusLabel()->text(), kCaptureEnded, kCaptureTimeout);
    QCOMPARE(decodedFrames(QStringLiteral("Video.avi")), 45);
}

// The abort key ends the capture without the stop button; the group resets
// as at the limit, and the key does not quit the window.
void HiddenGroupTest::abortKeyResetsTheGroup()
{
    const QColor face = window_->palette().color(QPalette::Button);
    button("CapRBtn")->click();
    button("StartVideoBtn")->click();
    LORVIX_TRY_VERIFY_WITH_TIMEOUT(framesReported(*statusLabel()) >= 2, kCaptureTimeout);

    QTest::keyClick(window_.get(), Qt::Key_Escape);
    LORVIX_TRY_COMPARE_WITH_TIMEOUT(panelColour(), face, kCaptureTimeout);
    QVERIFY(button("StartVideoBtn")->isEnabled());
    QVERIFY(!button("StopVideoBtn")->isEnabled());
    QVERIFY(window_->isVisible());
    QCOMPARE(statusLabel()->text(), kCaptureEnded);
    const int frames = decodedFrames(QStringLiteral("Video.avi"));
    QVERIFY2(frames > 0 && frames < 45, qPrintable(QString::number(frames)));
}

void HiddenGroupTest::stopDuringCaptureLeavesAShortValidVideo()
{
    const QColor face = window_->palette().color(QPalette::Button);
    button("CapRBtn")->click();
    button("StartVideoBtn")->click();
    LORVIX_TRY_VERIFY_WITH_TIMEOUT(framesReported(*statusLabel()) >= 5, kCaptureTimeout);

    button("StopVideoBtn")->click();
    QCOMPARE(panelColour(), face);
    QVERIFY(button("StartVideoBtn")->isEnabled());
    QVERIFY(!button("StopVideoBtn")->isEnabled());
    LORVIX_TRY_COMPARE_WITH_TIMEOUT(statusLabel()->text(), kCaptureEnded, kCaptureTimeout);
    const int frames = decodedFrames(QStringLiteral("Video.avi"));
    QVERIFY2(frames > 0, qPrintable(QString::number(frames)));
    QVERIFY2(frames < 45, qPrintable(QString::number(frames)));
}

void HiddenGroupTest::captureVideo(int seconds)
{
    const QColor face = window_->palette().color(QPalette::Button);
    button("CapRBtn")->click();
    control<vcl::UpDown>(*window_, "UpDown1")->setPosition(seconds);
    QCOMPARE(control<QLineEdit>(*window_, "Edit1")->text(), QString::number(seconds));
    button("StartVideoBtn")->click();
    LORVIX_TRY_COMPARE_WITH_TIMEOUT(panelColour(), face, kCaptureTimeout);
}

void HiddenGroupTest::singleImageLandsInTheCurrentDirectory()
{
    button("CapRBtn")->click();
    button("SingleImageBtn")->click();
    QVERIFY(QFile::exists(QStringLiteral("Image1.bmp")));
    QVERIFY(!QFile::exists(QString::fromStdString(window_->workingFolder()) + QStringLiteral("Image1.bmp")));
}

void HiddenGroupTest::singleImageHoldsTheFrameGrabbedAfterTheClick()
{
    // A camera that shows the next picture at every grab.
    const QTemporaryDir pictures;
    QVERIFY(pictures.isValid());
    const QList<QColor> colours{Qt::red, Qt::green, Qt::blue};
    for (int index = 0; index < colours.size(); ++index) {
        QImage picture(160, 120, QImage::Format_RGB888);
        picture.fill(colours[index]);
        QVERIFY(picture.save(pictures.filePath(QStringLiteral("%1.bmp").arg(index))));
    }
    avicap::installDriver(
        0, avicap::makeVirtualDriver("frames:" + QFile::encodeName(pictures.path()).toStdString()));
    button("CapRBtn")->click();

    for (const QColor& colour : colours) {
        button("SingleImageBtn")->click();
        const QImage stored(QStringLiteral("Image1.bmp"));
        QVERIFY(!stored.isNull());
        QCOMPARE(stored.pixelColor(stored.rect().center()), colour);
    }
}

void HiddenGroupTest::openVideo()
{
    QVERIFY(makeVideo());
    button("MciRBtn")->click();
}

void HiddenGroupTest::playbackSwitchFitsTheTrackBarToTheVideo()
{
    openVideo();
    QVERIFY(trackBar()->isVisibleTo(window_.get()));
    QVERIFY(trackBar()->isEnabled());
    QCOMPARE(trackBar()->minimum(), 0);
    QCOMPARE(trackBar()->maximum(), kVideoFrames - 1);
    QCOMPARE(trackBar()->value(), 0);
    QVERIFY(button("StoreVideoFrameBBtn")->isEnabled());
}

void HiddenGroupTest::videoPlaysToItsEndFromTheChosenFrame_data()
{
    QTest::addColumn<bool>("captured");
    QTest::newRow("the program's own capture") << true;
    QTest::newRow("made by ffmpeg") << false;
}

// The capture writes "Video.avi"; the playback opens it as "VIDEO.AVI".
void HiddenGroupTest::videoPlaysToItsEndFromTheChosenFrame()
{
    QFETCH(bool, captured);
    if (captured)
        captureVideo(1);
    else
        QVERIFY(makeVideo());
    const QString file = captured ? QStringLiteral("Video.avi") : QStringLiteral("VIDEO.AVI");
    const int frames = decodedFrames(file);
    QVERIFY2(frames > 4, qPrintable(QString::number(frames)));

    button("MciRBtn")->click();
    QVERIFY(VideoMci::PlayerOk());
    QCOMPARE(trackBar()->maximum(), frames - 1);
    const int chosen = frames / 2;
    trackBar()->setValue(chosen);
    QCOMPARE(VideoMci::CurrentFrame(), chosen);
    button("StoreVideoFrameBBtn")->click();
    compareFrames(QImage(QStringLiteral("Image2.bmp")), decodedFrame(file, chosen));

    button("StartDspBtn")->click();
    QVERIFY(!button("StartDspBtn")->isEnabled());
    // Only the device's own end-of-play notice gives the controls back.
    LORVIX_TRY_VERIFY_WITH_TIMEOUT(button("StartDspBtn")->isEnabled(), kPlayTimeout);
    QVERIFY(!button("StopDspBtn")->isEnabled());
    QVERIFY(trackBar()->isEnabled());
    QVERIFY(button("StoreVideoFrameBBtn")->isEnabled());
    // Play stood on the last frame: the position starts over.
    QCOMPARE(trackBar()->value(), 0);
    QCOMPARE(VideoMci::CurrentFrame(), 0);
}

void HiddenGroupTest::loopReplaysAtTheEndUntilStopped()
{
    openVideo();
    auto* loop = control<QCheckBox>(*window_, "LoopCBox");
    loop->setChecked(true);
    trackBar()->setValue(kVideoFrames / 2);
    const QSignalSpy moved(trackBar(), &QSlider::valueChanged);
    button("StartDspBtn")->click();

    // The end puts the position back to 0 and plays on from there.
    LORVIX_TRY_VERIFY_WITH_TIMEOUT(!moved.isEmpty(), kPlayTimeout);
    QCOMPARE(moved.first().first().toInt(), 0);
    QVERIFY(!button("StartDspBtn")->isEnabled());
    QVERIFY(button("StopDspBtn")->isEnabled());
    LORVIX_TRY_VERIFY_WITH_TIMEOUT(VideoMci::CurrentFrame() > 0, kPlayTimeout);

    button("StopDspBtn")->click();
    QVERIFY(!loop->isChecked());
    const int stoppedAt = VideoMci::CurrentFrame();
    QCOMPARE(trackBar()->value(), stoppedAt);
    // Longer than the whole video at 25 frames a second: play neither restarts nor moves on.
    const bool replayed = QTest::qWaitFor(
        [&] { return !button("StartDspBtn")->isEnabled() || VideoMci::CurrentFrame() != stoppedAt; },
        kVideoFrames * 40 * 2);
    QVERIFY(!replayed);
    QVERIFY(!button("StopDspBtn")->isEnabled());
    QCOMPARE(trackBar()->value(), stoppedAt);
}

void HiddenGroupTest::noVideoStreamFirstDisablesTrackBarAndExport_data()
{
    QTest::addColumn<QStringList>("making");
    QTest::addColumn<bool>("plays");
    QTest::newRow("missing") << QStringList{} << false;
    // The device plays the first video stream, wherever it stands.
    QTest::newRow("audio first") << QStringList{"-f", "lavfi", "-i", "sine=duration=0.4", "-f", "lavfi", "-i",
        "testsrc=size=160x120:rate=25", "-t", "0.4", "-map", "0:a", "-map", "1:v", "-c:a", "pcm_s16le",
        "-c:v", "mjpeg", "VIDEO.AVI"}
                                 << true;
}

void HiddenGroupTest::noVideoStreamFirstDisablesTrackBarAndExport()
{
    QFETCH(QStringList, making);
    QFETCH(bool, plays);
    if (!making.isEmpty())
        QVERIFY(ffmpeg(making));

    button("MciRBtn")->click();
    QVERIFY(!trackBar()->isVisibleTo(window_.get()));
    QVERIFY(!trackBar()->isEnabled());
    QVERIFY(!button("StoreVideoFrameBBtn")->isEnabled());
    QVERIFY(button("StartDspBtn")->isEnabled());
    QCOMPARE(VideoMci::PlayerOk(), plays);
    if (!plays)
        return;

    button("StartDspBtn")->click();
    QVERIFY(!button("StartDspBtn")->isEnabled());
    LORVIX_TRY_VERIFY_WITH_TIMEOUT(button("StartDspBtn")->isEnabled(), kPlayTimeout);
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

void HiddenGroupTest::endOfPlayReenablesPlaybackAndLoops_data()
{
    QTest::addColumn<bool>("loop");
    QTest::newRow("single play") << false;
    QTest::newRow("Display-Loop") << true;
}

void HiddenGroupTest::endOfPlayReenablesPlaybackAndLoops()
{
    QFETCH(bool, loop);
    control<QCheckBox>(*window_, "LoopCBox")->setChecked(loop);
    button("StartDspBtn")->click();
    QVERIFY(!button("StartDspBtn")->isEnabled());
    QVERIFY(!button("StoreVideoFrameBBtn")->isEnabled());

    QCOMPARE(SendMessageA(windowHandle(window_.get()), MM_MCINOTIFY, 0, 0), LRESULT(0));

    // A loop plays again at once: only the stop button stays enabled.
    QCOMPARE(button("StartDspBtn")->isEnabled(), !loop);
    QCOMPARE(button("StopDspBtn")->isEnabled(), loop);
    QCOMPARE(button("StoreVideoFrameBBtn")->isEnabled(), !loop);
    QCOMPARE(control<QSlider>(*window_, "VideoTBar")->isEnabled(), !loop);
}

void HiddenGroupTest::stopNeverLoops()
{
    control<QCheckBox>(*window_, "LoopCBox")->setChecked(true);
    button("StartDspBtn")->click();
    button("StopDspBtn")->click();
    QVERIFY(!control<QCheckBox>(*window_, "LoopCBox")->isChecked());

    // A notification that arrives after the stop does not restart play.
    SendMessageA(windowHandle(window_.get()), MM_MCINOTIFY, 0, 0);
    QVERIFY(button("StartDspBtn")->isEnabled());
    QVERIFY(!button("StopDspBtn")->isEnabled());
}

LORVIX_WINDOW_TEST_MAIN(HiddenGroupTest, )

#include "HiddenGroupTest.moc"
