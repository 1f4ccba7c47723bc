// SPDX-License-Identifier: GPL-3.0-or-later
#include "platform/avicap/v4l2/Controls.h"

#include <cstring>
#include <linux/videodev2.h>
#include <optional>
#include <string>

namespace v4l2 {
namespace {

using avicap::Control;

std::optional<Control::Kind> kindOf(std::uint32_t type)
{
    switch (type) {
    case V4L2_CTRL_TYPE_INTEGER:
    case V4L2_CTRL_TYPE_INTEGER64: return Control::Kind::Integer;
    case V4L2_CTRL_TYPE_BOOLEAN: return Control::Kind::Boolean;
    case V4L2_CTRL_TYPE_MENU:
    case V4L2_CTRL_TYPE_INTEGER_MENU: return Control::Kind::Menu;
    case V4L2_CTRL_TYPE_BUTTON: return Control::Kind::Button;
    default: return std::nullopt;
    }
}

bool shown(const v4l2_query_ext_ctrl& query)
{
    return (query.flags & (V4L2_CTRL_FLAG_DISABLED | V4L2_CTRL_FLAG_READ_ONLY)) == 0;
}

bool changeable(const v4l2_query_ext_ctrl& query)
{
    return shown(query) && (query.flags & V4L2_CTRL_FLAG_INACTIVE) == 0;
}

// The labels of a menu; an index the driver refuses is a gap.
std::vector<std::pair<std::int64_t, std::string>> queryMenu(
    const Node& node, const v4l2_query_ext_ctrl& query)
{
    std::vector<std::pair<std::int64_t, std::string>> menu;
    for (std::int64_t index = query.minimum; index <= query.maximum; ++index) {
        v4l2_querymenu item{};
        item.id = query.id;
        item.index = static_cast<std::uint32_t>(index);
        if (node.control(VIDIOC_QUERYMENU, &item) != 0)
            continue;
        menu.emplace_back(index,
            query.type == V4L2_CTRL_TYPE_INTEGER_MENU ? std::to_string(item.value)
                                                      : textOf(item.name, sizeof item.name));
    }
    return menu;
}

// Reads or writes one control's current value; 0 or the errno.
int accessCurrentValue(const Node& node, unsigned long request, v4l2_ext_control& control)
{
    v4l2_ext_controls controls{};
    controls.which = V4L2_CTRL_WHICH_CUR_VAL;
    controls.count = 1;
    controls.controls = &control;
    return node.control(request, &controls);
}

std::optional<std::int64_t> readValue(const Node& node, const v4l2_query_ext_ctrl& query)
{
    if (query.type == V4L2_CTRL_TYPE_BUTTON || (query.flags & V4L2_CTRL_FLAG_WRITE_ONLY))
        return query.default_value;
    v4l2_ext_control control{};
    control.id = query.id;
    if (accessCurrentValue(node, VIDIOC_G_EXT_CTRLS, control) != 0)
        return std::nullopt;
    return query.type == V4L2_CTRL_TYPE_INTEGER64 ? control.value64 : control.value;
}

std::optional<Control> controlOf(const Node& node, const v4l2_query_ext_ctrl& query)
{
    const auto kind = kindOf(query.type);
    if (!kind || !shown(query))
        return std::nullopt;
    const auto value = readValue(node, query);
    if (!value)
        return std::nullopt;
    Control control;
    control.id = query.id;
    control.name = textOf(query.name, sizeof query.name);
    control.kind = *kind;
    control.minimum = query.minimum;
    control.maximum = query.maximum;
    control.step = static_cast<std::int64_t>(query.step);
    control.defaultValue = query.default_value;
    control.value = *value;
    control.active = changeable(query);
    if (*kind == Control::Kind::Menu)
        control.menu = queryMenu(node, query);
    return control;
}

} // namespace

std::vector<Control> queryControls(const Node& node)
{
    std::vector<Control> controls;
    v4l2_query_ext_ctrl query{};
    query.id = V4L2_CTRL_FLAG_NEXT_CTRL;
    while (node.control(VIDIOC_QUERY_EXT_CTRL, &query) == 0) {
        if (auto control = controlOf(node, query))
            controls.push_back(std::move(*control));
        query.id |= V4L2_CTRL_FLAG_NEXT_CTRL;
    }
    return controls;
}

Written writeControl(const Node& node, std::uint32_t id, std::int64_t value)
{
    v4l2_query_ext_ctrl query{};
    query.id = id;
    if (node.control(VIDIOC_QUERY_EXT_CTRL, &query) != 0 || !kindOf(query.type) || !changeable(query))
        return Written::Refused;
    v4l2_ext_control control{};
    control.id = id;
    if (query.type == V4L2_CTRL_TYPE_INTEGER64)
        control.value64 = value;
    else
        control.value = static_cast<std::int32_t>(value);
    if (accessCurrentValue(node, VIDIOC_S_EXT_CTRLS, control) != 0)
        return Written::Refused;
    return query.type == V4L2_CTRL_TYPE_BUTTON ? Written::Action : Written::Setting;
}

std::vector<avicap::Input> queryInputs(const Node& node)
{
    std::vector<avicap::Input> inputs;
    v4l2_input input{};
    for (; node.control(VIDIOC_ENUMINPUT, &input) == 0; ++input.index)
        inputs.push_back({input.index, textOf(input.name, sizeof input.name)});
    return inputs;
}

std::uint32_t readInput(const Node& node)
{
    int index = 0;
    return node.control(VIDIOC_G_INPUT, &index) == 0 ? static_cast<std::uint32_t>(index) : 0;
}

bool writeInput(const Node& node, std::uint32_t index)
{
    int chosen = static_cast<int>(index);
    return node.control(VIDIOC_S_INPUT, &chosen) == 0;
}

} // namespace v4l2
