// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "platform/posix/UniqueFd.h"

#include <functional>
#include <thread>

namespace v4l2 {

// An event descriptor that a poll wakes on; the one owner of it.
class EventFd {
public:
    EventFd();

    int fd() const { return fd_.get(); }
    void signal();
    void clear();

private:
    posix::UniqueFd fd_;
};

// A thread that runs until told to stop through its event descriptor.
class Worker {
public:
    Worker() = default;
    Worker(const Worker&) = delete;
    Worker& operator=(const Worker&) = delete;
    ~Worker();

    // False when no event descriptor could be made to stop it.
    bool start(std::function<void()> body);
    // Wakes the thread and waits for it to end; safe to run twice.
    void stop();
    // Readable once stop() is called.
    int stopFd() const { return stop_.fd(); }

private:
    EventFd stop_;
    std::thread thread_;
};

} // namespace v4l2
