// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "EmulatedNotices.h"
#include "platform/avicap/v4l2/v4l2.h"

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <linux/videodev2.h>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace v4l2::testing {

struct EmulatedSize {
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    std::vector<v4l2_fract> intervals;
};

struct EmulatedFormat {
    std::uint32_t fourcc = 0;
    std::string description;
    std::vector<EmulatedSize> sizes;
    // Offered as a range of sizes and intervals instead of the list above.
    std::optional<v4l2_frmsize_stepwise> sizeRange;
    std::optional<v4l2_frmival_stepwise> intervalRange;
    // Bytes after each row, as drivers that align their rows leave them.
    std::uint32_t rowPadding = 0;
    // What the driver reports of the colours, sRGB when not given.
    std::uint32_t colorspace = V4L2_COLORSPACE_SRGB;
    std::uint32_t ycbcrEncoding = V4L2_YCBCR_ENC_DEFAULT;
    std::uint32_t quantization = V4L2_QUANTIZATION_DEFAULT;
    std::uint32_t transferFunction = V4L2_XFER_FUNC_DEFAULT;
};

struct EmulatedControl {
    v4l2_query_ext_ctrl query{};
    std::int64_t value = 0;
    std::string text; // of a string control
    // Index and label (or integer value) of each menu item; missing indexes are gaps.
    std::vector<std::pair<std::uint32_t, std::string>> menu;
    int presses = 0; // of a button
};

// A television standard and the frames it makes.
struct EmulatedStandard {
    v4l2_std_id id = 0;
    std::string name;
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    v4l2_fract interval{1, 25};
};

// A camera input streams any size it offers. An analogue input (TV tuner,
// S-Video) streams the size of its standard, a digital one (HDMI) the size of
// the timings it is set to, as vivid does: the format is reset to that size
// when the input, standard or timings change, and S_FMT scales to any size
// within four times that either way.
struct EmulatedInput {
    std::string name;
    std::uint32_t type = V4L2_INPUT_TYPE_CAMERA;
    v4l2_std_id standards = 0; // those of the profile's table it takes
    // What a digital input receives (VIDIOC_QUERY_DV_TIMINGS).
    std::optional<v4l2_bt_timings> received{};
};

// What the device is: its identity, capabilities, formats, inputs and controls.
struct Profile {
    std::string card = "Emulated Webcam";
    std::string busInfo = "usb-0000:00:14.0-1";
    std::string driver = "uvcvideo";
    std::uint32_t version = (6u << 16) | (1u << 8);
    std::uint32_t capabilities
        = V4L2_CAP_VIDEO_CAPTURE | V4L2_CAP_META_CAPTURE | V4L2_CAP_STREAMING | V4L2_CAP_DEVICE_CAPS;
    std::uint32_t deviceCaps = V4L2_CAP_VIDEO_CAPTURE | V4L2_CAP_STREAMING;
    std::vector<EmulatedFormat> formats;
    // The format at start: index into formats and into its sizes.
    std::size_t initialFormat = 0;
    std::size_t initialSize = 0;
    std::vector<EmulatedInput> inputs{{"Camera 1"}};
    std::vector<EmulatedStandard> standards;
    std::vector<EmulatedControl> controls;
    // Tells subscribers of control changes (V4L2_EVENT_CTRL), as every driver
    // of the kernel's control framework does; without, subscribing fails.
    bool controlEvents = true;
};

// A webcam as the kernel's UVC driver shows it.
Profile uvcWebcam();
// A device as the kernel's vivid driver shows it: a control of each type in
// the user class, camera controls, a class of the driver's own, and its four
// inputs (a webcam, a TV tuner and S-Video with their standards, HDMI).
Profile vividDevice();
// 1280 x 720 at 60 frames a second, and 640 x 480 at 60, as an HDMI source sends them.
v4l2_bt_timings hdTimings();
v4l2_bt_timings vgaTimings();
// A control as the kernel reports it; menus list their items.
EmulatedControl makeControl(std::uint32_t id, std::uint32_t type, const char* name, std::int64_t minimum,
    std::int64_t maximum, std::int64_t defaultValue, std::uint32_t flags = 0,
    std::vector<std::pair<std::uint32_t, std::string>> menu = {});
// A camera offering one format at one size.
Profile singleFormat(std::uint32_t fourcc, std::uint32_t width, std::uint32_t height);

// How a device that goes away shows it to a streaming reader.
enum class Loss {
    PollError, // poll reports POLLERR
    DequeueNoDevice, // the buffer queue answers ENODEV
    DequeueIoError, // the buffer queue answers EIO
    DequeueInvalid, // the buffer queue answers EINVAL, as uvcvideo's does once unplugged
};

struct Delivery {
    std::uint32_t extraFlags = 0; // e.g. V4L2_BUF_FLAG_ERROR
    bool monotonic = true;
    std::optional<timeval> timestamp; // now when not given
};

// An emulated device node at one path, behind the driver's door.
class EmulatedDevice final : public DeviceIo {
public:
    EmulatedDevice(std::string path, Profile profile);
    ~EmulatedDevice() override;

    int open(const std::string& path) override;
    void close(int fd) override;
    int ioctl(int fd, unsigned long request, void* argument) override;
    void* mmap(int fd, std::size_t length, std::int64_t offset) override;
    void munmap(void* address, std::size_t length) override;
    int poll(pollfd* fds, nfds_t count, int timeoutMilliseconds) override;
    std::unique_ptr<NodeWatch> watchNodes() override { return notices_->watch(); }

    // Where the device's closes and appearances are told; nodes behind one
    // door share theirs.
    const std::shared_ptr<EmulatedNotices>& notices() const { return notices_; }
    void tellTo(std::shared_ptr<EmulatedNotices> notices) { notices_ = std::move(notices); }

    // Another program streams from the device: the driver says so (EBUSY)
    // from this call on, of those a stream starts with, in their order:
    // VIDIOC_S_FMT, VIDIOC_REQBUFS, VIDIOC_STREAMON.
    void hold(unsigned long refusedFrom);
    // The holder closes its descriptor; the kernel tells of the close.
    void letGo();
    // Opens fail with this errno (EACCES, EPERM); 0 lets them through again.
    void refuseOpens(int error);

    // Fills the next queued buffer and hands it over; false when no buffer
    // is queued within a few seconds.
    bool deliver(std::span<const std::uint8_t> payload, const Delivery& delivery = {});
    // Delivers, then waits until the reader has taken that buffer and gone
    // back to waiting for the next: what it does with a frame is done.
    bool deliverAndWaitTaken(std::span<const std::uint8_t> payload, const Delivery& delivery = {});
    // Buffers queued now, for the reader to fill.
    std::size_t queuedBuffers() const;

    void failNextDequeues(std::vector<int> errors);
    void failNextPolls(std::vector<int> errors);

    void unplug(Loss loss);
    // The device answers again, as it was or as another profile.
    void replug();
    void replug(Profile profile);

    // Wait for a state of the device; false after a few seconds without it.
    bool waitUntil(const std::function<bool(const EmulatedDevice&)>& condition);

    int openCount() const;
    int openDescriptors() const;
    int streamOnCount() const;
    bool streaming() const;
    std::size_t bufferCount() const;
    int mappedBuffers() const;
    v4l2_pix_format pixFormat() const;
    v4l2_fract interval() const;
    std::uint32_t currentInput() const;
    v4l2_std_id currentStandard() const;
    v4l2_bt_timings currentTimings() const;
    std::int64_t controlValue(std::uint32_t id) const;
    std::string controlText(std::uint32_t id) const;
    // A value the camera changes by itself, as automatic exposure does.
    void changeControl(std::uint32_t id, std::int64_t value);
    // A range that changes, as a driver's does when another setting bounds it;
    // the value is kept within it.
    void changeRange(std::uint32_t id, std::int64_t minimum, std::int64_t maximum);
    // Descriptors subscribed to the changes of some control.
    int controlSubscribers() const;
    int buttonPresses(std::uint32_t id) const;

private:
    template <typename Value>
    Value locked(const Value& member) const
    {
        std::lock_guard lock(mutex_);
        return member;
    }

    enum class BufferState { User, Queued, Done };
    struct Buffer {
        std::vector<std::uint8_t> memory;
        BufferState state = BufferState::User;
        std::uint32_t bytesUsed = 0;
        std::uint32_t flags = 0;
        timeval timestamp{};
        int timesQueued = 0;
        int timesDequeued = 0;
        int pollsAtDequeue = 0; // polls_ when it was last dequeued
    };
    struct Descriptor {
        int fd = -1;
        int generation = 0;
    };
    // A descriptor subscribed to control events, and the events it has yet to take.
    struct Listener {
        int wake = -1; // readable while events are pending: POLLPRI of its descriptor
        std::vector<v4l2_event_subscription> subscriptions;
        std::deque<v4l2_event> pending;
    };

    void replugLocked(Profile profile);
    const Descriptor* descriptorOf(int fd) const;
    bool alive(int fd) const;
    int dispatch(int fd, unsigned long request, void* argument);
    int subscribe(int fd, const v4l2_event_subscription& subscription);
    int unsubscribe(int fd, const v4l2_event_subscription& subscription);
    int dequeueEvent(int fd, v4l2_event& event);
    // Tells each subscriber but `setter` (unless it asked for its own changes
    // too) that the control changed, and every one of the state each other
    // control has now, where it changed from `flagsBefore`.
    void tellChanges(
        std::uint32_t id, std::uint32_t changes, int setter, const std::vector<std::uint32_t>& flagsBefore);
    void queueEvent(Listener& listener, const EmulatedControl& control, std::uint32_t changes);
    std::vector<std::uint32_t> allFlags() const;
    void closeListener(int fd);
    int queryCapabilities(v4l2_capability& capability) const;
    int enumerateFormat(v4l2_fmtdesc& description) const;
    int enumerateSizes(v4l2_frmsizeenum& entry) const;
    int enumerateIntervals(v4l2_frmivalenum& entry) const;
    int getFormat(v4l2_format& format) const;
    int setFormat(v4l2_format& format);
    int getParameters(v4l2_streamparm& parameters) const;
    int setParameters(v4l2_streamparm& parameters);
    int requestBuffers(v4l2_requestbuffers& request);
    int queryBuffer(v4l2_buffer& buffer) const;
    int queueBuffer(v4l2_buffer& buffer);
    int dequeueBuffer(v4l2_buffer& buffer);
    int streamOn();
    int streamOff();
    int enumerateInput(v4l2_input& input) const;
    int setInput(int index);
    const EmulatedInput& input() const;
    int enumerateStandard(v4l2_standard& standard) const;
    int getStandard(v4l2_std_id& id) const;
    int setStandard(v4l2_std_id id);
    int queryTimings(v4l2_dv_timings& timings) const;
    int getTimings(v4l2_dv_timings& timings) const;
    int setTimings(const v4l2_dv_timings& timings);
    // The standard's entry in the profile's table.
    const EmulatedStandard* standardEntry() const;
    // The size and interval of the current input's source; none for a camera input.
    std::optional<EmulatedSize> sourceSize() const;
    // The format at the size of a source that has a size of its own.
    void followSource();
    int queryControl(v4l2_query_ext_ctrl& query) const;
    int queryMenu(v4l2_querymenu& item) const;
    int getControls(v4l2_ext_controls& controls) const;
    int setControls(int fd, v4l2_ext_controls& controls);
    static int getValue(const EmulatedControl& control, v4l2_ext_control& wanted);
    static int setValue(EmulatedControl& control, const v4l2_ext_control& wanted);
    const EmulatedFormat* findFormat(std::uint32_t fourcc) const;
    const EmulatedSize* currentSize() const;
    EmulatedControl* findControl(std::uint32_t id);
    const EmulatedControl* findControl(std::uint32_t id) const;
    // The flags as they are now: manual exposure is inactive under automatic
    // exposure, the white balance temperature under automatic white balance,
    // the gain under automatic gain.
    std::uint32_t flagsOf(const EmulatedControl& control) const;
    void selectFormat(const EmulatedFormat& format, const EmulatedSize& size);
    void freeBuffers();
    void signalReady(int fd);
    void drainReady(int fd);
    bool waitLocked(std::unique_lock<std::recursive_mutex>& lock, const std::function<bool()>& condition);

    const std::string path_;
    std::shared_ptr<EmulatedNotices> notices_ = std::make_shared<EmulatedNotices>();
    Profile profile_;
    // Recursive, so that a waitUntil condition may read the state.
    mutable std::recursive_mutex mutex_;
    std::condition_variable_any changed_;
    bool present_ = true;
    int generation_ = 0;
    Loss loss_ = Loss::PollError;
    std::vector<Descriptor> descriptors_;
    int openCount_ = 0;
    int streamer_ = -1; // the descriptor that owns the buffers
    v4l2_pix_format format_{};
    v4l2_fract interval_{1, 30};
    std::uint32_t input_ = 0;
    v4l2_std_id standard_ = 0;
    v4l2_bt_timings timings_ = vgaTimings();
    std::vector<Buffer> buffers_;
    // Memory of buffers freed while still mapped, as the kernel keeps it.
    std::vector<std::vector<std::uint8_t>> retired_;
    std::deque<std::uint32_t> queued_;
    std::deque<std::uint32_t> done_;
    bool streaming_ = false;
    int streamOnCount_ = 0;
    int mapped_ = 0;
    int polls_ = 0;
    std::deque<int> dequeueErrors_;
    std::deque<int> pollErrors_;
    std::optional<unsigned long> heldFrom_;
    int openRefusal_ = 0;
    std::map<int, Listener> listeners_; // by descriptor
};

} // namespace v4l2::testing
