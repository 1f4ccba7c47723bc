// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "platform/mci/mci.h"

#include <QWidget>

#include <vector>

namespace testvideos {

// A window that records the notifications posted to it.
class NotifySink : public QWidget, public MessageHandler {
public:
    LRESULT handleMessage(UINT message, WPARAM wParam, LPARAM lParam) override
    {
        if (message == MM_MCINOTIFY) {
            reasons.push_back(wParam);
            devices.push_back(lParam);
        }
        return 0;
    }
    std::vector<WPARAM> reasons;
    std::vector<LPARAM> devices;
};

} // namespace testvideos
