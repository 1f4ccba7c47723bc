// SPDX-License-Identifier: GPL-3.0-or-later
#include "platform/avicap/CaptureWindow.h"

#include "platform/avicap/AbortInput.h"
#include "platform/avicap/BitmapFile.h"
#include "platform/avicap/FormatDialog.h"
#include "platform/avicap/RememberedCamera.h"
#include "platform/vcl/vcl.h"

#include <QImage>
#include <QPainter>
#include <QPointer>
#include <QTimerEvent>

#include <algorithm>
#include <cstring>
#include <functional>

namespace avicap {
namespace {

using namespace std::chrono_literals;

constexpr int kGrabPeriods = 4;
// The driver indexes a probe goes through, as the platform's capture service had ten.
constexpr int kLastProbedIndex = 9;
constexpr std::chrono::milliseconds kShortestGrabWait = 250ms;

CaptureMessageFilter& messageFilter()
{
    static CaptureMessageFilter filter;
    return filter;
}

CAPTUREPARMS defaultSetup()
{
    CAPTUREPARMS setup{};
    setup.dwRequestMicroSecPerFrame = 66667;
    setup.vKeyAbort = VK_ESCAPE;
    setup.wPercentDropForError = 10;
    return setup;
}

template <typename Record>
void copyRecord(Record* target, const Record* source, WPARAM size)
{
    std::memcpy(target, source, std::min<std::size_t>(size, sizeof(Record)));
}

} // namespace

CaptureWindow::CaptureWindow(QWidget* parent)
    : QWidget(parent)
    , setup_(defaultSetup())
{
    setAttribute(Qt::WA_OpaquePaintEvent);
}

CaptureWindow::~CaptureWindow()
{
    disconnectDriver();
}

LRESULT CaptureWindow::handleMessage(UINT message, WPARAM wParam, LPARAM lParam)
{
    if (const CaptureMessageFilter& filter = messageFilter())
        if (const std::optional<LRESULT> answer = filter(::windowHandle(this), message, wParam, lParam))
            return *answer;
    return dispatch(message, wParam, lParam);
}

LRESULT CaptureWindow::dispatch(UINT message, WPARAM wParam, LPARAM lParam)
{
    const void* record = pointerParameter<const void*>(lParam);
    switch (message) {
    case WM_CAP_SET_CALLBACK_STATUS:
        statusCallback_ = pointerParameter<CAPSTATUSCALLBACK>(lParam);
        return true;
    case WM_CAP_DRIVER_CONNECT: return connectDriver(static_cast<int>(wParam));
    case WM_CAP_DRIVER_DISCONNECT: return disconnectDriver();
    case WM_CAP_DRIVER_GET_CAPS: return readCaps(wParam, pointerParameter<CAPDRIVERCAPS*>(lParam));
    case WM_CAP_FILE_SET_CAPTURE_FILE: return setCaptureFile(static_cast<const char*>(record));
    case WM_CAP_FILE_SAVEDIB: return saveDib(static_cast<const char*>(record));
    case WM_CAP_DLG_VIDEOFORMAT:
        if (!camera_ || !hasFormatDialog(*camera_))
            return false;
        runFormatDialog(*camera_, this);
        return true;
    case WM_CAP_DLG_VIDEOSOURCE:
        if (!camera_ || !hasSourceDialog(*this))
            return false;
        runSourceDialog(*this, this);
        return true;
    case WM_CAP_DLG_VIDEODISPLAY: return false; // no driver here has one
    case WM_CAP_SET_PREVIEW: return setPreview(wParam != 0);
    case WM_CAP_SET_OVERLAY: return static_cast<bool>(camera_); // accepted; the preview is all that is drawn
    case WM_CAP_SET_PREVIEWRATE: return setPreviewRate(wParam);
    case WM_CAP_SET_SCALE:
        scale_ = wParam != 0;
        shownShot_.reset(); // shown again at the size now painted
        if (preview_ && camera_)
            showNewestFrame(); // a preview asleep wakes only for a new frame
        else
            update();
        return true;
    case WM_CAP_GRAB_FRAME: return grabFrame();
    case WM_CAP_SEQUENCE: return startSequence();
    case WM_CAP_SET_SEQUENCE_SETUP: return writeSetup(wParam, static_cast<const CAPTUREPARMS*>(record));
    case WM_CAP_GET_SEQUENCE_SETUP: return readSetup(wParam, pointerParameter<CAPTUREPARMS*>(lParam));
    case WM_CAP_ABORT: return abortSequence();
    default: return false;
    }
}

// A driver that fails to connect leaves another connected one as it was; the
// connected index itself is disconnected first, so a failed reconnect leaves
// no driver.
bool CaptureWindow::connectDriver(int index)
{
    if (const std::optional<bool> preferred = connectPreferred(index))
        return *preferred;
    if (camera_ && index == driverIndex_)
        disconnectDriver(); // a device streams to one owner at a time
    std::shared_ptr<Driver> driver = driverAt(index);
    std::unique_ptr<Camera> camera = driver ? driver->connect() : nullptr;
    if (!camera)
        return false;
    install(index, std::move(driver), std::move(camera));
    return true;
}

// At the window's first connect, the camera a user chose last is connected
// where it answers at an index the probe reaches; until the probe comes to
// that index the indexes before it do not answer, so that it is the first
// camera connected and the index, the name and the capabilities are its own.
// None once the probe is past it, or when no camera chosen last answers.
std::optional<bool> CaptureWindow::connectPreferred(int index)
{
    if (!std::exchange(probed_, true) && !camera_) {
        const std::optional<CameraIdentity> remembered = rememberedCamera();
        for (OfferedDriver& offered : remembered ? offeredDrivers() : std::vector<OfferedDriver>()) {
            if (offered.index > kLastProbedIndex || !offered.listing.identity.sameCamera(*remembered))
                continue;
            if (std::unique_ptr<Camera> camera = offered.driver->connect())
                preferred_ = Preferred{offered.index, std::move(offered.driver), std::move(camera)};
            break;
        }
    }
    if (!preferred_ || index > preferred_->index) {
        preferred_.reset();
        return std::nullopt;
    }
    if (index < preferred_->index)
        return false;
    Preferred preferred = std::move(*std::exchange(preferred_, std::nullopt));
    install(preferred.index, std::move(preferred.driver), std::move(preferred.camera));
    return true;
}

void CaptureWindow::install(int index, std::shared_ptr<Driver> driver, std::unique_ptr<Camera> camera)
{
    disconnectDriver();
    driver_ = std::move(driver);
    camera_ = std::move(camera);
    driverIndex_ = index;
    setPreview(preview_);
}

// The preview goes on with the camera chosen, and the next grab is its.
bool CaptureWindow::choose(int index)
{
    if (camera_ && index == driverIndex_)
        return true;
    if (!connectDriver(index))
        return false;
    const std::optional<CameraListing> listing = driver_->listing();
    rememberCamera(listing ? listing->identity : CameraIdentity());
    return true;
}

bool CaptureWindow::disconnectDriver()
{
    capture_.reset();
    abortInput_.reset();
    stopPreview();
    shown_.reset();
    shownShot_.reset();
    shownLost_ = false;
    shownNotice_.clear();
    held_.reset();
    const bool connected = static_cast<bool>(camera_);
    camera_.reset();
    driver_.reset();
    update();
    return connected;
}

bool CaptureWindow::readCaps(WPARAM size, CAPDRIVERCAPS* caps)
{
    if (!camera_ || !caps)
        return false;
    CAPDRIVERCAPS filled{};
    filled.wDeviceIndex = static_cast<UINT>(driverIndex_);
    filled.fHasDlgVideoSource = hasSourceDialog(*this);
    filled.fHasDlgVideoFormat = hasFormatDialog(*camera_);
    filled.fCaptureInitialized = true;
    copyRecord(caps, &filled, size);
    return true;
}

bool CaptureWindow::setCaptureFile(const char* name)
{
    if (!camera_ || !name || !*name)
        return false;
    captureFile_ = name;
    return true;
}

bool CaptureWindow::saveDib(const char* name)
{
    if (!held_ || !name || !*name)
        return false;
    return saveBitmapFile(*held_, name);
}

bool CaptureWindow::setPreview(bool on)
{
    preview_ = on;
    if (!camera_ || !on) {
        stopPreview();
        return static_cast<bool>(camera_);
    }
    held_.reset(); // a save after the preview resumed would be of an old frame
    startPreviewTimer();
    showNewestFrame();
    return true;
}

void CaptureWindow::startPreviewTimer()
{
    previewTimer_.start(previewInterval_, this);
}

// Neither the timer nor the camera wakes the window any more.
void CaptureWindow::stopPreview()
{
    previewTimer_.stop();
    if (camera_)
        camera_->frames().cancelWake();
}

bool CaptureWindow::setPreviewRate(WPARAM milliseconds)
{
    if (milliseconds == 0)
        return false;
    previewInterval_ = static_cast<int>(std::min<WPARAM>(milliseconds, 60000));
    if (previewTimer_.isActive())
        startPreviewTimer();
    return true;
}

// Only a frame taken after the request will do: the picture of this moment.
bool CaptureWindow::grabFrame()
{
    setPreview(false);
    held_.reset();
    if (!camera_)
        return false;
    const Clock::time_point requested = Clock::now();
    camera_->requestFrame();
    held_ = camera_->frames().waitPictureSince(requested, grabTimeout());
    if (!held_)
        return false;
    shown_ = held_;
    shownShot_.reset(); // it may hold a whole picture of its own
    update();
    return true;
}

std::chrono::milliseconds CaptureWindow::grabTimeout()
{
    const Fraction interval = camera_->format().interval;
    const auto period = std::chrono::milliseconds(
        1000 * interval.numerator / std::max<std::uint32_t>(1, interval.denominator));
    return std::max(period * kGrabPeriods, kShortestGrabWait);
}

bool CaptureWindow::startSequence()
{
    if (!camera_ || captureFile_.empty() || (capture_ && !capture_->stopping()))
        return false;
    capture_.reset(); // one that is still finishing its file
    const std::uint64_t generation = ++captureGeneration_;
    capture_ = std::make_unique<StreamCapture>(
        camera_->frames(), captureSettings(),
        [this](int id, std::string text, std::function<void()> delivered) {
            reports_.post([this, id, text = std::move(text), delivered = std::move(delivered)] {
                reportStatus(id, text);
                delivered();
            });
        },
        [this, generation] { reports_.post([this, generation] { endSequence(generation); }); });
    if (setup_.fYield) {
        abortInput_ = std::make_unique<AbortInput>(setup_, [this] { abortSequence(); });
        return true;
    }
    // The caller's thread waits and runs the capture's own reports, as the
    // capture service calls the status callback of a capture in the
    // foreground; the program's timers, input and notifications wait until
    // the call returns. A report may end the capture, or destroy this window.
    const QPointer<CaptureWindow> self(this);
    while (self && endedGeneration_ != generation)
        reports_.waitOldest()();
    return true;
}

CaptureSettings CaptureWindow::captureSettings() const
{
    CaptureSettings settings;
    settings.file = captureFile_;
    settings.period = std::chrono::microseconds(setup_.dwRequestMicroSecPerFrame);
    if (setup_.fLimitEnabled && setup_.wTimeLimit > 0)
        settings.frameLimit
            = (std::uint64_t{setup_.wTimeLimit} * 1'000'000 + setup_.dwRequestMicroSecPerFrame / 2)
            / setup_.dwRequestMicroSecPerFrame;
    return settings;
}

bool CaptureWindow::abortSequence()
{
    if (!capture_ || capture_->stopping())
        return false;
    capture_->stop();
    if (abortInput_)
        abortInput_->disarm();
    return true;
}

void CaptureWindow::endSequence(std::uint64_t generation)
{
    if (generation != captureGeneration_)
        return;
    capture_.reset();
    abortInput_.reset();
    endedGeneration_ = generation;
    reportStatus(IDS_CAP_END, "Capture ended");
}

void CaptureWindow::reportStatus(int id, const std::string& text)
{
    if (statusCallback_)
        statusCallback_(::windowHandle(this), id, text.c_str());
}

bool CaptureWindow::readSetup(WPARAM size, CAPTUREPARMS* setup) const
{
    if (!setup)
        return false;
    copyRecord(setup, &setup_, size);
    return true;
}

bool CaptureWindow::writeSetup(WPARAM size, const CAPTUREPARMS* setup)
{
    if (!setup)
        return false;
    CAPTUREPARMS written = setup_;
    copyRecord(&written, setup, size);
    if (written.dwRequestMicroSecPerFrame == 0)
        return false;
    setup_ = written;
    return true;
}

void CaptureWindow::timerEvent(QTimerEvent* event)
{
    if (event->timerId() == previewTimer_.timerId())
        showNewestFrame();
    else
        QWidget::timerEvent(event);
}

// Only a frame the preview has not shown yet is decoded, at the size painted,
// and painted at once; a change of the camera's loss is painted once.
void CaptureWindow::showNewestFrame()
{
    if (!camera_)
        return;
    std::shared_ptr<const Shot> newest = camera_->frames().newest();
    const bool lost = camera_->frames().lost();
    std::string notice = camera_->frames().notice();
    if (newest == shownShot_ && lost == shownLost_ && notice == shownNotice_) {
        sleepUntilChange();
        return;
    }
    if (newest && newest != shownShot_) {
        std::shared_ptr<const Frame> picture
            = scale_ ? newest->pictureToFit(width(), height()) : newest->picture();
        if (picture)
            shown_ = std::move(picture);
    }
    shownShot_ = std::move(newest);
    shownLost_ = lost;
    shownNotice_ = std::move(notice);
    repaint();
}

// Nothing new: no timer wakes the window until the camera publishes a frame
// or its loss changes.
void CaptureWindow::sleepUntilChange()
{
    const std::uint64_t seen = shownShot_ ? shownShot_->sequence : 0;
    const bool armed
        = camera_->frames().wakeOnChange(seen, shownLost_, shownNotice_, [this] { previewWake_.post(); });
    if (armed)
        previewTimer_.stop();
}

// A wake posted before the preview stopped or restarted finds nothing to do.
void CaptureWindow::wakeForChange()
{
    if (!preview_ || !camera_ || previewTimer_.isActive())
        return;
    startPreviewTimer();
    showNewestFrame();
}

void CaptureWindow::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    if (camera_ && camera_->frames().lost()) {
        const std::string notice = camera_->frames().notice();
        painter.fillRect(rect(), Qt::black);
        painter.setPen(Qt::white);
        painter.drawText(rect(), Qt::AlignCenter | Qt::TextWordWrap,
            notice.empty() ? tr("Camera lost") : QString::fromStdString(notice));
        return;
    }
    if (!shown_ || !scale_)
        painter.fillRect(rect(), Qt::black);
    if (!shown_)
        return;
    const QImage picture(shown_->bgr.data(), shown_->width, shown_->height,
        qsizetype(shown_->width) * shown_->pixelBytes,
        shown_->pixelBytes == 4 ? QImage::Format_RGB32 : QImage::Format_BGR888);
    if (scale_)
        painter.drawImage(rect(), picture);
    else
        painter.drawImage(0, 0, picture);
}

} // namespace avicap

void setCaptureMessageFilter(CaptureMessageFilter filter)
{
    avicap::messageFilter() = std::move(filter);
}

HWND capCreateCaptureWindowA(
    const char* title, DWORD style, int x, int y, int width, int height, HWND parent, int)
{
    QWidget* host = windowWidget(parent);
    if (!host)
        return 0;
    auto* window = new avicap::CaptureWindow(host); // owned by its parent
    window->setWindowTitle(QString::fromLocal8Bit(title ? title : ""));
    window->setGeometry(x, y, width, height);
    if (style & WS_VISIBLE)
        window->show();
    return windowHandle(window);
}
