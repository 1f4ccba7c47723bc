// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "main/WVideo.h"
#include "platform/avicap/driver.h"
#include "platform/vcl/vcl.h"

#include <QTest>

// Finds a control of the window by its name; fails the test when it is missing.
template <typename Control = QWidget>
Control* control(const TVideo& window, const char* name)
{
    auto* found = window.findChild<Control*>(QString::fromLatin1(name));
    if (!found)
        qFatal("the window has no control %s", name);
    return found;
}

inline vcl::Timer* timerOf(const TVideo& window)
{
    return control<vcl::Timer>(window, "Timer1");
}

// A Qt Test program whose application object carries the default error report
// and whose window finds only the camera drivers that the test installs.
#define LORVIX_WINDOW_TEST_MAIN(TestObject, prepare)                                                         \
    int main(int argc, char* argv[])                                                                         \
    {                                                                                                        \
        prepare;                                                                                             \
        avicap::useSystemDrivers(false);                                                                     \
        vcl::Application application(argc, argv);                                                            \
        QApplication::setApplicationName(QStringLiteral("Lorvix"));                                          \
        QApplication::setQuitOnLastWindowClosed(false);                                                      \
        TestObject test;                                                                                     \
        return QTest::qExec(&test, argc, argv);                                                              \
    }
