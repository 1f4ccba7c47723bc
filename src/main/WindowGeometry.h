// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

class QSize;
class QWidget;

// Where the form's font is taller or shorter than the design's text height,
// the positions and sizes of its controls follow by that ratio; labels then
// widen to their text where a wider font would cut it off.
void scaleToFont(QWidget& form, int designTextHeight);

// Gives the window the outer size `outer`, the window manager's frame or the
// client-side decoration included, from its first show on, and places it at
// the centre of its screen when first shown, where the platform lets a
// window place itself (Wayland does not).
void keepOuterSize(QWidget& window, QSize outer);
