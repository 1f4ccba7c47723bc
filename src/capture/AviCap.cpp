// SPDX-License-Identifier: GPL-3.0-or-later
#include "capture/AviCap.h"

namespace AviCap {
namespace {

// Carries a structure's or string's address in the message's lParam; the receiver reads through
// that pointer, so it must stay valid while the message is handled.
LPARAM pointer(const void* address)
{
    return reinterpret_cast<LPARAM>(address);
}

} // namespace

LRESULT capSetCallbackOnStatus(HWND window, CAPSTATUSCALLBACK callback)
{
    // A function pointer does not convert to const void*, so the callback is cast here directly
    // instead of through pointer().
    return SendMessageA(window, WM_CAP_SET_CALLBACK_STATUS, 0, reinterpret_cast<LPARAM>(callback));
}

LRESULT capDriverConnect(HWND window, UINT index)
{
    // The driver index goes in wParam; the capture module tries 0 to 9 in turn until one connects.
    return SendMessageA(window, WM_CAP_DRIVER_CONNECT, index, 0);
}

LRESULT capDriverDisconnect(HWND window)
{
    return SendMessageA(window, WM_CAP_DRIVER_DISCONNECT, 0, 0);
}

LRESULT capDriverGetCaps(HWND window, CAPDRIVERCAPS* caps, UINT size)
{
    // The structure's size goes in wParam alongside its address; the capture module passes sizeof
    // caps.
    return SendMessageA(window, WM_CAP_DRIVER_GET_CAPS, size, pointer(caps));
}

LRESULT capFileSetCaptureFile(HWND window, const char* name)
{
    return SendMessageA(window, WM_CAP_FILE_SET_CAPTURE_FILE, 0, pointer(name));
}

LRESULT capFileSaveDIB(HWND window, const char* name)
{
    return SendMessageA(window, WM_CAP_FILE_SAVEDIB, 0, pointer(name));
}

LRESULT capDlgVideoFormat(HWND window)
{
    return SendMessageA(window, WM_CAP_DLG_VIDEOFORMAT, 0, 0);
}

LRESULT capDlgVideoSource(HWND window)
{
    return SendMessageA(window, WM_CAP_DLG_VIDEOSOURCE, 0, 0);
}

LRESULT capDlgVideoDisplay(HWND window)
{
    return SendMessageA(window, WM_CAP_DLG_VIDEODISPLAY, 0, 0);
}

LRESULT capPreview(HWND window, bool on)
{
    // The bool is sent as wParam 1 or 0.
    return SendMessageA(window, WM_CAP_SET_PREVIEW, on, 0);
}

LRESULT capOverlay(HWND window, bool on)
{
    return SendMessageA(window, WM_CAP_SET_OVERLAY, on, 0);
}

LRESULT capPreviewRate(HWND window, UINT milliseconds)
{
    // The preview interval in milliseconds goes in wParam; the capture module uses 40.
    return SendMessageA(window, WM_CAP_SET_PREVIEWRATE, milliseconds, 0);
}

LRESULT capPreviewScale(HWND window, bool on)
{
    return SendMessageA(window, WM_CAP_SET_SCALE, on, 0);
}

LRESULT capGrabFrame(HWND window)
{
    return SendMessageA(window, WM_CAP_GRAB_FRAME, 0, 0);
}

LRESULT capCaptureSequence(HWND window)
{
    return SendMessageA(window, WM_CAP_SEQUENCE, 0, 0);
}

LRESULT capCaptureSetSetup(HWND window, const CAPTUREPARMS* setup, UINT size)
{
    return SendMessageA(window, WM_CAP_SET_SEQUENCE_SETUP, size, pointer(setup));
}

LRESULT capCaptureGetSetup(HWND window, CAPTUREPARMS* setup, UINT size)
{
    return SendMessageA(window, WM_CAP_GET_SEQUENCE_SETUP, size, pointer(setup));
}

LRESULT capCaptureAbort(HWND window)
{
    // The capture module sends this both when the status callback sees the frame limit reached and
    // when the caller aborts.
    return SendMessageA(window, WM_CAP_ABORT, 0, 0);
}

} // namespace AviCap
