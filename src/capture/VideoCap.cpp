// SPDX-License-Identifier: GPL-3.0-or-later
#include "capture/VideoCap.h"

#include "capture/AviCap.h"

#include <QLabel>
#include <QPointer>
#include <QWidget>

#include <array>
#include <cstring>
#include <optional>
#include <string_view>
#include <utility>

namespace VideoCap {
namespace {

constexpr std::size_t kFileNameBuffer = 256;
constexpr int kDriverNameBuffer = 80;
constexpr int kDriverVersionBuffer = 100;
constexpr int kLastDriverIndex = 9;
constexpr DWORD kChildVisible = WS_CHILD | WS_VISIBLE;

// Module state. Names kept from the Windows program (CaptureWindow,
// DriverName, CaptureFileName, ImageFileName) stand as they were there; the
// rest follow our own style.
HWND CaptureWindow = 0;
QPointer<QWidget> hostPanel;
QPointer<QLabel> statusLabel;
vcl::TNotifyEvent limitNotification;
std::string DriverName = "No Driver";
std::uint32_t frameLimit = 0;
// The caller already knows the running capture ends: it reached the limit or
// the caller aborted it. Any other end (the abort key, a lost camera) is told
// through the limit notification, so that the caller's controls reset.
bool captureEndKnown = false;
const std::string CaptureFileName = "Video.avi";
std::string ImageFileName = "Image.bmp";

using FileNameBuffer = std::array<char, kFileNameBuffer>;

// A name that does not fit is not cut to the name of some other file.
bool copyFileName(const std::string& name, FileNameBuffer& buffer)
{
    if (name.size() >= buffer.size())
        return false;
    std::memcpy(buffer.data(), name.c_str(), name.size() + 1);
    return true;
}

// The first word of a frame-count text: up to its first blank, or the whole
// text when it has none. Texts without a count give no error.
std::optional<std::int32_t> framesCaptured(const char* text)
{
    const std::string_view status(text ? text : "");
    const std::string_view word = status.substr(0, status.find(' '));
    if (word.empty())
        return std::nullopt;
    try {
        return vcl::StrToInt(word);
    } catch (const vcl::EConvertError&) {
        return std::nullopt;
    }
}

LRESULT StatusCallback(HWND window, int id, const char* text)
{
    if (statusLabel) {
        statusLabel->setText(QString::fromLocal8Bit(text ? text : ""));
        statusLabel->repaint();
    }
    if (id == IDS_CAP_STAT_VIDEOCURRENT) {
        const std::optional<std::int32_t> frames = framesCaptured(text);
        if (frames && *frames >= 0 && static_cast<std::uint32_t>(*frames) >= frameLimit) {
            AviCap::capCaptureAbort(window);
            captureEndKnown = true;
            if (limitNotification)
                limitNotification(nullptr);
        }
    }
    if (id == IDS_CAP_END && !std::exchange(captureEndKnown, false) && limitNotification)
        limitNotification(nullptr);
    return 1;
}

bool ProbeDriver(UINT index)
{
    if (!AviCap::capDriverConnect(CaptureWindow, index))
        return false;
    CAPTUREPARMS setup{};
    if (!AviCap::capCaptureGetSetup(CaptureWindow, &setup, sizeof setup))
        return true;
    setup.dwRequestMicroSecPerFrame = 66667;
    setup.fYield = true;
    setup.fCaptureAudio = false;
    setup.vKeyAbort = VK_ESCAPE;
    setup.fAbortLeftMouse = false;
    setup.fAbortRightMouse = false;
    setup.fLimitEnabled = false;
    setup.fMCIControl = false;
    return AviCap::capCaptureSetSetup(CaptureWindow, &setup, sizeof setup) != 0;
}

void ReadDriverName(UINT index)
{
    char name[kDriverNameBuffer] = {};
    char version[kDriverVersionBuffer] = {};
    if (capGetDriverDescriptionA(index, name, sizeof name, version, sizeof version))
        DriverName = name;
}

bool HasDialog(BOOL CAPDRIVERCAPS::*dialog)
{
    if (!CaptureWindow)
        return true;
    CAPDRIVERCAPS caps{};
    if (!AviCap::capDriverGetCaps(CaptureWindow, &caps, sizeof caps))
        return false;
    return caps.*dialog != 0;
}

} // namespace

void SetHostPanel(QWidget* panel)
{
    hostPanel = panel;
}

void SetStatusLabel(QLabel* label)
{
    statusLabel = label;
}

void SetLimitNotification(vcl::TNotifyEvent notification)
{
    limitNotification = std::move(notification);
}

void SetImageFileName(const std::string& name)
{
    ImageFileName = name;
}

void SetFrameLimit(std::uint32_t frames)
{
    frameLimit = frames;
}

bool OpenCaptureWindow()
{
    if (!hostPanel)
        return false;
    CloseCaptureWindow(); // a second window would leave the first holding the camera
    CaptureWindow = capCreateCaptureWindowA("QuelmSoft", kChildVisible, 0, 0, hostPanel->width(),
        hostPanel->height(), windowHandle(hostPanel), 0);
    if (!CaptureWindow || !AviCap::capSetCallbackOnStatus(CaptureWindow, nullptr)
        || !AviCap::capSetCallbackOnStatus(CaptureWindow, StatusCallback)) {
        CloseCaptureWindow();
        CaptureWindow = 0;
        return false;
    }
    UINT index = 0;
    while (index <= kLastDriverIndex && !ProbeDriver(index))
        ++index;
    ReadDriverName(index);
    FileNameBuffer captureFile{};
    copyFileName(CaptureFileName, captureFile);
    if (!AviCap::capFileSetCaptureFile(CaptureWindow, captureFile.data()))
        vcl::ShowMessage(DriverName + ": Error in capFileSetCaptureFile");
    return true;
}

void CloseCaptureWindow()
{
    captureEndKnown = false; // a capture ends with its window, untold
    if (!CaptureWindow)
        return;
    AviCap::capSetCallbackOnStatus(CaptureWindow, nullptr);
    AviCap::capDriverDisconnect(CaptureWindow);
    DestroyWindow(CaptureWindow);
    CaptureWindow = 0;
}

void StartPreview()
{
    if (!CaptureWindow)
        return;
    AviCap::capPreviewScale(CaptureWindow, true);
    AviCap::capPreviewRate(CaptureWindow, 40);
    AviCap::capOverlay(CaptureWindow, false);
    AviCap::capPreview(CaptureWindow, true);
}

void ResumePreview()
{
    if (!CaptureWindow)
        return;
    AviCap::capOverlay(CaptureWindow, false);
    AviCap::capPreviewScale(CaptureWindow, true);
    AviCap::capPreviewRate(CaptureWindow, 40);
    AviCap::capPreview(CaptureWindow, true);
}

void GrabToFile()
{
    if (!CaptureWindow)
        return;
    AviCap::capGrabFrame(CaptureWindow);
    FileNameBuffer imageFile{};
    if (copyFileName(ImageFileName, imageFile))
        AviCap::capFileSaveDIB(CaptureWindow, imageFile.data());
}

void StartSequence()
{
    captureEndKnown = false;
    if (CaptureWindow)
        AviCap::capCaptureSequence(CaptureWindow);
}

void AbortSequence()
{
    captureEndKnown = true;
    if (CaptureWindow)
        AviCap::capCaptureAbort(CaptureWindow);
}

bool HasSourceDialog()
{
    return HasDialog(&CAPDRIVERCAPS::fHasDlgVideoSource);
}

bool HasFormatDialog()
{
    return HasDialog(&CAPDRIVERCAPS::fHasDlgVideoFormat);
}

bool HasDisplayDialog()
{
    return HasDialog(&CAPDRIVERCAPS::fHasDlgVideoDisplay);
}

void ShowSourceDialog()
{
    if (CaptureWindow)
        AviCap::capDlgVideoSource(CaptureWindow);
}

void ShowFormatDialog()
{
    if (CaptureWindow)
        AviCap::capDlgVideoFormat(CaptureWindow);
}

void ShowDisplayDialog()
{
    if (CaptureWindow)
        AviCap::capDlgVideoDisplay(CaptureWindow);
}

} // namespace VideoCap
