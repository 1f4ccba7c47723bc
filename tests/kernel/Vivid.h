// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "PassThroughIo.h"

#include "platform/avicap/v4l2/v4l2.h"
#include "platform/posix/UniqueFd.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

// The kernel's virtual video test driver, driven the way v4l2-ctl drives it:
// controls by the names `v4l2-ctl -l` shows, menu items by their labels.
namespace vivid {

// The first capture node of vivid, e.g. "/dev/video0"; empty when none.
std::string captureNode();

// An open descriptor of a node, for what the driver under test does not do.
class Door {
public:
    explicit Door(const std::string& path);

    bool isOpen() const { return fd_.isValid(); }
    int fd() const { return fd_.get(); }
    // 0 or the errno.
    int control(unsigned long request, void* argument) const;

    // False when no such control or item, or when the driver refuses.
    bool set(const std::string& name, std::int64_t value) const;
    bool set(std::uint32_t id, std::int64_t value) const;
    bool choose(const std::string& name, const std::string& item) const;
    bool press(const std::string& name) const { return set(name, 1); }
    std::optional<std::int64_t> get(const std::string& name) const;
    std::optional<std::uint32_t> idOf(const std::string& name) const;

    // One frame of 24-bit RGB, rows packed, read() at this size; empty when
    // the driver does not give it.
    std::vector<std::uint8_t> readRgb(int width, int height) const;

private:
    posix::UniqueFd fd_;
};

// The system's door, each call of ioctl shown to a watcher once the kernel
// has answered it: its request, its argument and the errno (0 when done).
class WatchedIo final : public kernelcases::PassThroughIo {
public:
    using Watcher = std::function<void(unsigned long request, const void* argument, int error)>;
    explicit WatchedIo(Watcher watcher)
        : watcher_(std::move(watcher))
    {
    }

    int ioctl(int fd, unsigned long request, void* argument) override
    {
        const int error = PassThroughIo::ioctl(fd, request, argument);
        watcher_(request, argument, error);
        return error;
    }

private:
    const Watcher watcher_;
};

// What v4l2-ctl prints on its standard output for these arguments on the
// node, as a user would run it beside the program.
std::string v4l2Ctl(const std::string& path, const std::string& arguments);

// The text after "label:" on the first line of the output that has it,
// without the blanks around it: "Width/Height      : 640/480" gives "640/480".
std::string fieldOf(const std::string& output, const std::string& label);

// The name of a control as v4l2-ctl shows it: "Test Pattern" is test_pattern.
std::string commandName(const std::string& label);

// Vivid at a known state: webcam input, still 100 % colour bars without
// text, its own colour space, no fault armed. False when a setting is refused.
bool reset(const std::string& path);

// Registers a case for each format that vivid offers, at each size tried:
// what vivid offers is known only once it is loaded.
void registerFormatCases();

} // namespace vivid
