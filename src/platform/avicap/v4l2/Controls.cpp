// SPDX-License-Identifier: GPL-3.0-or-later
#include "platform/avicap/v4l2/Controls.h"

#include <algorithm>
#include <cstring>
#include <linux/videodev2.h>
#include <map>
#include <optional>
#include <string>

namespace v4l2 {
namespace {

using avicap::Control;

// A control with no kind is left out of queryControls, refused by changeableControl and not
// subscribed to.
std::optional<Control::Kind> kindOf(const v4l2_query_ext_ctrl& query)
{
    // Arrays and compound values have no widget.
    if (query.nr_of_dims > 0)
        return std::nullopt;
    // Menus and integer menus share one kind; queryMenu tells them apart when it makes the labels.
    switch (query.type) {
    case V4L2_CTRL_TYPE_INTEGER: return Control::Kind::Integer;
    case V4L2_CTRL_TYPE_INTEGER64: return Control::Kind::Integer64;
    case V4L2_CTRL_TYPE_BOOLEAN: return Control::Kind::Boolean;
    case V4L2_CTRL_TYPE_MENU:
    case V4L2_CTRL_TYPE_INTEGER_MENU: return Control::Kind::Menu;
    case V4L2_CTRL_TYPE_BITMASK: return Control::Kind::Bitmask;
    case V4L2_CTRL_TYPE_STRING: return Control::Kind::String;
    case V4L2_CTRL_TYPE_BUTTON: return Control::Kind::Button;
    default: return std::nullopt;
    }
}

bool readOnly(const v4l2_query_ext_ctrl& query)
{
    return (query.flags & V4L2_CTRL_FLAG_READ_ONLY) != 0;
}

// Disabled, read-only or inactive all mean a user cannot change the control now; readOnly alone is
// kept apart for the Control's own flag.
bool changeable(const v4l2_query_ext_ctrl& query)
{
    return (query.flags & (V4L2_CTRL_FLAG_DISABLED | V4L2_CTRL_FLAG_READ_ONLY | V4L2_CTRL_FLAG_INACTIVE))
        == 0;
}

// The labels of a menu; an index the driver refuses is a gap.
std::vector<std::pair<std::int64_t, std::string>> queryMenu(
    const Node& node, const v4l2_query_ext_ctrl& query)
{
    std::vector<std::pair<std::int64_t, std::string>> menu;
    // With minimum 0, maximum 3 and index 1 refused, the menu holds 0, 2 and 3; each kept index
    // pairs with its label.
    for (std::int64_t index = query.minimum; index <= query.maximum; ++index) {
        v4l2_querymenu item{};
        item.id = query.id;
        item.index = static_cast<std::uint32_t>(index);
        if (node.control(VIDIOC_QUERYMENU, &item) != 0)
            continue;
        // An integer menu's item carries a number rather than a name, shown as its decimal text.
        menu.emplace_back(index,
            query.type == V4L2_CTRL_TYPE_INTEGER_MENU ? std::to_string(item.value)
                                                      : textOf(item.name, sizeof item.name));
    }
    return menu;
}

// Reads or writes one control's current value; 0 or the errno.
int accessCurrentValue(const Node& node, unsigned long request, v4l2_ext_control& control)
{
    // A single-control batch on the current value, so one control's get and set share this path.
    v4l2_ext_controls controls{};
    controls.which = V4L2_CTRL_WHICH_CUR_VAL;
    controls.count = 1;
    controls.controls = &control;
    return node.control(request, &controls);
}

// A value the driver cannot tell (a button, a write-only control) reads as the default.
bool readValue(const Node& node, const v4l2_query_ext_ctrl& query, Control& control)
{
    // Set first so that a button or a write-only control, which returns here without reading,
    // keeps the default.
    control.value = query.default_value;
    if (query.type == V4L2_CTRL_TYPE_BUTTON || (query.flags & V4L2_CTRL_FLAG_WRITE_ONLY))
        return true;
    v4l2_ext_control current{};
    current.id = query.id;
    std::string text;
    if (query.type == V4L2_CTRL_TYPE_STRING) {
        // maximum is the longest text in characters, so one byte more holds the terminator:
        // maximum 31 gives a 32-byte buffer.
        text.resize(static_cast<std::size_t>(query.maximum) + 1);
        current.size = static_cast<std::uint32_t>(text.size());
        current.string = text.data();
    }
    if (accessCurrentValue(node, VIDIOC_G_EXT_CTRLS, current) != 0)
        return false;
    switch (query.type) {
    case V4L2_CTRL_TYPE_INTEGER64: control.value = current.value64; break;
    // Through uint32 so a set top bit stays positive: 0x80000000 reads as 2147483648, not a
    // negative number.
    case V4L2_CTRL_TYPE_BITMASK: control.value = static_cast<std::uint32_t>(current.value); break;
    case V4L2_CTRL_TYPE_STRING: control.text = textOf(text.data(), text.size()); break;
    default: control.value = current.value; break;
    }
    return true;
}

// A disabled control, or one whose value cannot be read, is left out.
std::optional<Control> controlOf(const Node& node, const v4l2_query_ext_ctrl& query)
{
    const auto kind = kindOf(query);
    if (!kind || (query.flags & V4L2_CTRL_FLAG_DISABLED))
        return std::nullopt;
    Control control;
    if (!readValue(node, query, control))
        return std::nullopt;
    control.id = query.id;
    control.name = textOf(query.name, sizeof query.name);
    control.kind = *kind;
    control.minimum = query.minimum;
    control.maximum = query.maximum;
    control.step = static_cast<std::int64_t>(query.step);
    control.defaultValue = query.default_value;
    control.active = changeable(query);
    control.readOnly = readOnly(query);
    control.changesUntold = (query.flags & V4L2_CTRL_FLAG_VOLATILE) != 0;
    // groupName is filled in by queryControls once all class controls are known.
    control.group = V4L2_CTRL_ID2CLASS(query.id);
    if (*kind == Control::Kind::Menu)
        control.menu = queryMenu(node, query);
    return control;
}

// A button press is an Action, not a Setting, so it is not replayed like the values a user sets.
Written written(const v4l2_query_ext_ctrl& query, int error)
{
    if (error != 0)
        return Written::Refused;
    return query.type == V4L2_CTRL_TYPE_BUTTON ? Written::Action : Written::Setting;
}

// The control when a user may change it now.
std::optional<v4l2_query_ext_ctrl> changeableControl(const Node& node, std::uint32_t id)
{
    // Writes go only to controls that have a kind and can be changed now; anything else is refused
    // before any ioctl.
    v4l2_query_ext_ctrl query{};
    query.id = id;
    if (node.control(VIDIOC_QUERY_EXT_CTRL, &query) != 0 || !kindOf(query) || !changeable(query))
        return std::nullopt;
    return query;
}

} // namespace

std::vector<Control> queryControls(const Node& node)
{
    std::vector<Control> controls;
    // Each class's name comes with its class control.
    std::map<std::uint32_t, std::string> groupNames;
    v4l2_query_ext_ctrl query{};
    // With NEXT_CTRL, the driver returns the control after the id given; the loop ends when it
    // reports no more.
    query.id = V4L2_CTRL_FLAG_NEXT_CTRL;
    while (node.control(VIDIOC_QUERY_EXT_CTRL, &query) == 0) {
        if (query.type == V4L2_CTRL_TYPE_CTRL_CLASS)
            groupNames[V4L2_CTRL_ID2CLASS(query.id)] = textOf(query.name, sizeof query.name);
        else if (auto control = controlOf(node, query))
            controls.push_back(std::move(*control));
        // The driver overwrote query.id with the bare id of the control it found, so the flag goes
        // back on to ask for the next.
        query.id |= V4L2_CTRL_FLAG_NEXT_CTRL;
    }
    // Done after the walk, so a name attaches whether its class control came before or after the
    // controls of the class.
    for (Control& control : controls)
        if (const auto name = groupNames.find(control.group); name != groupNames.end())
            control.groupName = name->second;
    return controls;
}

std::optional<Control> queryControl(const Node& node, std::uint32_t id)
{
    v4l2_query_ext_ctrl query{};
    query.id = id;
    // A class control is only a heading for its group, not a control.
    if (node.control(VIDIOC_QUERY_EXT_CTRL, &query) != 0 || query.type == V4L2_CTRL_TYPE_CTRL_CLASS)
        return std::nullopt;
    return controlOf(node, query);
}

// One subscription a control: V4L2 has none for all at once.
bool subscribeControlEvents(const Node& node)
{
    v4l2_query_ext_ctrl query{};
    query.id = V4L2_CTRL_FLAG_NEXT_CTRL;
    bool subscribed = false;
    while (node.control(VIDIOC_QUERY_EXT_CTRL, &query) == 0) {
        if (query.type != V4L2_CTRL_TYPE_CTRL_CLASS && kindOf(query)) {
            v4l2_event_subscription subscription{};
            subscription.type = V4L2_EVENT_CTRL;
            subscription.id = query.id;
            // One refusal drops every subscription made so far, so none is left half done; false
            // also when no control had a kind.
            if (node.control(VIDIOC_SUBSCRIBE_EVENT, &subscription) != 0) {
                unsubscribeControlEvents(node);
                return false;
            }
            subscribed = true;
        }
        query.id |= V4L2_CTRL_FLAG_NEXT_CTRL;
    }
    return subscribed;
}

void unsubscribeControlEvents(const Node& node)
{
    v4l2_event_subscription all{};
    // EVENT_ALL drops every subscription of the node at once; a failure leaves nothing else to do,
    // so it is ignored.
    all.type = V4L2_EVENT_ALL;
    node.control(VIDIOC_UNSUBSCRIBE_EVENT, &all);
}

std::vector<std::uint32_t> takeControlEvents(const Node& node)
{
    std::vector<std::uint32_t> ids;
    v4l2_event event{};
    // Drains the queue until DQEVENT fails; a control that changed twice is listed once, so it is
    // queried once.
    while (node.control(VIDIOC_DQEVENT, &event) == 0) {
        if (event.type == V4L2_EVENT_CTRL && std::find(ids.begin(), ids.end(), event.id) == ids.end())
            ids.push_back(event.id);
    }
    return ids;
}

Written writeControl(const Node& node, std::uint32_t id, std::int64_t value)
{
    const auto query = changeableControl(node, id);
    // String controls take text, through writeControlText.
    if (!query || query->type == V4L2_CTRL_TYPE_STRING)
        return Written::Refused;
    v4l2_ext_control control{};
    control.id = id;
    if (query->type == V4L2_CTRL_TYPE_INTEGER64)
        control.value64 = value;
    else
        control.value = static_cast<std::int32_t>(value);
    return written(*query, accessCurrentValue(node, VIDIOC_S_EXT_CTRLS, control));
}

Written writeControlText(const Node& node, std::uint32_t id, const std::string& text)
{
    const auto query = changeableControl(node, id);
    if (!query || query->type != V4L2_CTRL_TYPE_STRING)
        return Written::Refused;
    // A writable copy whose size counts the terminator: "abc" goes as 4 bytes.
    std::string terminated = text;
    v4l2_ext_control control{};
    control.id = id;
    control.size = static_cast<std::uint32_t>(terminated.size() + 1);
    control.string = terminated.data();
    return written(*query, accessCurrentValue(node, VIDIOC_S_EXT_CTRLS, control));
}

Written writeSetting(const Node& node, const ControlSetting& setting)
{
    // Replays a remembered setting: text settings go through the string path, all others through
    // the value path.
    return setting.text ? writeControlText(node, setting.id, *setting.text)
                        : writeControl(node, setting.id, setting.value);
}

} // namespace v4l2
