// SPDX-License-Identifier: GPL-3.0-or-later
#include "platform/avicap/v4l2/Inputs.h"

#include <linux/videodev2.h>

namespace v4l2 {
namespace {

// An input that cannot be read counts as index 0. The result is empty when that index cannot be
// described.
std::optional<v4l2_input> currentInput(const Node& node)
{
    v4l2_input input{};
    input.index = readInput(node);
    if (node.control(VIDIOC_ENUMINPUT, &input) != 0)
        return std::nullopt;
    return input;
}

bool takesTimings(const Node& node)
{
    const auto input = currentInput(node);
    return input && (input->capabilities & V4L2_IN_CAP_DV_TIMINGS);
}

// What the source sends now, else the timings the input was last set to.
void adoptReceivedTimings(const Node& node)
{
    // The query fails without a signal, and the earlier timings then stay set.
    v4l2_dv_timings timings{};
    if (node.control(VIDIOC_QUERY_DV_TIMINGS, &timings) == 0)
        node.control(VIDIOC_S_DV_TIMINGS, &timings);
}

// Pixel clock over the whole frame including blanking; an interlaced frame adds its second field's
// vertical blanking. 1080p60 totals 2200 x 1125 at 148.5 MHz, giving 60. Sums are in 64 bits, and
// a zero total gives 0.
double framesPerSecond(const v4l2_bt_timings& bt)
{
    const std::uint64_t width = std::uint64_t{bt.width} + bt.hfrontporch + bt.hsync + bt.hbackporch;
    const std::uint64_t height = std::uint64_t{bt.height} + bt.vfrontporch + bt.vsync + bt.vbackporch
        + (bt.interlaced ? std::uint64_t{bt.il_vfrontporch} + bt.il_vsync + bt.il_vbackporch : 0);
    return width * height != 0 ? static_cast<double>(bt.pixelclock) / static_cast<double>(width * height) : 0;
}

} // namespace

// Indices run from 0 until the driver refuses.
std::vector<avicap::Input> queryInputs(const Node& node)
{
    std::vector<avicap::Input> inputs;
    v4l2_input input{};
    for (; node.control(VIDIOC_ENUMINPUT, &input) == 0; ++input.index)
        inputs.push_back({input.index, textOf(input.name, sizeof input.name)});
    return inputs;
}

// 0 when the node will not say.
std::uint32_t readInput(const Node& node)
{
    int index = 0;
    return node.control(VIDIOC_G_INPUT, &index) == 0 ? static_cast<std::uint32_t>(index) : 0;
}

bool writeInput(const Node& node, std::uint32_t index)
{
    int chosen = static_cast<int>(index);
    if (node.control(VIDIOC_S_INPUT, &chosen) != 0)
        return false;
    // Only after the input switch took, and only for an input that takes timings.
    if (takesTimings(node))
        adoptReceivedTimings(node);
    return true;
}

// Indices run from 0 until the driver refuses.
std::vector<avicap::VideoStandard> queryStandards(const Node& node)
{
    std::vector<avicap::VideoStandard> standards;
    v4l2_standard standard{};
    for (; node.control(VIDIOC_ENUMSTD, &standard) == 0; ++standard.index)
        standards.push_back({standard.id, textOf(standard.name, sizeof standard.name)});
    return standards;
}

// 0 when the node will not say.
std::uint64_t readStandard(const Node& node)
{
    v4l2_std_id id = 0;
    return node.control(VIDIOC_G_STD, &id) == 0 ? id : 0;
}

bool writeStandard(const Node& node, std::uint64_t id)
{
    v4l2_std_id chosen = id;
    return node.control(VIDIOC_S_STD, &chosen) == 0;
}

// Only the BT.656/1120 kind of timings is understood; anything else gives none.
std::optional<avicap::DigitalTimings> readTimings(const Node& node)
{
    v4l2_dv_timings timings{};
    if (!takesTimings(node) || node.control(VIDIOC_G_DV_TIMINGS, &timings) != 0
        || timings.type != V4L2_DV_BT_656_1120)
        return std::nullopt;
    const v4l2_bt_timings& bt = timings.bt;
    return avicap::DigitalTimings{
        static_cast<int>(bt.width), static_cast<int>(bt.height), bt.interlaced != 0, framesPerSecond(bt)};
}

} // namespace v4l2
