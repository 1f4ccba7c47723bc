// SPDX-License-Identifier: GPL-3.0-or-later
#include "EmulatedDevice.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <ctime>
#include <limits>
#include <numeric>
#include <sys/eventfd.h>
#include <unistd.h>

namespace v4l2::testing {
namespace {

// The calls a stream starts with, in their order: a held device refuses
// those from the first it refuses on.
bool refusedWhileHeld(unsigned long refusedFrom, unsigned long request)
{
    // Example: hold(VIDIOC_REQBUFS) makes the search start at REQBUFS, so REQBUFS and STREAMON get
    // EBUSY while S_FMT still passes. A refusedFrom outside the list leaves from at the end, and
    // then no request is refused.
    constexpr unsigned long kStarting[] = {VIDIOC_S_FMT, VIDIOC_REQBUFS, VIDIOC_STREAMON};
    const auto* from = std::find(std::begin(kStarting), std::end(kStarting), refusedFrom);
    return std::find(from, std::end(kStarting), request) != std::end(kStarting);
}

// Longest wait for any condition in waitLocked. A test whose condition never holds fails after
// five seconds instead of hanging.
constexpr auto kPatience = std::chrono::seconds(5);
// mmap offsets tell the buffers apart, one step each.
constexpr std::int64_t kOffsetStep = 1 << 20;

// Fills a fixed-size text field, zero-terminated.
void copyText(void* field, std::size_t size, const std::string& text)
{
    // size must be at least one, since size - 1 leaves room for the terminating zero. Text longer
    // than that is cut, and the zeroed tail keeps the field terminated.
    std::memset(field, 0, size);
    std::memcpy(field, text.data(), std::min(text.size(), size - 1));
}

// Bytes in one line of the first plane for uncompressed formats. For 640 YUYV it gives 1280, for
// RGB24 1920, for NV12 640. A result of 0 is what enumerateFormat and selectFormat take as a
// compressed format.
std::uint32_t bytesPerLine(std::uint32_t fourcc, std::uint32_t width)
{
    switch (fourcc) {
    case V4L2_PIX_FMT_YUYV:
    case V4L2_PIX_FMT_UYVY:
    case V4L2_PIX_FMT_YVYU:
    case V4L2_PIX_FMT_VYUY:
    case V4L2_PIX_FMT_RGB565:
    case V4L2_PIX_FMT_RGB565X:
    case V4L2_PIX_FMT_RGB555:
    case V4L2_PIX_FMT_XRGB555:
    case V4L2_PIX_FMT_ARGB555:
    case V4L2_PIX_FMT_RGB555X:
    case V4L2_PIX_FMT_XRGB555X:
    case V4L2_PIX_FMT_ARGB555X: return width * 2;
    case V4L2_PIX_FMT_RGB24:
    case V4L2_PIX_FMT_BGR24: return width * 3;
    case V4L2_PIX_FMT_BGR32:
    case V4L2_PIX_FMT_RGB32:
    case V4L2_PIX_FMT_XBGR32:
    case V4L2_PIX_FMT_XRGB32:
    case V4L2_PIX_FMT_ABGR32:
    case V4L2_PIX_FMT_ARGB32: return width * 4;
    case V4L2_PIX_FMT_GREY:
    case V4L2_PIX_FMT_NV12:
    case V4L2_PIX_FMT_NV21:
    case V4L2_PIX_FMT_NV16:
    case V4L2_PIX_FMT_NV61:
    case V4L2_PIX_FMT_YUV420:
    case V4L2_PIX_FMT_YVU420:
    case V4L2_PIX_FMT_SBGGR8:
    case V4L2_PIX_FMT_SGBRG8:
    case V4L2_PIX_FMT_SGRBG8:
    case V4L2_PIX_FMT_SRGGB8: return width;
    default: return 0; // compressed
    }
}

bool planar420(std::uint32_t fourcc)
{
    // For these formats imageSize adds half a luma plane of chroma on top of the line * height
    // luma plane.
    return fourcc == V4L2_PIX_FMT_NV12 || fourcc == V4L2_PIX_FMT_NV21 || fourcc == V4L2_PIX_FMT_YUV420
        || fourcc == V4L2_PIX_FMT_YVU420;
}

std::uint32_t imageSize(std::uint32_t fourcc, std::uint32_t line, std::uint32_t width, std::uint32_t height)
{
    if (planar420(fourcc))
        return line * height * 3 / 2;
    if (fourcc == V4L2_PIX_FMT_NV16 || fourcc == V4L2_PIX_FMT_NV61)
        return line * height * 2;
    return line != 0 ? line * height : width * height * 2;
}

double seconds(const v4l2_fract& interval)
{
    // A frame interval as seconds, so setParameters can compare and clamp fractions with different
    // denominators.
    return static_cast<double>(interval.numerator) / interval.denominator;
}

// The size the UVC driver picks: the least area outside the overlap.
const EmulatedSize& nearestSize(
    const std::vector<EmulatedSize>& sizes, std::uint32_t width, std::uint32_t height)
{
    // Area of the two rectangles minus twice their overlap, which is the area covered by only one
    // of them. Asking 800x600 of the webcam's YUYV sizes gives 172,800 for 640x480, 403,200 for
    // 320x240 and 441,600 for 1280x720, so 640x480 wins. On a tie min_element keeps the earlier
    // size.
    const auto mismatch = [&](const EmulatedSize& size) {
        const std::uint64_t overlap
            = std::uint64_t{std::min(size.width, width)} * std::min(size.height, height);
        return std::uint64_t{size.width} * size.height + std::uint64_t{width} * height - 2 * overlap;
    };
    return *std::min_element(sizes.begin(), sizes.end(),
        [&](const EmulatedSize& a, const EmulatedSize& b) { return mismatch(a) < mismatch(b); });
}

std::uint32_t clampToStep(
    std::uint32_t value, std::uint32_t minimum, std::uint32_t maximum, std::uint32_t step)
{
    // Clamps first, then rounds down onto the grid that starts at minimum. A step of 0 counts as
    // 1. Example: min 16, max 1920, step 8, value 1003 gives 16 + 123 * 8 = 1000.
    const std::uint32_t clamped = std::clamp(value, minimum, maximum);
    return minimum + (clamped - minimum) / std::max(step, 1u) * std::max(step, 1u);
}

v4l2_bt_timings cea861Timings(std::uint32_t width, std::uint32_t height, std::uint32_t hfrontporch,
    std::uint32_t hsync, std::uint32_t hbackporch, std::uint32_t vfrontporch, std::uint32_t vsync,
    std::uint32_t vbackporch, std::uint64_t pixelclock)
{
    // Fields the arguments don't set stay zero. Only the standards mask is filled in besides the
    // geometry and the clock.
    v4l2_bt_timings timings{};
    timings.width = width;
    timings.height = height;
    timings.hfrontporch = hfrontporch;
    timings.hsync = hsync;
    timings.hbackporch = hbackporch;
    timings.vfrontporch = vfrontporch;
    timings.vsync = vsync;
    timings.vbackporch = vbackporch;
    timings.pixelclock = pixelclock;
    timings.standards = V4L2_DV_BT_STD_CEA861;
    return timings;
}

// One frame's time: its whole raster over the pixel clock.
v4l2_fract intervalOf(const v4l2_bt_timings& timings)
{
    // hdTimings: 1650 pixels a line times 750 lines gives a raster of 1,237,500. Over a clock of
    // 74,250,000 that reduces by their gcd to {1, 60}. vgaTimings: 800 * 525 = 420,000 over
    // 25,175,000, with gcd 5000, gives {84, 5035}.
    const std::uint64_t width = timings.width + timings.hfrontporch + timings.hsync + timings.hbackporch;
    const std::uint64_t raster
        = width * (timings.height + timings.vfrontporch + timings.vsync + timings.vbackporch);
    // Dividing by the gcd keeps both parts small enough for the 32-bit casts below. The casts
    // would truncate only if the reduced fraction still went past 32 bits.
    const std::uint64_t divisor = std::gcd(raster, timings.pixelclock);
    return {static_cast<std::uint32_t>(raster / divisor),
        static_cast<std::uint32_t>(timings.pixelclock / divisor)};
}

// As vivid's scaler: a source's frames scaled to any size within four times
// theirs either way, else the source's own size.
EmulatedSize scaledSize(const EmulatedSize& source, std::uint32_t width, std::uint32_t height)
{
    // Example: a 1280x720 source accepts 320x180, because 320 * 4 reaches 1280. It turns 300x180
    // back into 1280x720, because 1200 falls short of 1280. Both axes must pass for the wanted
    // size to be kept.
    const auto within
        = [](std::uint32_t wanted, std::uint32_t own) { return wanted * 4 >= own && wanted <= own * 4; };
    if (!within(width, source.width) || !within(height, source.height))
        return source;
    // A scaled size keeps the source's intervals, so selectFormat still takes the source's frame
    // rate.
    return {width, height, source.intervals};
}

// What a dequeue on a descriptor of a device gone away answers.
int dequeueErrorOf(Loss loss)
{
    // Only the two dequeue-specific losses change the answer. PollError and DequeueNoDevice both
    // fall through to ENODEV, and PollError shows itself in poll instead.
    switch (loss) {
    case Loss::DequeueIoError: return EIO;
    case Loss::DequeueInvalid: return EINVAL;
    case Loss::PollError:
    case Loss::DequeueNoDevice: break;
    }
    return ENODEV;
}

} // namespace

// Builds a control as a query_ext_ctrl plus a current value, starting at the default. Flags passed
// in are kept, and a string control also gets HAS_PAYLOAD.
EmulatedControl makeControl(std::uint32_t id, std::uint32_t type, const char* name, std::int64_t minimum,
    std::int64_t maximum, std::int64_t defaultValue, std::uint32_t flags,
    std::vector<std::pair<std::uint32_t, std::string>> menu)
{
    EmulatedControl result;
    result.query.id = id;
    result.query.type = type;
    copyText(result.query.name, sizeof result.query.name, name);
    result.query.minimum = minimum;
    result.query.maximum = maximum;
    // Only integer, 64-bit integer and string types get a step of 1. For a string the step applies
    // to the length, as setValue checks.
    result.query.step
        = type == V4L2_CTRL_TYPE_INTEGER || type == V4L2_CTRL_TYPE_INTEGER64 || type == V4L2_CTRL_TYPE_STRING
        ? 1
        : 0;
    result.query.default_value = defaultValue;
    result.query.flags = flags | (type == V4L2_CTRL_TYPE_STRING ? V4L2_CTRL_FLAG_HAS_PAYLOAD : 0);
    result.query.elems = 1;
    // A string's element holds its longest value plus the zero, so Orientation with a maximum of
    // 32 gets 33. getValue asks for exactly this many bytes.
    result.query.elem_size = type == V4L2_CTRL_TYPE_STRING ? static_cast<std::uint32_t>(maximum + 1)
        : type == V4L2_CTRL_TYPE_INTEGER64                 ? 8
                                                           : 4;
    result.value = defaultValue;
    result.menu = std::move(menu);
    return result;
}

v4l2_bt_timings hdTimings()
{
    // Its raster over its clock reduces to a frame interval of {1, 60} through intervalOf.
    return cea861Timings(1280, 720, 110, 40, 220, 5, 5, 20, 74'250'000);
}

v4l2_bt_timings vgaTimings()
{
    // replugLocked resets the current timings to these. Their interval reduces to {84, 5035}.
    return cea861Timings(640, 480, 16, 96, 48, 10, 2, 33, 25'175'000);
}

Profile uvcWebcam()
{
    // Only YUYV at 1280x720 offers a single slower interval. The other sizes offer 1/30 first,
    // which selectFormat takes as the default rate.
    const std::vector<v4l2_fract> fast{{1, 30}, {1, 15}};
    Profile profile;
    // MJPEG and H.264 have no bytesPerLine entry, so they are listed as compressed and sized by
    // imageSize's fallback.
    profile.formats = {
        {V4L2_PIX_FMT_YUYV, "YUYV 4:2:2", {{640, 480, fast}, {320, 240, fast}, {1280, 720, {{1, 10}}}}, {},
            {}},
        {V4L2_PIX_FMT_MJPEG, "Motion-JPEG", {{640, 480, fast}, {1280, 720, fast}, {1920, 1080, fast}}, {},
            {}},
        {V4L2_PIX_FMT_H264, "H.264", {{1920, 1080, fast}}, {}, {}},
    };
    // Class entries carry both READ_ONLY and WRITE_ONLY, so getControls refuses them through
    // WRITE_ONLY and setControls through READ_ONLY. Auto Exposure lists menu indices 1 and 3 only,
    // so queryMenu answers EINVAL for 0 and 2. White Balance Temperature and Exposure Time start
    // inactive through flagsOf, because their mode controls start at 1 and 3.
    profile.controls = {
        makeControl(V4L2_CID_USER_CLASS, V4L2_CTRL_TYPE_CTRL_CLASS, "User Controls", 0, 0, 0,
            V4L2_CTRL_FLAG_READ_ONLY | V4L2_CTRL_FLAG_WRITE_ONLY),
        makeControl(V4L2_CID_BRIGHTNESS, V4L2_CTRL_TYPE_INTEGER, "Brightness", -64, 64, 0),
        makeControl(V4L2_CID_CONTRAST, V4L2_CTRL_TYPE_INTEGER, "Contrast", 0, 95, 32),
        makeControl(V4L2_CID_AUTO_WHITE_BALANCE, V4L2_CTRL_TYPE_BOOLEAN, "White Balance, Automatic", 0, 1, 1),
        makeControl(V4L2_CID_POWER_LINE_FREQUENCY, V4L2_CTRL_TYPE_MENU, "Power Line Frequency", 0, 2, 1, 0,
            {{0, "Disabled"}, {1, "50 Hz"}, {2, "60 Hz"}}),
        makeControl(V4L2_CID_WHITE_BALANCE_TEMPERATURE, V4L2_CTRL_TYPE_INTEGER, "White Balance Temperature",
            2800, 6500, 4600),
        makeControl(
            V4L2_CID_SHARPNESS, V4L2_CTRL_TYPE_INTEGER, "Sharpness", 0, 7, 3, V4L2_CTRL_FLAG_DISABLED),
        makeControl(
            V4L2_CID_CHROMA_GAIN, V4L2_CTRL_TYPE_INTEGER, "Chroma Gain", 0, 10, 5, V4L2_CTRL_FLAG_READ_ONLY),
        makeControl(V4L2_CID_CAMERA_CLASS, V4L2_CTRL_TYPE_CTRL_CLASS, "Camera Controls", 0, 0, 0,
            V4L2_CTRL_FLAG_READ_ONLY | V4L2_CTRL_FLAG_WRITE_ONLY),
        makeControl(V4L2_CID_EXPOSURE_AUTO, V4L2_CTRL_TYPE_MENU, "Auto Exposure", 0, 3, 3, 0,
            {{1, "Manual Mode"}, {3, "Aperture Priority Mode"}}),
        makeControl(
            V4L2_CID_EXPOSURE_ABSOLUTE, V4L2_CTRL_TYPE_INTEGER, "Exposure Time, Absolute", 3, 2047, 250),
        makeControl(
            V4L2_CID_PAN_RESET, V4L2_CTRL_TYPE_BUTTON, "Pan, Reset", 0, 0, 0, V4L2_CTRL_FLAG_WRITE_ONLY),
        makeControl(V4L2_CID_ZOOM_ABSOLUTE, V4L2_CTRL_TYPE_INTEGER_MENU, "Zoom, Absolute", 0, 2, 0, 0,
            {{0, "100"}, {1, "200"}, {2, "400"}}),
        makeControl(V4L2_CID_CAMERA_ORIENTATION, V4L2_CTRL_TYPE_STRING, "Orientation", 0, 32, 0),
    };
    // Fields the function leaves unset, such as capabilities and inputs, keep the Profile defaults
    // from the header.
    return profile;
}

Profile singleFormat(std::uint32_t fourcc, std::uint32_t width, std::uint32_t height)
{
    // Only the format list changes. Controls and every other field stay those of uvcWebcam.
    Profile profile = uvcWebcam();
    profile.formats = {{fourcc, "Only format", {{width, height, {{1, 30}}}}, {}, {}}};
    return profile;
}

Profile vividDevice()
{
    // The driver's own numbering: custom controls at the end of the user
    // class, its own class at 0x00f00000.
    constexpr std::uint32_t kCustom = V4L2_CID_USER_BASE | 0xf000;
    // Menu indices, step rules and payload flags below follow from makeControl and are checked by
    // setValue and getValue.
    constexpr std::uint32_t kVivid = 0x00f00000 | 0xf000;
    constexpr std::uint32_t kClassFlags = V4L2_CTRL_FLAG_READ_ONLY | V4L2_CTRL_FLAG_WRITE_ONLY;
    constexpr std::int64_t kInt32Low = std::numeric_limits<std::int32_t>::min();
    constexpr std::int64_t kInt32High = std::numeric_limits<std::int32_t>::max();
    constexpr std::int64_t kInt64Low = std::numeric_limits<std::int64_t>::min();
    constexpr std::int64_t kInt64High = std::numeric_limits<std::int64_t>::max();
    // Starts from the webcam, so any field not assigned here, capabilities included, stays the
    // webcam's.
    Profile profile = uvcWebcam();
    profile.card = "vivid";
    profile.busInfo = "platform:vivid-000";
    profile.driver = "vivid";
    profile.formats
        = {{V4L2_PIX_FMT_YUYV, "YUYV 4:2:2", {{640, 360, {{1, 30}}}, {1280, 720, {{1, 30}}}}, {}, {}}};
    // standardEntry and setInput search this list in order, so PAL is picked first whenever an
    // input's mask includes it.
    profile.standards = {
        {V4L2_STD_PAL, "PAL", 720, 576, {1, 25}},
        {V4L2_STD_NTSC_M, "NTSC-M", 720, 480, {1001, 30000}},
        {V4L2_STD_SECAM_DK, "SECAM-DK", 720, 576, {1, 25}},
    };
    // Webcam 0 has neither standards nor timings, so sourceSize is empty for it and setFormat
    // picks from the format's own sizes. The TV and S-Video inputs take their size from a
    // standard, and HDMI 3 takes it from timings.
    profile.inputs = {
        {"Webcam 0"},
        {"TV 1", V4L2_INPUT_TYPE_TUNER, V4L2_STD_PAL | V4L2_STD_NTSC_M | V4L2_STD_SECAM_DK, std::nullopt},
        {"S-Video 2", V4L2_INPUT_TYPE_CAMERA, V4L2_STD_PAL | V4L2_STD_NTSC_M, std::nullopt},
        {"HDMI 3", V4L2_INPUT_TYPE_CAMERA, 0, hdTimings()},
    };
    // U32 is a type setValue doesn't handle, and HAS_PAYLOAD makes getValue refuse it, so this
    // control can be queried but not read or written.
    EmulatedControl array = makeControl(
        kCustom + 8, V4L2_CTRL_TYPE_U32, "U32 1 Element Array", 0, 255, 0, V4L2_CTRL_FLAG_HAS_PAYLOAD);
    array.query.nr_of_dims = 1;
    array.query.dims[0] = 4;
    array.query.elems = 4;
    EmulatedControl area
        = makeControl(kCustom + 11, V4L2_CTRL_TYPE_AREA, "Area", 0, 0, 0, V4L2_CTRL_FLAG_HAS_PAYLOAD);
    // Length may be 2 to 4, so elem_size is 5. The starting text of two spaces meets the minimum
    // length.
    EmulatedControl text = makeControl(kCustom + 5, V4L2_CTRL_TYPE_STRING, "String", 2, 4, 0);
    text.text = "  ";
    // Order here doesn't matter, because replugLocked sorts controls by id. Gain is inactive while
    // Gain, Automatic is non-zero, which holds at start. Bitmask writes are masked with its
    // maximum, and the Menu control leaves out index 2.
    profile.controls = {
        makeControl(V4L2_CID_USER_CLASS, V4L2_CTRL_TYPE_CTRL_CLASS, "User Controls", 0, 0, 0, kClassFlags),
        makeControl(V4L2_CID_BRIGHTNESS, V4L2_CTRL_TYPE_INTEGER, "Brightness", 0, 255, 128),
        makeControl(V4L2_CID_AUTOGAIN, V4L2_CTRL_TYPE_BOOLEAN, "Gain, Automatic", 0, 1, 1),
        makeControl(V4L2_CID_GAIN, V4L2_CTRL_TYPE_INTEGER, "Gain", 0, 255, 100, V4L2_CTRL_FLAG_VOLATILE),
        makeControl(kCustom + 0, V4L2_CTRL_TYPE_BUTTON, "Button", 0, 0, 0, V4L2_CTRL_FLAG_WRITE_ONLY),
        makeControl(kCustom + 1, V4L2_CTRL_TYPE_BOOLEAN, "Boolean", 0, 1, 1),
        makeControl(kCustom + 2, V4L2_CTRL_TYPE_INTEGER, "Integer 32 Bits", kInt32Low, kInt32High, 0),
        makeControl(kCustom + 3, V4L2_CTRL_TYPE_INTEGER64, "Integer 64 Bits", kInt64Low, kInt64High, 0),
        makeControl(kCustom + 4, V4L2_CTRL_TYPE_MENU, "Menu", 1, 4, 3, 0,
            {{1, "Menu Item 1"}, {3, "Menu Item 3"}, {4, "Menu Item 4"}}),
        text,
        makeControl(kCustom + 6, V4L2_CTRL_TYPE_BITMASK, "Bitmask", 0, 0x80402010, 0x80002000),
        makeControl(kCustom + 7, V4L2_CTRL_TYPE_INTEGER_MENU, "Integer Menu", 1, 8, 4, 0,
            {{2, "2"}, {3, "3"}, {4, "5"}, {5, "8"}, {6, "13"}, {7, "21"}, {8, "42"}}),
        array,
        area,
        makeControl(kCustom + 12, V4L2_CTRL_TYPE_INTEGER, "Read-Only Integer 32 Bits", 0, 255, 0,
            V4L2_CTRL_FLAG_READ_ONLY),
        makeControl(
            V4L2_CID_CAMERA_CLASS, V4L2_CTRL_TYPE_CTRL_CLASS, "Camera Controls", 0, 0, 0, kClassFlags),
        makeControl(V4L2_CID_EXPOSURE_AUTO, V4L2_CTRL_TYPE_MENU, "Auto Exposure", 0, 3, 3, 0,
            {{1, "Manual Mode"}, {3, "Aperture Priority Mode"}}),
        makeControl(
            V4L2_CID_EXPOSURE_ABSOLUTE, V4L2_CTRL_TYPE_INTEGER, "Exposure Time, Absolute", 3, 2047, 250),
        makeControl(0x00f00001, V4L2_CTRL_TYPE_CTRL_CLASS, "Vivid Controls", 0, 0, 0, kClassFlags),
        makeControl(kVivid + 0, V4L2_CTRL_TYPE_MENU, "Test Pattern", 0, 2, 0, 0,
            {{0, "75% Colorbar"}, {1, "100% Colorbar"}, {2, "CSC Colorbar"}}),
        makeControl(kVivid + 3, V4L2_CTRL_TYPE_BOOLEAN, "Show Border", 0, 1, 0),
        makeControl(kVivid + 65, V4L2_CTRL_TYPE_BUTTON, "Disconnect", 0, 0, 0, V4L2_CTRL_FLAG_WRITE_ONLY),
    };
    return profile;
}

EmulatedDevice::EmulatedDevice(std::string path, Profile profile)
    : path_(std::move(path))
{
    // Brings the device up present, with profile defaults, but without telling notices_. Only
    // replug(Profile) announces an appearance.
    replugLocked(std::move(profile));
}

EmulatedDevice::~EmulatedDevice()
{
    // Closes every eventfd handed out by open and every listener's wake, including those still
    // open when the device goes away.
    for (const Descriptor& descriptor : descriptors_)
        ::close(descriptor.fd);
    for (const auto& [fd, listener] : listeners_)
        ::close(listener.wake);
}

int EmulatedDevice::open(const std::string& path)
{
    std::lock_guard lock(mutex_);
    // Unplugged or wrong path gives the same negative ENOENT. open returns negative errno values,
    // while ioctl returns positive ones.
    if (path != path_ || !present_)
        return -ENOENT;
    if (openRefusal_ != 0)
        return -openRefusal_;
    // A real descriptor, readable while buffers are done, so that poll works.
    const int fd = ::eventfd(0, EFD_SEMAPHORE | EFD_NONBLOCK | EFD_CLOEXEC);
    // The descriptor is stamped with the current generation. After unplug bumps it, this
    // descriptor stays dead even if the device is replugged.
    descriptors_.push_back({fd, generation_});
    ++openCount_;
    changed_.notify_all();
    return fd;
}

void EmulatedDevice::close(int fd)
{
    {
        std::lock_guard lock(mutex_);
        // Closing the streaming descriptor releases its buffers and the streamer role, so another
        // descriptor may then call REQBUFS. streamOff runs only on a live descriptor.
        if (fd == streamer_) {
            if (alive(fd))
                streamOff();
            freeBuffers();
            streamer_ = -1;
        }
        // Listener state and pending events of the descriptor go too, and the eventfd itself is
        // closed last.
        std::erase_if(descriptors_, [fd](const Descriptor& descriptor) { return descriptor.fd == fd; });
        closeListener(fd);
        ::close(fd);
        changed_.notify_all();
    }
    // Runs after the lock scope ends, so the notice is given without the device's mutex held.
    notices_->tellClosed(path_);
}

void EmulatedDevice::hold(unsigned long refusedFrom)
{
    std::lock_guard lock(mutex_);
    // From now on ioctl refuses the stream-starting calls from refusedFrom onwards with EBUSY. See
    // refusedWhileHeld.
    heldFrom_ = refusedFrom;
}

void EmulatedDevice::letGo()
{
    {
        std::lock_guard lock(mutex_);
        heldFrom_.reset();
    }
    // Releasing a hold is reported as a close of the path, as close does, once the mutex is
    // released.
    notices_->tellClosed(path_);
}

void EmulatedDevice::refuseOpens(int error)
{
    std::lock_guard lock(mutex_);
    // A non-zero error makes every later open fail with its negative. Zero lets opens through
    // again.
    openRefusal_ = error;
}

int EmulatedDevice::ioctl(int fd, unsigned long request, void* argument)
{
    std::lock_guard lock(mutex_);
    // Checks run in this order: an unknown descriptor, then a dead one, then a hold, then stream
    // ownership. A dead descriptor therefore answers ENODEV even for calls a hold would refuse.
    if (!descriptorOf(fd))
        return EBADF;
    if (!alive(fd))
        return request == VIDIOC_DQBUF ? dequeueErrorOf(loss_) : ENODEV;
    if (heldFrom_ && refusedWhileHeld(*heldFrom_, request))
        return EBUSY;
    // The first descriptor to request buffers or stream on becomes the streamer, and any other
    // descriptor then gets EBUSY for these two calls. The role is taken before dispatch runs, so
    // it is kept even when the request then fails.
    if (request == VIDIOC_REQBUFS || request == VIDIOC_STREAMON) {
        if (streamer_ >= 0 && streamer_ != fd)
            return EBUSY;
        streamer_ = fd;
    }
    // dispatch returns 0 or a positive errno. Waiters are woken either way, since a failed call
    // can still change counters.
    const int error = dispatch(fd, request, argument);
    changed_.notify_all();
    return error;
}

void* EmulatedDevice::mmap(int fd, std::size_t length, std::int64_t offset)
{
    std::lock_guard lock(mutex_);
    // Integer division maps any offset inside a step to that buffer. Offsets from queryBuffer land
    // exactly on index * kOffsetStep.
    const auto index = static_cast<std::size_t>(offset / kOffsetStep);
    // Only the streaming descriptor may map, and only up to its buffer's size. Failure gives
    // nullptr, with no errno.
    if (!alive(fd) || fd != streamer_ || index >= buffers_.size() || length > buffers_[index].memory.size())
        return nullptr;
    ++mapped_;
    // The pointer is the buffer's own vector storage. freeBuffers and replugLocked retire that
    // storage instead of freeing it while mappings may still use it.
    return buffers_[index].memory.data();
}

void EmulatedDevice::munmap(void* address, std::size_t)
{
    std::lock_guard lock(mutex_);
    const auto mapping
        = [address](const std::vector<std::uint8_t>& memory) { return memory.data() == address; };
    // Retired memory counts too, so a buffer freed while mapped can still be unmapped and
    // decrement mapped_. Unknown addresses leave the count alone, and the length is ignored.
    const bool known = std::any_of(buffers_.begin(), buffers_.end(), [&](const Buffer& buffer) {
        return mapping(buffer.memory);
    }) || std::any_of(retired_.begin(), retired_.end(), mapping);
    if (known)
        --mapped_;
    changed_.notify_all();
}

int EmulatedDevice::poll(pollfd* fds, nfds_t count, int timeoutMilliseconds)
{
    // Pending events show as POLLPRI of their descriptor: each listener's
    // wake is polled beside the descriptors asked for.
    std::vector<pollfd> polled(fds, fds + count);
    {
        std::lock_guard lock(mutex_);
        // polls_ counts every call, even one that then fails. deliverAndWaitTaken uses it to see
        // that the reader came back to poll after a dequeue.
        ++polls_;
        changed_.notify_all();
        // Injected poll errors come before any real polling, one per call in the order they were
        // given, as a negative errno.
        if (!pollErrors_.empty()) {
            const int error = pollErrors_.front();
            pollErrors_.pop_front();
            return -error;
        }
        // A wake is added only when POLLPRI was asked for and the descriptor has a listener, which
        // only subscribe creates.
        for (nfds_t index = 0; index < count; ++index)
            if (const auto listener = listeners_.find(fds[index].fd);
                listener != listeners_.end() && (fds[index].events & POLLPRI))
                polled.push_back({listener->second.wake, POLLIN, 0});
    }
    // The real poll runs without the mutex, so deliver and unplug can signal the descriptors it
    // waits on. Entries past count are the listeners' wakes.
    if (::poll(polled.data(), polled.size(), timeoutMilliseconds) < 0)
        return -errno;
    std::lock_guard lock(mutex_);
    int ready = 0;
    for (nfds_t index = 0; index < count; ++index) {
        fds[index].revents = polled[index].revents;
        const auto listener = listeners_.find(fds[index].fd);
        // A readable wake means events are pending, and it shows as POLLPRI on the descriptor that
        // owns it.
        for (std::size_t wake = count; listener != listeners_.end() && wake < polled.size(); ++wake)
            if (polled[wake].fd == listener->second.wake && polled[wake].revents != 0)
                fds[index].revents |= POLLPRI;
        ready += fds[index].revents != 0 ? 1 : 0;
    }
    for (nfds_t index = 0; index < count; ++index) {
        // With Loss::PollError a dead descriptor reports POLLERR alone, in place of whatever else
        // it had. It is added to ready only if it had not been counted yet.
        if (descriptorOf(fds[index].fd) && !alive(fds[index].fd) && loss_ == Loss::PollError) {
            ready += fds[index].revents == 0 ? 1 : 0;
            fds[index].revents = POLLERR;
        }
    }
    return ready;
}

bool EmulatedDevice::deliver(std::span<const std::uint8_t> payload, const Delivery& delivery)
{
    std::unique_lock lock(mutex_);
    // Blocks up to five seconds for streaming with a queued buffer. Returns false if none appears,
    // and then nothing is copied.
    if (!waitLocked(lock, [this] { return streaming_ && !queued_.empty(); }))
        return false;
    const std::uint32_t index = queued_.front();
    queued_.pop_front();
    Buffer& buffer = buffers_[index];
    // A payload larger than the buffer is cut. A 5,000-byte payload in a 4,096-byte buffer leaves
    // bytesUsed at 4,096.
    const std::size_t used = std::min(payload.size(), buffer.memory.size());
    std::copy_n(payload.begin(), used, buffer.memory.begin());
    buffer.bytesUsed = static_cast<std::uint32_t>(used);
    buffer.flags = delivery.extraFlags
        | (delivery.monotonic ? V4L2_BUF_FLAG_TIMESTAMP_MONOTONIC : V4L2_BUF_FLAG_TIMESTAMP_UNKNOWN);
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    // Without a given timestamp the buffer takes the monotonic clock now, cut from nanoseconds to
    // microseconds.
    buffer.timestamp = delivery.timestamp.value_or(timeval{now.tv_sec, now.tv_nsec / 1000});
    buffer.state = BufferState::Done;
    done_.push_back(index);
    // Adds one count to the streamer's semaphore eventfd. That makes poll report it readable until
    // dequeueBuffer takes the count back.
    signalReady(streamer_);
    changed_.notify_all();
    return true;
}

bool EmulatedDevice::deliverAndWaitTaken(std::span<const std::uint8_t> payload, const Delivery& delivery)
{
    std::unique_lock lock(mutex_);
    // The mutex is recursive, so deliver below can lock it again. Its own wait then succeeds at
    // once, since the same buffer is still queued.
    if (!waitLocked(lock, [this] { return streaming_ && !queued_.empty(); }))
        return false;
    const std::uint32_t index = queued_.front();
    // Read before deliver, so the wait below can tell a fresh dequeue of this buffer from earlier
    // ones.
    const int timesDequeued = buffers_[index].timesDequeued;
    if (!deliver(payload, delivery))
        return false;
    // Done only once the reader has dequeued this buffer and started another poll after that
    // dequeue. The index check guards against buffers freed meanwhile, which would otherwise leave
    // the wait to time out.
    return waitLocked(lock, [&] {
        return index < buffers_.size() && buffers_[index].timesDequeued > timesDequeued
            && polls_ > buffers_[index].pollsAtDequeue;
    });
}

std::size_t EmulatedDevice::queuedBuffers() const
{
    std::lock_guard lock(mutex_);
    return queued_.size();
}

void EmulatedDevice::failNextDequeues(std::vector<int> errors)
{
    std::lock_guard lock(mutex_);
    // Errors are appended and dequeueBuffer takes one per DQBUF, before it checks streaming or
    // done buffers. EAGAIN followed by EIO therefore fails two calls in turn.
    dequeueErrors_.insert(dequeueErrors_.end(), errors.begin(), errors.end());
}

void EmulatedDevice::failNextPolls(std::vector<int> errors)
{
    std::lock_guard lock(mutex_);
    // One error is taken per poll call, in order, before any descriptor is looked at.
    pollErrors_.insert(pollErrors_.end(), errors.begin(), errors.end());
}

void EmulatedDevice::unplug(Loss loss)
{
    std::lock_guard lock(mutex_);
    // present_ blocks new opens, and the generation bump turns every open descriptor dead at once.
    // loss_ decides what DQBUF and poll report on those descriptors from then on.
    present_ = false;
    loss_ = loss;
    ++generation_;
    // Wake a reader blocked in poll, as the kernel does.
    for (const Descriptor& descriptor : descriptors_)
        signalReady(descriptor.fd);
    changed_.notify_all();
}

void EmulatedDevice::replug()
{
    // A copy of the current profile, replugged so controls, format and input return to their
    // defaults.
    Profile profile = profile_;
    replug(std::move(profile));
}

void EmulatedDevice::replug(Profile profile)
{
    replugLocked(std::move(profile));
    // Announces the path only after replugLocked has released the mutex.
    notices_->tellAppeared(path_);
}

void EmulatedDevice::replugLocked(Profile profile)
{
    // Takes the mutex itself. Descriptors opened before an unplug stay dead, because the
    // generation is not reset here.
    std::lock_guard lock(mutex_);
    profile_ = std::move(profile);
    // Sorting by id is what lets queryControl's NEXT_CTRL walk return controls in rising id order.
    // It also keeps allFlags aligned with profile_.controls for tellChanges.
    std::sort(profile_.controls.begin(), profile_.controls.end(),
        [](const EmulatedControl& a, const EmulatedControl& b) { return a.query.id < b.query.id; });
    for (EmulatedControl& control : profile_.controls) {
        control.value = control.query.default_value;
        control.presses = 0;
    }
    // Memory of a streamer's buffers is retired, not freed, so addresses mmap handed out keep
    // pointing at live storage.
    if (streamer_ >= 0) {
        for (Buffer& buffer : buffers_)
            retired_.push_back(std::move(buffer.memory));
        buffers_.clear();
    }
    streamer_ = -1;
    streaming_ = false;
    queued_.clear();
    done_.clear();
    input_ = 0;
    standard_ = 0;
    timings_ = vgaTimings();
    // initialFormat and initialSize index the profile's lists and must be in range. followSource
    // then overrides the size when input 0 has a standard or timings.
    if (!profile_.formats.empty()) {
        const EmulatedFormat& format = profile_.formats[profile_.initialFormat];
        if (!format.sizes.empty())
            selectFormat(format, format.sizes[profile_.initialSize]);
    }
    followSource();
    present_ = true;
    changed_.notify_all();
}

bool EmulatedDevice::waitUntil(const std::function<bool(const EmulatedDevice&)>& condition)
{
    std::unique_lock lock(mutex_);
    // The condition runs under the mutex and gets the device itself. A false return means five
    // seconds passed without it holding.
    return waitLocked(lock, [&] { return condition(*this); });
}

int EmulatedDevice::openCount() const
{
    return locked(openCount_);
}

int EmulatedDevice::openDescriptors() const
{
    std::lock_guard lock(mutex_);
    return static_cast<int>(descriptors_.size());
}

int EmulatedDevice::streamOnCount() const
{
    return locked(streamOnCount_);
}

bool EmulatedDevice::streaming() const
{
    return locked(streaming_);
}

std::size_t EmulatedDevice::bufferCount() const
{
    std::lock_guard lock(mutex_);
    return buffers_.size();
}

int EmulatedDevice::mappedBuffers() const
{
    return locked(mapped_);
}

v4l2_pix_format EmulatedDevice::pixFormat() const
{
    return locked(format_);
}

v4l2_fract EmulatedDevice::interval() const
{
    return locked(interval_);
}

std::uint32_t EmulatedDevice::currentInput() const
{
    return locked(input_);
}

v4l2_std_id EmulatedDevice::currentStandard() const
{
    return locked(standard_);
}

v4l2_bt_timings EmulatedDevice::currentTimings() const
{
    return locked(timings_);
}

std::string EmulatedDevice::controlText(std::uint32_t id) const
{
    std::lock_guard lock(mutex_);
    const EmulatedControl* control = findControl(id);
    // An unknown id gives an empty string, and controlValue gives -1, so tests can't tell a
    // missing control from one holding those values.
    return control ? control->text : std::string();
}

std::int64_t EmulatedDevice::controlValue(std::uint32_t id) const
{
    std::lock_guard lock(mutex_);
    const EmulatedControl* control = findControl(id);
    return control ? control->value : -1;
}

void EmulatedDevice::changeControl(std::uint32_t id, std::int64_t value)
{
    std::lock_guard lock(mutex_);
    // Flags are taken before the write, so dependent controls that become active or inactive are
    // reported with CH_FLAGS. With setter -1 every subscriber of the control hears the value
    // change, whatever its feedback flag.
    const std::vector<std::uint32_t> flagsBefore = allFlags();
    if (EmulatedControl* control = findControl(id)) {
        control->value = value;
        tellChanges(id, V4L2_EVENT_CTRL_CH_VALUE, -1, flagsBefore);
    }
    changed_.notify_all();
}

void EmulatedDevice::changeRange(std::uint32_t id, std::int64_t minimum, std::int64_t maximum)
{
    std::lock_guard lock(mutex_);
    EmulatedControl* control = findControl(id);
    if (!control)
        return;
    control->query.minimum = minimum;
    control->query.maximum = maximum;
    // Example: Exposure Time at 250 and a new range of 3 to 100 give kept 100, and the event
    // carries both RANGE and VALUE. The flags snapshot is taken after the change, so no CH_FLAGS
    // goes out.
    const std::int64_t kept = std::clamp(control->value, minimum, maximum);
    const std::uint32_t changes
        = V4L2_EVENT_CTRL_CH_RANGE | (kept != control->value ? V4L2_EVENT_CTRL_CH_VALUE : 0);
    control->value = kept;
    tellChanges(id, changes, -1, allFlags());
    changed_.notify_all();
}

int EmulatedDevice::controlSubscribers() const
{
    std::lock_guard lock(mutex_);
    // Counts descriptors with at least one subscription. A listener emptied by unsubscribe stays
    // in the map but is not counted.
    return static_cast<int>(std::count_if(listeners_.begin(), listeners_.end(),
        [](const auto& listener) { return !listener.second.subscriptions.empty(); }));
}

int EmulatedDevice::buttonPresses(std::uint32_t id) const
{
    std::lock_guard lock(mutex_);
    const EmulatedControl* control = findControl(id);
    return control ? control->presses : -1;
}

const EmulatedDevice::Descriptor* EmulatedDevice::descriptorOf(int fd) const
{
    const auto found = std::find_if(descriptors_.begin(), descriptors_.end(),
        [fd](const Descriptor& descriptor) { return descriptor.fd == fd; });
    return found != descriptors_.end() ? &*found : nullptr;
}

bool EmulatedDevice::alive(int fd) const
{
    // A descriptor is alive only while the device is present and the descriptor was opened in the
    // current generation.
    const Descriptor* descriptor = descriptorOf(fd);
    return present_ && descriptor && descriptor->generation == generation_;
}

int EmulatedDevice::dispatch(int fd, unsigned long request, void* argument)
{
    // With DEVICE_CAPS set the per-node caps decide. Otherwise the whole-device capabilities do.
    const std::uint32_t caps
        = (profile_.capabilities & V4L2_CAP_DEVICE_CAPS) ? profile_.deviceCaps : profile_.capabilities;
    const bool capture = (caps & V4L2_CAP_VIDEO_CAPTURE) != 0;
    // QUERYCAP is answered for any profile. Every other request needs video capture, or it gets
    // ENOTTY.
    if (request == VIDIOC_QUERYCAP)
        return queryCapabilities(*static_cast<v4l2_capability*>(argument));
    if (!capture)
        return ENOTTY;
    switch (request) {
    case VIDIOC_ENUM_FMT: return enumerateFormat(*static_cast<v4l2_fmtdesc*>(argument));
    case VIDIOC_ENUM_FRAMESIZES: return enumerateSizes(*static_cast<v4l2_frmsizeenum*>(argument));
    case VIDIOC_ENUM_FRAMEINTERVALS: return enumerateIntervals(*static_cast<v4l2_frmivalenum*>(argument));
    case VIDIOC_G_FMT: return getFormat(*static_cast<v4l2_format*>(argument));
    case VIDIOC_S_FMT: return setFormat(*static_cast<v4l2_format*>(argument));
    case VIDIOC_G_PARM: return getParameters(*static_cast<v4l2_streamparm*>(argument));
    case VIDIOC_S_PARM: return setParameters(*static_cast<v4l2_streamparm*>(argument));
    case VIDIOC_REQBUFS: return requestBuffers(*static_cast<v4l2_requestbuffers*>(argument));
    case VIDIOC_QUERYBUF: return queryBuffer(*static_cast<v4l2_buffer*>(argument));
    case VIDIOC_QBUF: return queueBuffer(*static_cast<v4l2_buffer*>(argument));
    case VIDIOC_DQBUF: return dequeueBuffer(*static_cast<v4l2_buffer*>(argument));
    case VIDIOC_STREAMON: return streamOn();
    case VIDIOC_STREAMOFF: return streamOff();
    case VIDIOC_ENUMINPUT: return enumerateInput(*static_cast<v4l2_input*>(argument));
    // G_INPUT is answered inline, since it only reports the current index.
    case VIDIOC_G_INPUT: *static_cast<int*>(argument) = static_cast<int>(input_); return 0;
    case VIDIOC_S_INPUT: return setInput(*static_cast<int*>(argument));
    case VIDIOC_ENUMSTD: return enumerateStandard(*static_cast<v4l2_standard*>(argument));
    case VIDIOC_G_STD: return getStandard(*static_cast<v4l2_std_id*>(argument));
    case VIDIOC_S_STD: return setStandard(*static_cast<v4l2_std_id*>(argument));
    case VIDIOC_QUERY_DV_TIMINGS: return queryTimings(*static_cast<v4l2_dv_timings*>(argument));
    case VIDIOC_G_DV_TIMINGS: return getTimings(*static_cast<v4l2_dv_timings*>(argument));
    case VIDIOC_S_DV_TIMINGS: return setTimings(*static_cast<v4l2_dv_timings*>(argument));
    case VIDIOC_QUERY_EXT_CTRL: return queryControl(*static_cast<v4l2_query_ext_ctrl*>(argument));
    case VIDIOC_QUERYMENU: return queryMenu(*static_cast<v4l2_querymenu*>(argument));
    case VIDIOC_G_EXT_CTRLS: return getControls(*static_cast<v4l2_ext_controls*>(argument));
    case VIDIOC_S_EXT_CTRLS: return setControls(fd, *static_cast<v4l2_ext_controls*>(argument));
    case VIDIOC_SUBSCRIBE_EVENT: return subscribe(fd, *static_cast<v4l2_event_subscription*>(argument));
    case VIDIOC_UNSUBSCRIBE_EVENT: return unsubscribe(fd, *static_cast<v4l2_event_subscription*>(argument));
    case VIDIOC_DQEVENT: return dequeueEvent(fd, *static_cast<v4l2_event*>(argument));
    default: return ENOTTY;
    }
}

int EmulatedDevice::queryCapabilities(v4l2_capability& capability) const
{
    capability = {};
    copyText(capability.driver, sizeof capability.driver, profile_.driver);
    copyText(capability.card, sizeof capability.card, profile_.card);
    copyText(capability.bus_info, sizeof capability.bus_info, profile_.busInfo);
    capability.version = profile_.version;
    capability.capabilities = profile_.capabilities;
    capability.device_caps = profile_.deviceCaps;
    return 0;
}

int EmulatedDevice::enumerateFormat(v4l2_fmtdesc& description) const
{
    // Only single-planar capture is listed, in profile order. An index past the end ends the
    // enumeration with EINVAL.
    if (description.type != V4L2_BUF_TYPE_VIDEO_CAPTURE || description.index >= profile_.formats.size())
        return EINVAL;
    const EmulatedFormat& format = profile_.formats[description.index];
    description.pixelformat = format.fourcc;
    // A format is flagged compressed exactly when bytesPerLine knows no line size for it.
    description.flags = bytesPerLine(format.fourcc, 1) == 0 ? V4L2_FMT_FLAG_COMPRESSED : 0;
    copyText(description.description, sizeof description.description, format.description);
    return 0;
}

int EmulatedDevice::enumerateSizes(v4l2_frmsizeenum& entry) const
{
    const EmulatedFormat* format = findFormat(entry.pixel_format);
    if (!format)
        return EINVAL;
    // A ranged format is listed as one entry at index 0. It counts as continuous only when both
    // steps are 1.
    if (format->sizeRange) {
        if (entry.index != 0)
            return EINVAL;
        const bool continuous = format->sizeRange->step_width == 1 && format->sizeRange->step_height == 1;
        entry.type = continuous ? V4L2_FRMSIZE_TYPE_CONTINUOUS : V4L2_FRMSIZE_TYPE_STEPWISE;
        entry.stepwise = *format->sizeRange;
        return 0;
    }
    if (entry.index >= format->sizes.size())
        return EINVAL;
    entry.type = V4L2_FRMSIZE_TYPE_DISCRETE;
    entry.discrete = {format->sizes[entry.index].width, format->sizes[entry.index].height};
    return 0;
}

int EmulatedDevice::enumerateIntervals(v4l2_frmivalenum& entry) const
{
    const EmulatedFormat* format = findFormat(entry.pixel_format);
    if (!format)
        return EINVAL;
    if (format->intervalRange) {
        if (entry.index != 0)
            return EINVAL;
        entry.type = V4L2_FRMIVAL_TYPE_CONTINUOUS;
        entry.stepwise = *format->intervalRange;
        return 0;
    }
    // Discrete intervals are found only for a size listed exactly. A scaled or clamped size
    // answers EINVAL.
    const auto size = std::find_if(format->sizes.begin(), format->sizes.end(),
        [&](const EmulatedSize& s) { return s.width == entry.width && s.height == entry.height; });
    if (size == format->sizes.end() || entry.index >= size->intervals.size())
        return EINVAL;
    entry.type = V4L2_FRMIVAL_TYPE_DISCRETE;
    entry.discrete = size->intervals[entry.index];
    return 0;
}

int EmulatedDevice::getFormat(v4l2_format& format) const
{
    if (format.type != V4L2_BUF_TYPE_VIDEO_CAPTURE)
        return EINVAL;
    format.fmt.pix = format_;
    return 0;
}

int EmulatedDevice::setFormat(v4l2_format& format)
{
    if (format.type != V4L2_BUF_TYPE_VIDEO_CAPTURE)
        return EINVAL;
    // Format changes need streaming off and no buffers, since buffer sizes follow
    // format_.sizeimage.
    if (streaming_ || !buffers_.empty())
        return EBUSY;
    const EmulatedFormat* chosen = findFormat(format.fmt.pix.pixelformat);
    // An unknown pixel format falls back to the first listed one, which assumes the profile has at
    // least one format.
    if (!chosen)
        chosen = &profile_.formats.front();
    // An input with a standard or timings drives the size. The request is only scaled from the
    // source, and the format's own size list is ignored.
    if (const auto source = sourceSize()) {
        selectFormat(*chosen, scaledSize(*source, format.fmt.pix.width, format.fmt.pix.height));
    } else if (chosen->sizeRange) {
        const v4l2_frmsize_stepwise& range = *chosen->sizeRange;
        EmulatedSize size{
            clampToStep(format.fmt.pix.width, range.min_width, range.max_width, range.step_width),
            clampToStep(format.fmt.pix.height, range.min_height, range.max_height, range.step_height), {}};
        selectFormat(*chosen, size);
    } else {
        selectFormat(*chosen, nearestSize(chosen->sizes, format.fmt.pix.width, format.fmt.pix.height));
    }
    // Writes back what was chosen, so the caller sees the adjusted size, line and image size.
    format.fmt.pix = format_;
    return 0;
}

int EmulatedDevice::getParameters(v4l2_streamparm& parameters) const
{
    if (parameters.type != V4L2_BUF_TYPE_VIDEO_CAPTURE)
        return EINVAL;
    parameters.parm.capture = {};
    parameters.parm.capture.capability = V4L2_CAP_TIMEPERFRAME;
    parameters.parm.capture.timeperframe = interval_;
    return 0;
}

int EmulatedDevice::setParameters(v4l2_streamparm& parameters)
{
    if (parameters.type != V4L2_BUF_TYPE_VIDEO_CAPTURE)
        return EINVAL;
    if (streaming_)
        return EBUSY;
    const v4l2_fract wanted = parameters.parm.capture.timeperframe;
    const EmulatedFormat* format = findFormat(format_.pixelformat);
    // A source-driven input keeps the source's single interval whatever was asked.
    if (sourceSize()) {
        interval_ = sourceSize()->intervals.front();
    } else if (format->intervalRange) {
        const double clamped = std::clamp(
            seconds(wanted), seconds(format->intervalRange->min), seconds(format->intervalRange->max));
        // An in-range request is kept as asked. Anything outside the range, above it as well as
        // below, falls to the range's minimum.
        interval_ = clamped == seconds(wanted) ? wanted : format->intervalRange->min;
    } else if (const EmulatedSize* size = currentSize(); size && wanted.denominator != 0) {
        interval_ = *std::min_element(
            size->intervals.begin(), size->intervals.end(), [&](const v4l2_fract& a, const v4l2_fract& b) {
                return std::abs(seconds(a) - seconds(wanted)) < std::abs(seconds(b) - seconds(wanted));
            });
    }
    // Answers with the interval now in force, which may differ from the one asked for.
    return getParameters(parameters);
}

int EmulatedDevice::requestBuffers(v4l2_requestbuffers& request)
{
    if (request.type != V4L2_BUF_TYPE_VIDEO_CAPTURE || request.memory != V4L2_MEMORY_MMAP)
        return EINVAL;
    // Buffers can't be replaced while any are still mapped. munmap must bring mapped_ back to 0
    // first.
    if (streaming_ || mapped_ > 0)
        return EBUSY;
    freeBuffers();
    // At most 8 buffers, each sized for the current format. Asking for 0 frees them all and gives
    // up the streamer role, so another descriptor may take it.
    request.count = std::min(request.count, 8u);
    buffers_.resize(request.count);
    for (Buffer& buffer : buffers_)
        buffer.memory.resize(format_.sizeimage);
    if (request.count == 0)
        streamer_ = -1;
    return 0;
}

int EmulatedDevice::queryBuffer(v4l2_buffer& buffer) const
{
    if (buffer.type != V4L2_BUF_TYPE_VIDEO_CAPTURE || buffer.index >= buffers_.size())
        return EINVAL;
    buffer.length = static_cast<std::uint32_t>(buffers_[buffer.index].memory.size());
    // Each buffer's offset is a whole step apart, which mmap decodes by division.
    buffer.m.offset = static_cast<std::uint32_t>(buffer.index * kOffsetStep);
    buffer.flags = V4L2_BUF_FLAG_TIMESTAMP_MONOTONIC;
    return 0;
}

int EmulatedDevice::queueBuffer(v4l2_buffer& buffer)
{
    // Only a buffer held by the user can be queued, so queueing the same buffer twice gives
    // EINVAL.
    if (buffer.type != V4L2_BUF_TYPE_VIDEO_CAPTURE || buffer.memory != V4L2_MEMORY_MMAP
        || buffer.index >= buffers_.size() || buffers_[buffer.index].state != BufferState::User)
        return EINVAL;
    buffers_[buffer.index].state = BufferState::Queued;
    ++buffers_[buffer.index].timesQueued;
    queued_.push_back(buffer.index);
    return 0;
}

int EmulatedDevice::dequeueBuffer(v4l2_buffer& buffer)
{
    // Injected errors are answered first, even when not streaming.
    if (!dequeueErrors_.empty()) {
        const int error = dequeueErrors_.front();
        dequeueErrors_.pop_front();
        return error;
    }
    if (!streaming_)
        return EINVAL;
    // With nothing done the call answers EAGAIN at once rather than waiting.
    if (done_.empty())
        return EAGAIN;
    const std::uint32_t index = done_.front();
    done_.pop_front();
    // Takes one count from the streamer's semaphore eventfd, matching the one deliver added for
    // this buffer.
    drainReady(streamer_);
    Buffer& done = buffers_[index];
    done.state = BufferState::User;
    ++done.timesDequeued;
    // Records how many polls had happened, so deliverAndWaitTaken can wait for the reader's next
    // poll.
    done.pollsAtDequeue = polls_;
    buffer.index = index;
    buffer.bytesused = done.bytesUsed;
    buffer.flags = done.flags | V4L2_BUF_FLAG_MAPPED;
    buffer.field = V4L2_FIELD_NONE;
    buffer.timestamp = done.timestamp;
    buffer.length = static_cast<std::uint32_t>(done.memory.size());
    return 0;
}

int EmulatedDevice::streamOn()
{
    if (buffers_.empty())
        return EINVAL;
    // Only a change from off to on is counted, so repeated STREAMON calls leave streamOnCount_ at
    // one.
    if (!streaming_)
        ++streamOnCount_;
    streaming_ = true;
    return 0;
}

int EmulatedDevice::streamOff()
{
    streaming_ = false;
    // Every buffer returns to the user and both queues empty, so the caller must queue buffers
    // again before deliver can fill them.
    for (Buffer& buffer : buffers_)
        buffer.state = BufferState::User;
    queued_.clear();
    done_.clear();
    if (streamer_ >= 0) {
        std::uint64_t count = 0;
        // Reads until the non-blocking eventfd is empty, clearing the counts left by undequeued
        // Done buffers.
        while (::read(streamer_, &count, sizeof count) > 0) { }
    }
    return 0;
}

int EmulatedDevice::enumerateInput(v4l2_input& input) const
{
    if (input.index >= profile_.inputs.size())
        return EINVAL;
    const EmulatedInput& offered = profile_.inputs[input.index];
    copyText(input.name, sizeof input.name, offered.name);
    input.type = offered.type;
    input.std = offered.standards;
    // STD capability follows a non-empty standards mask, and DV_TIMINGS follows received timings.
    input.capabilities
        = (offered.standards != 0 ? V4L2_IN_CAP_STD : 0u) | (offered.received ? V4L2_IN_CAP_DV_TIMINGS : 0u);
    return 0;
}

// As vivid: an input, a standard or timings change only while no buffers are allocated.
int EmulatedDevice::setInput(int index)
{
    if (index < 0 || static_cast<std::size_t>(index) >= profile_.inputs.size())
        return EINVAL;
    if (streaming_ || !buffers_.empty())
        return EBUSY;
    input_ = static_cast<std::uint32_t>(index);
    // The first profile standard the new input supports becomes current. S-Video 2 gets PAL, and
    // Webcam 0, with no standards, gets 0.
    const auto standard = std::find_if(profile_.standards.begin(), profile_.standards.end(),
        [this](const EmulatedStandard& entry) { return (entry.id & input().standards) != 0; });
    standard_ = standard != profile_.standards.end() ? standard->id : 0;
    // The format is resized at once to the new input's source, if it has one.
    followSource();
    return 0;
}

const EmulatedInput& EmulatedDevice::input() const
{
    // input_ indexes profile_.inputs and is kept in range by setInput and replugLocked.
    return profile_.inputs[input_];
}

int EmulatedDevice::enumerateStandard(v4l2_standard& standard) const
{
    if (input().standards == 0)
        return ENODATA;
    std::uint32_t index = 0;
    for (const EmulatedStandard& entry : profile_.standards) {
        // index counts only standards the input supports, so entry numbers skip unsupported ones.
        // Example: on S-Video 2 index 1 is NTSC-M.
        if ((entry.id & input().standards) == 0 || index++ != standard.index)
            continue;
        const std::uint32_t reserved = standard.index;
        // Clears the struct but keeps the caller's index.
        standard = {};
        standard.index = reserved;
        standard.id = entry.id;
        copyText(standard.name, sizeof standard.name, entry.name);
        standard.frameperiod = entry.interval;
        // Frame lines are chosen by height alone.
        standard.framelines = entry.height == 480 ? 525 : 625;
        return 0;
    }
    return EINVAL;
}

int EmulatedDevice::getStandard(v4l2_std_id& id) const
{
    if (input().standards == 0)
        return ENODATA;
    id = standard_;
    return 0;
}

int EmulatedDevice::setStandard(v4l2_std_id id)
{
    if (input().standards == 0)
        return ENODATA;
    if ((id & input().standards) == 0)
        return EINVAL;
    // Streaming needs buffers, so checking for buffers also covers streaming.
    if (!buffers_.empty())
        return EBUSY;
    // Only bits the input supports are stored. PAL|SECAM_DK on TV 1 keeps both bits, and
    // standardEntry then reports PAL, which comes first in the list.
    standard_ = id & input().standards;
    followSource();
    return 0;
}

int EmulatedDevice::queryTimings(v4l2_dv_timings& timings) const
{
    if (!input().received)
        return ENODATA;
    timings = {};
    timings.type = V4L2_DV_BT_656_1120;
    // Reports what the input receives, which can differ from the timings set with S_DV_TIMINGS.
    timings.bt = *input().received;
    return 0;
}

int EmulatedDevice::getTimings(v4l2_dv_timings& timings) const
{
    if (!input().received)
        return ENODATA;
    timings = {};
    timings.type = V4L2_DV_BT_656_1120;
    timings.bt = timings_;
    return 0;
}

int EmulatedDevice::setTimings(const v4l2_dv_timings& timings)
{
    if (!input().received)
        return ENODATA;
    // Any BT.656/1120 timings with a non-zero size are accepted. They need not match what the
    // input receives.
    if (timings.type != V4L2_DV_BT_656_1120 || timings.bt.width == 0 || timings.bt.height == 0)
        return EINVAL;
    if (!buffers_.empty())
        return EBUSY;
    // The new timings set the source size and the interval, through sourceSize.
    timings_ = timings.bt;
    followSource();
    return 0;
}

const EmulatedStandard* EmulatedDevice::standardEntry() const
{
    // Returns the first listed entry sharing any bit with standard_. A mask of several standards
    // therefore resolves to the earliest one.
    const auto found = std::find_if(profile_.standards.begin(), profile_.standards.end(),
        [this](const EmulatedStandard& entry) { return (entry.id & standard_) != 0; });
    return found != profile_.standards.end() ? &*found : nullptr;
}

std::optional<EmulatedSize> EmulatedDevice::sourceSize() const
{
    // Timings take precedence over standards. HDMI 3 with hdTimings gives 1280x720 at {1, 60}.
    if (input().received)
        return EmulatedSize{timings_.width, timings_.height, {intervalOf(timings_)}};
    if (const EmulatedStandard* standard = input().standards != 0 ? standardEntry() : nullptr)
        return EmulatedSize{standard->width, standard->height, {standard->interval}};
    return std::nullopt;
}

void EmulatedDevice::followSource()
{
    // Keeps the current pixel format and changes only the size and interval to the source's.
    // Nothing changes without a source, or when format_ holds a format the profile doesn't list.
    const EmulatedFormat* format = findFormat(format_.pixelformat);
    if (const auto size = sourceSize(); size && format)
        selectFormat(*format, *size);
}

int EmulatedDevice::queryControl(v4l2_query_ext_ctrl& query) const
{
    // NEXT_COMPOUND is stripped from the id but otherwise ignored. Only NEXT_CTRL changes the
    // search.
    const std::uint32_t flags = V4L2_CTRL_FLAG_NEXT_CTRL | V4L2_CTRL_FLAG_NEXT_COMPOUND;
    const bool next = (query.id & V4L2_CTRL_FLAG_NEXT_CTRL) != 0;
    const std::uint32_t id = query.id & ~flags;
    for (const EmulatedControl& control : profile_.controls) {
        // With NEXT_CTRL the first control with a larger id is the next in id order, because
        // controls are kept sorted. Asking NEXT_CTRL with id 0 gives the lowest-id control.
        if (next ? control.query.id > id : control.query.id == id) {
            query = control.query;
            // Reported flags include INACTIVE worked out from the mode controls, not just the
            // stored flags.
            query.flags = flagsOf(control);
            return 0;
        }
    }
    return EINVAL;
}

int EmulatedDevice::queryMenu(v4l2_querymenu& item) const
{
    for (const EmulatedControl& control : profile_.controls) {
        if (control.query.id != item.id)
            continue;
        for (const auto& [index, label] : control.menu) {
            if (index != item.index)
                continue;
            // Integer-menu labels are stored as text and parsed here. The webcam's zoom entries
            // answer 100, 200 and 400.
            if (control.query.type == V4L2_CTRL_TYPE_INTEGER_MENU)
                item.value = std::stoll(label);
            else
                copyText(item.name, sizeof item.name, label);
            return 0;
        }
    }
    return EINVAL;
}

int EmulatedDevice::getControls(v4l2_ext_controls& controls) const
{
    for (std::uint32_t index = 0; index < controls.count; ++index) {
        v4l2_ext_control& wanted = controls.controls[index];
        const EmulatedControl* found = findControl(wanted.id);
        // error_idx always names the control being handled, so on failure it points at the one
        // that failed.
        controls.error_idx = index;
        if (!found)
            return EINVAL;
        // The check uses the stored flags, so WRITE_ONLY blocks reading whatever flagsOf would
        // add.
        if (found->query.flags & V4L2_CTRL_FLAG_WRITE_ONLY)
            return EACCES;
        if (const int error = getValue(*found, wanted); error != 0)
            return error;
    }
    return 0;
}

int EmulatedDevice::setControls(int fd, v4l2_ext_controls& controls)
{
    for (std::uint32_t index = 0; index < controls.count; ++index) {
        v4l2_ext_control& wanted = controls.controls[index];
        EmulatedControl* found = findControl(wanted.id);
        controls.error_idx = index;
        if (!found)
            return EINVAL;
        // Uses computed flags, so a control made inactive by its mode control can't be written.
        // Controls earlier in the array keep their new values when a later one fails.
        if (flagsOf(*found) & (V4L2_CTRL_FLAG_READ_ONLY | V4L2_CTRL_FLAG_INACTIVE))
            return EACCES;
        const std::vector<std::uint32_t> flagsBefore = allFlags();
        const std::int64_t before = found->value;
        const std::string textBefore = found->text;
        if (const int error = setValue(*found, wanted); error != 0)
            return error;
        // An event goes out only when the value or text actually changed. Writing the current
        // value again tells no one.
        if (found->value != before || found->text != textBefore)
            tellChanges(wanted.id, V4L2_EVENT_CTRL_CH_VALUE, fd, flagsBefore);
    }
    return 0;
}

// As the kernel's control framework: one subscription a control, events of
// one control merged while they wait.
int EmulatedDevice::subscribe(int fd, const v4l2_event_subscription& subscription)
{
    // Only control events on profiles that enable them are supported. Any other event type gets
    // ENOTTY.
    if (!profile_.controlEvents || subscription.type != V4L2_EVENT_CTRL)
        return ENOTTY;
    if (!findControl(subscription.id))
        return EINVAL;
    Listener& listener = listeners_[fd];
    // The wake eventfd is not in semaphore mode. A single read in dequeueEvent clears it, however
    // many events signalled it.
    if (listener.wake < 0)
        listener.wake = ::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
    // Subscribing again to the same control replaces the earlier subscription, flags included.
    std::erase_if(listener.subscriptions, [&](const auto& made) { return made.id == subscription.id; });
    listener.subscriptions.push_back(subscription);
    return 0;
}

int EmulatedDevice::unsubscribe(int fd, const v4l2_event_subscription& subscription)
{
    const auto listener = listeners_.find(fd);
    if (listener == listeners_.end())
        return 0;
    // V4L2_EVENT_ALL drops every subscription and every pending event of the descriptor. Otherwise
    // only those of the given control go.
    const bool all = subscription.type == V4L2_EVENT_ALL;
    std::erase_if(
        listener->second.subscriptions, [&](const auto& made) { return all || made.id == subscription.id; });
    std::erase_if(listener->second.pending,
        [&](const v4l2_event& event) { return all || event.id == subscription.id; });
    return 0;
}

int EmulatedDevice::dequeueEvent(int fd, v4l2_event& event)
{
    const auto listener = listeners_.find(fd);
    if (listener == listeners_.end() || listener->second.pending.empty())
        return ENOENT;
    event = listener->second.pending.front();
    listener->second.pending.pop_front();
    // pending tells the caller how many events remain after this one.
    event.pending = static_cast<std::uint32_t>(listener->second.pending.size());
    if (listener->second.pending.empty())
        drainReady(listener->second.wake);
    return 0;
}

void EmulatedDevice::tellChanges(
    std::uint32_t id, std::uint32_t changes, int setter, const std::vector<std::uint32_t>& flagsBefore)
{
    const std::vector<std::uint32_t> flagsNow = allFlags();
    for (auto& [fd, listener] : listeners_) {
        for (const v4l2_event_subscription& subscription : listener.subscriptions) {
            const EmulatedControl* control = findControl(subscription.id);
            // Indexes flagsNow and flagsBefore by the control's position in profile_.controls,
            // which allFlags follows.
            const std::size_t index = static_cast<std::size_t>(control - profile_.controls.data());
            // Example: fd 5 sets Auto Exposure to manual. A subscriber of Exposure Time gets
            // CH_FLAGS because INACTIVE cleared, while fd 5's own Auto Exposure subscription gets
            // nothing unless it asked for feedback.
            std::uint32_t told = flagsNow[index] != flagsBefore[index] ? V4L2_EVENT_CTRL_CH_FLAGS : 0u;
            const bool feedback = (subscription.flags & V4L2_EVENT_SUB_FL_ALLOW_FEEDBACK) != 0;
            if (subscription.id == id && (fd != setter || feedback))
                told |= changes;
            if (told != 0)
                queueEvent(listener, *control, told);
        }
    }
}

void EmulatedDevice::queueEvent(Listener& listener, const EmulatedControl& control, std::uint32_t changes)
{
    // An event still waiting for the same control is merged: change bits are OR-ed and values
    // refreshed, so one event carries the latest state.
    const auto waiting = std::find_if(listener.pending.begin(), listener.pending.end(),
        [&](const v4l2_event& event) { return event.id == control.query.id; });
    const bool fresh = waiting == listener.pending.end();
    v4l2_event& event = fresh ? listener.pending.emplace_back() : *waiting;
    const std::uint32_t toldBefore = fresh ? 0u : event.u.ctrl.changes;
    event.type = V4L2_EVENT_CTRL;
    event.id = control.query.id;
    event.u.ctrl.changes = toldBefore | changes;
    event.u.ctrl.type = control.query.type;
    if (control.query.type == V4L2_CTRL_TYPE_INTEGER64)
        event.u.ctrl.value64 = control.value;
    else
        event.u.ctrl.value = static_cast<std::int32_t>(control.value);
    event.u.ctrl.flags = flagsOf(control);
    event.u.ctrl.minimum = static_cast<std::int32_t>(control.query.minimum);
    event.u.ctrl.maximum = static_cast<std::int32_t>(control.query.maximum);
    event.u.ctrl.step = static_cast<std::int32_t>(control.query.step);
    event.u.ctrl.default_value = static_cast<std::int32_t>(control.query.default_value);
    // Only a new entry signals the wake. A merge leaves the count as it is.
    if (fresh)
        signalReady(listener.wake);
}

std::vector<std::uint32_t> EmulatedDevice::allFlags() const
{
    std::vector<std::uint32_t> flags;
    // One entry per control in profile_.controls order. tellChanges relies on that order.
    for (const EmulatedControl& control : profile_.controls)
        flags.push_back(flagsOf(control));
    return flags;
}

void EmulatedDevice::closeListener(int fd)
{
    if (const auto listener = listeners_.find(fd); listener != listeners_.end()) {
        ::close(listener->second.wake);
        listeners_.erase(listener);
    }
}

// As the kernel's control framework: a string needs room for the longest
// value and its zero, and compound values have no value field.
int EmulatedDevice::getValue(const EmulatedControl& control, v4l2_ext_control& wanted)
{
    const v4l2_query_ext_ctrl& query = control.query;
    if (query.type == V4L2_CTRL_TYPE_STRING) {
        // Too small a buffer gets ENOSPC, with size set to what is needed: 33 bytes for the
        // webcam's Orientation.
        if (wanted.size < query.elem_size) {
            wanted.size = query.elem_size;
            return ENOSPC;
        }
        copyText(wanted.string, wanted.size, control.text);
        return 0;
    }
    // Payload controls other than strings have no single value to read.
    if (query.flags & V4L2_CTRL_FLAG_HAS_PAYLOAD)
        return EINVAL;
    if (query.type == V4L2_CTRL_TYPE_INTEGER64)
        wanted.value64 = control.value;
    else
        wanted.value = static_cast<std::int32_t>(control.value);
    return 0;
}

int EmulatedDevice::setValue(EmulatedControl& control, const v4l2_ext_control& wanted)
{
    const v4l2_query_ext_ctrl& query = control.query;
    switch (query.type) {
    case V4L2_CTRL_TYPE_INTEGER:
        // Out-of-range integers are clamped, not refused. Brightness on the webcam set to 100
        // becomes 64.
        control.value = std::clamp<std::int64_t>(wanted.value, query.minimum, query.maximum);
        return 0;
    case V4L2_CTRL_TYPE_INTEGER64:
        control.value = std::clamp<std::int64_t>(wanted.value64, query.minimum, query.maximum);
        return 0;
    // Any non-zero value is stored as 1.
    case V4L2_CTRL_TYPE_BOOLEAN: control.value = wanted.value != 0; return 0;
    case V4L2_CTRL_TYPE_BITMASK:
        // Bits outside the maximum are dropped. Writing 0xFFFFFFFF to vivid's Bitmask stores
        // 0x80402010.
        control.value = static_cast<std::uint32_t>(wanted.value) & static_cast<std::uint32_t>(query.maximum);
        return 0;
    case V4L2_CTRL_TYPE_MENU:
    case V4L2_CTRL_TYPE_INTEGER_MENU: {
        // Only values listed in the menu are accepted, so gaps such as vivid Menu's 2 answer
        // EINVAL.
        const bool offered = std::any_of(control.menu.begin(), control.menu.end(),
            [&](const auto& item) { return static_cast<std::int64_t>(item.first) == wanted.value; });
        if (!offered)
            return EINVAL;
        control.value = wanted.value;
        return 0;
    }
    case V4L2_CTRL_TYPE_STRING: {
        if (wanted.size == 0 || !wanted.string)
            return EINVAL;
        // strnlen stops at size, so a string without a zero is taken as size bytes long.
        const auto length = static_cast<std::int64_t>(strnlen(wanted.string, wanted.size));
        const auto step = static_cast<std::int64_t>(std::max<std::uint64_t>(query.step, 1));
        // The length must lie within minimum and maximum and be on the step grid. For vivid's
        // String, "abc" passes and "a" answers ERANGE.
        if (length < query.minimum || length > query.maximum || (length - query.minimum) % step != 0)
            return ERANGE;
        control.text.assign(wanted.string, static_cast<std::size_t>(length));
        return 0;
    }
    // A button keeps no value. It only counts presses for buttonPresses.
    case V4L2_CTRL_TYPE_BUTTON: ++control.presses; return 0;
    // Types with no case, such as U32 arrays, areas and class entries, can't be written.
    default: return EINVAL;
    }
}

const EmulatedFormat* EmulatedDevice::findFormat(std::uint32_t fourcc) const
{
    const auto found = std::find_if(profile_.formats.begin(), profile_.formats.end(),
        [fourcc](const EmulatedFormat& format) { return format.fourcc == fourcc; });
    return found != profile_.formats.end() ? &*found : nullptr;
}

const EmulatedSize* EmulatedDevice::currentSize() const
{
    // Returns null when the current size is not listed exactly, as after scaling or clamping.
    // setParameters then leaves the interval alone.
    const EmulatedFormat* format = findFormat(format_.pixelformat);
    if (!format)
        return nullptr;
    const auto found = std::find_if(format->sizes.begin(), format->sizes.end(),
        [this](const EmulatedSize& s) { return s.width == format_.width && s.height == format_.height; });
    return found != format->sizes.end() ? &*found : nullptr;
}

EmulatedControl* EmulatedDevice::findControl(std::uint32_t id)
{
    const auto found = std::find_if(profile_.controls.begin(), profile_.controls.end(),
        [id](const EmulatedControl& control) { return control.query.id == id; });
    return found != profile_.controls.end() ? &*found : nullptr;
}

const EmulatedControl* EmulatedDevice::findControl(std::uint32_t id) const
{
    // One search serves both overloads. The const version hands back only a const pointer.
    return const_cast<EmulatedDevice*>(this)->findControl(id);
}

std::uint32_t EmulatedDevice::flagsOf(const EmulatedControl& control) const
{
    const auto ruledBy = [&](std::uint32_t modeId, std::int64_t manual) {
        const EmulatedControl* mode = findControl(modeId);
        // A mode control missing from the profile never makes its dependant inactive.
        return mode && mode->value != manual ? V4L2_CTRL_FLAG_INACTIVE : 0u;
    };
    switch (control.query.id) {
    case V4L2_CID_EXPOSURE_ABSOLUTE:
        // Exposure Time is settable only while Auto Exposure is manual. White Balance Temperature
        // and Gain only while their automatic controls are 0.
        return control.query.flags | ruledBy(V4L2_CID_EXPOSURE_AUTO, V4L2_EXPOSURE_MANUAL);
    case V4L2_CID_WHITE_BALANCE_TEMPERATURE:
        return control.query.flags | ruledBy(V4L2_CID_AUTO_WHITE_BALANCE, 0);
    case V4L2_CID_GAIN: return control.query.flags | ruledBy(V4L2_CID_AUTOGAIN, 0);
    default: return control.query.flags;
    }
}

void EmulatedDevice::selectFormat(const EmulatedFormat& format, const EmulatedSize& size)
{
    format_ = {};
    format_.width = size.width;
    format_.height = size.height;
    format_.pixelformat = format.fourcc;
    format_.field = V4L2_FIELD_NONE;
    const std::uint32_t packed = bytesPerLine(format.fourcc, size.width);
    // Padding is added only to uncompressed lines. YUYV at 640 with 32 bytes of padding gives 1312
    // bytes a line and 629,760 bytes an image.
    format_.bytesperline = packed != 0 ? packed + format.rowPadding : 0;
    format_.sizeimage = imageSize(format.fourcc, format_.bytesperline, size.width, size.height);
    format_.colorspace = format.colorspace;
    format_.ycbcr_enc = format.ycbcrEncoding;
    format_.quantization = format.quantization;
    format_.xfer_func = format.transferFunction;
    // The interval becomes the size's first listed one, else the range minimum. With neither, the
    // old interval stays.
    if (!size.intervals.empty())
        interval_ = size.intervals.front();
    else if (format.intervalRange)
        interval_ = format.intervalRange->min;
}

void EmulatedDevice::freeBuffers()
{
    // Memory is kept in retired_ only while mappings exist. Unmapped buffers are freed outright.
    if (mapped_ > 0) {
        for (Buffer& buffer : buffers_)
            retired_.push_back(std::move(buffer.memory));
    }
    buffers_.clear();
    queued_.clear();
    done_.clear();
}

void EmulatedDevice::signalReady(int fd)
{
    const std::uint64_t one = 1;
    // Adds one to the eventfd counter. A failed write is ignored.
    [[maybe_unused]] const auto written = ::write(fd, &one, sizeof one);
}

void EmulatedDevice::drainReady(int fd)
{
    std::uint64_t count = 0;
    // On a semaphore eventfd this takes one count, on a plain one it clears the counter. The
    // descriptors are non-blocking, so an empty counter returns without waiting.
    [[maybe_unused]] const auto read = ::read(fd, &count, sizeof count);
}

bool EmulatedDevice::waitLocked(
    std::unique_lock<std::recursive_mutex>& lock, const std::function<bool()>& condition)
{
    // changed_ must be a condition variable that works with a recursive mutex's lock. It returns
    // the condition's value when the wait ends, which is false after five seconds without it
    // holding.
    return changed_.wait_for(lock, kPatience, condition);
}

} // namespace v4l2::testing
