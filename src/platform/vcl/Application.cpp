#include "platform/vcl/vcl.h"

#include <QMessageBox>

#include <algorithm>

namespace vcl {
namespace {

std::function<void(const std::string&)>& exceptionReporter()
{
    static std::function<void(const std::string&)> reporter;
    return reporter;
}

constexpr char kReportName[] = "vclErrorReport";

bool isReportShown(const QString& message)
{
    const QList<QWidget*> windows = QApplication::topLevelWidgets();
    return std::any_of(windows.cbegin(), windows.cend(), [&message](QWidget* window) {
        const auto* box = qobject_cast<QMessageBox*>(window);
        return box && box->objectName() == kReportName && box->isVisible() && box->text() == message;
    });
}

// Modal but without an event loop of its own, so that timers keep running
// while it is open and failing ticks never nest. A box already showing the
// same text stands for the repeats: one per tick would pile up without end.
void showErrorBox(const std::string& text)
{
    const QString message = QString::fromStdString(text);
    if (isReportShown(message))
        return;
    auto* box = new QMessageBox(QMessageBox::Critical, QApplication::applicationName(), message,
                                QMessageBox::Ok);
    box->setObjectName(kReportName);
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->setWindowModality(Qt::ApplicationModal);
    box->show();
}

} // namespace

Application::Application(int& argc, char** argv) : QApplication(argc, argv) {}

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
