// SPDX-License-Identifier: GPL-3.0-or-later
#include "main/WVideo.h"

#include "capture/VideoCap.h"
#include "main/FramesDiffer.h"
#include "main/SnapshotNames.h"
#include "platform/mci/mci.h"
#include "main/WindowGeometry.h"
#include "main/WorkingFolder.h"
#include "platform/vcl/vcl.h"
#include "playback/VideoMci.h"
#include "ui_WVideo.h"

#include <QCloseEvent>
#include <QKeyEvent>
#include <QPointer>

#include <algorithm>
#include <limits>

namespace {

// The text height the layout was drawn for; scaleToFont scales the controls by the real height
// over this, so a 16-pixel font gives 16/13.
constexpr int kDesignTextHeight = 13;
// The outer size, frame included, that keepOuterSize holds the window to.
constexpr QSize kOuterSize(523, 352);
// The limit set when the capture window opens; StartVideoBtnClick replaces it with its seconds
// times kCaptureFramesPerSecond.
constexpr std::uint32_t kCaptureFrameLimit = 45;
constexpr std::uint32_t kCaptureFramesPerSecond = 15;
// In motion-only mode the newest grab lands here and the grab before it is renamed to kPrevFile;
// FormClose deletes both.
constexpr char kNowFile[] = "now.bmp";
constexpr char kPrevFile[] = "prev.bmp";

QFont windowFont()
{
    // Where the design font is missing, the nearest are sans-serif faces of
    // its text height (13 pixels at this size), then any sans-serif.
    QFont font;
    font.setFamilies({QStringLiteral("MS Sans Serif"), QStringLiteral("Microsoft Sans Serif"),
        QStringLiteral("Liberation Sans"), QStringLiteral("Arimo"), QStringLiteral("DejaVu Sans Condensed"),
        QStringLiteral("DejaVu Sans")});
    font.setStyleHint(QFont::SansSerif);
    font.setPixelSize(11);
    return font;
}

QFont resized(QFont font, int pixelSize, bool bold = false)
{
    font.setPixelSize(pixelSize);
    font.setBold(bold);
    return font;
}

void setColour(QWidget* widget, QPalette::ColorRole role, const QColor& colour)
{
    QPalette palette = widget->palette();
    palette.setColor(role, colour);
    widget->setPalette(palette);
}

// The control lets its old picture go before the new one loads, so that a
// 1920 x 1080 tick holds two 6 MB bitmaps rather than three. A load that
// fails ends the tick before the motion test, the pictures' only reader.
void loadPicture(TImage& control, const std::string& path)
{
    control.setPicture(QImage());
    control.setPicture(vcl::loadBitmapFile(path));
}

// The timer holds 32-bit milliseconds: a longer interval gets the longest
// one it can hold rather than a wrapped-around short one, and a negative
// interval means no ticks, as 0 does.
std::uint32_t timerInterval(std::int32_t seconds)
{
    // 4294967295 / 1000 gives 4294967 seconds, and times 1000 that is 4294967000, which still
    // fits. So 5000000 seconds becomes 4294967000 ms, and -5 becomes 0.
    constexpr std::int32_t kLongestSeconds = std::numeric_limits<std::uint32_t>::max() / 1000;
    return static_cast<std::uint32_t>(std::clamp(seconds, 0, kLongestSeconds)) * 1000U;
}

void uncheckSilently(QRadioButton* button)
{
    // An auto-exclusive button refuses to be unchecked; toggling runs no click handler.
    button->setAutoExclusive(false);
    button->setChecked(false);
    button->setAutoExclusive(true);
}

class WaitCursor {
public:
    // The override cursor is restored when the object leaves scope, on a throw too. With copying
    // deleted, each set has exactly one restore.
    WaitCursor() { QApplication::setOverrideCursor(Qt::WaitCursor); }
    ~WaitCursor() { QApplication::restoreOverrideCursor(); }
    WaitCursor(const WaitCursor&) = delete;
    WaitCursor& operator=(const WaitCursor&) = delete;
};

} // namespace

