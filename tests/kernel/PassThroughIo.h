// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "platform/avicap/v4l2/v4l2.h"

#include <memory>
#include <string>

namespace kernelcases {

// The system's door, for a case to watch or bend what the kernel answers
// the driver under test: every call goes through to the kernel.
class PassThroughIo : public v4l2::DeviceIo {
public:
    int open(const std::string& path) override { return system_->open(path); }
    void close(int fd) override { system_->close(fd); }
    int ioctl(int fd, unsigned long request, void* argument) override
    {
        return system_->ioctl(fd, request, argument);
    }
    void* mmap(int fd, std::size_t length, std::int64_t offset) override
    {
        return system_->mmap(fd, length, offset);
    }
    void munmap(void* address, std::size_t length) override { system_->munmap(address, length); }
    int poll(pollfd* fds, nfds_t count, int timeout) override { return system_->poll(fds, count, timeout); }

private:
    const std::shared_ptr<v4l2::DeviceIo> system_ = v4l2::systemDeviceIo();
};

} // namespace kernelcases
