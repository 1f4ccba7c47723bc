// SPDX-License-Identifier: GPL-3.0-or-later
#include "platform/avicap/virtual/VirtualCamera.h"

#include "platform/avicap/virtual/Pictures.h"

#include <algorithm>
#include <charconv>
#include <condition_variable>
#include <cstdlib>
#include <mutex>
#include <thread>

namespace avicap {
namespace {

// The four characters are packed with the first in the lowest byte.
constexpr std::uint32_t kFourccBgr24 = 'B' | ('G' << 8) | ('R' << 16) | ('3' << 24);
constexpr std::uint32_t kBrightnessId = 1;
constexpr std::int64_t kBrightnessRange = 100;

const std::vector<Fraction>& frameIntervals()
{
    // Each interval is seconds per frame, so 1/15 is 15 frames a second; every size offers all
    // three.
    static const std::vector<Fraction> intervals{{1, 15}, {1, 25}, {1, 30}};
    return intervals;
}

std::vector<PixelFormat> offeredFormats()
{
    PixelFormat bgr{kFourccBgr24, "BGR 24-bit", {}};
    for (const auto& [width, height] : {std::pair{320, 240}, {640, 480}, {1280, 720}, {1920, 1080}})
        bgr.sizes.push_back({width, height, frameIntervals()});
    return {bgr};
}

// Only the size is checked, for the size a camera starts with; any interval will do.
bool offersSize(int width, int height)
{
    const std::vector<PixelFormat> formats = offeredFormats();
    for (const FrameSize& size : formats.front().sizes)
        if (size.width == width && size.height == height)
            return true;
    return false;
}

// The fourcc, the size and the interval must all match exactly; 640x480 at 1/20, for instance, is
// refused.
bool offers(const StreamFormat& format)
{
    for (const PixelFormat& pixelFormat : offeredFormats())
        for (const FrameSize& size : pixelFormat.sizes)
            if (pixelFormat.fourcc == format.fourcc && size.width == format.width
                && size.height == format.height)
                return std::any_of(
                    size.intervals.begin(), size.intervals.end(), [&](const Fraction& interval) {
                        return interval.numerator == format.interval.numerator
                            && interval.denominator == format.interval.denominator;
                    });
    return false;
}

void applyBrightness(Frame& frame, std::int64_t brightness)
{
    // Every channel byte is shifted and clamped: 200 + 80 gives 255 and 30 - 50 gives 0. Zero
    // skips the pass.
    if (brightness == 0)
        return;
    for (std::uint8_t& value : frame.bgr)
        value = static_cast<std::uint8_t>(std::clamp<std::int64_t>(value + brightness, 0, 255));
}

class VirtualCamera : public Camera {
public:
    VirtualCamera(std::unique_ptr<PictureSource> source, int width, int height)
        : source_(std::move(source))
        , format_{kFourccBgr24, width, height, {1, 30}}
        , thread_([this](std::stop_token stop) { stream(stop); })
    {
    }

    ~VirtualCamera() override
    {
        // The stop token given to wait_until ends the wait at once, so join does not wait out a
        // frame period.
        thread_.request_stop();
        thread_.join();
    }

    FrameSlot& frames() override { return slot_; }
    std::vector<PixelFormat> pixelFormats() override { return offeredFormats(); }

    StreamFormat format() override
    {
        std::lock_guard lock(mutex_);
        return format_;
    }

    bool setFormat(const StreamFormat& format) override
    {
        if (!offers(format))
            return false;
        {
            std::lock_guard lock(mutex_);
            format_ = format;
        }
        wake_.notify_all();
        return true;
    }

    std::vector<Input> inputs() override { return {{0, "Virtual picture"}}; }
    std::uint32_t input() override { return 0; }
    bool setInput(std::uint32_t index) override { return index == 0; }

    std::vector<Control> controls() override
    {
        std::lock_guard lock(mutex_);
        Control brightness;
        brightness.id = kBrightnessId;
        brightness.name = "Brightness";
        brightness.kind = Control::Kind::Integer;
        brightness.minimum = -kBrightnessRange;
        brightness.maximum = kBrightnessRange;
        brightness.value = brightness_;
        return {brightness};
    }

    bool setControl(std::uint32_t id, std::int64_t value) override
    {
        if (id != kBrightnessId)
            return false;
        std::lock_guard lock(mutex_);
        // An out-of-range value is clamped rather than refused: 250 becomes 100.
        brightness_ = std::clamp(value, -kBrightnessRange, kBrightnessRange);
        return true;
    }

    void requestFrame() override
    {
        std::lock_guard lock(mutex_);
        // A source that cannot advance publishes nothing extra; an image folder publishes its next
        // picture at once, outside the timed stream.
        if (source_->advance())
            publishLocked();
    }

private:
    void stream(std::stop_token stop)
    {
        Clock::time_point due = Clock::now();
        // The lock is held throughout and released only inside wait_until, so each frame uses the
        // format and brightness current when it is rendered.
        std::unique_lock lock(mutex_);
        while (!stop.stop_requested()) {
            publishLocked();
            // The period comes from the current interval, e.g. 1/30 gives about 33.3 ms.
            const auto period = std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(
                static_cast<double>(format_.interval.numerator) / format_.interval.denominator));
            // due moves one period at a time to keep a steady rate; after a long delay the floor
            // at now - period drops the missed frames instead of sending them in a burst.
            due = std::max(due + period, Clock::now() - period);
            // The predicate is always false, so the wait ends only at due or on a stop request.
            wake_.wait_until(lock, stop, due, [] { return false; });
        }
    }

