// SPDX-License-Identifier: GPL-3.0-or-later
// What a lost camera costs the machine while nothing comes back: how often
// its thread wakes, and how many nodes it opens, a second, counted at the
// driver's door over an emulated device that is unplugged and stays away.
// Usage: lost_camera_wakeups [seconds]
#include "../../tests/unit/v4l2/EmulatedDevice.h"

#include "platform/avicap/driver.h"
#include "platform/avicap/v4l2/v4l2.h"

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <thread>

namespace {

using namespace v4l2;

// The emulated device's door, counting opens and the polls that returned.
class CountingIo final : public DeviceIo {
public:
    explicit CountingIo(std::shared_ptr<testing::EmulatedDevice> device)
        : device_(std::move(device))
    {
    }

    int open(const std::string& path) override
    {
        ++opens;
        return device_->open(path);
    }
    void close(int fd) override { device_->close(fd); }
    int ioctl(int fd, unsigned long request, void* argument) override
    {
        return device_->ioctl(fd, request, argument);
    }
    void* mmap(int fd, std::size_t length, std::int64_t offset) override
    {
        return device_->mmap(fd, length, offset);
    }
    void munmap(void* address, std::size_t length) override { device_->munmap(address, length); }
    int poll(pollfd* fds, nfds_t count, int timeoutMilliseconds) override
    {
        const int ready = device_->poll(fds, count, timeoutMilliseconds);
        ++wakes;
        return ready;
    }
    std::unique_ptr<NodeWatch> watchNodes() override { return device_->watchNodes(); }

    std::atomic<int> opens{0};
    std::atomic<int> wakes{0};

private:
    const std::shared_ptr<testing::EmulatedDevice> device_;
};

} // namespace

int main(int argc, char** argv)
{
    const int seconds = argc > 1 ? std::atoi(argv[1]) : 10;
    const auto device = std::make_shared<testing::EmulatedDevice>("/dev/video0", testing::uvcWebcam());
    const auto io = std::make_shared<CountingIo>(device);
    const auto camera = makeV4l2Driver("/dev/video0", io)->connect();
    if (!camera || !device->deliverAndWaitTaken(std::vector<std::uint8_t>(640 * 480 * 2, 0x80)))
        return 1;
    device->unplug(testing::Loss::PollError);
    device->waitUntil([](const testing::EmulatedDevice& d) { return d.openDescriptors() == 0; });
    // The first look everywhere, when it went, is not the idle cost.
    std::this_thread::sleep_for(std::chrono::seconds(1));
    const int opens = io->opens;
    const int wakes = io->wakes;
    std::this_thread::sleep_for(std::chrono::seconds(seconds));
    std::printf("lost camera over %d s: %.2f wake-ups/s, %.1f opens/s\n", seconds,
        static_cast<double>(io->wakes - wakes) / seconds, static_cast<double>(io->opens - opens) / seconds);
    return 0;
}
