// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "platform/avicap/driver.h"

class QWidget;

namespace avicap {

// Whether the camera has anything to show in the format dialog.
bool hasFormatDialog(Camera& camera);

// A modal dialog of the pixel formats, frame sizes and rates the camera
// reports; the choice applies on OK.
void runFormatDialog(Camera& camera, QWidget* parent);

} // namespace avicap
