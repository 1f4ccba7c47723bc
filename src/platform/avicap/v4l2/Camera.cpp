// SPDX-License-Identifier: GPL-3.0-or-later
#include "platform/avicap/v4l2/Camera.h"

#include "platform/avicap/v4l2/Controls.h"
#include "platform/avicap/v4l2/Formats.h"

#include <algorithm>
#include <cerrno>
#include <utility>

namespace v4l2 {
namespace {

using avicap::Clock;

// How often a camera that went away is looked for again.
constexpr std::chrono::milliseconds kReopenPeriod{500};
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
    Stream stream, std::chrono::milliseconds shortestStall)
{
    auto camera = std::make_unique<V4l2Camera>(
        Key{}, std::move(io), std::move(whereabouts), std::move(stream), shortestStall);
    return camera->startThread() ? std::move(camera) : nullptr;
}

V4l2Camera::V4l2Camera(Key, std::shared_ptr<DeviceIo> io, Whereabouts whereabouts, Stream stream,
    std::chrono::milliseconds shortestStall)
    : io_(std::move(io))
    , shortestStall_(shortestStall)
    , whereabouts_(std::move(whereabouts))
    , stream_(std::move(stream))
    , format_(stream_.format().stream)
    , input_(readInput(stream_.node()))
{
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
        if (!stream_.isOpen()) {
            if (waitFor(-1, kReopenPeriod) == Wake::Stop)
                return;
            if (reconnect())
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
        if (stream_.isOpen() && Clock::now() - hearing.last >= stallLimit(hearing))
            recoverFromStall(hearing);
    }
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
        if (!stream_.start(format_))
            stream_.close();
    }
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

bool V4l2Camera::reconnect()
{
    auto found = whereabouts_.find(io_);
    if (!found)
        return false;
    Stream stream(std::move(found->node));
    std::lock_guard lock(mutex_);
    writeInput(stream.node(), input_);
    if (standard_ != 0)
        writeStandard(stream.node(), standard_);
    if (!stream.start(format_))
        return false;
    // In the order the user made them, so that a mode comes before what it enables.
    for (const ControlSetting& setting : settings_)
        writeSetting(stream.node(), setting);
    if (watched_)
        subscribeControlEvents(stream.node());
    stream_ = std::move(stream);
    whereabouts_.movedTo(*found);
    return true;
}

template <typename Change>
bool V4l2Camera::restartedWith(Change change)
{
    worker_.stop();
    bool changed = false;
    {
        std::lock_guard lock(mutex_);
        if (stream_.isOpen()) {
            stream_.stop();
            changed = change();
            if (stream_.start(format_))
                format_ = stream_.format().stream;
            else
                stream_.close();
        }
    }
    if (!stream_.isOpen())
        frames_.setLost(true);
    startThread();
    return changed && stream_.isOpen();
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
