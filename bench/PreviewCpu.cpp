// SPDX-License-Identifier: GPL-3.0-or-later
// Measures the CPU that the preview costs: the virtual scene camera at
// 640 × 480 shown at 25 repaints a second, for a number of seconds (first
// argument, 10 by default), first without and then with the preview.
#include "platform/avicap/avicap.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QTest>
#include <QWidget>

#include <cstdio>
#include <cstdlib>
#include <sys/resource.h>

namespace {

double cpuSeconds()
{
    rusage usage{};
    ::getrusage(RUSAGE_SELF, &usage);
    return static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec)
        + static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

// Share of one core used while the event loop runs for `seconds`.
double coreShare(int seconds)
{
    const double cpuBefore = cpuSeconds();
    QElapsedTimer wall;
    wall.start();
    QTest::qWait(seconds * 1000);
    return (cpuSeconds() - cpuBefore) / (static_cast<double>(wall.nsecsElapsed()) / 1e9);
}

} // namespace

int main(int argc, char** argv)
{
    ::setenv("LORVIX_VIRTUAL_CAMERA", "scene", 1);
    QApplication application(argc, argv);
    const int seconds = argc > 1 ? std::atoi(argv[1]) : 10;
    QWidget panel;
    panel.resize(320, 240);
    panel.show();
    const HWND window
        = capCreateCaptureWindowA("preview", WS_CHILD | WS_VISIBLE, 0, 0, 320, 240, windowHandle(&panel), 0);
    if (!SendMessageA(window, WM_CAP_DRIVER_CONNECT, 0, 0))
        return 1;
    const double cameraOnly = coreShare(seconds);
    SendMessageA(window, WM_CAP_SET_SCALE, 1, 0);
    SendMessageA(window, WM_CAP_SET_PREVIEWRATE, 40, 0);
    SendMessageA(window, WM_CAP_SET_PREVIEW, 1, 0);
    const double withPreview = coreShare(seconds);
    std::printf("platform %s, %d s each\n", qPrintable(QApplication::platformName()), seconds);
    std::printf("camera only:       %5.1f %% of one core\n", cameraOnly * 100);
    std::printf("camera + preview:  %5.1f %% of one core\n", withPreview * 100);
    std::printf("preview alone:     %5.1f %% of one core\n", (withPreview - cameraOnly) * 100);
    DestroyWindow(window);
    return 0;
}
