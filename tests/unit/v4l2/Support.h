// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "EmulatedDevice.h"
#include "platform/avicap/driver.h"

#include <chrono>
#include <cstdint>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

namespace v4l2::testing {

// Device node used by the v4l2 tests.
inline constexpr const char* kDevicePath = "/dev/video0";
// Longest time frameSince lets waitPictureSince wait for a new picture.
inline constexpr std::chrono::seconds kFrameWait{5};

inline std::vector<std::uint8_t> frameFile(const std::string& name)
{
    // Reads the whole file as raw bytes. If the name has no file, the stream opens nothing and the
    // result is an empty vector.
    std::ifstream in(std::string(LORVIX_TEST_DATA) + "/v4l2/frames/" + name, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// A mid-grey YUYV picture.
inline std::vector<std::uint8_t> yuyvFrame(int width, int height)
{
    // YUYV takes two bytes per pixel, and 0x80 in every byte gives mid luma with neutral chroma.
    // For example, 4 x 2 pixels give 16 bytes.
    return std::vector<std::uint8_t>(static_cast<std::size_t>(width) * height * 2, 0x80);
}

inline timeval timeOfDay(const avicap::Clock::time_point& time)
{
    const auto micros = std::chrono::duration_cast<std::chrono::microseconds>(time.time_since_epoch());
    // Splits the time into whole seconds and leftover microseconds: 1,500,000 µs since the epoch
    // gives {1, 500000}.
    return {static_cast<time_t>(micros.count() / 1'000'000),
        static_cast<suseconds_t>(micros.count() % 1'000'000)};
}

// The whole picture of a delivery made after `since`; buffer timestamps
// have whole microseconds.
inline std::shared_ptr<const avicap::Frame> frameSince(
    avicap::Camera& camera, avicap::Clock::time_point since)
{
    // Flooring keeps a delivery made within the same microsecond as `since`. Take `since` at
    // 10.0000007 s and a delivery at 10.0000009 s: the delivery is stamped 10.000000 s, so without
    // flooring it would look earlier than `since` and be missed.
    return camera.frames().waitPictureSince(std::chrono::floor<std::chrono::microseconds>(since), kFrameWait);
}

} // namespace v4l2::testing