TVideo::TVideo(QWidget* parent)
    : QWidget(parent)
    , ui(std::make_unique<Ui::TVideo>())
    , snapshotNames_(std::make_unique<SnapshotNames>())
{
    Q_INIT_RESOURCE(lorvix);
    setFont(windowFont());
    // Parented to the window, so it is deleted with it. Each timeout runs Timer1Timer.
    Timer1 = new vcl::Timer(this);
    Timer1->setObjectName(QStringLiteral("Timer1"));
    connect(Timer1, &vcl::Timer::timeout, this, &TVideo::Timer1Timer);
    ui->setupUi(this);
    setUpControls();
    // Runs after setUpControls, so labels widen to the fonts set there.
    scaleToFont(*this, kDesignTextHeight);
    setWindowFlags(Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowSystemMenuHint
        | Qt::WindowMinimizeButtonHint | Qt::WindowCloseButtonHint);
    // FormCreate sets WorkingFolder; a later setWorkingFolder replaces it.
    FormCreate();
    ui->CancelBtn->setFocus();
}

TVideo::~TVideo() = default;

void TVideo::setWorkingFolder(std::string folder)
{
    WorkingFolder = std::move(folder);
}

void TVideo::setClock(std::function<QDateTime()> clock)
{
    clock_ = std::move(clock);
}

void TVideo::setUpControls()
{
    setColour(this, QPalette::Window, palette().color(QPalette::Button));
    ui->UpDown2->setBuddy(ui->Edit2);
    ui->UpDown1->setBuddy(ui->Edit1);

    ui->CancelBtn->setFont(resized(font(), 12));
    setColour(ui->CancelBtn, QPalette::ButtonText, Qt::black);
    ui->Label5->setFont(resized(font(), 16, true));
    setColour(ui->Label5, QPalette::WindowText, Qt::black);
    QFont link = resized(font(), 11);
    link.setUnderline(true);
    ui->UrlLabel1->setFont(link);
    setColour(ui->UrlLabel1, QPalette::WindowText, Qt::blue);

    // actionTriggered reports user scroll actions, which followScroll checks.
    connect(ui->VideoTBar, &QSlider::actionTriggered, this, &TVideo::followScroll);
}

void TVideo::FormCreate()
{
    keepOuterSize(*this, kOuterSize);
    WorkingFolder = workingFolderOfThisProgram();
}

void TVideo::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    // A spontaneous show comes from the system, such as a restore from minimized. Only the
    // program's own show clears the mode buttons.
    if (!event->spontaneous())
        FormShow();
}

void TVideo::FormShow()
{
    // Neither mode is selected after a show. Unchecking runs no click handler, so no capture
    // window or player opens here.
    uncheckSilently(ui->MciRBtn);
    uncheckSilently(ui->CapRBtn);
}

void TVideo::closeEvent(QCloseEvent* event)
{
    FormClose();
    event->accept();
}

// No tick may write a new now.bmp once the pair is gone.
void TVideo::FormClose()
{
    Timer1->setEnabled(false);
    // Only the working pair goes; snapshots stay in the folder.
    DeleteFile(WorkingFolder + kPrevFile);
    DeleteFile(WorkingFolder + kNowFile);
}

void TVideo::keyPressEvent(QKeyEvent* event)
{
    constexpr Qt::KeyboardModifiers kShifts = Qt::ShiftModifier | Qt::ControlModifier | Qt::AltModifier;
    // Escape with no Shift, Ctrl or Alt presses Cancel, which closes the window. Shift+Escape and
    // every other key go to the base class.
    if (event->key() == Qt::Key_Escape && !(event->modifiers() & kShifts)) {
        ui->CancelBtn->click();
        return;
    }
    QWidget::keyPressEvent(event);
}

void TVideo::Button1Click()
{
    // Capture opens and the interval applies before the timer starts, so the first tick comes one
    // interval later. The button disables itself, so the cycle starts only once.
    CapRBtnClick();
    ApplyInterval();
    ui->Button1->setEnabled(false);
    Timer1->setEnabled(true);
}

void TVideo::CapRBtnClick()
{
    VideoMci::ClosePlayer();
    VideoCap::SetHostPanel(ui->VideoArea);
    VideoCap::SetStatusLabel(ui->VideoLabel);
    // The QPointer turns null when the window is destroyed, so a notification after that does
    // nothing.
    VideoCap::SetLimitNotification([window = QPointer<TVideo>(this)](QObject*) {
        if (window)
            window->CapStatus();
    });
    // When no capture window opens, the frame limit, preview and dialog buttons stay as they were.
    if (!VideoCap::OpenCaptureWindow())
        return;
    VideoCap::SetFrameLimit(kCaptureFrameLimit);
    VideoCap::StartPreview();
    ui->VideoSourceBtn->setEnabled(VideoCap::HasSourceDialog());
    ui->VideoDisplayBtn->setEnabled(VideoCap::HasDisplayDialog());
    ui->VideoFormatBtn->setEnabled(VideoCap::HasFormatDialog());
}

