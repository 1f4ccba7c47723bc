// SPDX-License-Identifier: GPL-3.0-or-later
// A measured streaming capture: the virtual scene camera at 1280 × 720 into
// the file given as first argument at 15 frames a second for the seconds given
// as second argument (30 by default); prints the last status text and the
// file size. Check the file with ffprobe afterwards.
#include "platform/avicap/avicap.h"
#include "platform/avicap/driver.h"
#include "platform/avicap/virtual/VirtualCamera.h"

#include "ObservedCamera.h"

#include <QApplication>
#include <QWidget>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

namespace {

std::string lastStatus;

LRESULT rememberStatus(HWND, int id, const char* text)
{
    if (id == IDS_CAP_STAT_VIDEOCURRENT || id == IDS_CAP_STAT_ERROR)
        lastStatus = text;
    return 1;
}

} // namespace

int main(int argc, char** argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication application(argc, argv);
    if (argc < 2)
        return 2;
    const std::string file = argv[1];
    const UINT seconds = argc > 2 ? static_cast<UINT>(std::atoi(argv[2])) : 30;

    auto driver = std::make_shared<lorvix::bench::ObservedDriver>(avicap::makeVirtualDriver("scene"));
    avicap::installDriver(0, driver);
    QWidget panel;
    const HWND window = capCreateCaptureWindowA("stream", WS_CHILD, 0, 0, 320, 240, windowHandle(&panel), 0);
    if (!SendMessageA(window, WM_CAP_DRIVER_CONNECT, 0, 0))
        return 1;
    avicap::StreamFormat format = driver->camera()->format();
    format.width = 1280;
    format.height = 720;
    if (!driver->camera()->setFormat(format))
        return 1;
    SendMessageA(window, WM_CAP_SET_CALLBACK_STATUS, 0, reinterpret_cast<LPARAM>(&rememberStatus));
    SendMessageA(window, WM_CAP_FILE_SET_CAPTURE_FILE, 0, reinterpret_cast<LPARAM>(file.c_str()));
    CAPTUREPARMS setup{};
    SendMessageA(window, WM_CAP_GET_SEQUENCE_SETUP, sizeof setup, reinterpret_cast<LPARAM>(&setup));
    setup.dwRequestMicroSecPerFrame = 66667;
    setup.fYield = false; // returns once the time limit has ended the capture
    setup.fLimitEnabled = true;
    setup.wTimeLimit = seconds;
    SendMessageA(window, WM_CAP_SET_SEQUENCE_SETUP, sizeof setup, reinterpret_cast<LPARAM>(&setup));
    SendMessageA(window, WM_CAP_SEQUENCE, 0, 0);
    SendMessageA(window, WM_CAP_DRIVER_DISCONNECT, 0, 0);
    std::printf(
        "%s\n%ju bytes\n", lastStatus.c_str(), static_cast<std::uintmax_t>(std::filesystem::file_size(file)));
    DestroyWindow(window);
    return 0;
}
