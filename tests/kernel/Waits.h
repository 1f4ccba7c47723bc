// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "platform/avicap/driver.h"

#include <chrono>
#include <memory>
#include <thread>

// Waits on a camera of the driver under test, for a kernel driver that goes
// away and comes back.
namespace kernelcases {

// Whether the camera shows lost within the time.
inline bool waitLost(avicap::Camera& camera, std::chrono::milliseconds timeout)
{
    using namespace std::chrono_literals;
    const avicap::Clock::time_point due = avicap::Clock::now() + timeout;
    while (!camera.frames().lost() && avicap::Clock::now() < due)
        camera.frames().waitCapturedSince(avicap::Clock::time_point::max(), 100ms);
    return camera.frames().lost();
}

// A picture captured from now on; a lost camera says so at once, so it is
// asked again until it is back. Null when none comes within the time.
inline std::shared_ptr<const avicap::Frame> freshPicture(
    avicap::Camera& camera, std::chrono::milliseconds timeout)
{
    using namespace std::chrono_literals;
    const avicap::Clock::time_point since = avicap::Clock::now();
    const avicap::Clock::time_point due = since + timeout;
    while (avicap::Clock::now() < due) {
        if (auto picture = camera.frames().waitPictureSince(since, 1s))
            return picture;
        if (camera.frames().lost())
            std::this_thread::sleep_for(50ms);
    }
    return nullptr;
}

} // namespace kernelcases
