// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "platform/avicap/driver.h"

#include <gtest/gtest.h>

#include <sched.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

// The test UVC camera of tests/uvc-camera on the kernel's own uvcvideo,
// plugged in and out through uvc-camera.sh.
namespace uvc {

constexpr const char* kProduct = "Lorvix Test Camera";
// uvcvideo's card: the product, ": " and the video function's name (the
// product again), cut to 31 characters.
constexpr const char* kCard = "Lorvix Test Camera: Lorvix Test";
constexpr const char* kSerial = "LVX0021";

// The running camera program, with a state folder of its own; stopped, and
// so unplugged for good, when destroyed.
class TestCamera {
public:
    TestCamera();
    TestCamera(const TestCamera&) = delete;
    TestCamera& operator=(const TestCamera&) = delete;
    ~TestCamera();

    // Plugs it in (starting it the first time) and notes its nodes; false
    // when uvcvideo made none.
    bool attach();
    // Returns once uvcvideo has let go of it.
    bool detach();

    const std::string& capture() const { return capture_; }
    const std::string& metadata() const { return metadata_; }
    // Whether the camera logs this line, or a line that begins with it,
    // within a few seconds: the host's request reached it. gadgetfs ends a
    // request before the camera has read it.
    bool logged(const std::string& line) const;
    bool loggedStart(const std::string& start) const;
    std::string log() const;

private:
    std::string script(const std::string& arguments) const;
    bool loggedLine(const std::function<bool(const std::string&)>& wanted) const;

    std::string state_;
    std::string capture_;
    std::string metadata_;
};

// One camera for a whole suite: plugging it in takes up to half a minute
// under emulation. The suite's threads run on the camera's processor: there
// its real-time priority has it read each request before the host can send
// the next, which gadgetfs would otherwise drop with it. Unplugged, and the
// threads let go, once the suite ends, for the suites after it.
class CameraSuite : public ::testing::Test {
protected:
    static void SetUpTestSuite();
    static void TearDownTestSuite();

    void SetUp() override;

    static std::unique_ptr<TestCamera> camera_;
    static bool attached_;

private:
    static cpu_set_t processors_;
};

// The pictures fed at one of the camera's formats ("mjpeg-640x480"), as
// packed RGB that ffmpeg decoded on the host; none when not made.
std::vector<std::vector<std::uint8_t>> fedPictures(const std::string& set);

// How close a picture is to the nearest fed one: the mean difference of a
// channel in levels, and which fed picture it was.
struct Match {
    double meanDifference = 256;
    int picture = -1;
};
Match nearestFed(const avicap::Frame& frame, const std::vector<std::vector<std::uint8_t>>& fed);

// systemd-udevd, running in this chroot while it lives; the names it made
// under /dev/v4l go with it, as they would without udev.
class Udev {
public:
    Udev();
    Udev(const Udev&) = delete;
    Udev& operator=(const Udev&) = delete;
    ~Udev();

    bool isRunning() const { return running_; }
    // Waits until the events of the devices so far are handled.
    void settle() const;

private:
    bool running_ = false;
};

} // namespace uvc
