// SPDX-License-Identifier: GPL-3.0-or-later
#include "platform/avicap/pipewire/Controls.h"

#include <spa/param/param.h>
#include <spa/param/props.h>
#include <spa/pod/iter.h>
#include <spa/pod/parser.h>

#include <algorithm>

namespace pipewire {
namespace {

// The labels of an enumeration: a struct of value and label pairs.
std::vector<std::pair<std::int64_t, std::string>> labelsOf(const spa_pod* labels)
{
    // Pairs are read in order until an integer or string is missing, so a trailing value without a
    // label is dropped; null or a non-struct gives an empty menu.
    std::vector<std::pair<std::int64_t, std::string>> menu;
    if (!labels || !spa_pod_is_struct(labels))
        return menu;
    spa_pod_parser parser;
    spa_pod_frame frame;
    spa_pod_parser_pod(&parser, labels);
    if (spa_pod_parser_push_struct(&parser, &frame) < 0)
        return menu;
    for (;;) {
        std::int32_t value = 0;
        const char* label = nullptr;
        if (spa_pod_parser_get_int(&parser, &value) < 0 || spa_pod_parser_get_string(&parser, &label) < 0)
            break;
        menu.emplace_back(value, label);
    }
    return menu;
}

bool fillInteger(
    avicap::Control& control, const std::int32_t* values, std::uint32_t count, std::uint32_t choice)
{
    // The first value is the default and current value; with no choice it is also both bounds.
    control.defaultValue = control.value = values[0];
    control.minimum = control.maximum = values[0];
    // A range is {default, min, max}, a step adds the step: {50, 0, 100, 5} gives 0 to 100 by 5,
    // and a step of 0 or less becomes 1.
    if ((choice == SPA_CHOICE_Range || choice == SPA_CHOICE_Step) && count >= 3) {
        control.minimum = values[1];
        control.maximum = values[2];
        if (choice == SPA_CHOICE_Step && count >= 4)
            control.step = std::max(1, values[3]);
    }
    // Bounds in the wrong order make controlOf drop the control.
    return control.minimum <= control.maximum;
}

} // namespace

std::optional<avicap::Control> controlOf(const spa_pod* propInfo)
{
    std::uint32_t id = 0;
    const char* name = nullptr;
    const spa_pod* type = nullptr;
    const spa_pod* labels = nullptr;
    // Id, name and type must all parse; labels are optional.
    if (!propInfo
        || spa_pod_parse_object(propInfo, SPA_TYPE_OBJECT_PropInfo, nullptr, SPA_PROP_INFO_id,
               SPA_POD_Id(&id), SPA_PROP_INFO_name, SPA_POD_String(&name), SPA_PROP_INFO_type,
               SPA_POD_Pod(&type), SPA_PROP_INFO_labels, SPA_POD_OPT_Pod(&labels))
            < 0)
        return std::nullopt;
    avicap::Control control;
    control.id = id;
    control.name = name;
    std::uint32_t count = 0;
    std::uint32_t choice = SPA_CHOICE_None;
    // A plain value counts as one with no choice.
    const spa_pod* values = spa_pod_get_values(type, &count, &choice);
    if (count == 0)
        return std::nullopt;
    // A boolean keeps minimum 0 and takes maximum 1; its first value is the default.
    if (values->type == SPA_TYPE_Bool) {
        control.kind = avicap::Control::Kind::Boolean;
        control.maximum = 1;
        control.defaultValue = control.value
            = *static_cast<const std::int32_t*>(SPA_POD_BODY_CONST(values)) != 0;
        return control;
    }
    if (values->type != SPA_TYPE_Int)
        return std::nullopt;
    const auto* integers = static_cast<const std::int32_t*>(SPA_POD_BODY_CONST(values));
    // The first value is the default, the rest the choices; without labels {2, 1, 2, 3} shows "1",
    // "2", "3".
    if (choice == SPA_CHOICE_Enum) {
        control.kind = avicap::Control::Kind::Menu;
        control.defaultValue = control.value = integers[0];
        control.menu = labelsOf(labels);
        if (control.menu.empty())
            for (std::uint32_t i = 1; i < count; ++i)
                control.menu.emplace_back(integers[i], std::to_string(integers[i]));
        return control;
    }
    if (!fillInteger(control, integers, count, choice))
        return std::nullopt;
    return control;
}

void readValues(const spa_pod* props, std::vector<avicap::Control>& controls)
{
    // Reads each property of a Props object into the control with its key, trying integer then
    // boolean; other types leave the value as it was.
    if (!props || !spa_pod_is_object_type(props, SPA_TYPE_OBJECT_Props))
        return;
    const auto* object = reinterpret_cast<const spa_pod_object*>(props);
    const spa_pod_prop* prop = nullptr;
    SPA_POD_OBJECT_FOREACH(object, prop)
    {
        const auto control = std::find_if(controls.begin(), controls.end(),
            [&](const avicap::Control& candidate) { return candidate.id == prop->key; });
        if (control == controls.end())
            continue;
        std::int32_t value = 0;
        bool on = false;
        if (spa_pod_get_int(&prop->value, &value) == 0)
            control->value = value;
        else if (spa_pod_get_bool(&prop->value, &on) == 0)
            control->value = on;
    }
}

// One property in a Props object: booleans as bool, every other kind cast to a 32-bit int. The pod
// lives in the builder's memory.
const spa_pod* settingOf(spa_pod_builder& builder, const avicap::Control& control, std::int64_t value)
{
    spa_pod_frame object;
    spa_pod_builder_push_object(&builder, &object, SPA_TYPE_OBJECT_Props, SPA_PARAM_Props);
    spa_pod_builder_prop(&builder, control.id, 0);
    if (control.kind == avicap::Control::Kind::Boolean)
        spa_pod_builder_bool(&builder, value != 0);
    else
        spa_pod_builder_int(&builder, static_cast<std::int32_t>(value));
    return static_cast<const spa_pod*>(spa_pod_builder_pop(&builder, &object));
}

} // namespace pipewire
