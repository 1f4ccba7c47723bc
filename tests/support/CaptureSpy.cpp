// SPDX-License-Identifier: GPL-3.0-or-later
#include "CaptureSpy.h"

#include <algorithm>
#include <map>

namespace lorvix::testing {
namespace {

// Gives the name the tests match entries against; a message missing from the table shows as its
// decimal value, so unknown traffic is still recorded and can still be counted.
std::string nameOf(UINT message)
{
    static const std::map<UINT, std::string> names{
        {WM_CAP_SET_CALLBACK_STATUS, "SET_CALLBACK_STATUS"},
        {WM_CAP_DRIVER_CONNECT, "DRIVER_CONNECT"},
        {WM_CAP_DRIVER_DISCONNECT, "DRIVER_DISCONNECT"},
        {WM_CAP_DRIVER_GET_CAPS, "DRIVER_GET_CAPS"},
        {WM_CAP_FILE_SET_CAPTURE_FILE, "FILE_SET_CAPTURE_FILE"},
        {WM_CAP_FILE_SAVEDIB, "FILE_SAVEDIB"},
        {WM_CAP_DLG_VIDEOFORMAT, "DLG_VIDEOFORMAT"},
        {WM_CAP_DLG_VIDEOSOURCE, "DLG_VIDEOSOURCE"},
        {WM_CAP_DLG_VIDEODISPLAY, "DLG_VIDEODISPLAY"},
        {WM_CAP_SET_PREVIEW, "SET_PREVIEW"},
        {WM_CAP_SET_OVERLAY, "SET_OVERLAY"},
        {WM_CAP_SET_PREVIEWRATE, "SET_PREVIEWRATE"},
        {WM_CAP_SET_SCALE, "SET_SCALE"},
        {WM_CAP_GRAB_FRAME, "GRAB_FRAME"},
        {WM_CAP_SEQUENCE, "SEQUENCE"},
        {WM_CAP_SET_SEQUENCE_SETUP, "SET_SEQUENCE_SETUP"},
        {WM_CAP_GET_SEQUENCE_SETUP, "GET_SEQUENCE_SETUP"},
        {WM_CAP_ABORT, "ABORT"},
    };
    const auto found = names.find(message);
    return found == names.end() ? std::to_string(message) : found->second;
}

} // namespace

CaptureSpy::CaptureSpy()
{
    // The lambda captures this, so the spy must outlive the filter; the destructor clears it for
    // that reason.
    setCaptureMessageFilter([this](HWND target, UINT message, WPARAM wParam, LPARAM lParam) {
        return see(target, message, wParam, lParam);
    });
}

CaptureSpy::~CaptureSpy()
{
    // Cleared before the members go, so no later message reaches a spy that no longer exists.
    setCaptureMessageFilter(nullptr);
}

int CaptureSpy::count(const std::string& entry) const
{
    // Matches whole entries only: count("GRAB_FRAME 0") does not count "GRAB_FRAME 1".
    return static_cast<int>(std::count(sent.begin(), sent.end(), entry));
}

std::optional<LRESULT> CaptureSpy::see(HWND target, UINT message, WPARAM wParam, LPARAM lParam)
{
    // Keeps only the last window written to.
    window = target;
    // A DRIVER_CONNECT with wParam 2 is recorded as "DRIVER_CONNECT 2".
    sent.push_back(nameOf(message) + " " + std::to_string(wParam));
    trace.push_back({message, wParam, lParam != 0});
    switch (message) {
    case WM_CAP_SET_CALLBACK_STATUS:
        // A zero lParam keeps the callback already stored.
        if (lParam)
            callback = reinterpret_cast<CAPSTATUSCALLBACK>(lParam);
        break;
    // Remembers the index last connected, so a later setup can be refused for that index only.
    case WM_CAP_DRIVER_CONNECT: connecting_ = wParam; break;
    case WM_CAP_SET_SEQUENCE_SETUP:
        // Copied before the refusal check, so writtenSetup holds even a setup that is then
        // answered with 0.
        writtenSetup = *reinterpret_cast<const CAPTUREPARMS*>(lParam);
        // Answers 0 while the index last connected is in refuseSetupOfIndex; nullopt leaves the
        // answer to the window.
        if (refuseSetupOfIndex.contains(connecting_))
            return 0;
        break;
    case WM_CAP_FILE_SET_CAPTURE_FILE:
        if (refuseCaptureFile)
            return 0;
        break;
    default: break;
    }
    return std::nullopt;
}

} // namespace lorvix::testing
