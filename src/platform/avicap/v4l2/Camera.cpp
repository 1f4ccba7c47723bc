#include "platform/avicap/v4l2/Camera.h"

#include "platform/avicap/v4l2/Controls.h"
#include "platform/avicap/v4l2/Formats.h"

#include <algorithm>
#include <cerrno>
#include <utility>

namespace v4l2 {
namespace {

// How often a camera that went away is looked for again.
constexpr std::chrono::milliseconds kReopenPeriod{500};
// A poll waits this many frame periods, within the bounds below.
constexpr int kPeriodsPerWait = 4;
constexpr std::chrono::milliseconds kShortestWait{200};
constexpr std::chrono::milliseconds kLongestWait{2000};

} // namespace

std::unique_ptr<V4l2Camera> V4l2Camera::start(
    std::shared_ptr<DeviceIo> io, std::string path, Identity identity, Stream stream)
{
    auto camera = std::make_unique<V4l2Camera>(
        Key{}, std::move(io), std::move(path), std::move(identity), std::move(stream));
    return camera->startThread() ? std::move(camera) : nullptr;
}

V4l2Camera::V4l2Camera(
    Key, std::shared_ptr<DeviceIo> io, std::string path, Identity identity, Stream stream)
    : io_(std::move(io))
    , path_(std::move(path))
    , identity_(std::move(identity))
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
    for (;;) {
        if (!stream_.isOpen()) {
            if (waitFor(-1, kReopenPeriod) == Wake::Stop)
                return;
            reconnect();
            continue;
        }
        switch (waitFor(stream_.node().fd(), frameTimeout())) {
        case Wake::Stop: return;
        case Wake::Ready: takeFrame(); break;
        case Wake::Timeout: break;
        case Wake::Broken: loseDevice(); break;
        }
    }
}

V4l2Camera::Wake V4l2Camera::waitFor(int deviceFd, std::chrono::milliseconds timeout)
{
    pollfd fds[2] = {{worker_.stopFd(), POLLIN, 0}, {deviceFd, POLLIN, 0}};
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
    return Wake::Ready;
}

std::chrono::milliseconds V4l2Camera::frameTimeout() const
{
    const avicap::Fraction& interval = stream_.format().stream.interval;
    const auto period = std::chrono::milliseconds(
        interval.denominator != 0 ? 1000LL * interval.numerator / interval.denominator : 0);
    return std::clamp(period * kPeriodsPerWait, kShortestWait, kLongestWait);
}

void V4l2Camera::takeFrame()
{
    if (!stream_.take(frames_))
        loseDevice();
}

void V4l2Camera::loseDevice()
{
    {
        std::lock_guard lock(mutex_);
        stream_.close();
    }
    frames_.setLost(true);
}

void V4l2Camera::reconnect()
{
    Node node(io_, path_);
    const auto identity = queryCaptureDevice(node);
    if (!identity || !identity->sameCamera(identity_))
        return;
    Stream stream(std::move(node));
    std::lock_guard lock(mutex_);
    writeInput(stream.node(), input_);
    if (!stream.start(format_))
        return;
    // In the order the user made them, so that a mode comes before what it enables.
    for (const ControlSetting& setting : settings_)
        writeControl(stream.node(), setting.id, setting.value);
    stream_ = std::move(stream);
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
        return chosen;
    });
}

std::vector<avicap::Control> V4l2Camera::controls()
{
    std::lock_guard lock(mutex_);
    return queryControls(stream_.node());
}

bool V4l2Camera::setControl(std::uint32_t id, std::int64_t value)
{
    std::lock_guard lock(mutex_);
    const Written written = writeControl(stream_.node(), id, value);
    if (written == Written::Setting) {
        std::erase_if(settings_, [id](const ControlSetting& setting) { return setting.id == id; });
        settings_.push_back({id, value});
    }
    return written != Written::Refused;
}

} // namespace v4l2
