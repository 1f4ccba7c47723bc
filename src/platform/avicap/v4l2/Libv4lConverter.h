// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "platform/avicap/driver.h"
#include "platform/avicap/v4l2/Formats.h"
#include "platform/avicap/v4l2/Node.h"

#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <vector>

struct v4lconvert_data;

namespace v4l2 {

// Frames of the formats that only libv4lconvert knows (Bayer mosaics, the
// rarer YUV and RGB layouts, vendor compressions), turned by it into BGR24.
// The library reaches the device through our door. One thread at a time.
class Libv4lConverter {
public:
    Libv4lConverter(const Node& node, const NodeFormat& format);
    Libv4lConverter(Libv4lConverter&&) noexcept;
    Libv4lConverter& operator=(Libv4lConverter&&) noexcept;
    ~Libv4lConverter();

    // Null when the library refuses the frame; lastError() then tells why.
    std::shared_ptr<avicap::Frame> convert(std::span<const std::uint8_t> bytes);
    // The frame as planar YUV 4:2:0 (YUV420), its values as the camera
    // coded them, valid until the next call; empty when refused.
    std::span<const std::uint8_t> convertToYuv420(std::span<const std::uint8_t> bytes);
    // The library's own text for its last failure.
    const std::string& lastError() const { return lastError_; }

private:
    struct Door;
    struct Destroyer {
        void operator()(v4lconvert_data* data) const;
    };

    std::span<const std::uint8_t> packedRows(std::span<const std::uint8_t> bytes);
    bool convertInto(std::span<const std::uint8_t> bytes, std::uint32_t fourcc, std::uint32_t bytesPerLine,
        std::vector<std::uint8_t>& target);

    std::unique_ptr<Door> door_; // outlives data_, which calls through it
    std::unique_ptr<v4lconvert_data, Destroyer> data_;
    NodeFormat format_;
    std::vector<std::uint8_t> source_;
    std::vector<std::uint8_t> yuv_;
    std::string lastError_;
};

} // namespace v4l2
