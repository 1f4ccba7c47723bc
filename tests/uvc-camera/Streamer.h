// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "Camera.h"

#include <atomic>
#include <csignal>
#include <cstdint>
#include <stop_token>
#include <thread>

namespace uvccam {

// Sends pictures on the bulk endpoint on a thread of its own, one frame a
// frame period, each as payloads with the UVC payload header.
class Streamer {
public:
    Streamer() = default;
    Streamer(const Streamer&) = delete;
    Streamer& operator=(const Streamer&) = delete;
    ~Streamer() { stop(); }

    // Streams size's pictures in turn, from the first, until stopped or the
    // endpoint fails. The endpoint and the pictures outlive the stream.
    void start(int endpoint, std::uint16_t maxPacket, const FrameSize& size, std::uint32_t frameInterval);
    // Ends the stream, a transfer the host no longer reads included. Safe to
    // call twice.
    void stop();

    // The signal that interrupts a blocked endpoint write; its handler must be
    // installed without SA_RESTART.
    static constexpr int kInterruptSignal = SIGUSR1;

private:
    void run(std::stop_token stop, int endpoint, std::uint16_t maxPacket, const FrameSize& size,
        std::uint32_t frameInterval);

    std::jthread thread_;
    std::atomic<bool> running_ = false;
};

} // namespace uvccam
