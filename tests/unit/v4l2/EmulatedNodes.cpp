// SPDX-License-Identifier: GPL-3.0-or-later
#include "EmulatedNodes.h"

#include <algorithm>
#include <cerrno>

namespace v4l2::testing {

// A device added at several paths goes into known_ once, so munmap asks it only once. Adding a
// path that is already present replaces the device there. Notices are given after mutex_ is
// released, so no watch is told while this lock is held.
void EmulatedNodes::add(const std::shared_ptr<EmulatedDevice>& device, const std::string& path)
{
    {
        std::lock_guard lock(mutex_);
        byPath_[path] = device;
        if (std::find(known_.begin(), known_.end(), device) == known_.end())
            known_.push_back(device);
    }
    // Hands the shared notices_ to the device before the appearance is announced.
    device->tellTo(notices_);
    notices_->tellAppeared(path);
}

// Only the path goes: byFd_ and known_ keep the device, so descriptors opened earlier still reach
// it and munmap still asks it.
void EmulatedNodes::remove(const std::string& path)
{
    std::lock_guard lock(mutex_);
    byPath_.erase(path);
}

// An unknown path fails with -ENOENT without asking any device. A negative result from the device
// is passed back unchanged and is not recorded.
int EmulatedNodes::open(const std::string& path)
{
    const auto device = deviceAt(path);
    if (!device)
        return -ENOENT;
    const int fd = device->open(path);
    if (fd >= 0) {
        std::lock_guard lock(mutex_);
        byFd_[fd] = device;
    }
    return fd;
}

// A descriptor that no device owns is ignored. The entry is erased before the device closes, so a
// call arriving in between no longer finds it, and the device's close runs without holding mutex_.
void EmulatedNodes::close(int fd)
{
    const auto device = ownerOf(fd);
    if (!device)
        return;
    {
        std::lock_guard lock(mutex_);
        byFd_.erase(fd);
    }
    device->close(fd);
}

int EmulatedNodes::ioctl(int fd, unsigned long request, void* argument)
{
    const auto device = ownerOf(fd);
    // A descriptor that no device owns gets EBADF.
    return device ? device->ioctl(fd, request, argument) : EBADF;
}

void* EmulatedNodes::mmap(int fd, std::size_t length, std::int64_t offset)
{
    const auto device = ownerOf(fd);
    // A descriptor that no device owns maps nothing and gives nullptr.
    return device ? device->mmap(fd, length, offset) : nullptr;
}

void EmulatedNodes::munmap(void* address, std::size_t length)
{
    // known_ is copied under the lock and then released, so each device's munmap runs without
    // mutex_ held while add may change the list.
    std::unique_lock lock(mutex_);
    const auto devices = known_;
    lock.unlock();
    // Each device lets go only of memory of its own.
    for (const auto& device : devices)
        device->munmap(address, length);
}

int EmulatedNodes::poll(pollfd* fds, nfds_t count, int timeoutMilliseconds)
{
    // The first entry owned by an emulated device decides: that device gets the whole array,
    // including any descriptors of other devices or real files.
    for (nfds_t index = 0; index < count; ++index) {
        if (const auto device = ownerOf(fds[index].fd))
            return device->poll(fds, count, timeoutMilliseconds);
    }
    // No entry is emulated, so the real poll runs, and a failure comes back as the negative errno.
    const int ready = ::poll(fds, count, timeoutMilliseconds);
    return ready >= 0 ? ready : -errno;
}

// Returns a copy of the shared pointer, so the device stays alive after the lock is released even
// if the path is removed meanwhile; null for an unknown path.
std::shared_ptr<EmulatedDevice> EmulatedNodes::deviceAt(const std::string& path) const
{
    std::lock_guard lock(mutex_);
    const auto found = byPath_.find(path);
    return found != byPath_.end() ? found->second : nullptr;
}

// Null for a descriptor never opened through open or already closed here.
std::shared_ptr<EmulatedDevice> EmulatedNodes::ownerOf(int fd) const
{
    std::lock_guard lock(mutex_);
    const auto found = byFd_.find(fd);
    return found != byFd_.end() ? found->second : nullptr;
}

} // namespace v4l2::testing
