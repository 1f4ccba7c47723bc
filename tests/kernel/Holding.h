// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "Waits.h"

#include "platform/avicap/driver.h"
#include "platform/avicap/v4l2/v4l2.h"

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <fcntl.h>
#include <spawn.h>
#include <string>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

extern char** environ;

// Another program that streams from a node, as a user runs one beside the
// program: `v4l2-ctl --stream-mmap`, until it is ended.
namespace kernelcases {

class StreamingHolder {
public:
    explicit StreamingHolder(const std::string& node)
    {
        char pattern[] = "/tmp/lorvix-holder-XXXXXX";
        output_ = ::mkstemp(pattern);
        ::unlink(pattern);
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, output_, STDOUT_FILENO);
        posix_spawn_file_actions_adddup2(&actions, output_, STDERR_FILENO);
        const std::string device = "--device=" + node;
        const char* arguments[] = {"v4l2-ctl", device.c_str(), "--stream-mmap", nullptr};
        if (::posix_spawnp(&pid_, "v4l2-ctl", &actions, nullptr, const_cast<char**>(arguments), environ) != 0)
            pid_ = 0;
        posix_spawn_file_actions_destroy(&actions);
    }
    StreamingHolder(const StreamingHolder&) = delete;
    StreamingHolder& operator=(const StreamingHolder&) = delete;
    ~StreamingHolder()
    {
        end();
        ::close(output_);
    }

    int pid() const { return pid_; }

    // Once it has printed a frame's mark: it streams.
    bool streams(std::chrono::milliseconds timeout) const
    {
        const auto due = std::chrono::steady_clock::now() + timeout;
        while (std::chrono::steady_clock::now() < due) {
            if (pid_ != 0 && ::lseek(output_, 0, SEEK_END) > 0)
                return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        return false;
    }

    // Returns once it has ended: its descriptors are closed.
    void end()
    {
        if (pid_ == 0)
            return;
        ::kill(pid_, SIGTERM);
        ::waitpid(pid_, nullptr, 0);
        pid_ = 0;
    }

private:
    int output_ = -1;
    pid_t pid_ = 0;
};

// Makes sure a camera connected while the holder streams shows it in use,
// named, with no frame, and streams once the holder ends; prints how long
// its first frame took from the holder's end.
inline void expectHeldThenStreams(const std::string& node, std::chrono::milliseconds wait)
{
    using avicap::Clock;
    StreamingHolder holder(node);
    ASSERT_TRUE(holder.streams(wait)) << "v4l2-ctl does not stream from " << node;
    const auto camera = v4l2::makeV4l2Driver(node)->connect();
    ASSERT_TRUE(camera) << "not connected while held";
    EXPECT_TRUE(camera->frames().lost());
    EXPECT_EQ(camera->frames().notice(), "Camera in use by v4l2-ctl (" + std::to_string(holder.pid()) + ")");
    EXPECT_FALSE(camera->frames().waitCapturedSince(Clock::now(), std::chrono::milliseconds(500)));
    holder.end();
    const Clock::time_point ended = Clock::now();
    const auto picture = freshPicture(*camera, wait);
    ASSERT_TRUE(picture) << "no picture once the holder ended";
    const auto latency = std::chrono::duration_cast<std::chrono::milliseconds>(picture->captured - ended);
    std::printf("first frame %lld ms after the holder ended\n", static_cast<long long>(latency.count()));
    EXPECT_FALSE(camera->frames().lost());
}

} // namespace kernelcases
