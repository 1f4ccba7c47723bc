// SPDX-License-Identifier: GPL-3.0-or-later
#include "platform/vcl/vcl.h"

#include <QApplication>
#include <QMessageBox>

namespace vcl {
namespace {

std::function<void(const std::string&)>& messageShower()
{
    // Built on first use; it stays empty until a shower is installed.
    static std::function<void(const std::string&)> shower;
    return shower;
}

} // namespace

QString localText(const std::string& text)
{
    return QString::fromLocal8Bit(text.data(), static_cast<qsizetype>(text.size()));
}

void ShowMessage(const std::string& text)
{
    // An installed shower replaces the modal box entirely; without one a box titled with the
    // application name waits for Ok.
    if (messageShower()) {
        messageShower()(text);
        return;
    }
    QMessageBox box(QMessageBox::NoIcon, QApplication::applicationName(), localText(text), QMessageBox::Ok);
    box.exec();
}

void setMessageShower(std::function<void(const std::string& text)> shower)
{
    // Passing an empty function brings the message box back.
    messageShower() = std::move(shower);
}

} // namespace vcl
