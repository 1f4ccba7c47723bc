// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "platform/avicap/avicap.h"

#include <QWidget>

namespace lorvix::testing {

// A new capture window in `panel` in place of `window`, probed as the capture
// module probes it: the first index that connects, or 10 where none does.
inline int reopenAndProbe(HWND& window, QWidget& panel)
{
    if (window)
        DestroyWindow(window);
    window = capCreateCaptureWindowA("test", WS_CHILD | WS_VISIBLE, 0, 0, 320, 240, windowHandle(&panel), 0);
    int index = 0;
    while (index <= 9 && !SendMessageA(window, WM_CAP_DRIVER_CONNECT, static_cast<WPARAM>(index), 0))
        ++index;
    return index;
}

} // namespace lorvix::testing