void TVideo::CapStatus()
{
    // The panel shows red while a sequence records (StartVideoBtnClick) and returns to the button
    // colour here.
    setPanelColour(palette().color(QPalette::Button));
    ui->StopVideoBtn->setEnabled(false);
    ui->StartVideoBtn->setEnabled(true);
}

void TVideo::setPanelColour(const QColor& colour)
{
    setColour(ui->Panel1, QPalette::Window, colour);
    ui->Panel1->repaint();
}

void TVideo::CancelBtnClick()
{
    {
        // The hourglass lasts only while both devices close; its scope ends before close() runs.
        const WaitCursor hourglass;
        VideoCap::CloseCaptureWindow();
        VideoMci::ClosePlayer();
    }
    close();
}

void TVideo::VideoSourceBtnClick()
{
    VideoCap::ShowSourceDialog();
}

void TVideo::VideoDisplayBtnClick()
{
    VideoCap::ShowDisplayDialog();
}

void TVideo::VideoFormatBtnClick()
{
    VideoCap::ShowFormatDialog();
}

void TVideo::ApplyInterval()
{
    // 60 seconds is the fallback. Text that is not a number is replaced by "60" and gives that
    // interval.
    std::int32_t seconds = 60;
    try {
        seconds = vcl::StrToInt(ui->Edit2->text().toStdString());
    } catch (const vcl::EConvertError&) {
        ui->Edit2->setText(QStringLiteral("60"));
    }
    Timer1->setInterval(timerInterval(seconds));
}

void TVideo::Edit2Change()
{
    ApplyInterval();
}

void TVideo::diffClick()
{
    // Motion-only mode checks every second; plain snapshots come every 60 seconds.
    ui->Edit2->setText(ui->diff->isChecked() ? QStringLiteral("1") : QStringLiteral("60"));
    ApplyInterval();
}

void TVideo::Timer1Timer()
{
    // Made again on each tick, so a folder removed since start is recreated before anything is
    // written to it.
    makeWorkingFolder(WorkingFolder);
    // Date and time come from one reading, so a tick at midnight cannot join
    // one day's date to the next day's time.
    const std::string snapshot = snapshotNames_->pathFor(WorkingFolder, clock_());
    const std::string current = WorkingFolder + kNowFile;
    const std::string previous = WorkingFolder + kPrevFile;
    const bool motionOnly = ui->diff->isChecked();
    // Rotation: the old prev goes first, so the rename has no file in its way; on the first tick
    // there is no now.bmp and nothing rotates.
    if (motionOnly && FileExists(current)) {
        DeleteFile(previous);
        RenameFile(current, previous);
    }
    // In motion-only mode the grab goes to the working file; a snapshot exists only if keepIfMoved
    // copies it.
    VideoCap::SetImageFileName(motionOnly ? current : snapshot);
    VideoCap::GrabToFile();
    VideoCap::ResumePreview();
    // Commits the name only when the grab reached disk. After a failed grab a later tick in the
    // same second searches for a free name again.
    if (!motionOnly && FileExists(snapshot))
        snapshotNames_->written();
    // Needs both frames, so the first motion tick only fills now.bmp.
    if (motionOnly && FileExists(current) && FileExists(previous))
        keepIfMoved(previous, current, snapshot);
}

void TVideo::keepIfMoved(const std::string& previous, const std::string& current, const std::string& snapshot)
{
    loadPicture(*ui->imgprev, previous);
    loadPicture(*ui->imgnow, current);
    // The false lets CopyFileA replace an existing file, which is how a tick in the same second
    // overwrites this run's last snapshot.
    if (FramesDiffer(ui->imgprev->picture(), ui->imgnow->picture())
        && CopyFileA(current.c_str(), snapshot.c_str(), false))
        snapshotNames_->written();
}

