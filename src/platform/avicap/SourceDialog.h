// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "platform/avicap/driver.h"

#include <QString>

#include <cstdint>
#include <vector>

class QWidget;

namespace avicap {

// The cameras a source dialog lists, and the one whose source it shows: the
// capture window's.
class CameraChoice {
public:
    virtual ~CameraChoice() = default;

    // The connected camera; null while none is.
    virtual Camera* camera() = 0;
    // The index of the connected driver.
    virtual int chosenIndex() const = 0;
    // Every camera the service offers; empty where no list is shown.
    virtual std::vector<OfferedDriver> offered() = 0;
    // The driver at `index` in place of the connected one, remembered for the
    // next start; false, and the connected one kept, when it does not connect.
    virtual bool choose(int index) = 0;
};

// Whether the dialog has anything to show: a choice of cameras, of inputs, or controls.
bool hasSourceDialog(CameraChoice& choice);

// A modal dialog of the cameras to choose from and of the chosen one's
// inputs and controls, which apply as they change.
void runSourceDialog(CameraChoice& choice, QWidget* parent);
// The same for one camera, with no list.
void runSourceDialog(Camera& camera, QWidget* parent);

// Object names in the source dialog, for tests and tools that drive it: the
// widget that sets a control (by its V4L2 id), and the scrolling page of a
// control class's tab. The camera list is "camera"; the input, standard and
// timings rows are "input", "standard" and "timings"; the tabs "controlClasses".
QString controlObjectName(std::uint32_t id);
QString controlGroupObjectName(std::uint32_t group);

} // namespace avicap
