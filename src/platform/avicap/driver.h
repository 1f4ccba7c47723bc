// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>
#include <utility>
#include <vector>

// The capture service's side of a camera driver: drivers publish frames and
// describe what their dialogs can set; the service previews, grabs, captures.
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
        shot->frame = frame;
        publish(std::move(shot), frame.get());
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
    bool wakeOnChange(std::uint64_t seen, bool seenLost, const std::string& seenNotice, std::function<void()> wake)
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
        const bool fresh = changed_.wait_for(lock, stop, timeout, [&] {
            return lost_ || (newest_ && newest_->captured >= since && newest_->sequence > after);
        });
        return fresh && !lost_ ? newest_ : nullptr;
    }

    // The whole picture of the first frame captured at or after `since` that
    // decodes; null when none does within `timeout`, the camera is lost or
    // `stop` is requested.
    std::shared_ptr<const Frame> waitPictureSince(Clock::time_point since, std::chrono::milliseconds timeout,
                                                  std::stop_token stop = {}) const
    {
        const Clock::time_point due = Clock::now() + timeout;
        std::uint64_t tried = 0;
        for (;;) {
            const auto left = std::chrono::ceil<std::chrono::milliseconds>(due - Clock::now());
            const auto shot = waitCapturedSince(since, std::max(left, std::chrono::milliseconds(0)), tried, stop);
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

// A frame interval in seconds, numerator / denominator (1/30 is 30 frames a second).
struct Fraction {
    std::uint32_t numerator = 1;
    std::uint32_t denominator = 30;
};

struct FrameSize {
    int width = 0;
    int height = 0;
    std::vector<Fraction> intervals;
};

struct PixelFormat {
    std::uint32_t fourcc = 0;
    std::string description;
    std::vector<FrameSize> sizes;
};

struct StreamFormat {
    std::uint32_t fourcc = 0;
    int width = 0;
    int height = 0;
    Fraction interval;
};

// A television standard (a V4L2 v4l2_std_id): NTSC, PAL, SECAM and their kinds.
struct VideoStandard {
    std::uint64_t id = 0;
    std::string name;
};

// The frames a digital input (HDMI) receives.
struct DigitalTimings {
    int width = 0;
    int height = 0;
    bool interlaced = false;
    double framesPerSecond = 0;
};

struct Input {
    std::uint32_t index = 0;
    std::string name;
};

struct Control {
    // Integer64 is shown as a number to type, its range too wide for a
    // slider to reach every value; Bitmask as a hexadecimal number; String
    // as text, its value in `text` and its length within minimum and maximum.
    enum class Kind { Integer, Integer64, Boolean, Menu, Bitmask, String, Button };
    std::uint32_t id = 0;
    std::string name;
    Kind kind = Kind::Integer;
    std::int64_t minimum = 0;
    std::int64_t maximum = 0;
    std::int64_t step = 1;
    std::int64_t defaultValue = 0;
    std::int64_t value = 0;
    std::string text;
    std::vector<std::pair<std::int64_t, std::string>> menu; // value and label
    // False while another setting rules it out (manual exposure under
    // automatic exposure): shown greyed, and refused.
    bool active = true;
    // Shown, never changed.
    bool readOnly = false;
    // The group it is shown in (V4L2's control class) and the group's name;
    // 0 and empty for a camera that does not group its controls.
    std::uint32_t group = 0;
    std::string groupName;
};

// A connected, streaming camera. Destroying it stops the stream.
class Camera {
public:
    virtual ~Camera() = default;

    virtual FrameSlot& frames() = 0;

    // The format dialog: empty pixelFormats() means the camera has none.
    virtual std::vector<PixelFormat> pixelFormats() = 0;
    virtual StreamFormat format() = 0;
    // Restarts the stream; format() then tells what the camera chose.
    virtual bool setFormat(const StreamFormat& format) = 0;

    // The source dialog: no inputs and no controls means the camera has none.
    virtual std::vector<Input> inputs() = 0;
    virtual std::uint32_t input() = 0;
    // Restarts the stream at what the input sends: a digital input at the
    // timings it receives; format() then tells the frame size.
    virtual bool setInput(std::uint32_t index) = 0;
    virtual std::vector<Control> controls() = 0;
    virtual bool setControl(std::uint32_t id, std::int64_t value) = 0;
    // A control of the String kind.
    virtual bool setControlText(std::uint32_t, const std::string&) { return false; }

    // The standards the current input takes (a TV tuner, S-Video); empty
    // when it takes none.
    virtual std::vector<VideoStandard> standards() { return {}; }
    virtual std::uint64_t standard() { return 0; }
    // Restarts the stream at the standard's frame size.
    virtual bool setStandard(std::uint64_t) { return false; }
    // What the current input receives when it is a digital one (HDMI).
    virtual std::optional<DigitalTimings> timings() { return std::nullopt; }

    // A grab is about to wait for a fresh frame. A camera that delivers its
    // pictures one per grab publishes the next one before returning; a
    // streaming camera has nothing to do.
    virtual void requestFrame() {}
};

class Driver {
public:
    virtual ~Driver() = default;

    // Name and version as capGetDriverDescriptionA reports them; false when
    // nothing answers at this index.
    virtual bool describe(std::string& name, std::string& version) = 0;
    // A streaming camera, or null when the device cannot capture.
    virtual std::unique_ptr<Camera> connect() = 0;
};

// The driver at an index: one installed here, else the virtual camera of the
// environment, else the V4L2 device /dev/video<index>. Installing null
// removes what was installed. UI thread only.
void installDriver(int index, std::shared_ptr<Driver> driver);
std::shared_ptr<Driver> driverAt(int index);

// With the system's drivers off, only installed drivers answer: neither the
// environment's virtual camera nor a device of the machine. Tests turn them
// off so that what they find is what they installed. UI thread only.
void useSystemDrivers(bool use);

} // namespace avicap
