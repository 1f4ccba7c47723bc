// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <cstdint>
#include <functional>
#include <string>

class QCursor;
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
// The virtual-key code of the Escape key.
constexpr UINT VK_ESCAPE = 0x1B;

// The pointer a message carries in its LPARAM, as the messages of the API
// define it.
template <typename T>
T pointerParameter(LPARAM lParam)
{
    return reinterpret_cast<T>(lParam); // NOLINT(performance-no-int-to-ptr): the messages carry pointers so
}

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

// Modules, cursors and the shell.
using HINSTANCE = std::uintptr_t; // a module, or a shell result: above 32 is success
using HCURSOR = std::uint32_t; // a number of ours; 0 is no cursor

constexpr int SW_SHOWNORMAL = 1;
constexpr HINSTANCE SE_ERR_FNF = 2;
constexpr HINSTANCE SE_ERR_NOASSOC = 31;

// The desktop window: an owner for shell requests, not one of our widgets.
HWND GetDesktopWindow();
// Null names the program's own module, whose resources are compiled in.
HINSTANCE GetModuleHandleA(const char* moduleName);
// A cursor resource of the program's module (":/cursors/" + name), loaded
// once; 0 for another module or a name without a resource.
HCURSOR LoadCursorA(HINSTANCE instance, const char* cursorName);
// The cursor of a handle; the arrow for 0 or an unknown handle.
QCursor cursorFromHandle(HCURSOR cursor);

// "open" (or no operation) hands the file or address to the desktop's
// handler for it; nothing is run through a shell command line.
HINSTANCE ShellExecuteA(HWND owner, const char* operation, const char* file, const char* parameters,
    const char* directory, int showCommand);
// Replaces how "open" reaches the desktop (tests); null restores it.
void setShellOpener(std::function<bool(const std::string& file)> opener);

BOOL CopyFileA(const char* existingFileName, const char* newFileName, BOOL failIfExists);
// The class library's file functions, beside the copy: true for a file (not a
// folder) that exists; true when the file is gone or renamed. The rename
// replaces a file of the new name.
bool FileExists(const std::string& fileName);
bool DeleteFile(const std::string& fileName);
bool RenameFile(const std::string& oldName, const std::string& newName);

// GDI: device contexts of our windows and bitmaps made from packed DIBs.
class QImage;

using BYTE = std::uint8_t;
using WORD = std::uint16_t;
using LONG = std::int32_t;
using HDC = std::uint32_t; // a number of ours; 0 is none
using HBITMAP = std::uint32_t; // names an image held until takeBitmap

constexpr DWORD BI_RGB = 0;
constexpr DWORD CBM_INIT = 4;
constexpr UINT DIB_RGB_COLORS = 0;

struct BITMAPINFOHEADER {
    DWORD biSize;
    LONG biWidth;
    LONG biHeight; // positive: rows bottom-up
    WORD biPlanes;
    WORD biBitCount;
    DWORD biCompression;
    DWORD biSizeImage;
    LONG biXPelsPerMeter;
    LONG biYPelsPerMeter;
    DWORD biClrUsed;
    DWORD biClrImportant;
};
static_assert(sizeof(BITMAPINFOHEADER) == 40);

struct RGBQUAD {
    BYTE rgbBlue;
    BYTE rgbGreen;
    BYTE rgbRed;
    BYTE rgbReserved;
};

struct BITMAPINFO {
    BITMAPINFOHEADER bmiHeader;
    RGBQUAD bmiColors[1];
};

// A device context of the window (0: the screen); null for a window that is gone.
HDC GetDC(HWND window);
int ReleaseDC(HWND window, HDC dc);
// Uncompressed 24- and 32-bit DIBs, either row order; 0 for any other format.
HBITMAP CreateDIBitmap(
    HDC dc, const BITMAPINFOHEADER* header, DWORD init, const void* bits, const BITMAPINFO* info, UINT usage);
// The bitmap object takes the handle's image; the handle is gone afterwards.
// A null image for a handle that names none.
QImage takeBitmap(HBITMAP bitmap);
