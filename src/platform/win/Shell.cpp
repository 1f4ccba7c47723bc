// SPDX-License-Identifier: GPL-3.0-or-later
#include "platform/win/win.h"

#include <QDesktopServices>
#include <QDir>
#include <QUrl>

#include <strings.h>

namespace {

// What the shell returns for a request it carried out: any value above 32.
constexpr HINSTANCE kShellDone = 42;
constexpr HWND kDesktopWindow = 0x10;

bool openWithDesktop(const std::string& file)
{
    // A relative name that exists is a file of the current folder, as for the shell.
    const QUrl target = QUrl::fromUserInput(QString::fromLocal8Bit(file), QDir::currentPath());
    return target.isValid() && QDesktopServices::openUrl(target);
}

std::function<bool(const std::string&)>& shellOpener()
{
    static std::function<bool(const std::string&)> opener = openWithDesktop;
    return opener;
}

bool isOpen(const char* operation)
{
    return !operation || strcasecmp(operation, "open") == 0;
}

} // namespace

HWND GetDesktopWindow()
{
    return kDesktopWindow;
}

// Documents and addresses are opened, never programs, so parameters and a
// working folder have nothing to apply to.
HINSTANCE ShellExecuteA(HWND, const char* operation, const char* file, const char*, const char*, int)
{
    if (!isOpen(operation))
        return SE_ERR_NOASSOC;
    if (!file || !*file)
        return SE_ERR_FNF;
    return shellOpener()(file) ? kShellDone : SE_ERR_NOASSOC;
}

void setShellOpener(std::function<bool(const std::string& file)> opener)
{
    shellOpener() = opener ? std::move(opener) : openWithDesktop;
}
