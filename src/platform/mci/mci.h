// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "platform/win/win.h"

#include <functional>
#include <string_view>

// The media control interface: command strings to a video device of FFmpeg's files.
// Commands are sent from the UI thread; notifications arrive there as MM_MCINOTIFY
// messages with the reason in wParam and the device id in lParam.
using MCIERROR = DWORD;
using MCIDEVICEID = UINT;

constexpr UINT MM_MCINOTIFY = 0x03B9;

constexpr WPARAM MCI_NOTIFY_SUCCESSFUL = 1;
constexpr WPARAM MCI_NOTIFY_SUPERSEDED = 2;
constexpr WPARAM MCI_NOTIFY_ABORTED = 4;
constexpr WPARAM MCI_NOTIFY_FAILURE = 8;

constexpr MCIERROR MCIERR_UNRECOGNIZED_COMMAND = 1;
constexpr MCIERROR MCIERR_INVALID_DEVICE_NAME = 2; // no device of that alias
constexpr MCIERROR MCIERR_FILE_NOT_FOUND = 3;
constexpr MCIERROR MCIERR_INVALID_FILE = 4; // no video that can be decoded
constexpr MCIERROR MCIERR_DUPLICATE_ALIAS = 5;
constexpr MCIERROR MCIERR_UNRECOGNIZED_KEYWORD = 6;
constexpr MCIERROR MCIERR_MISSING_PARAMETER = 7;
constexpr MCIERROR MCIERR_BAD_INTEGER = 8;
constexpr MCIERROR MCIERR_OUTOFRANGE = 9;
constexpr MCIERROR MCIERR_INVALID_WINDOW = 10; // parent names no window
constexpr MCIERROR MCIERR_NO_WINDOW = 11; // the device was opened without a parent
constexpr MCIERROR MCIERR_PARAM_OVERFLOW = 12; // the reply does not fit the buffer
constexpr MCIERROR MCIERR_UNREADABLE_FRAME = 13;
constexpr MCIERROR MCIERR_UNSUPPORTED_FUNCTION = 14;

// Runs one command string. On success the zero-terminated reply is written
// to returnString; one that does not fit returnLength bytes leaves an empty
// reply and gives MCIERR_PARAM_OVERFLOW. Callback receives the notifications
// of a command with the "notify" flag. Words are case-blind; a file name with
// blanks is written in double quotes.
MCIERROR mciSendStringA(const char* command, char* returnString, UINT returnLength, HWND callback);

// Tests: sees every command string before it runs; null removes it.
void mciSetCommandObserver(std::function<void(std::string_view command)> observer);
