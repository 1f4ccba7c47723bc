// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "Camera.h"
#include "Descriptors.h"
#include "Streamer.h"
#include "platform/posix/UniqueFd.h"

#include <atomic>
#include <cstdint>
#include <linux/usb/ch9.h>
#include <span>
#include <string>

namespace uvccam {

// The camera as a gadgetfs device: descriptors and control requests on ep0,
// the stream on the bulk endpoint. Prints one line for each thing the host did
// that a test may wait for (configured, probe, commit, set, disconnected).
class Gadget {
public:
    // gadgetfs is the folder gadgetfs is mounted on; controller names its ep0
    // file (the UDC's name, e.g. dummy_udc).
    Gadget(Camera& camera, Identity identity, std::string gadgetfs, std::string controller);

    // Writes the descriptors: the host sees the camera from here on.
    bool attach();
    // Answers the host until ep0 fails or stop becomes true (a signal handler
    // sets it; the read it interrupts returns EINTR).
    bool serve(const std::atomic<bool>& stop);

private:
    void onSetup(const usb_ctrlrequest& setup);
    void onStandardRequest(const usb_ctrlrequest& setup);
    void onClassRequest(const usb_ctrlrequest& setup);
    void reply(std::span<const std::uint8_t> bytes, std::uint16_t length);
    void stall(const usb_ctrlrequest& setup);
    void acknowledge();
    bool openStream();
    void closeStream();

    Camera& camera_;
    Identity identity_;
    std::string gadgetfs_;
    std::string controller_;
    posix::UniqueFd ep0_;
    posix::UniqueFd stream_;
    Streamer streamer_;
    std::uint16_t maxPacket_ = kHighSpeedBulkPacket;
};

} // namespace uvccam
