// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "platform/avicap/avicap.h"

#include <ostream>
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

    // A message as sent: its value, its first parameter, and whether the
    // second one names anything.
    struct Message {
        UINT message;
        WPARAM wParam;
        bool lParamSet;
        bool operator==(const Message&) const = default;
        friend std::ostream& operator<<(std::ostream& out, const Message& sent)
        {
            return out << sent.message << "(" << sent.wParam << ", " << (sent.lParamSet ? "set" : "none")
                       << ")";
        }
    };

    std::vector<std::string> sent;
    std::vector<Message> trace;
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
