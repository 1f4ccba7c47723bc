// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "platform/avicap/avicap.h"

// One call per capture-window message: each sends it and returns its result
// (zero means failure).
namespace AviCap {

// The capture module passes nullptr before setting its own callback and before closing the window.
LRESULT capSetCallbackOnStatus(HWND window, CAPSTATUSCALLBACK callback);
LRESULT capDriverConnect(HWND window, UINT index);
LRESULT capDriverDisconnect(HWND window);
// size is the byte count of the structure behind the pointer, normally its sizeof.
LRESULT capDriverGetCaps(HWND window, CAPDRIVERCAPS* caps, UINT size);
LRESULT capFileSetCaptureFile(HWND window, const char* name);
LRESULT capFileSaveDIB(HWND window, const char* name);
LRESULT capDlgVideoFormat(HWND window);
LRESULT capDlgVideoSource(HWND window);
LRESULT capDlgVideoDisplay(HWND window);
LRESULT capPreview(HWND window, bool on);
LRESULT capOverlay(HWND window, bool on);
LRESULT capPreviewRate(HWND window, UINT milliseconds);
LRESULT capPreviewScale(HWND window, bool on);
LRESULT capGrabFrame(HWND window);
LRESULT capCaptureSequence(HWND window);
// The capture module reads the setup, changes some fields and writes it back, so the fields it
// leaves alone keep the driver's values.
LRESULT capCaptureSetSetup(HWND window, const CAPTUREPARMS* setup, UINT size);
LRESULT capCaptureGetSetup(HWND window, CAPTUREPARMS* setup, UINT size);
LRESULT capCaptureAbort(HWND window);

} // namespace AviCap
