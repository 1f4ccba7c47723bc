// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "platform/avicap/driver.h"
#include "platform/avicap/v4l2/Node.h"

#include <cstdint>
#include <optional>
#include <vector>

// A node's video inputs, and what an analogue input's standard or a digital
// input's timings make of its frames.
namespace v4l2 {

std::vector<avicap::Input> queryInputs(const Node& node);
std::uint32_t readInput(const Node& node);
// Selects the input; a digital one then takes the timings it receives, so
// that the node's format follows its source.
bool writeInput(const Node& node, std::uint32_t index);

// Those of the current input; none when it takes no standard.
std::vector<avicap::VideoStandard> queryStandards(const Node& node);
std::uint64_t readStandard(const Node& node);
bool writeStandard(const Node& node, std::uint64_t id);

// Those of the current input when it is a digital one.
std::optional<avicap::DigitalTimings> readTimings(const Node& node);

} // namespace v4l2
