// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "platform/avicap/driver.h"
#include "platform/avicap/v4l2/Node.h"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace v4l2 {

// The controls a dialog can show, with their current values and classes:
// those that another setting rules out now are marked inactive, those a user
// can never change read-only. Arrays and compound controls are left out.
std::vector<avicap::Control> queryControls(const Node& node);
// One control as queryControls shows it, but for its class's name; none when
// the node has no such control to show.
std::optional<avicap::Control> queryControl(const Node& node, std::uint32_t id);

// Asks the driver to tell of every change of a control's value, state or
// range (V4L2_EVENT_CTRL); false, and nothing asked, when it tells of none.
bool subscribeControlEvents(const Node& node);
void unsubscribeControlEvents(const Node& node);
// The controls the driver told a change of, each once, since the last call.
std::vector<std::uint32_t> takeControlEvents(const Node& node);

// What a write did: nothing, changed a setting, or set off an action (a button).
enum class Written { Refused, Setting, Action };
Written writeControl(const Node& node, std::uint32_t id, std::int64_t value);
Written writeControlText(const Node& node, std::uint32_t id, const std::string& text);

// A setting a user made, made again when the camera comes back.
struct ControlSetting {
    std::uint32_t id = 0;
    std::int64_t value = 0;
    std::optional<std::string> text; // of a string control
};

Written writeSetting(const Node& node, const ControlSetting& setting);

} // namespace v4l2
