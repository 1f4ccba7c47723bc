// SPDX-License-Identifier: GPL-3.0-or-later
#include "Camera.h"

#include "Wire.h"

#include <algorithm>
#include <cstdlib>
#include <linux/usb/video.h>

namespace uvccam {

namespace {

// bRequestErrorCode values of the request error code control.
constexpr std::uint8_t kErrorNone = 0x00;
constexpr std::uint8_t kErrorInvalidControl = 0x06;
constexpr std::uint8_t kErrorInvalidRequest = 0x07;

// GET_INFO: the control supports GET and SET.
constexpr std::uint8_t kInfoGetSet = 0x03;

// UVC's exposure modes: manual and aperture priority (automatic exposure time),
// what most webcams offer.
constexpr std::int32_t kExposureManual = 0x01;
// The two exposure modes are distinct single bits, so their OR (0x09) is the bitmap of accepted
// modes that the exposure-mode control keeps in its resolution field.
constexpr std::int32_t kExposureAperturePriority = 0x08;

// Each entry is name, entity, selector, size in bytes, mode-bitmap flag, minimum, maximum,
// resolution, default and current. The current value starts equal to the default. For exposure
// mode, minimum, maximum and resolution are mode bits rather than a numeric range and step.
std::vector<Control> cameraControls()
{
    return {
        {"exposure-mode", kCameraTerminalId, UVC_CT_AE_MODE_CONTROL, 1, true, kExposureManual,
            kExposureAperturePriority, kExposureManual | kExposureAperturePriority, kExposureAperturePriority,
            kExposureAperturePriority},
        // 100 µs units: 0.3 ms to 204.7 ms.
        {"exposure-time", kCameraTerminalId, UVC_CT_EXPOSURE_TIME_ABSOLUTE_CONTROL, 4, false, 3, 2047, 1, 156,
            156},
        {"brightness", kProcessingUnitId, UVC_PU_BRIGHTNESS_CONTROL, 2, false, -64, 64, 1, 0, 0},
    };
}

// The value is cast to unsigned before appendLe writes `size` bytes, so a negative brightness goes
// out as its two's-complement bits.
Bytes encodeValue(std::int32_t value, std::uint8_t size)
{
    Bytes bytes;
    appendLe(bytes, static_cast<std::uint32_t>(value), size);
    return bytes;
}

// Sign-extends a value narrower than 4 bytes by flipping its sign bit and subtracting that bit. At
// size 2, raw 0xffc0 becomes 0x7fc0 (32704) minus 32768, which is -64. Raw 0x0040 becomes 0x8040
// (32832) minus 32768, which is 64.
std::int32_t decodeValue(std::span<const std::uint8_t> data, std::uint8_t size)
{
    const std::uint32_t raw = readLe(data, 0, size);
    // A 4-byte value already fills an int32, so the cast alone gives its sign.
    if (size >= 4)
        return static_cast<std::int32_t>(raw);
    const std::uint32_t signBit = 1u << (8 * size - 1);
    return static_cast<std::int32_t>(raw ^ signBit) - static_cast<std::int32_t>(signBit);
}

// Only shortens a reply to the host's wLength and never pads it. A 34-byte probe asked for with
// length 26 returns its first 26 bytes.
Bytes fitted(Bytes bytes, std::uint16_t length)
{
    bytes.resize(std::min<std::size_t>(bytes.size(), length));
    return bytes;
}

// There are only two encodings, so anything that is not MJPEG is named yuyv.
const char* encodingName(Encoding encoding)
{
    return encoding == Encoding::Mjpeg ? "mjpeg" : "yuyv";
}

} // namespace

// YUYV takes two bytes a pixel, so 640x480 needs 614400 bytes. Widening width first keeps the
// product in unsigned 32-bit arithmetic. MJPEG pictures vary in size, so the bound is the largest
// picture supplied for that size, or 0 when none are.
std::uint32_t FrameSize::maxPictureBytes(Encoding encoding) const
{
    if (encoding == Encoding::Yuyv)
        return std::uint32_t{width} * height * 2;
    std::size_t largest = 0;
    for (const Bytes& picture : pictures)
        largest = std::max(largest, picture.size());
    return static_cast<std::uint32_t>(largest);
}

// The widths add up to kStreamSettingsBytes: 2+1+1+4, five 2-byte fields, three 4-byte fields and
// four single bytes make 34. decodeSettings reads these same offsets, so the two must change
// together.
Bytes encodeSettings(const StreamSettings& s)
{
    Bytes out;
    appendLe(out, s.hint, 2);
    appendLe(out, s.formatIndex, 1);
    appendLe(out, s.frameIndex, 1);
    appendLe(out, s.frameInterval, 4);
    appendLe(out, s.keyFrameRate, 2);
    appendLe(out, s.pFrameRate, 2);
    appendLe(out, s.compQuality, 2);
    appendLe(out, s.compWindowSize, 2);
    appendLe(out, s.delay, 2);
    appendLe(out, s.maxVideoFrameSize, 4);
    appendLe(out, s.maxPayloadTransferSize, 4);
    appendLe(out, s.clockFrequency, 4);
    appendLe(out, s.framingInfo, 1);
    appendLe(out, s.preferedVersion, 1);
    appendLe(out, s.minVersion, 1);
    appendLe(out, s.maxVersion, 1);
    return out;
}

// Each offset is the sum of the widths before it. For example, frameInterval sits at 4, after hint
// (2), formatIndex (1) and frameIndex (1).
StreamSettings decodeSettings(std::span<const std::uint8_t> in)
{
    StreamSettings s;
    s.hint = static_cast<std::uint16_t>(readLe(in, 0, 2));
    s.formatIndex = static_cast<std::uint8_t>(readLe(in, 2, 1));
    s.frameIndex = static_cast<std::uint8_t>(readLe(in, 3, 1));
    s.frameInterval = readLe(in, 4, 4);
    s.keyFrameRate = static_cast<std::uint16_t>(readLe(in, 8, 2));
    s.pFrameRate = static_cast<std::uint16_t>(readLe(in, 10, 2));
    s.compQuality = static_cast<std::uint16_t>(readLe(in, 12, 2));
    s.compWindowSize = static_cast<std::uint16_t>(readLe(in, 14, 2));
    s.delay = static_cast<std::uint16_t>(readLe(in, 16, 2));
    s.maxVideoFrameSize = readLe(in, 18, 4);
    s.maxPayloadTransferSize = readLe(in, 22, 4);
    s.clockFrequency = readLe(in, 26, 4);
    s.framingInfo = static_cast<std::uint8_t>(readLe(in, 30, 1));
    s.preferedVersion = static_cast<std::uint8_t>(readLe(in, 31, 1));
    s.minVersion = static_cast<std::uint8_t>(readLe(in, 32, 1));
    s.maxVersion = static_cast<std::uint8_t>(readLe(in, 33, 1));
    return s;
}

// This relies on declaration order: formats_ must be built before probe_, because defaults() runs
// negotiate, which indexes formats_. commit_ then starts as a copy of the negotiated probe.
Camera::Camera(std::vector<Format> formats)
    : formats_(std::move(formats))
    , controls_(cameraControls())
    , probe_(defaults())
    , commit_(probe_)
{
}

// Wire indices are 1-based. An index of 0 wraps to a huge unsigned value, and at() throws
// std::out_of_range for it or for any index past the end.
const Format& Camera::format(const StreamSettings& settings) const
{
    return formats_.at(settings.formatIndex - 1u);
}

const FrameSize& Camera::frameSize(const StreamSettings& settings) const
{
    return format(settings).sizes.at(settings.frameIndex - 1u);
}

// Produces text such as "mjpeg 640x480 interval 333333".
std::string Camera::describe(const StreamSettings& settings) const
{
    const FrameSize& size = frameSize(settings);
    return std::string(encodingName(format(settings).encoding)) + " " + std::to_string(size.width) + "x"
        + std::to_string(size.height) + " interval " + std::to_string(settings.frameInterval);
}

// Negotiating default-constructed settings (format 1, frame 1, first period) fills in the buffer
// bound and the device-chosen fields for that choice.
StreamSettings Camera::defaults() const
{
    return negotiate(StreamSettings{});
}

// What a device does with a probe: the nearest format, size and frame period it
// has, and the sizes of its own choosing.
StreamSettings Camera::negotiate(const StreamSettings& asked) const
{
    StreamSettings s = asked;
    // Clamping in int keeps a uint8 index from wrapping. With two formats, an asked index of 0
    // becomes 1 and 5 becomes 2.
    s.formatIndex = static_cast<std::uint8_t>(std::clamp<int>(asked.formatIndex, 1, int(formats_.size())));
    const Format& chosen = formats_[s.formatIndex - 1u];
    // The frame index is clamped against the sizes of the format just chosen, not the format the
    // host asked for.
    s.frameIndex = static_cast<std::uint8_t>(std::clamp<int>(asked.frameIndex, 1, int(chosen.sizes.size())));
    // A period of zero gets the first offered period.
    if (asked.frameInterval == 0)
        s.frameInterval = kFrameIntervals[0];
    else
        s.frameInterval = *std::min_element(
            kFrameIntervals.begin(), kFrameIntervals.end(), [&](std::uint32_t a, std::uint32_t b) {
                // Picks the offered period nearest the one asked, computed in 64 bits so the
                // difference of two uint32 values cannot wrap. Asked 500000, the distances are
                // 166667 and 166666, so 666666 wins. On a tie, min_element keeps the earlier
                // period.
                return std::llabs(std::int64_t{a} - asked.frameInterval)
                    < std::llabs(std::int64_t{b} - asked.frameInterval);
            });
    // The fields from here on overwrite whatever the host sent, so reading back a probe shows the
    // buffer bound of the size actually chosen.
    s.maxVideoFrameSize = chosen.sizes[s.frameIndex - 1u].maxPictureBytes(chosen.encoding);
    s.maxPayloadTransferSize = kMaxPayloadBytes;
    s.clockFrequency = kClockHz;
    s.framingInfo = 0x03;
    s.preferedVersion = s.minVersion = s.maxVersion = 1;
    return s;
}

std::optional<Bytes> Camera::answer(
    std::uint8_t request, std::uint16_t value, std::uint16_t index, std::uint16_t length)
{
    // The selector is the high byte of wValue. The entity is the high byte of wIndex and the
    // interface its low byte, so wIndex 0x0200 means the processing unit on interface 0.
    const auto selector = static_cast<std::uint8_t>(value >> 8);
    const auto entity = static_cast<std::uint8_t>(index >> 8);
    const auto interface = static_cast<std::uint8_t>(index & 0xff);
    std::optional<Bytes> reply;
    // Probe and commit are addressed to the streaming interface itself, with entity 0.
    if (interface == kStreamingInterface && entity == 0) {
        reply = answerStreaming(request, selector);
    } else if (interface == kControlInterface && entity == 0
        && selector == UVC_VC_REQUEST_ERROR_CODE_CONTROL) {
        // This returns before lastError_ is updated, so reading the error code does not reset it.
        // Other requests to this control fall through with no reply and are recorded as invalid
        // requests.
        if (request == UVC_GET_CUR)
            return Bytes{lastError_};
        if (request == UVC_GET_INFO)
            return Bytes{0x01};
    } else if (interface == kControlInterface) {
        // An unknown entity and selector pair on the control interface stalls with the
        // invalid-control code. Requests to any other interface fall through with no reply.
        if (Control* control = findControl(entity, selector))
            reply = answerControl(request, *control);
        else {
            lastError_ = kErrorInvalidControl;
            return std::nullopt;
        }
    }
    // An answered request clears the error code. Any unanswered request that reaches here is
    // recorded as invalid.
    lastError_ = reply ? kErrorNone : kErrorInvalidRequest;
    if (reply)
        return fitted(std::move(*reply), length);
    return reply;
}

// Probe and commit each answer from their own stored settings.
std::optional<Bytes> Camera::answerStreaming(std::uint8_t request, std::uint8_t selector) const
{
    if (selector != UVC_VS_PROBE_CONTROL && selector != UVC_VS_COMMIT_CONTROL)
        return std::nullopt;
    const StreamSettings& current = selector == UVC_VS_PROBE_CONTROL ? probe_ : commit_;
    switch (request) {
    case UVC_GET_CUR: return encodeSettings(current);
    case UVC_GET_DEF: return encodeSettings(defaults());
    // GET_MIN and GET_MAX copy the current settings and vary only the frame period and compression
    // quality.
    case UVC_GET_MIN:
    case UVC_GET_MAX: {
        StreamSettings bound = current;
        // front() is the shortest period (333333) and back() the longest (666666), so the minimum
        // period belongs to 30 frames a second.
        bound.frameInterval = request == UVC_GET_MIN ? kFrameIntervals.front() : kFrameIntervals.back();
        bound.compQuality = request == UVC_GET_MIN ? 0 : 10000;
        return encodeSettings(bound);
    }
    // The length goes out in 2 bytes: 34 becomes 0x22 0x00.
    case UVC_GET_LEN: return encodeValue(kStreamSettingsBytes, 2);
    case UVC_GET_INFO: return Bytes{kInfoGetSet};
    default: return std::nullopt;
    }
}

// Every value is encoded at the control's own size, except GET_LEN, which is always 2 bytes wide.
std::optional<Bytes> Camera::answerControl(std::uint8_t request, const Control& control) const
{
    switch (request) {
    case UVC_GET_CUR: return encodeValue(control.current, control.size);
    case UVC_GET_MIN: return encodeValue(control.minimum, control.size);
    case UVC_GET_MAX: return encodeValue(control.maximum, control.size);
    case UVC_GET_RES: return encodeValue(control.resolution, control.size);
    case UVC_GET_DEF: return encodeValue(control.defaultValue, control.size);
    case UVC_GET_LEN: return encodeValue(control.size, 2);
    case UVC_GET_INFO: return Bytes{kInfoGetSet};
    default: return std::nullopt;
    }
}

// The returned pointer stays valid because controls_ is filled once in the constructor and never
// resized afterwards.
Control* Camera::findControl(std::uint8_t entity, std::uint8_t selector)
{
    auto found = std::find_if(controls_.begin(), controls_.end(),
        [&](const Control& control) { return control.entity == entity && control.selector == selector; });
    return found == controls_.end() ? nullptr : &*found;
}

// Probe and commit both pass through negotiate, so the stored settings always name a format and
// size the camera has. The returned text begins with "probe " or "commit ", and Gadget tests that
// prefix to start streaming.
std::optional<std::string> Camera::set(
    std::uint16_t value, std::uint16_t index, std::span<const std::uint8_t> data)
{
    const auto selector = static_cast<std::uint8_t>(value >> 8);
    const auto entity = static_cast<std::uint8_t>(index >> 8);
    const auto interface = static_cast<std::uint8_t>(index & 0xff);
    if (interface == kStreamingInterface && entity == 0
        && (selector == UVC_VS_PROBE_CONTROL || selector == UVC_VS_COMMIT_CONTROL)) {
        // decodeSettings reads the data as received.
        const StreamSettings settings = negotiate(decodeSettings(data));
        (selector == UVC_VS_PROBE_CONTROL ? probe_ : commit_) = settings;
        return std::string(selector == UVC_VS_PROBE_CONTROL ? "probe " : "commit ") + describe(settings);
    }
    // Only the control interface holds controls. A streaming-interface selector other than probe
    // or commit ends here with no control.
    Control* control = interface == kControlInterface ? findControl(entity, selector) : nullptr;
    if (!control) {
        lastError_ = kErrorInvalidControl;
        return std::nullopt;
    }
    // gadgetfs cannot stall a request with a data stage, so a value out of
    // range is brought into it, as many cameras do.
    const std::int32_t asked = decodeValue(data, control->size);
    // A mode bitmap takes only a value with exactly one bit set that is also in the allowed mask.
    // asked & (asked - 1) clears the lowest set bit: 0x08 passes, 0x09 fails, and 0x02 has one bit
    // but is not in 0x09. A rejected value leaves current unchanged, and the request still
    // succeeds.
    if (control->modeBitmap) {
        const bool oneMode = asked != 0 && (asked & (asked - 1)) == 0;
        if (oneMode && (asked & control->resolution) == asked)
            control->current = asked;
    } else {
        // Brightness 100 is stored as 64, and exposure time 1 as 3.
        control->current = std::clamp(asked, control->minimum, control->maximum);
    }
    lastError_ = kErrorNone;
    // The reported value is the stored one, after clamping or rejection.
    return std::string("set ") + control->name + " " + std::to_string(control->current);
}

} // namespace uvccam
