// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QApplication>

// The one offscreen application object a fuzz target's widgets need,
// made on first use and kept for the whole run.
inline QApplication& fuzzApplication()
{
    static int argc = 1;
    static char name[] = "lorvix-fuzz";
    static char* argv[] = {name, nullptr};
    qputenv("QT_QPA_PLATFORM", "offscreen");
    static QApplication application(argc, argv);
    return application;
}
