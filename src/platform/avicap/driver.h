// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "platform/avicap/FrameSlot.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

// The capture service's side of a camera driver: drivers publish frames and
// describe what their dialogs can set; the service previews, grabs, captures.
namespace avicap {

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
    // Its value changes by itself and no control event tells of it (a gain
    // under automatic gain): read again now and then.
    bool changesUntold = false;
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
    virtual void requestFrame() { }

    // One control as it is now; none when the camera has no such control.
    virtual std::optional<Control> control(std::uint32_t id)
    {
        for (Control& control : controls())
            if (control.id == id)
                return std::move(control);
        return std::nullopt;
    }
    // Calls `changed`, on any thread, with a control as it is now whenever the
    // camera tells that its value, state or range changed, until called with
    // null: once that returns, `changed` is neither running nor called again.
    // False, and nothing watched, when the camera tells of no changes: then
    // its controls are only known by reading them again.
    // NOLINTNEXTLINE(performance-unnecessary-value-param): the overrides keep it
    virtual bool watchControls(std::function<void(const Control&)>) { return false; }
};

// A camera with nothing to set that shows a notice, when there is one, in
// place of its picture: a node the user may not open.
class NoticeCamera final : public Camera {
public:
    explicit NoticeCamera(const std::string& notice)
    {
        if (!notice.empty())
            frames_.setLost(true, notice);
    }

    FrameSlot& frames() override { return frames_; }
    std::vector<PixelFormat> pixelFormats() override { return {}; }
    StreamFormat format() override { return {}; }
    bool setFormat(const StreamFormat&) override { return false; }
    std::vector<Input> inputs() override { return {}; }
    std::uint32_t input() override { return 0; }
    bool setInput(std::uint32_t) override { return false; }
    std::vector<Control> controls() override { return {}; }
    bool setControl(std::uint32_t, std::int64_t) override { return false; }

private:
    FrameSlot frames_;
};

// What finds a camera again at the next start, whatever number its node has
// then: the name udev gives its node under /dev/v4l/by-id, else its card, bus
// and USB serial number; a PipeWire camera by its node's name. All empty for
// a camera that nothing tells apart.
struct CameraIdentity {
    std::string idName;
    std::string card;
    std::string bus;
    std::string serial;
    std::string nodeName;

    bool empty() const { return idName.empty() && card.empty() && nodeName.empty(); }
    bool sameCamera(const CameraIdentity& other) const;
};

// How a driver shows in the list of cameras of the source dialog.
struct CameraListing {
    std::string label;
    CameraIdentity identity;
};

class Driver {
public:
    virtual ~Driver() = default;

    // Name and version as capGetDriverDescriptionA reports them; false when
    // nothing answers at this index.
    virtual bool describe(std::string& name, std::string& version) = 0;
    // A streaming camera, or null when the device cannot capture.
    virtual std::unique_ptr<Camera> connect() = 0;
    // None where describe() finds nothing; by default the name it describes.
    virtual std::optional<CameraListing> listing()
    {
        std::string name;
        std::string version;
        if (!describe(name, version))
            return std::nullopt;
        return CameraListing{name, {}};
    }
};

// The driver at an index: one installed here, else the virtual camera of the
// environment, else the V4L2 device /dev/video<index>. Installing null
// removes what was installed. UI thread only.
void installDriver(int index, std::shared_ptr<Driver> driver);
std::shared_ptr<Driver> driverAt(int index);

// Every driver that answers, in order of index, with its listing. UI thread only.
struct OfferedDriver {
    int index = 0;
    std::shared_ptr<Driver> driver;
    CameraListing listing;
};
std::vector<OfferedDriver> offeredDrivers();

// With the system's drivers off, only installed drivers answer: neither the
// environment's virtual camera nor a device of the machine. Tests turn them
// off so that what they find is what they installed. UI thread only.
void useSystemDrivers(bool use);

} // namespace avicap
