// SPDX-License-Identifier: GPL-3.0-or-later
#include "platform/avicap/StreamCapture.h"

#include "platform/avicap/MjpegAviWriter.h"
#include "platform/avicap/avicap.h"
#include "platform/vcl/vcl.h"

extern "C" {
#include <libavutil/rational.h>
}

#include <condition_variable>
#include <cstdio>
#include <mutex>

namespace avicap {
namespace {

// How long the first frame may take before the capture gives up.
constexpr std::chrono::milliseconds kFirstFrameWait{1000};

std::string frameCountText(std::uint64_t frames, std::uint64_t dropped, std::chrono::microseconds period)
{
    char text[96];
    std::snprintf(text, sizeof text, "%llu frames (%llu dropped) %.3f sec.",
        static_cast<unsigned long long>(frames), static_cast<unsigned long long>(dropped),
        static_cast<double>(frames) * static_cast<double>(period.count()) / 1e6);
    return text;
}

} // namespace

// The delivered callbacks hold their own share of the gate, so one that runs after the capture is
// destroyed still finds it.
struct StreamCapture::Gate {
    std::mutex mutex;
    std::condition_variable_any changed;
    // The highest frame count whose status has been delivered so far.
    std::uint64_t delivered = 0;
};

StreamCapture::StreamCapture(FrameSlot& frames, CaptureSettings settings, StatusSink status, EndSink ended)
    : frames_(frames)
    , settings_(std::move(settings))
    , status_(std::move(status))
    , ended_(std::move(ended))
    , gate_(std::make_shared<Gate>())
    , worker_([this](std::stop_token stop) { run(stop); })
{
}

// The stop request wakes any wait in sleepUntil or awaitDelivery, so the join returns once record
// has finished the file.
StreamCapture::~StreamCapture()
{
    worker_.request_stop();
    worker_.join();
}

void StreamCapture::stop()
{
    worker_.request_stop();
}

bool StreamCapture::stopping() const
{
    return worker_.get_stop_token().stop_requested();
}

void StreamCapture::run(std::stop_token stop)
{
    const std::string error = record(stop);
    // Nothing waits on an error status, so its delivered callback does nothing.
    if (!error.empty())
        status_(IDS_CAP_STAT_ERROR, error, [] {});
    ended_();
}

// The file is finished however the capture ends, and it replaces the capture
// file only when it holds at least one frame.
std::string StreamCapture::record(std::stop_token stop)
{
    const std::chrono::microseconds period = settings_.period;
    // A frame taken from now on has the camera's present format.
    const std::shared_ptr<const Frame> first = frames_.waitPictureSince(Clock::now(), kFirstFrameWait, stop);
    if (!first)
        return stop.stop_requested() ? std::string() : "The camera delivers no frame";

    vcl::WholeFile file(settings_.file);
    // Frames per second as a fraction with terms of at most 1001: a period of 66667 µs gives 15/1.
    const AVRational rate = av_d2q(1e6 / static_cast<double>(period.count()), 1001);
    MjpegAviWriter writer; // after file: finished before the file is committed or discarded
    std::string error = file.descriptorPath().empty()
        ? "Cannot create a file beside " + settings_.file
        : writer.open(file.descriptorPath(), first->width, first->height, rate.num, rate.den);

    std::uint64_t frames = 0;
    std::uint64_t dropped = 0;
    std::uint64_t lastSequence = first->sequence;
    const Clock::time_point start = Clock::now();
    // Each frame is due at start plus frames times the period, so a late frame does not shift the
    // frames after it.
    while (error.empty() && (settings_.frameLimit == 0 || frames < settings_.frameLimit)
        && sleepUntil(start + period * frames, stop)) {
        if (frames_.lost()) {
            error = "The camera was lost";
            break;
        }
        // A frame that does not decode counts as dropped, like one that did not come.
        std::shared_ptr<const Frame> picture = frames == 0 ? first : nullptr;
        if (const std::shared_ptr<const Shot> newest = frames_.newest();
            !picture && newest->sequence != lastSequence) {
            picture = newest->picture();
            lastSequence = newest->sequence;
        }
        // With no new picture, the last frame is written again.
        error = picture ? writer.write(*picture) : writer.repeat();
        if (!error.empty())
            break;
        dropped += picture ? 0 : 1;
        ++frames;
        status_(IDS_CAP_STAT_VIDEOCURRENT, frameCountText(frames, dropped, period), [gate = gate_, frames] {
            {
                std::lock_guard lock(gate->mutex);
                // The max keeps the count from going back when an earlier callback runs after a
                // later one.
                gate->delivered = std::max(gate->delivered, frames);
            }
            gate->changed.notify_all();
        });
        // A stop during this wait ends the loop after the frame just written.
        if (!awaitDelivery(frames, stop))
            break;
    }

    // Only a finish error is reported when nothing failed before it.
    const std::string finished = writer.isOpen() ? writer.finish() : std::string();
    if (error.empty())
        error = finished;
    // A failed commit is reported only when no earlier error is.
    if (frames > 0 && finished.empty() && !file.commit() && error.empty())
        error = "Cannot replace " + settings_.file;
    return error;
}

bool StreamCapture::awaitDelivery(std::uint64_t frames, std::stop_token stop)
{
    std::unique_lock lock(gate_->mutex);
    // The wait returns false when a stop comes before the status of frame `frames` is delivered.
    return gate_->changed.wait(lock, stop, [&] { return gate_->delivered >= frames; });
}

bool StreamCapture::sleepUntil(Clock::time_point due, std::stop_token stop)
{
    std::unique_lock lock(gate_->mutex);
    // The predicate is never true, so notifies from deliveries do not end the wait; only the due
    // time or a stop does.
    gate_->changed.wait_until(lock, stop, due, [] { return false; });
    return !stop.stop_requested();
}

} // namespace avicap
