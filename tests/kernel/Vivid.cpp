// SPDX-License-Identifier: GPL-3.0-or-later
#include "Vivid.h"

#include <array>
#include <cctype>
#include <cstdio>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <linux/videodev2.h>
#include <map>
#include <sys/ioctl.h>
#include <unistd.h>

namespace vivid {
namespace {

// The walk over capture nodes stops at /dev/video63, so 64 node numbers are tried.
constexpr int kLastNode = 63;

// V4L2 text fields need not end in a NUL; strnlen stops at the field's size, so a field filled to
// the end is still read without running past it.
std::string textOf(const std::uint8_t* field, std::size_t size)
{
    const auto* text = reinterpret_cast<const char*>(field);
    return {text, strnlen(text, size)};
}

} // namespace

// Returns the first node whose driver field reads exactly "vivid" and whose device capabilities
// include video capture, so vivid's nodes of other kinds are passed over.
std::string captureNode()
{
    for (int index = 0; index <= kLastNode; ++index) {
        const std::string path = "/dev/video" + std::to_string(index);
        const Door door(path);
        v4l2_capability capability{};
        // A missing number or a node that refuses QUERYCAP is skipped rather than ending the walk,
        // since node numbers can have gaps.
        if (!door.isOpen() || door.control(VIDIOC_QUERYCAP, &capability) != 0)
            continue;
        if (textOf(capability.driver, sizeof capability.driver) == "vivid"
            && (capability.device_caps & V4L2_CAP_VIDEO_CAPTURE))
            return path;
    }
    return {};
}

Door::Door(const std::string& path)
    : fd_(::open(path.c_str(), O_RDWR | O_CLOEXEC))
{
}

// Retries while a signal interrupts the ioctl, then turns the -1 and errno convention into 0 or
// the errno itself.
int Door::control(unsigned long request, void* argument) const
{
    int result;
    do
        result = ::ioctl(fd(), request, argument);
    while (result != 0 && errno == EINTR);
    return result == 0 ? 0 : errno;
}

// Letters and digits are kept, lowercased; each run of other characters between two kept ones
// becomes a single underscore. "100% Colorbar" gives 100_colorbar, and leading or trailing blanks
// add none.
std::string commandName(const std::string& label)
{
    std::string name;
    bool gap = false;
    for (const char c : label) {
        if (std::isalnum(static_cast<unsigned char>(c))) {
            if (gap && !name.empty())
                name += '_';
            gap = false;
            name += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        } else {
            gap = true;
        }
    }
    return name;
}

// Vivid's controls are the same on every descriptor: listed once, as a walk
// through them all is slow under emulation.
std::optional<std::uint32_t> Door::idOf(const std::string& name) const
{
    // Shared by every Door in the process and filled by the first one that asks; if that first
    // walk finds nothing, the map stays empty and the next call walks again. For a repeated name,
    // emplace keeps the first id.
    static std::map<std::string, std::uint32_t> ids;
    if (ids.empty()) {
        v4l2_query_ext_ctrl query{};
        // The flags alone ask for the first control. Each answer leaves the found id in query.id,
        // and ORing the flags back in asks for the one after it. The loop ends when the driver
        // refuses, past the last control.
        query.id = V4L2_CTRL_FLAG_NEXT_CTRL | V4L2_CTRL_FLAG_NEXT_COMPOUND;
        while (control(VIDIOC_QUERY_EXT_CTRL, &query) == 0) {
            // Class entries are headings in the list, not controls that can be set.
            if (query.type != V4L2_CTRL_TYPE_CTRL_CLASS)
                ids.emplace(commandName(query.name), query.id);
            query.id |= V4L2_CTRL_FLAG_NEXT_CTRL | V4L2_CTRL_FLAG_NEXT_COMPOUND;
        }
    }
    const auto found = ids.find(name);
    return found != ids.end() ? std::optional(found->second) : std::nullopt;
}

bool Door::set(const std::string& name, std::int64_t value) const
{
    const auto id = idOf(name);
    return id && set(*id, value);
}

bool Door::set(std::uint32_t id, std::int64_t value) const
{
    v4l2_ext_control item{};
    item.id = id;
    item.value64 = value;
    v4l2_query_ext_ctrl query{};
    query.id = id;
    if (control(VIDIOC_QUERY_EXT_CTRL, &query) != 0)
        return false;
    // The control's type decides the field: 64-bit controls keep value64, while any other type
    // gets the value narrowed to 32 bits in value.
    if (query.type != V4L2_CTRL_TYPE_INTEGER64)
        item.value = static_cast<std::int32_t>(value);
    v4l2_ext_controls list{};
    list.which = V4L2_CTRL_WHICH_CUR_VAL;
    list.count = 1;
    list.controls = &item;
    return control(VIDIOC_S_EXT_CTRLS, &list) == 0;
}

bool Door::choose(const std::string& name, const std::string& item) const
{
    const auto id = idOf(name);
    if (!id)
        return false;
    v4l2_queryctrl query{};
    query.id = *id;
    if (control(VIDIOC_QUERYCTRL, &query) != 0)
        return false;
    // Menu indices between minimum and maximum can have gaps; any the driver refuses are skipped.
    // The first exact label match is set by its index, and no match gives false.
    for (std::int32_t index = query.minimum; index <= query.maximum; ++index) {
        v4l2_querymenu menu{};
        menu.id = *id;
        menu.index = static_cast<std::uint32_t>(index);
        if (control(VIDIOC_QUERYMENU, &menu) == 0 && textOf(menu.name, sizeof menu.name) == item)
            return set(name, index);
    }
    return false;
}

std::optional<std::int64_t> Door::get(const std::string& name) const
{
    const auto id = idOf(name);
    if (!id)
        return std::nullopt;
    v4l2_control value{};
    value.id = *id;
    // G_CTRL carries a 32-bit value, widened on return.
    if (control(VIDIOC_G_CTRL, &value) != 0)
        return std::nullopt;
    return value.value;
}

std::vector<std::uint8_t> Door::readRgb(int width, int height) const
{
    v4l2_format format{};
    format.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
    format.fmt.pix.pixelformat = V4L2_PIX_FMT_RGB24;
    format.fmt.pix.width = static_cast<std::uint32_t>(width);
    format.fmt.pix.height = static_cast<std::uint32_t>(height);
    format.fmt.pix.field = V4L2_FIELD_NONE;
    // The driver may adjust the size it is asked for; any size other than the one requested gives
    // an empty frame.
    if (control(VIDIOC_S_FMT, &format) != 0 || format.fmt.pix.width != static_cast<std::uint32_t>(width)
        || format.fmt.pix.height != static_cast<std::uint32_t>(height))
        return {};
    const std::size_t line = static_cast<std::size_t>(width) * 3;
    // Rows may be padded: at 640 wide a packed line is 1920 bytes, and the copy below takes only
    // those bytes from each bytesperline-long row.
    std::vector<std::uint8_t> frame(std::max<std::size_t>(format.fmt.pix.sizeimage, line * height));
    if (::read(fd(), frame.data(), frame.size()) < static_cast<ssize_t>(format.fmt.pix.bytesperline) * height)
        return {};
    std::vector<std::uint8_t> rgb(line * height);
    for (int y = 0; y < height; ++y)
        std::memcpy(rgb.data() + line * y, frame.data() + std::size_t{format.fmt.pix.bytesperline} * y, line);
    return rgb;
}

std::string v4l2Ctl(const std::string& path, const std::string& arguments)
{
    // The path is single-quoted, but the arguments reach the shell as given. Discarding stderr
    // leaves only what v4l2-ctl prints on its standard output.
    const std::string command = "v4l2-ctl -d '" + path + "' " + arguments + " 2>/dev/null";
    const std::unique_ptr<FILE, int (*)(FILE*)> pipe(::popen(command.c_str(), "r"), ::pclose);
    if (!pipe)
        return {};
    std::string output;
    std::array<char, 4096> chunk{};
    for (std::size_t got; (got = std::fread(chunk.data(), 1, chunk.size(), pipe.get())) > 0;)
        output.append(chunk.data(), got);
    return output;
}

std::string fieldOf(const std::string& output, const std::string& label)
{
    constexpr const char* kBlanks = " \t";
    for (std::size_t line = 0; line < output.size();) {
        const std::size_t end = std::min(output.find('\n', line), output.size());
        const std::string text = output.substr(line, end - line);
        const std::size_t start = text.find_first_not_of(kBlanks);
        const std::size_t colon = text.find(':');
        // The label must start the line after blanks and be followed only by blanks before the
        // colon, so a label that is merely the start of a longer one does not match.
        if (start != std::string::npos && colon != std::string::npos
            && text.compare(start, label.size(), label) == 0
            && text.find_first_not_of(kBlanks, start + label.size()) == colon) {
            const std::size_t value = text.find_first_not_of(kBlanks, colon + 1);
            return value == std::string::npos
                ? std::string()
                : text.substr(value, text.find_last_not_of(kBlanks) + 1 - value);
        }
        line = end + 1;
    }
    return {};
}

bool reset(const std::string& path)
{
    const Door door(path);
    int input = 0;
    // The && chain stops at the first refused step, leaving the settings after it unchanged; input
    // 0 is chosen before the controls are set.
    return door.isOpen() && door.control(VIDIOC_S_INPUT, &input) == 0
        && door.choose("test_pattern", "100% Colorbar") && door.choose("osd_text_mode", "None")
        && door.choose("y_cbcr_encoding", "Default") && door.choose("quantization", "Default")
        && door.choose("colorspace", "sRGB") && door.set("percentage_of_dropped_buffers", 0);
}

} // namespace vivid
