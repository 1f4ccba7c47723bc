// SPDX-License-Identifier: GPL-3.0-or-later
// Arbitrary status texts of the frame count (id 510) through the status
// callback that the capture module gives its capture window.
#include "capture/VideoCap.h"
#include "platform/avicap/avicap.h"

#include "FuzzApplication.h"

#include <QLabel>
#include <QWidget>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <optional>
#include <string>

namespace {

constexpr int kFrameCountStatus = 510;

struct CaptureWindow {
    HWND window = 0;
    CAPSTATUSCALLBACK callback = nullptr;
};

// The capture module opened on a panel, its status callback taken as the
// module hands it to the capture window.
CaptureWindow& openedCaptureWindow()
{
    static CaptureWindow opened;
    static auto panel = std::make_unique<QWidget>();
    static auto label = std::make_unique<QLabel>();
    if (opened.callback)
        return opened;
    setCaptureMessageFilter([](HWND window, UINT message, WPARAM, LPARAM lParam) -> std::optional<LRESULT> {
        if (message == WM_CAP_SET_CALLBACK_STATUS && lParam) {
            opened.window = window;
            opened.callback = reinterpret_cast<CAPSTATUSCALLBACK>(lParam);
        }
        return std::nullopt;
    });
    // With no camera the module reports the capture file it cannot set.
    vcl::setMessageShower([](const std::string&) {});
    panel->resize(320, 240);
    VideoCap::SetHostPanel(panel.get());
    VideoCap::SetStatusLabel(label.get());
    VideoCap::SetLimitNotification([](QObject*) {});
    if (!VideoCap::OpenCaptureWindow() || !opened.callback)
        std::abort();
    // The widgets go before the window handle table, made while opening.
    std::atexit([] {
        VideoCap::CloseCaptureWindow();
        label.reset();
        panel.reset();
    });
    return opened;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    fuzzApplication();
    const CaptureWindow& capture = openedCaptureWindow();
    // The first byte is the frame limit, the rest the text.
    if (size == 0)
        return -1;
    VideoCap::SetFrameLimit(data[0]);
    const std::string text(reinterpret_cast<const char*>(data) + 1, size - 1);
    if (capture.callback(capture.window, kFrameCountStatus, text.c_str()) != 1)
        std::abort();
    return 0;
}
