#pragma once

#include "platform/avicap/avicap.h"

#include <set>
#include <string>
#include <vector>

namespace lorvix::testing {

// Stands before every capture window: writes down each message as
// "NAME wParam" and refuses what the test tells it to.
class CaptureSpy {
public:
    CaptureSpy();
    ~CaptureSpy();
    CaptureSpy(const CaptureSpy&) = delete;
    CaptureSpy& operator=(const CaptureSpy&) = delete;

    std::vector<std::string> sent;
    HWND window = 0;
    CAPSTATUSCALLBACK callback = nullptr;
    CAPTUREPARMS writtenSetup{};
    std::set<WPARAM> refuseSetupOfIndex;
    bool refuseCaptureFile = false;

    int count(const std::string& entry) const;

private:
    std::optional<LRESULT> see(HWND target, UINT message, WPARAM wParam, LPARAM lParam);
    WPARAM connecting_ = 0;
};

} // namespace lorvix::testing
