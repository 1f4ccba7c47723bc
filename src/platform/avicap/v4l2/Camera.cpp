// SPDX-License-Identifier: GPL-3.0-or-later
#include "platform/avicap/v4l2/Camera.h"

#include "platform/avicap/v4l2/Controls.h"
#include "platform/avicap/v4l2/Formats.h"
#include "platform/avicap/v4l2/Holder.h"

#include <algorithm>
#include <cerrno>
#include <utility>

namespace v4l2 {
namespace {

using avicap::Clock;

// How often a camera that went away is looked for where the kernel gives no
// notices of its nodes.
constexpr std::chrono::milliseconds kReopenPeriod{500};
// The kernel tells of a close before the driver has let go of the holder
// (uvcvideo's release comes after the notice): tried again soon, at these
// waits, doubling.
constexpr std::chrono::milliseconds kFirstAfterClose{50};
constexpr int kTriesAfterClose = 5;
// A poll waits this many frame periods, within the bounds below.
constexpr int kPeriodsPerWait = 4;
constexpr std::chrono::milliseconds kShortestWait{200};
constexpr std::chrono::milliseconds kLongestWait{2000};
// A stream silent for this many frame periods, and for the shortest stall, has stalled;
// before its first frame, for this many times that.
constexpr int kStallPeriods = 10;
constexpr int kFirstFramePatience = 3;

} // namespace

std::unique_ptr<V4l2Camera> V4l2Camera::start(std::shared_ptr<DeviceIo> io, Whereabouts whereabouts,
    Stream stream, const avicap::StreamFormat& wanted, const Surroundings& surroundings)
{
    auto camera = std::make_unique<V4l2Camera>(
        Key{}, std::move(io), std::move(whereabouts), std::move(stream), wanted, surroundings);
    return camera->startThread() ? std::move(camera) : nullptr;
}

V4l2Camera::V4l2Camera(Key, std::shared_ptr<DeviceIo> io, Whereabouts whereabouts, Stream stream,
    const avicap::StreamFormat& wanted, const Surroundings& surroundings)
    : io_(std::move(io))
    , shortestStall_(surroundings.shortestStall)
    , procRoot_(surroundings.procRoot)
    , heldRetry_(surroundings.heldRetry)
    , lostRetry_(surroundings.lostRetry)
    , whereabouts_(std::move(whereabouts))
    , stream_(std::move(stream))
    , format_(stream_.isStreaming() ? stream_.format().stream : wanted)
    , input_(readInput(stream_.node()))
{
    if (!stream_.isStreaming())
        showHeld();
}

V4l2Camera::~V4l2Camera()
{
    worker_.stop();
}

bool V4l2Camera::startThread()
{
    return worker_.start([this] { run(); });
}

void V4l2Camera::run()
{
    Hearing hearing;
    for (;;) {
        if (!stream_.isStreaming()) {
            if (!awaitCamera())
                return;
            hearing = {};
            continue;
        }
        switch (waitFor(stream_.node().fd(), waitWhileHearing(hearing))) {
        case Wake::Stop: return;
        case Wake::Ready:
            if (takeFrame())
                hearing = {.delivered = true};
            break;
        case Wake::Timeout: break;
        case Wake::Broken: loseDevice(); break;
        }
        if (stream_.isStreaming() && Clock::now() - hearing.last >= stallLimit(hearing))
            recoverFromStall(hearing);
    }
}

// A held camera waits for a close of its node, a lost one for nodes and
// names that appear; a watch made for the one is no use for the other. What
// happened before a watch was set is looked at once it is.
bool V4l2Camera::awaitCamera()
{
    const bool held = stream_.isOpen();
    if (watch_ && watchingHolder_ != held)
        watch_.reset();
    std::optional<std::vector<std::string>> told; // none: look everywhere
    if (!watch_ && (watch_ = io_->watchNodes())) {
        watchingHolder_ = held;
        if (held)
            watch_->watchCloses(whereabouts_.path());
        else
            whereabouts_.watchFolders(*watch_);
    } else {
        const auto untold = !watch_ ? kReopenPeriod
            : !held                 ? lostRetry_
            : triesAfterClose_ > 0  ? kFirstAfterClose * (1 << (kTriesAfterClose - triesAfterClose_--))
                                    : heldRetry_;
        const Wake wake = waitFor(watch_ ? watch_->fd() : -1, untold);
        if (wake == Wake::Stop)
            return false;
        if (wake == Wake::Ready && watch_) {
            told = watch_->take();
            triesAfterClose_ = kTriesAfterClose;
        }
    }
    if (held)
        resumeHeld();
    else if (!told || !told->empty())
        reconnect(told ? &*told : nullptr);
    if (stream_.isStreaming())
        watch_.reset();
    return true;
}

V4l2Camera::Wake V4l2Camera::waitFor(int deviceFd, std::chrono::milliseconds timeout)
{
    pollfd fds[2] = {{worker_.stopFd(), POLLIN, 0}, {deviceFd, POLLIN | POLLPRI, 0}};
    const nfds_t count = deviceFd >= 0 ? 2 : 1;
    const int ready = io_->poll(fds, count, static_cast<int>(timeout.count()));
    if (ready == -EINTR || ready == 0)
        return Wake::Timeout;
    if (ready < 0)
        return deviceFd >= 0 ? Wake::Broken : Wake::Timeout;
    if (fds[0].revents != 0)
        return Wake::Stop;
    if (fds[1].revents & (POLLERR | POLLHUP | POLLNVAL))
        return Wake::Broken;
    if (fds[1].revents & POLLPRI)
        tellControlChanges();
    return fds[1].revents & POLLIN ? Wake::Ready : Wake::Timeout;
}

std::chrono::microseconds V4l2Camera::framePeriod() const
{
    const avicap::Fraction& interval = stream_.format().stream.interval;
    return std::chrono::microseconds(
        interval.denominator != 0 ? 1'000'000LL * interval.numerator / interval.denominator : 0);
}

// A few frame periods, but no later than the stream would stall.
std::chrono::milliseconds V4l2Camera::waitWhileHearing(const Hearing& hearing) const
{
    const auto periods
        = std::clamp(std::chrono::ceil<std::chrono::milliseconds>(framePeriod() * kPeriodsPerWait),
            kShortestWait, kLongestWait);
    const auto untilStall
        = std::chrono::ceil<std::chrono::milliseconds>(hearing.last + stallLimit(hearing) - Clock::now());
    return std::clamp(untilStall, std::chrono::milliseconds::zero(), periods);
}

std::chrono::microseconds V4l2Camera::stallLimit(const Hearing& hearing) const
{
    const auto limit = std::max<std::chrono::microseconds>(shortestStall_, framePeriod() * kStallPeriods);
    return hearing.delivered ? limit : limit * kFirstFramePatience;
}

bool V4l2Camera::takeFrame()
{
    switch (stream_.take(frames_)) {
    case Stream::Step::Delivered: return true;
    case Stream::Step::Waiting: return false;
    case Stream::Step::Lost: loseDevice(); return false;
    }
    return false;
}

// Shown as lost until a frame comes; restarted once, then reopened.
void V4l2Camera::recoverFromStall(Hearing& hearing)
{
    if (hearing.restarted) {
        loseDevice();
        return;
    }
    frames_.setLost(true);
    {
        std::lock_guard lock(mutex_);
        stream_.stop();
        if (!stream_.start(format_) && !stream_.refusedAsBusy())
            stream_.close();
    }
    if (stream_.isOpen() && !stream_.isStreaming())
        showHeld();
    hearing = {Clock::now(), true};
}

void V4l2Camera::loseDevice()
{
    {
        std::lock_guard lock(mutex_);
        stream_.close();
    }
    frames_.setLost(true);
}

// Found again, it may be held by a program that took it meanwhile.
bool V4l2Camera::reconnect(const std::vector<std::string>* told)
{
    auto found = told ? whereabouts_.find(io_, *told) : whereabouts_.find(io_);
    if (!found)
        return false;
    Stream stream(std::move(found->node));
    {
        std::lock_guard lock(mutex_);
        if (!restartStream(stream))
            return false;
        stream_ = std::move(stream);
    }
    whereabouts_.movedTo(*found);
    if (!stream_.isStreaming())
        showHeld();
    return stream_.isStreaming();
}

// The holder may have let go, or another taken its place.
bool V4l2Camera::resumeHeld()
{
    {
        std::lock_guard lock(mutex_);
        if (!restartStream(stream_))
            stream_.close();
    }
    if (!stream_.isOpen())
        frames_.setLost(true);
    else if (!stream_.isStreaming())
        showHeld();
    return stream_.isStreaming();
}

// A driver refuses the input and standard too while another program
// streams; the controls wait as well, the holder's picture being its own.
bool V4l2Camera::restartStream(Stream& stream)
{
    writeInput(stream.node(), input_);
    if (standard_ != 0)
        writeStandard(stream.node(), standard_);
    if (!stream.start(format_))
        return stream.refusedAsBusy();
    // In the order the user made them, so that a mode comes before what it enables.
    for (const ControlSetting& setting : settings_)
        writeSetting(stream.node(), setting);
    if (watched_)
        subscribeControlEvents(stream.node());
    return true;
}

void V4l2Camera::showHeld()
{
    frames_.setLost(true, heldNotice(findHolder(whereabouts_.path(), procRoot_)));
}

template <typename Change>
bool V4l2Camera::restartedWith(Change change)
{
    worker_.stop();
    bool changed = false;
    bool streaming = false;
    {
        std::lock_guard lock(mutex_);
        if (stream_.isOpen()) {
            stream_.stop();
            changed = change();
            streaming = stream_.start(format_);
            if (streaming)
                format_ = stream_.format().stream;
            else if (!stream_.refusedAsBusy())
                stream_.close();
        }
    }
    // Told by what was done here: once the thread runs, it may close or replace the stream.
    if (!streaming)
        frames_.setLost(true);
    else if (!stream_.isStreaming())
        showHeld();
    startThread();
    return changed && streaming;
}

std::vector<avicap::PixelFormat> V4l2Camera::pixelFormats()
{
    std::lock_guard lock(mutex_);
    return queryPixelFormats(stream_.node());
}

avicap::StreamFormat V4l2Camera::format()
{
    std::lock_guard lock(mutex_);
    return format_;
}

bool V4l2Camera::setFormat(const avicap::StreamFormat& format)
{
    if (!isConvertible(format.fourcc))
        return false;
    return restartedWith([&] {
        const auto chosen = applyFormat(stream_.node(), format);
        if (chosen)
            format_ = chosen->stream;
        return chosen.has_value();
    });
}

std::vector<avicap::Input> V4l2Camera::inputs()
{
    std::lock_guard lock(mutex_);
    return queryInputs(stream_.node());
}

std::uint32_t V4l2Camera::input()
{
    std::lock_guard lock(mutex_);
    return input_;
}

bool V4l2Camera::setInput(std::uint32_t index)
{
    return restartedWith([&] {
        const bool chosen = writeInput(stream_.node(), index);
        input_ = readInput(stream_.node());
        standard_ = 0;
        followSource();
        return chosen;
    });
}

std::vector<avicap::VideoStandard> V4l2Camera::standards()
{
    std::lock_guard lock(mutex_);
    return queryStandards(stream_.node());
}

std::uint64_t V4l2Camera::standard()
{
    std::lock_guard lock(mutex_);
    return readStandard(stream_.node());
}

bool V4l2Camera::setStandard(std::uint64_t id)
{
    return restartedWith([&] {
        const bool chosen = writeStandard(stream_.node(), id);
        if (chosen)
            standard_ = id;
        followSource();
        return chosen;
    });
}

std::optional<avicap::DigitalTimings> V4l2Camera::timings()
{
    std::lock_guard lock(mutex_);
    return readTimings(stream_.node());
}

// The driver sets the source's size and rate itself; asking for the size
// streamed before would have it scale, or refuse.
void V4l2Camera::followSource()
{
    const auto current = readFormat(stream_.node());
    if (!current)
        return;
    format_.width = current->stream.width;
    format_.height = current->stream.height;
    format_.interval = current->stream.interval;
    if (isConvertible(current->stream.fourcc))
        format_.fourcc = current->stream.fourcc;
}

std::vector<avicap::Control> V4l2Camera::controls()
{
    std::lock_guard lock(mutex_);
    return queryControls(stream_.node());
}

bool V4l2Camera::setControl(std::uint32_t id, std::int64_t value)
{
    std::lock_guard lock(mutex_);
    return remember(writeControl(stream_.node(), id, value), {id, value, std::nullopt});
}

bool V4l2Camera::setControlText(std::uint32_t id, const std::string& text)
{
    std::lock_guard lock(mutex_);
    return remember(writeControlText(stream_.node(), id, text), {id, 0, text});
}

std::optional<avicap::Control> V4l2Camera::control(std::uint32_t id)
{
    std::lock_guard lock(mutex_);
    return queryControl(stream_.node(), id);
}

// A camera that comes back under another node is asked again.
bool V4l2Camera::watchControls(std::function<void(const avicap::Control&)> changed)
{
    const bool watching = static_cast<bool>(changed);
    {
        std::lock_guard lock(watcherMutex_);
        watcher_ = std::move(changed);
    }
    bool subscribed = false;
    {
        std::lock_guard lock(mutex_);
        if (watched_)
            unsubscribeControlEvents(stream_.node());
        watched_ = watching && subscribeControlEvents(stream_.node());
        subscribed = watched_;
    }
    if (watching && !subscribed) {
        std::lock_guard lock(watcherMutex_);
        watcher_ = nullptr;
    }
    return subscribed;
}

// The stream's node is the thread's own while it runs, so it asks without the mutex.
void V4l2Camera::tellControlChanges()
{
    const std::vector<std::uint32_t> changed = takeControlEvents(stream_.node());
    std::lock_guard lock(watcherMutex_);
    for (const std::uint32_t id : changed) {
        if (!watcher_)
            return;
        if (const std::optional<avicap::Control> now = queryControl(stream_.node(), id))
            watcher_(*now);
    }
}

// Called with the mutex held.
bool V4l2Camera::remember(Written written, ControlSetting setting)
{
    if (written == Written::Setting) {
        std::erase_if(settings_, [&](const ControlSetting& made) { return made.id == setting.id; });
        settings_.push_back(std::move(setting));
    }
    return written != Written::Refused;
}

} // namespace v4l2
