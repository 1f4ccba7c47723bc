// SPDX-License-Identifier: GPL-3.0-or-later
#include "platform/avicap/v4l2/v4l2.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/ioctl.h>
#include <sys/mman.h>
#include <unistd.h>

namespace v4l2 {
namespace {

class SystemDeviceIo final : public DeviceIo {
public:
    int open(const std::string& path) override
    {
        // Non-blocking, so a dequeue with no filled buffer returns EAGAIN at once instead of
        // waiting; close-on-exec keeps the descriptor out of programs started later.
        const int fd = ::open(path.c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC);
        // A failure comes back as the negated errno.
        return fd >= 0 ? fd : -errno;
    }

    void close(int fd) override { ::close(fd); }

    int ioctl(int fd, unsigned long request, void* argument) override
    {
        // Success is 0 and a failure the positive errno, which callers compare against EINTR or
        // EAGAIN.
        return ::ioctl(fd, request, argument) == 0 ? 0 : errno;
    }

    void* mmap(int fd, std::size_t length, std::int64_t offset) override
    {
        void* address = ::mmap(nullptr, length, PROT_READ | PROT_WRITE, MAP_SHARED, fd, offset);
        // MAP_FAILED is turned into nullptr.
        return address == MAP_FAILED ? nullptr : address;
    }

    void munmap(void* address, std::size_t length) override { ::munmap(address, length); }

    int poll(pollfd* fds, nfds_t count, int timeoutMilliseconds) override
    {
        const int ready = ::poll(fds, count, timeoutMilliseconds);
        // The count of ready descriptors, or the negated errno.
        return ready >= 0 ? ready : -errno;
    }
};

} // namespace

std::shared_ptr<DeviceIo> systemDeviceIo()
{
    // One instance for the process, made on the first call; the local static is initialised once
    // even with threads racing.
    static const auto io = std::make_shared<SystemDeviceIo>();
    return io;
}

} // namespace v4l2