    void publishLocked()
    {
        // The time given to the source is measured from the camera's construction.
        std::shared_ptr<Frame> frame
            = source_->render(format_.width, format_.height, Clock::now() - started_);
        // A source with nothing to show, such as an image that failed to load, publishes nothing.
        if (!frame)
            return;
        applyBrightness(*frame, brightness_);
        frame->captured = Clock::now();
        slot_.publish(std::move(frame));
    }

    FrameSlot slot_;
    std::mutex mutex_;
    std::condition_variable_any wake_;
    std::unique_ptr<PictureSource> source_;
    StreamFormat format_;
    std::int64_t brightness_ = 0;
    const Clock::time_point started_ = Clock::now();
    std::jthread thread_;
};

std::unique_ptr<PictureSource> colourSource(std::string_view hex)
{
    std::uint32_t rgb = 0;
    // from_chars must use all six characters, so "ff8000" is accepted and gives red 255, green
    // 128, blue 0, while "ff80zz" or five digits give null.
    if (hex.size() != 6
        || std::from_chars(hex.data(), hex.data() + hex.size(), rgb, 16).ptr != hex.data() + 6)
        return nullptr;
    return makePlainColour(static_cast<std::uint8_t>(rgb >> 16), static_cast<std::uint8_t>(rgb >> 8),
        static_cast<std::uint8_t>(rgb));
}

std::unique_ptr<PictureSource> sourceNamed(std::string_view source)
{
    if (source == "scene")
        return makeScene();
    if (source.starts_with("color:"))
        return colourSource(source.substr(6));
    if (source.starts_with("frames:"))
        return makeImageFiles(std::string(source.substr(7)));
    return nullptr;
}

// A source and the frame size the camera starts with.
struct VirtualSetting {
    std::string text;
    std::string source;
    int width = 640;
    int height = 480;
};

// "source[@WIDTHxHEIGHT]": a size suffix is digits, "x", digits after the
// last "@"; without one the whole text names the source.
VirtualSetting parseSource(std::string_view text)
{
    // The defaults keep the whole text as the source, at 640x480.
    VirtualSetting setting{std::string(text), std::string(text)};
    const std::size_t at = text.rfind('@');
    // When there is no "@", at is npos and find also returns npos. "scene@1280x720" gives source
    // "scene" at 1280x720; "frames:/a@b" fails the number checks below and keeps the whole text.
    const std::size_t times = text.find('x', at);
    if (at == std::string_view::npos || times == std::string_view::npos)
        return setting;
    const char* end = text.data() + text.size();
    int width = 0;
    int height = 0;
    const auto widthRead = std::from_chars(text.data() + at + 1, text.data() + times, width);
    const auto heightRead = std::from_chars(text.data() + times + 1, end, height);
    if (widthRead.ptr != text.data() + times || heightRead.ptr != end)
        return setting;
    return {std::string(text), std::string(text.substr(0, at)), width, height};
}

bool isValid(const VirtualSetting& setting)
{
    // A source is built only to test that it exists, then dropped; for a folder this lists its
    // files.
    return offersSize(setting.width, setting.height) && sourceNamed(setting.source);
}

class VirtualDriver : public Driver {
public:
    explicit VirtualDriver(std::string_view text)
        : setting_(parseSource(text))
    {
    }

    bool describe(std::string& name, std::string& version) override
    {
        name = "Lorvix virtual camera";
        version = setting_.text;
        return true;
    }

    // Each connect makes a new source, so a scene's timing and a folder's position start over.
    std::unique_ptr<Camera> connect() override
    {
        std::unique_ptr<PictureSource> pictures = sourceNamed(setting_.source);
        if (!pictures)
            return nullptr;
        return std::make_unique<VirtualCamera>(std::move(pictures), setting_.width, setting_.height);
    }

private:
    VirtualSetting setting_;
};

struct EnvironmentCamera {
    int index = 0;
    std::string source;
};

// "[index=]source"; an index is decimal digits before the first "=".
EnvironmentCamera parseSetting(std::string_view setting)
{
    const std::size_t equals = setting.find('=');
    int index = 0;
    // "2=scene" gives index 2 and source "scene"; "=x" and "a=b" fail the check and keep the whole
    // text at index 0.
    if (equals != std::string_view::npos && equals > 0
        && std::from_chars(setting.data(), setting.data() + equals, index).ptr == setting.data() + equals)
        return {index, std::string(setting.substr(equals + 1))};
    return {0, std::string(setting)};
}

// The driver of LORVIX_VIRTUAL_CAMERA and its index, made again only when the setting changes.
const std::pair<int, std::shared_ptr<Driver>>& environmentCamera()
{
    static std::string cachedSetting;
    static std::pair<int, std::shared_ptr<Driver>> cached;
    const char* setting = std::getenv("LORVIX_VIRTUAL_CAMERA");
    const std::string now = setting ? setting : "";
    // The environment is read on every call; a new driver is made only when the text changes, so
    // an unchanged setting keeps the same driver. An empty or invalid setting gives a null driver.
    if (now != cachedSetting) {
        cachedSetting = now;
        const EnvironmentCamera camera = parseSetting(now);
        cached = {camera.index, now.empty() ? nullptr : makeVirtualDriver(camera.source)};
    }
    return cached;
}

} // namespace

std::shared_ptr<Driver> makeVirtualDriver(std::string_view source)
{
    if (!isValid(parseSource(source)))
        return nullptr;
    return std::make_shared<VirtualDriver>(source);
}

std::shared_ptr<Driver> environmentDriver(int index)
{
    const auto& [installed, driver] = environmentCamera();
    // A driver is returned only for the index the setting names.
    return installed == index ? driver : nullptr;
}

std::optional<int> environmentDriverIndex()
{
    const auto& [index, driver] = environmentCamera();
    // The index is reported only when the setting produced a driver.
    return driver ? std::optional<int>(index) : std::nullopt;
}

} // namespace avicap
