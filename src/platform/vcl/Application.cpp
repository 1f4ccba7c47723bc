// SPDX-License-Identifier: GPL-3.0-or-later
#include "platform/vcl/vcl.h"

#include <QMessageBox>

namespace vcl {
namespace {

std::function<void(const std::string&)>& exceptionReporter()
{
    static std::function<void(const std::string&)> reporter;
    return reporter;
}

// Modal but without an event loop of its own, so that timers keep running
// while it is open and failing ticks never nest: a failure that repeats at
// every tick opens one more box per tick.
void showErrorBox(const std::string& text)
{
    auto* box = new QMessageBox(
        QMessageBox::Critical, QApplication::applicationName(), localText(text), QMessageBox::Ok);
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->setWindowModality(Qt::ApplicationModal);
    box->show();
}

} // namespace

Application::Application(int& argc, char** argv)
    : QApplication(argc, argv)
{
}

bool Application::notify(QObject* receiver, QEvent* event)
{
    try {
        return QApplication::notify(receiver, event);
    } catch (const std::exception& error) {
        showException(error); // the report handled it
        return true;
    }
}

void showException(const std::exception& error)
{
    const std::string text = error.what();
    if (exceptionReporter())
        exceptionReporter()(text);
    else
        showErrorBox(text);
}

void setExceptionReporter(std::function<void(const std::string& text)> reporter)
{
    exceptionReporter() = std::move(reporter);
}

} // namespace vcl
