// SPDX-License-Identifier: GPL-3.0-or-later
#include "Streamer.h"

#include "Report.h"
#include "Wire.h"

#include <algorithm>
#include <chrono>
#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <csignal>
#include <linux/usb/video.h>
#include <mutex>
#include <pthread.h>
#include <unistd.h>

namespace uvccam {

namespace {

using Clock = std::chrono::steady_clock;

// bHeaderLength, bmHeaderInfo, PTS (4), SCR: STC (4) and SOF (2).
constexpr std::size_t kHeaderBytes = 12;

std::uint32_t stcNow()
{
    const auto since = Clock::now().time_since_epoch();
    return static_cast<std::uint32_t>(std::chrono::duration_cast<std::chrono::microseconds>(since).count());
}

Bytes payloadHeader(std::uint8_t fid, bool endOfFrame, std::uint32_t pts)
{
    const std::uint32_t stc = stcNow();
    Bytes header{static_cast<std::uint8_t>(kHeaderBytes),
        static_cast<std::uint8_t>(
            UVC_STREAM_EOH | UVC_STREAM_PTS | UVC_STREAM_SCR | fid | (endOfFrame ? UVC_STREAM_EOF : 0))};
    appendLe(header, pts, 4);
    appendLe(header, stc, 4);
    appendLe(header, (stc / 1000) & 0x7ff, 2); // a 1 kHz frame counter, as full speed counts
    return header;
}

// One payload is one bulk transfer; the host knows its end by a short packet
// or by its reaching the committed maximum. A frame's last payload that ended
// on a whole packet would run into the next, so it ends one byte early and
// that byte goes in a payload of its own.
bool sendPicture(int endpoint, std::uint16_t maxPacket, const Bytes& picture, std::uint8_t fid)
{
    const std::uint32_t pts = stcNow();
    constexpr std::size_t kDataPerPayload = kMaxPayloadBytes - kHeaderBytes;
    std::size_t offset = 0;
    for (bool last = false; !last;) {
        const std::size_t remaining = picture.size() - offset;
        std::size_t chunk = std::min(kDataPerPayload, remaining);
        last = chunk == remaining;
        if (last && (kHeaderBytes + chunk) % maxPacket == 0) {
            --chunk;
            last = false;
        }
        Bytes payload = payloadHeader(fid, last, pts);
        payload.insert(payload.end(), picture.begin() + offset, picture.begin() + offset + chunk);
        if (::write(endpoint, payload.data(), payload.size()) != static_cast<ssize_t>(payload.size()))
            return false;
        offset += chunk;
    }
    return true;
}

} // namespace

void Streamer::start(
    int endpoint, std::uint16_t maxPacket, const FrameSize& size, std::uint32_t frameInterval)
{
    stop();
    // Stop signals go to the gadget's thread: the stream's thread is made with them blocked.
    sigset_t stopSignals, previous;
    sigemptyset(&stopSignals);
    sigaddset(&stopSignals, SIGTERM);
    sigaddset(&stopSignals, SIGINT);
    pthread_sigmask(SIG_BLOCK, &stopSignals, &previous);
    running_ = true;
    thread_ = std::jthread([this, endpoint, maxPacket, &size, frameInterval](std::stop_token stop) {
        run(stop, endpoint, maxPacket, size, frameInterval);
        running_ = false;
    });
    pthread_sigmask(SIG_SETMASK, &previous, nullptr);
}

void Streamer::stop()
{
    if (!thread_.joinable())
        return;
    thread_.request_stop();
    // A write the host does not read blocks until a signal interrupts it; one
    // sent just before the write began is lost, so it is sent again.
    while (running_) {
        pthread_kill(thread_.native_handle(), kInterruptSignal);
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    thread_.join();
}

void Streamer::run(std::stop_token stop, int endpoint, std::uint16_t maxPacket, const FrameSize& size,
    std::uint32_t frameInterval)
{
    const auto period
        = std::chrono::duration_cast<Clock::duration>(std::chrono::nanoseconds(frameInterval) * 100);
    // The stream may wait its turn; only the answers to the host may not.
    const sched_param normal{};
    pthread_setschedparam(pthread_self(), SCHED_OTHER, &normal);
    std::mutex mutex;
    std::condition_variable_any wake;
    std::unique_lock lock(mutex);
    std::uint8_t fid = 0;
    auto due = Clock::now();
    for (std::size_t n = 0; !stop.stop_requested(); ++n) {
        if (!sendPicture(endpoint, maxPacket, size.pictures[n % size.pictures.size()], fid)) {
            if (!stop.stop_requested())
                report("stream failed after " + std::to_string(n) + " frames: " + std::strerror(errno));
            return;
        }
        fid ^= UVC_STREAM_FID;
        // A slow bus delays frames; it never makes them come in bursts.
        due = std::max(due + period, Clock::now());
        wake.wait_until(lock, stop, due, [] { return false; });
    }
}

} // namespace uvccam
