#pragma once

#include <cstdint>

class QWidget;

// Window handles and messages, as the modules expect them from the platform.
using BOOL = int;
using UINT = std::uint32_t;
using DWORD = std::uint32_t;
using WPARAM = std::uintptr_t;
using LPARAM = std::intptr_t;
using LRESULT = std::intptr_t;
using HWND = std::uint32_t; // a number of ours; 0 is no window

constexpr UINT WM_USER = 0x0400;

// A widget that answers messages inherits this; SendMessageA reaches it.
class MessageHandler {
public:
    virtual LRESULT handleMessage(UINT message, WPARAM wParam, LPARAM lParam) = 0;

protected:
    ~MessageHandler() = default;
};

// The handle of a widget, given on first request and valid while it lives.
HWND windowHandle(QWidget* widget);
// The widget of a handle, or null once it is gone.
QWidget* windowWidget(HWND window);

// Calls the window's handler at once; 0 when the window takes no messages.
LRESULT SendMessageA(HWND window, UINT message, WPARAM wParam, LPARAM lParam);
// Queues the message for the UI thread; callable from any thread.
BOOL PostMessageA(HWND window, UINT message, WPARAM wParam, LPARAM lParam);
BOOL DestroyWindow(HWND window);

BOOL CopyFileA(const char* existingFileName, const char* newFileName, BOOL failIfExists);
