// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "platform/avicap/driver.h"

#include <QString>

#include <cstdint>

class QWidget;

namespace avicap {

// Whether the camera has anything to show in the source dialog.
bool hasSourceDialog(Camera& camera);

// A modal dialog built from what the camera reports: its inputs and controls,
// applied as they change.
void runSourceDialog(Camera& camera, QWidget* parent);

// Object names in the source dialog, for tests and tools that drive it: the
// widget that sets a control (by its V4L2 id), and the scrolling page of a
// control class's tab. The input, standard and timings rows are "input",
// "standard" and "timings"; the tabs "controlClasses".
QString controlObjectName(std::uint32_t id);
QString controlGroupObjectName(std::uint32_t group);

} // namespace avicap
