// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "Camera.h"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

namespace uvccam {

// The camera's identity: what udev names it by and uvcvideo calls its card.
struct Identity {
    std::uint16_t vendorId = 0x1d6b;
    std::uint16_t productId = 0x0102;
    std::string manufacturer = "Lorvix";
    std::string product = "Lorvix Test Camera";
    std::string serial = "0001";
};

// The streaming endpoint: dummy_udc's first bulk IN endpoint, ep1in-bulk.
inline constexpr std::uint8_t kStreamEndpointAddress = 0x81;
inline constexpr std::uint16_t kFullSpeedBulkPacket = 64;
inline constexpr std::uint16_t kHighSpeedBulkPacket = 512;

// The standard endpoint descriptor of the streaming endpoint at a bulk packet size.
Bytes streamEndpointDescriptor(std::uint16_t maxPacket);

// gadgetfs answers a request for more than 256 bytes with 256, which the host
// takes for a configuration cut short. No colour matching descriptors, then:
// uvcvideo's defaults (sRGB, BT.601) are what they would say.
inline constexpr std::size_t kMaxConfigurationBytes = 256;

// What gadgetfs takes on its ep0 file: a zero tag, the full-speed and the
// high-speed configuration (interface association, video control with camera
// terminal, processing unit and output terminal, video streaming with the
// formats, one bulk endpoint), then the device descriptor. Empty when the
// configuration is too long for gadgetfs.
Bytes gadgetfsSetup(const Camera& camera, const Identity& identity);

// A string descriptor: index 0 lists the languages; nothing for an unknown index.
std::optional<Bytes> stringDescriptor(const Identity& identity, std::uint8_t index);

} // namespace uvccam
