// SPDX-License-Identifier: GPL-3.0-or-later
#include "platform/avicap/v4l2/Worker.h"

#include <cstdint>
#include <sys/eventfd.h>
#include <unistd.h>

namespace v4l2 {

// The counter starts at zero; when eventfd fails the descriptor is -1, which start checks.
EventFd::EventFd()
    : fd_(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK))
{
}

void EventFd::signal()
{
    const std::uint64_t one = 1;
    // Adding one makes the descriptor readable for a poll; the result is ignored.
    [[maybe_unused]] const auto written = ::write(fd(), &one, sizeof one);
}

void EventFd::clear()
{
    std::uint64_t count = 0;
    // Reading resets the counter to zero; being non-blocking, a read of an empty counter returns
    // at once.
    [[maybe_unused]] const auto read = ::read(fd(), &count, sizeof count);
}

Worker::~Worker()
{
    stop();
}

bool Worker::start(std::function<void()> body)
{
    stop();
    if (stop_.fd() < 0)
        return false;
    thread_ = std::thread(std::move(body));
    return true;
}

void Worker::stop()
{
    if (!thread_.joinable())
        return;
    // Signalled before the join, so a body polling stopFd wakes and returns; cleared after, so the
    // next start begins unsignalled.
    stop_.signal();
    thread_.join();
    stop_.clear();
}

} // namespace v4l2
