// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <optional>
#include <string>

namespace v4l2 {

// A process that has a device node open.
struct Holder {
    int pid = 0;
    std::string program; // its command name, as /proc/<pid>/comm gives it
};

// Another process than this one with the node open, found through the
// descriptor links under procRoot (/proc); none where no process of ours can
// be seen to hold it (another user's process hides its descriptors).
std::optional<Holder> findHolder(const std::string& nodePath, const std::string& procRoot = "/proc");

// What the panel shows while another program holds the node.
std::string heldNotice(const std::optional<Holder>& holder);

} // namespace v4l2
