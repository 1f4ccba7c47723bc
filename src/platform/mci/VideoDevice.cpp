// SPDX-License-Identifier: GPL-3.0-or-later
#include "platform/mci/VideoDevice.h"

#include "platform/media/media.h"

#include <QImage>
#include <QPainter>
#include <QWidget>

#include <algorithm>
#include <cmath>
#include <filesystem>

namespace mci {

// Paints the current frame stretched over the whole window.
class VideoWindow : public QWidget {
public:
    explicit VideoWindow(QWidget* parent)
        : QWidget(parent)
    {
        // Qt skips clearing the background before each paint, since paintEvent stretches picture_
        // over the whole of rect().
        setAttribute(Qt::WA_OpaquePaintEvent);
    }
    void setFrame(QImage frame)
    {
        picture_ = std::move(frame);
        // update() only schedules a repaint, so frames set before the event loop next runs are
        // painted once, with the latest.
        update();
    }

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter painter(this);
        painter.drawImage(rect(), picture_);
    }

private:
    QImage picture_;
};

namespace {

// How far a seek looks back for a frame that decodes. Playing looks back no
// further than the picture it shows, the last one that decoded.
constexpr int kSeekReachBack = 30;

int frameInterval(double framesPerSecond)
{
    // The negated test also catches NaN, so a rate that is zero, negative or not a number ticks
    // once a second.
    if (!(framesPerSecond > 0))
        return 1000;
    // For example, 25 fps gives 40 ms and 29.97 gives 33 ms. Rates above 2000 would round to 0 and
    // are raised to 1 ms.
    return std::clamp(int(std::lround(1000.0 / framesPerSecond)), 1, 1000);
}

} // namespace

MCIERROR VideoDevice::open(
    const std::string& fileName, QWidget* parent, MCIDEVICEID id, std::unique_ptr<VideoDevice>& device)
{
    std::error_code error;
    // With the error_code overload, a missing or unreadable path gives false instead of throwing.
    if (!std::filesystem::is_regular_file(fileName, error))
        return MCIERR_FILE_NOT_FOUND;
    auto reader = media::FrameReader::open(fileName, media::FrameReader::kFirstVideoStream);
    if (!reader)
        return MCIERR_INVALID_FILE;
    // Decoding frame 0 here rejects a stream that opens but never decodes. The picture is then
    // passed on, so it is not decoded twice.
    QImage firstFrame = reader->frame(0);
    if (firstFrame.isNull())
        return MCIERR_INVALID_FILE;
    // device is assigned only on success, so any failure leaves the caller's pointer as it was.
    device = std::make_unique<VideoDevice>(id, std::move(reader), parent, std::move(firstFrame));
    return 0;
}

VideoDevice::VideoDevice(
    MCIDEVICEID id, std::unique_ptr<media::FrameReader> reader, QWidget* parent, QImage firstFrame)
    : deviceId_(id)
    , reader_(std::move(reader))
{
    timer_.setTimerType(Qt::PreciseTimer);
    timer_.setInterval(frameInterval(reader_->framesPerSecond()));
    QObject::connect(&timer_, &QTimer::timeout, [this] { advance(); });
    if (!parent)
        return;
    // Because window_ is a QPointer, it turns null if the parent deletes the window first, and the
    // destructor and placeWindow see null.
    window_ = new VideoWindow(parent); // owned by its parent until the device closes
    window_->setGeometry(firstFrame.rect());
    window_->setFrame(std::move(firstFrame));
    window_->show();
}

VideoDevice::~VideoDevice()
{
    // A play still running at close tells its callback it was aborted.
    notifyPending(MCI_NOTIFY_ABORTED);
    delete window_.data();
}

int VideoDevice::lastFrame() const
{
    return reader_->frameCount() - 1;
}

bool VideoDevice::hasWindow() const
{
    return !window_.isNull();
}

void VideoDevice::placeWindow(const QRect& geometry)
{
    if (window_)
        window_->setGeometry(geometry);
}

QImage VideoDevice::pictureFor(int frame, int reachBack)
{
    QImage picture = reader_->frame(frame);
    if (seekExactly_)
        return picture;
    // With frame 50 and reach 30, frames 49 down to 20 are tried. With frame 10, frames 9 down to
    // 0 are tried. Reach 0 tries none.
    for (int earlier = frame - 1; picture.isNull() && earlier >= std::max(frame - reachBack, 0); --earlier)
        picture = reader_->frame(earlier);
    return picture;
}

// Without exactness a frame with no picture within reach keeps the one shown.
bool VideoDevice::show(int frame, int reachBack)
{
    QImage picture = pictureFor(frame, reachBack);
    if (picture.isNull() && seekExactly_)
        return false;
    if (!picture.isNull() && window_)
        window_->setFrame(std::move(picture));
    // The position moves even without a picture, so playing passes over frames that do not decode.
    currentFrame_ = frame;
    return true;
}

MCIERROR VideoDevice::seek(int frame)
{
    stop();
    return show(frame, kSeekReachBack) ? 0 : MCIERR_UNREADABLE_FRAME;
}

MCIERROR VideoDevice::play(int from, int to, HWND callback)
{
    stop();
    if (!show(from, kSeekReachBack))
        return MCIERR_UNREADABLE_FRAME;
    playEnd_ = to;
    // This is set after stop(), so the aborted notice goes to the previous callback.
    pendingCallback_ = callback;
    timer_.start();
    return 0;
}

void VideoDevice::stop()
{
    if (!timer_.isActive())
        return;
    timer_.stop();
    notifyPending(MCI_NOTIFY_ABORTED);
}

void VideoDevice::supersedeNotification()
{
    notifyPending(MCI_NOTIFY_SUPERSEDED);
}

void VideoDevice::advance()
{
    if (currentFrame_ >= playEnd_)
        finish(MCI_NOTIFY_SUCCESSFUL);
    else if (!show(currentFrame_ + 1, 0))
        finish(MCI_NOTIFY_FAILURE);
}

void VideoDevice::finish(WPARAM reason)
{
    timer_.stop();
    notifyPending(reason);
}

void VideoDevice::notifyPending(WPARAM reason)
{
    if (pendingCallback_ != 0)
        PostMessageA(pendingCallback_, MM_MCINOTIFY, reason, LPARAM(deviceId_));
    // Clearing the callback means each notification is posted at most once.
    pendingCallback_ = 0;
}

} // namespace mci
