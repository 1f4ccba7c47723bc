// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QLoggingCategory>
#include <QString>
#include <QStringList>

#include <cstdlib>

namespace lorvix::testing {

// The messages of one logging category while it lives: switched on by a
// filter rule, or left as it is by default (the machine's QT_LOGGING_RULES
// put aside). One at a time.
class LogCapture {
public:
    LogCapture(const char* category, bool switchedOn)
        : category_(category)
    {
        ::unsetenv("QT_LOGGING_RULES");
        QLoggingCategory::setFilterRules(switchedOn ? QString(category) + "=true" : QString());
        current() = this;
        previous_ = qInstallMessageHandler(&LogCapture::collect);
    }
    LogCapture(const LogCapture&) = delete;
    LogCapture& operator=(const LogCapture&) = delete;
    ~LogCapture()
    {
        qInstallMessageHandler(previous_);
        current() = nullptr;
        QLoggingCategory::setFilterRules(QString());
    }

    const QStringList& messages() const { return messages_; }

private:
    static LogCapture*& current()
    {
        static LogCapture* capture = nullptr;
        return capture;
    }

    static void collect(QtMsgType, const QMessageLogContext& context, const QString& message)
    {
        LogCapture* capture = current();
        if (capture && context.category && capture->category_ == context.category)
            capture->messages_.append(message);
    }

    const QString category_;
    QtMessageHandler previous_ = nullptr;
    QStringList messages_;
};

} // namespace lorvix::testing
