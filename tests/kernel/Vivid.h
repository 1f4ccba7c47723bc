// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <cstdint>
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
    Door(const Door&) = delete;
    Door& operator=(const Door&) = delete;
    ~Door();

    bool isOpen() const { return fd_ >= 0; }
    int fd() const { return fd_; }
    // 0 or the errno.
    int control(unsigned long request, void* argument) const;

    // False when no such control or item, or when the driver refuses.
    bool set(const std::string& name, std::int64_t value) const;
    bool choose(const std::string& name, const std::string& item) const;
    bool press(const std::string& name) const { return set(name, 1); }
    std::optional<std::int64_t> get(const std::string& name) const;

    // One frame of 24-bit RGB, rows packed, read() at this size; empty when
    // the driver does not give it.
    std::vector<std::uint8_t> readRgb(int width, int height) const;

private:
    std::optional<std::uint32_t> idOf(const std::string& name) const;

    int fd_ = -1;
};

// The name of a control as v4l2-ctl shows it: "Test Pattern" is test_pattern.
std::string commandName(const std::string& label);

// Vivid at a known state: webcam input, still 100 % colour bars without
// text, its own colour space, no fault armed. False when a setting is refused.
bool reset(const std::string& path);

// Registers a case for each format that vivid offers, at each size tried:
// what vivid offers is known only once it is loaded.
void registerFormatCases();

} // namespace vivid
