// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <stop_token>
#include <string>
#include <utility>
#include <vector>

// The frames a camera driver publishes, handed from its streaming thread to
// the capture service.
namespace avicap {

using Clock = std::chrono::steady_clock;

// One picture: 24-bit BGR, rows top-down, width * 3 bytes a row; or, made
// only to be painted, B, G, R and 255 (what the painter blends fastest),
// width * 4 bytes a row.
struct Frame {
    int width = 0;
    int height = 0;
    int pixelBytes = 3; // 3 or 4
    std::vector<std::uint8_t> bgr;
    Clock::time_point captured; // when the camera took it
    std::uint64_t sequence = 0; // set by FrameSlot::publish, from 1 on
};

// A frame as its camera delivered it. A driver that makes BGR pictures itself
// hands them over ready; one that receives encoded or raw buffers hands those
// over, and they are decoded only when taken, at the size taken.
class Shot {
public:
    virtual ~Shot() = default;

    // The whole picture; null when the frame does not decode.
    virtual std::shared_ptr<const Frame> picture() const = 0;
    // A picture to be painted into width x height, of 3 or 4 bytes a pixel:
    // that size, or one a little larger, where making it smaller on the way
    // is cheaper than the whole picture, else the whole one.
    virtual std::shared_ptr<const Frame> pictureToFit(int, int) const { return picture(); }

    Clock::time_point captured; // when the camera took it
    std::uint64_t sequence = 0; // set by FrameSlot::publish, from 1 on
};

// The newest frame of a camera, handed from its streaming thread to whoever
// takes it. Older frames are dropped: nobody waits for them.
class FrameSlot {
public:
    // A picture that is ready.
    void publish(std::shared_ptr<Frame> frame)
    {
        auto shot = std::make_shared<ReadyShot>();
        shot->captured = frame->captured;
        Frame* picture = frame.get();
        shot->frame = std::move(frame);
        publish(std::move(shot), picture);
    }

    // A frame to be decoded when taken.
    void publish(std::shared_ptr<Shot> shot) { publish(std::move(shot), nullptr); }

    // A camera that went away says so; the next published frame clears it.
    void setLost(bool lost) { setLost(lost, {}); }
    // A camera that cannot stream for now says why, in the words the panel
    // shows in place of its picture (another program holds it); lost all the same.
    void setLost(bool lost, std::string notice)
    {
        {
            std::lock_guard lock(mutex_);
            if (!lost)
                notice.clear();
            const bool changed = lost_ != lost || notice_ != notice;
            lost_ = lost;
            notice_ = std::move(notice);
            if (changed)
                wakeWaiting();
        }
        changed_.notify_all();
    }

    bool lost() const
    {
        std::lock_guard lock(mutex_);
        return lost_;
    }

    // Empty when the camera was simply lost, or is not.
    std::string notice() const
    {
        std::lock_guard lock(mutex_);
        return notice_;
    }

    // Null before the first frame.
    std::shared_ptr<const Shot> newest() const
    {
        std::lock_guard lock(mutex_);
        return newest_;
    }

    // Calls `wake` once, on the thread that changes the slot, when a frame is
    // published or the loss or its notice changes; false, and nothing armed,
    // when the slot has changed already since the frame numbered `seen`, the
    // loss `seenLost` and the notice `seenNotice`. One wake at a time: a new
    // one replaces it.
    bool wakeOnChange(
        std::uint64_t seen, bool seenLost, const std::string& seenNotice, std::function<void()> wake)
    {
        std::lock_guard lock(mutex_);
        if (sequence_ != seen || lost_ != seenLost || notice_ != seenNotice)
            return false;
        wake_ = std::move(wake);
        return true;
    }

    // Once it returns, the armed wake is neither running nor called.
    void cancelWake()
    {
        std::lock_guard lock(mutex_);
        wake_ = nullptr;
    }

    // The first frame captured at or after `since` and published after the
    // frame numbered `after`; null when none comes within `timeout`, the
    // camera is lost or `stop` is requested.
    std::shared_ptr<const Shot> waitCapturedSince(Clock::time_point since, std::chrono::milliseconds timeout,
        std::uint64_t after = 0, std::stop_token stop = {}) const
    {
        std::unique_lock lock(mutex_);
        const bool fresh = changed_.wait_for(lock, stop, timeout,
            [&] { return lost_ || (newest_ && newest_->captured >= since && newest_->sequence > after); });
        return fresh && !lost_ ? newest_ : nullptr;
    }

    // The whole picture of the first frame captured at or after `since` that
    // decodes; null when none does within `timeout`, the camera is lost or
    // `stop` is requested.
    std::shared_ptr<const Frame> waitPictureSince(
        Clock::time_point since, std::chrono::milliseconds timeout, std::stop_token stop = {}) const
    {
        const Clock::time_point due = Clock::now() + timeout;
        std::uint64_t tried = 0;
        for (;;) {
            const auto left = std::chrono::ceil<std::chrono::milliseconds>(due - Clock::now());
            const auto shot
                = waitCapturedSince(since, std::max(left, std::chrono::milliseconds(0)), tried, stop);
            if (!shot)
                return nullptr;
            if (auto picture = shot->picture())
                return picture;
            tried = shot->sequence;
        }
    }

private:
    struct ReadyShot final : Shot {
        std::shared_ptr<const Frame> picture() const override { return frame; }
        std::shared_ptr<const Frame> frame;
    };

    void publish(std::shared_ptr<Shot> shot, Frame* ready)
    {
        {
            std::lock_guard lock(mutex_);
            shot->sequence = ++sequence_;
            if (ready)
                ready->sequence = shot->sequence;
            newest_ = std::move(shot);
            lost_ = false;
            notice_.clear();
            wakeWaiting();
        }
        changed_.notify_all();
    }

    // Under the lock, so that cancelWake waits for a wake that is running.
    void wakeWaiting()
    {
        if (wake_)
            std::exchange(wake_, nullptr)();
    }

    mutable std::mutex mutex_;
    mutable std::condition_variable_any changed_;
    std::shared_ptr<const Shot> newest_;
    std::uint64_t sequence_ = 0;
    bool lost_ = false;
    std::string notice_;
    std::function<void()> wake_;
};

} // namespace avicap