void TVideo::StartVideoBtnClick()
{
    setPanelColour(Qt::red);
    ui->StopVideoBtn->setEnabled(true);
    ui->StartVideoBtn->setEnabled(false);
    const std::int32_t seconds = vcl::StrToInt(ui->Edit1->text().toStdString());
    VideoCap::SetFrameLimit(static_cast<std::uint32_t>(seconds) * kCaptureFramesPerSecond);
    VideoCap::StartSequence();
}

void TVideo::StopVideoBtnClick()
{
    VideoCap::AbortSequence();
    CapStatus();
}

void TVideo::SingleImageBtnClick()
{
    // A relative name, so it lands in the process's current directory, not in the working folder.
    VideoCap::SetImageFileName("Image1.bmp");
    VideoCap::GrabToFile();
    VideoCap::ResumePreview();
}

void TVideo::MciRBtnClick()
{
    VideoCap::CloseCaptureWindow();
    VideoMci::SetPlayerPanel(ui->VideoArea);
    VideoMci::SetVideoFileName("VIDEO.AVI");
    VideoMci::SetNotifyWindow(::windowHandle(this));
    const int frames = VideoMci::FrameCount();
    // No frames means nothing to show or store, so the store button and the bar are disabled.
    if (frames <= 0) {
        ui->StoreVideoFrameBBtn->setEnabled(false);
        ui->VideoTBar->setEnabled(false);
    } else {
        ui->VideoTBar->show();
        ui->VideoTBar->setMaximum(99);
        ui->VideoTBar->setMinimum(0);
        // The bar covers one step per frame: 250 frames give 0..249.
        ui->VideoTBar->setMaximum(frames - 1);
        ui->VideoTBar->setValue(0);
    }
    VideoMci::OpenPlayer();
}

void TVideo::StartDspBtnClick()
{
    ui->StopDspBtn->setEnabled(true);
    ui->StartDspBtn->setEnabled(false);
    ui->VideoTBar->setEnabled(false);
    ui->StoreVideoFrameBBtn->setEnabled(false);
    // At or past the last frame, playback starts again from the first.
    if (ui->VideoTBar->value() >= ui->VideoTBar->maximum())
        ui->VideoTBar->setValue(0);
    VideoMci::PlayFromFrame(ui->VideoTBar->value());
}

void TVideo::StopDspBtnClick()
{
    // Unchecked first, so MciStatus, if a notification follows the stop, does not start playback
    // again.
    ui->LoopCBox->setChecked(false);
    VideoMci::StopPlayback();
    enablePlaybackStopped();
    showTrackBarPosition(VideoMci::CurrentFrame());
}

void TVideo::MciStatus()
{
    enablePlaybackStopped();
    const int position = VideoMci::CurrentFrame();
    // A position at or past the bar's maximum counts as the end and shows as 0, where a looped
    // replay then starts.
    showTrackBarPosition(position < ui->VideoTBar->maximum() ? position : 0);
    if (ui->LoopCBox->isChecked())
        StartDspBtnClick();
}

void TVideo::enablePlaybackStopped()
{
    ui->StopDspBtn->setEnabled(false);
    ui->StartDspBtn->setEnabled(true);
    ui->VideoTBar->setEnabled(true);
    ui->StoreVideoFrameBBtn->setEnabled(true);
}

void TVideo::showTrackBarPosition(int position)
{
    ui->VideoTBar->setValue(position);
    // Paints at once instead of on a later pass of the event loop.
    ui->VideoTBar->repaint();
}

void TVideo::VideoTBarChange()
{
    VideoMci::SeekToFrame(ui->VideoTBar->value());
}

// A user's scroll that leaves the position as it was still counts as a change.
void TVideo::followScroll()
{
    // When the action left sliderPosition equal to value, the seek is made here.
    if (ui->VideoTBar->sliderPosition() == ui->VideoTBar->value())
        VideoTBarChange();
}

void TVideo::StoreVideoFrameBBtnClick()
{
    QImage bitmap;
    // Only a frame the player could copy is saved, under a relative name in the current directory.
    if (VideoMci::CurrentFrameToBitmap(bitmap))
        vcl::saveBitmapFile(bitmap, "Image2.bmp");
}

LRESULT TVideo::handleMessage(UINT message, WPARAM, LPARAM)
{
    if (message == MM_MCINOTIFY)
        MciStatus();
    return 0;
}
