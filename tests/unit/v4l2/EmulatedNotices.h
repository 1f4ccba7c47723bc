// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "platform/avicap/v4l2/v4l2.h"

#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace v4l2::testing {

// The kernel's notices of emulated nodes: every close of a node, and every
// node that appears, told to the watches that the driver under test made.
class EmulatedNotices {
public:
    std::unique_ptr<NodeWatch> watch();
    void tellClosed(const std::string& nodePath);
    void tellAppeared(const std::string& nodePath);
    // Watches that are still open: none while every camera streams.
    int openWatches() const;

    struct Watched;

private:
    void tell(const std::string& path, bool closed);

    mutable std::mutex mutex_;
    std::vector<std::weak_ptr<Watched>> watches_;
};

} // namespace v4l2::testing
