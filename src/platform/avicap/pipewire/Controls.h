// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "platform/avicap/driver.h"

#include <spa/pod/builder.h>
#include <spa/pod/pod.h>

#include <optional>
#include <vector>

// A node's Props, seen as the controls of the source dialog.
namespace pipewire {

// The control that one PropInfo parameter describes; none for a kind the
// dialog has no widget for (floats, strings).
std::optional<avicap::Control> controlOf(const spa_pod* propInfo);

// Takes the current values of a Props parameter into `controls`.
void readValues(const spa_pod* props, std::vector<avicap::Control>& controls);

// A Props parameter that sets one control.
const spa_pod* settingOf(spa_pod_builder& builder, const avicap::Control& control, std::int64_t value);

} // namespace pipewire
