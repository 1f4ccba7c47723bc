// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QMargins>

#include <optional>

class QWidget;

// The frame that the X window manager will put around the top-level window,
// asked for before the window is mapped (_NET_REQUEST_FRAME_EXTENTS).
// Nothing when the program is not on X, no window manager answers, or the
// one running does not say.
std::optional<QMargins> requestX11FrameExtents(const QWidget& window);
