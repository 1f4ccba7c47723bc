// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "platform/avicap/driver.h"
#include "platform/avicap/v4l2/Node.h"

#include <cstdint>
#include <vector>

namespace v4l2 {

// The controls a user can change, with their current values; those that
// another setting rules out now are marked inactive.
std::vector<avicap::Control> queryControls(const Node& node);

// What a write did: nothing, changed a setting, or set off an action (a button).
enum class Written { Refused, Setting, Action };
Written writeControl(const Node& node, std::uint32_t id, std::int64_t value);

// A setting a user made, made again when the camera comes back.
struct ControlSetting {
    std::uint32_t id = 0;
    std::int64_t value = 0;
};

std::vector<avicap::Input> queryInputs(const Node& node);
std::uint32_t readInput(const Node& node);
bool writeInput(const Node& node, std::uint32_t index);

} // namespace v4l2
