// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "platform/avicap/driver.h"

class QWidget;

namespace avicap {

// Whether the camera has anything to show in each dialog.
bool hasFormatDialog(Camera& camera);
bool hasSourceDialog(Camera& camera);

// Modal dialogs built from what the camera reports. The format applies on OK;
// source controls apply as they change.
void runFormatDialog(Camera& camera, QWidget* parent);
void runSourceDialog(Camera& camera, QWidget* parent);

} // namespace avicap
