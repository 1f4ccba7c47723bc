// SPDX-License-Identifier: GPL-3.0-or-later
#include "platform/win/win.h"

#include "platform/vcl/vcl.h"

#include <QCoreApplication>
#include <QHash>
#include <QPointer>
#include <QWidget>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Handles live on the UI thread, like the widgets they name.
struct HandleTable {
    // QPointer entries turn null when a widget is deleted, so a lookup never yields a dangling
    // widget, even before forget runs.
    QHash<HWND, QPointer<QWidget>> widgets;
    // The reverse map lets a widget that is asked for twice keep one handle.
    QHash<QWidget*, HWND> handles;
    HWND next = 0x100;
};

HandleTable& handleTable()
{
    static HandleTable table;
    return table;
}

// Drops both directions of the mapping; a widget with no handle is ignored.
void forget(QWidget* widget)
{
    HandleTable& table = handleTable();
    const auto found = table.handles.constFind(widget);
    if (found == table.handles.constEnd())
        return;
    table.widgets.remove(*found);
    table.handles.erase(found);
}

MessageHandler* handlerOf(HWND window)
{
    // Cross-casts from the widget to its MessageHandler base; null for a missing window or a
    // widget that answers no messages.
    return dynamic_cast<MessageHandler*>(windowWidget(window));
}

} // namespace

HWND windowHandle(QWidget* widget)
{
    if (!widget)
        return 0;
    HandleTable& table = handleTable();
    const auto found = table.handles.constFind(widget);
    if (found != table.handles.constEnd())
        return *found;
    const HWND handle = table.next++;
    table.handles.insert(widget, handle);
    table.widgets.insert(handle, widget);
    // The captured pointer serves only as a key here, after destruction, to remove the stale
    // entries.
    QObject::connect(widget, &QObject::destroyed, [widget] { forget(widget); });
    return handle;
}

QWidget* windowWidget(HWND window)
{
    return handleTable().widgets.value(window);
}

LRESULT SendMessageA(HWND window, UINT message, WPARAM wParam, LPARAM lParam)
{
    MessageHandler* handler = handlerOf(window);
    return handler ? handler->handleMessage(message, wParam, lParam) : 0;
}

// Returns whether the call was queued on the application object, not whether the window took the
// message.
BOOL PostMessageA(HWND window, UINT message, WPARAM wParam, LPARAM lParam)
{
    // The handle is looked up again on delivery: the window may be gone by then.
    return QMetaObject::invokeMethod(
        QCoreApplication::instance(), [=] { SendMessageA(window, message, wParam, lParam); },
        Qt::QueuedConnection);
}

BOOL DestroyWindow(HWND window)
{
    QWidget* widget = windowWidget(window);
    if (!widget)
        return false;
    // Forgetting before the delete makes the handle unknown at once and leaves nothing for the
    // destroyed handler to remove.
    forget(widget);
    delete widget;
    return true;
}

BOOL CopyFileA(const char* existingFileName, const char* newFileName, BOOL failIfExists)
{
    // Only with failIfExists set does an existing target stop the copy; otherwise copyFileWhole
    // replaces it.
    if (failIfExists && std::filesystem::exists(newFileName))
        return false;
    return vcl::copyFileWhole(existingFileName, newFileName);
}

bool FileExists(const std::string& fileName)
{
    struct stat status { };
    // stat follows symbolic links, so a link to a regular file counts as an existing file.
    return ::stat(fileName.c_str(), &status) == 0 && S_ISREG(status.st_mode);
}

bool DeleteFile(const std::string& fileName)
{
    return ::unlink(fileName.c_str()) == 0;
}

bool RenameFile(const std::string& oldName, const std::string& newName)
{
    // On POSIX, std::rename replaces an existing file of the new name.
    return std::rename(oldName.c_str(), newName.c_str()) == 0;
}
