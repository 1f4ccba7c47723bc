// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "platform/win/win.h"

#include <cstdint>
#include <functional>
#include <optional>

// The video-capture service: capture windows driven by WM_CAP_* messages.
// Every message result is non-zero on success.

constexpr UINT WM_CAP_SET_CALLBACK_STATUS = WM_USER + 3;
constexpr UINT WM_CAP_DRIVER_CONNECT = WM_USER + 10;
constexpr UINT WM_CAP_DRIVER_DISCONNECT = WM_USER + 11;
constexpr UINT WM_CAP_DRIVER_GET_CAPS = WM_USER + 14;
constexpr UINT WM_CAP_FILE_SET_CAPTURE_FILE = WM_USER + 20;
constexpr UINT WM_CAP_FILE_SAVEDIB = WM_USER + 25;
constexpr UINT WM_CAP_DLG_VIDEOFORMAT = WM_USER + 41;
constexpr UINT WM_CAP_DLG_VIDEOSOURCE = WM_USER + 42;
constexpr UINT WM_CAP_DLG_VIDEODISPLAY = WM_USER + 43;
constexpr UINT WM_CAP_SET_PREVIEW = WM_USER + 50;
constexpr UINT WM_CAP_SET_OVERLAY = WM_USER + 51;
constexpr UINT WM_CAP_SET_PREVIEWRATE = WM_USER + 52;
constexpr UINT WM_CAP_SET_SCALE = WM_USER + 53;
constexpr UINT WM_CAP_GRAB_FRAME = WM_USER + 60;
constexpr UINT WM_CAP_SEQUENCE = WM_USER + 62;
constexpr UINT WM_CAP_SET_SEQUENCE_SETUP = WM_USER + 64;
constexpr UINT WM_CAP_GET_SEQUENCE_SETUP = WM_USER + 65;
constexpr UINT WM_CAP_ABORT = WM_USER + 69;

constexpr DWORD WS_CHILD = 0x40000000;
constexpr DWORD WS_VISIBLE = 0x10000000;

// Status ids: the frame count of a running capture (the text begins with the
// number of frames captured so far), an error that ended a capture, and the
// end of every capture, however it ended, once its file is finished.
constexpr int IDS_CAP_STAT_VIDEOCURRENT = 510;
constexpr int IDS_CAP_STAT_ERROR = 1;
constexpr int IDS_CAP_END = 301;

// Called on the UI thread; the text lives for the call only.
using CAPSTATUSCALLBACK = LRESULT (*)(HWND window, int id, const char* text);

// The sequence set-up of streaming capture (WM_CAP_GET/SET_SEQUENCE_SETUP).
struct CAPTUREPARMS {
    DWORD dwRequestMicroSecPerFrame; // frame period of the capture file
    BOOL fYield; // capture in the background: WM_CAP_SEQUENCE returns at once
    BOOL fCaptureAudio; // accepted; no audio is recorded
    UINT vKeyAbort; // virtual-key code that aborts a running capture, 0 none
    BOOL fAbortLeftMouse; // a left click anywhere in the program aborts
    BOOL fAbortRightMouse; // a right click anywhere in the program aborts
    BOOL fLimitEnabled; // stop after wTimeLimit seconds
    UINT wTimeLimit;
    BOOL fMCIControl; // accepted; no MCI device is controlled
    UINT wPercentDropForError; // accepted; dropped frames never end a capture
    DWORD dwReserved[13];
};
static_assert(sizeof(CAPTUREPARMS) == 92);

// What the connected driver offers (WM_CAP_DRIVER_GET_CAPS).
struct CAPDRIVERCAPS {
    UINT wDeviceIndex;
    BOOL fHasOverlay;
    BOOL fHasDlgVideoSource;
    BOOL fHasDlgVideoFormat;
    BOOL fHasDlgVideoDisplay;
    BOOL fCaptureInitialized;
    DWORD dwReserved[5];
};
static_assert(sizeof(CAPDRIVERCAPS) == 44);

// A child capture window of `parent`, or 0 when the parent is not a window.
HWND capCreateCaptureWindowA(
    const char* title, DWORD style, int x, int y, int width, int height, HWND parent, int id);

// Name and version of the driver at `index`, each cut to its buffer and
// zero-terminated; false when no driver answers there.
BOOL capGetDriverDescriptionA(UINT index, char* name, int nameSize, char* version, int versionSize);

// Tests stand between the sender and every capture window: the filter sees each
// message first and may answer it in the window's place. Null removes it.
using CaptureMessageFilter
    = std::function<std::optional<LRESULT>(HWND window, UINT message, WPARAM wParam, LPARAM lParam)>;
void setCaptureMessageFilter(CaptureMessageFilter filter);
