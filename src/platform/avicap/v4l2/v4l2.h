// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include <poll.h>

namespace avicap {
class Driver;
}

// Cameras of the Video4Linux2 kernel interface.
namespace v4l2 {

// What the kernel tells of device nodes, so that a camera that cannot stream
// waits to be told instead of opening nodes to see: every close of a node, by
// any process, and the names that appear in a folder or change their access.
class NodeWatch {
public:
    virtual ~NodeWatch() = default;

    // Readable once something was told.
    virtual int fd() const = 0;
    // False when the kernel will not tell of it.
    virtual bool watchCloses(const std::string& nodePath) = 0;
    virtual bool watchFolder(const std::string& folder) = 0;
    // The paths told of since the last call, each once: the node closed, the
    // name in the folder.
    virtual std::vector<std::string> take() = 0;
};

// The kernel's notices, through inotify.
std::unique_ptr<NodeWatch> makeInotifyWatch();

// The one door to a device node: every call the driver makes to the kernel
// goes through it, so tests can put an emulated device behind it.
class DeviceIo {
public:
    virtual ~DeviceIo() = default;

    // A descriptor, or -errno.
    virtual int open(const std::string& path) = 0;
    virtual void close(int fd) = 0;
    // 0 or the errno.
    virtual int ioctl(int fd, unsigned long request, void* argument) = 0;
    // Null on failure.
    virtual void* mmap(int fd, std::size_t length, std::int64_t offset) = 0;
    virtual void munmap(void* address, std::size_t length) = 0;
    // The number of ready descriptors, 0 on timeout, or -errno.
    virtual int poll(pollfd* fds, nfds_t count, int timeoutMilliseconds) = 0;
    // Null when the kernel cannot be asked.
    virtual std::unique_ptr<NodeWatch> watchNodes() { return makeInotifyWatch(); }
};

// The kernel itself.
std::shared_ptr<DeviceIo> systemDeviceIo();

// How long a camera may stay silent and where the system shows its devices;
// tests shorten the one and move the other into folders of their own.
struct Surroundings {
    // A stream that delivers nothing for this long, or for ten frame periods
    // when that is longer, is restarted.
    std::chrono::milliseconds shortestStall{2000};
    // Where a node's USB serial number is read: class/video4linux/<node>/device/../serial.
    std::string sysfsRoot = "/sys";
    // Where the processes that hold a node are found.
    std::string procRoot = "/proc";
    // How often a camera that another program holds, or that went away, is
    // tried again while the kernel tells of nothing, in case a notice went
    // amiss; tests that show the notices at work set these out of reach.
    std::chrono::milliseconds heldRetry{3000};
    std::chrono::milliseconds lostRetry{10000};
};

// The driver of one node, e.g. "/dev/video0". A camera it connects that comes
// back under another node of the same folder is found there again.
std::shared_ptr<avicap::Driver> makeV4l2Driver(const std::string& devicePath);
std::shared_ptr<avicap::Driver> makeV4l2Driver(
    const std::string& devicePath, std::shared_ptr<DeviceIo> io, Surroundings surroundings = {});

} // namespace v4l2
