// SPDX-License-Identifier: GPL-3.0-or-later
// A streaming capture in a process of its own, for tests that kill it: the
// virtual scene camera into Video.avi in the current folder. Prints each
// frame count on a line of its own; ends after the number of frames given as
// the argument, or runs until killed when that number is 0.
#include "capture/AviCap.h"
#include "platform/avicap/driver.h"
#include "platform/avicap/virtual/VirtualCamera.h"

#include <QApplication>
#include <QWidget>

#include <cstdio>
#include <cstdlib>

namespace {

HWND captureWindow = 0;
long frameLimit = 0;

LRESULT printFrameCount(HWND, int id, const char* text)
{
    if (id != IDS_CAP_STAT_VIDEOCURRENT)
        return 1;
    std::printf("%s\n", text);
    std::fflush(stdout);
    if (frameLimit > 0 && std::atol(text) >= frameLimit)
        AviCap::capCaptureAbort(captureWindow);
    return 1;
}

} // namespace

int main(int argc, char** argv)
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication application(argc, argv);
    frameLimit = argc > 1 ? std::atol(argv[1]) : 0;
    avicap::installDriver(0, avicap::makeVirtualDriver("scene"));
    QWidget panel;
    captureWindow = capCreateCaptureWindowA("QuelmSoft", WS_CHILD, 0, 0, 320, 240, windowHandle(&panel), 0);
    CAPTUREPARMS setup{};
    if (!AviCap::capDriverConnect(captureWindow, 0)
        || !AviCap::capCaptureGetSetup(captureWindow, &setup, sizeof setup))
        return 1;
    setup.fYield = false; // the capture runs until it has ended
    AviCap::capCaptureSetSetup(captureWindow, &setup, sizeof setup);
    AviCap::capSetCallbackOnStatus(captureWindow, printFrameCount);
    AviCap::capFileSetCaptureFile(captureWindow, "Video.avi");
    AviCap::capCaptureSequence(captureWindow);
    AviCap::capDriverDisconnect(captureWindow);
    DestroyWindow(captureWindow);
    return 0;
}
