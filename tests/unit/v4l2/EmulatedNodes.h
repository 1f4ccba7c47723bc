// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "EmulatedDevice.h"

#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace v4l2::testing {

// Several emulated nodes behind one door, each at its own path, as the
// kernel numbers them; nodes come and go while a camera runs.
class EmulatedNodes final : public DeviceIo {
public:
    void add(const std::shared_ptr<EmulatedDevice>& device, const std::string& path);
    void remove(const std::string& path);

    int open(const std::string& path) override;
    void close(int fd) override;
    int ioctl(int fd, unsigned long request, void* argument) override;
    void* mmap(int fd, std::size_t length, std::int64_t offset) override;
    void munmap(void* address, std::size_t length) override;
    int poll(pollfd* fds, nfds_t count, int timeoutMilliseconds) override;
    std::unique_ptr<NodeWatch> watchNodes() override { return notices_->watch(); }
    // Told of every node added and of each close of their devices.
    const std::shared_ptr<EmulatedNotices>& notices() const { return notices_; }

private:
    std::shared_ptr<EmulatedDevice> deviceAt(const std::string& path) const;
    std::shared_ptr<EmulatedDevice> ownerOf(int fd) const;

    mutable std::mutex mutex_;
    std::map<std::string, std::shared_ptr<EmulatedDevice>> byPath_;
    // Kept after a node goes, so that its descriptors still reach it.
    std::map<int, std::shared_ptr<EmulatedDevice>> byFd_;
    std::vector<std::shared_ptr<EmulatedDevice>> known_;
    const std::shared_ptr<EmulatedNotices> notices_ = std::make_shared<EmulatedNotices>();
};

} // namespace v4l2::testing
