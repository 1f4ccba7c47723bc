// SPDX-License-Identifier: GPL-3.0-or-later
#include "CaseName.h"
#include "Support.h"

#include "platform/avicap/v4l2/v4l2.h"

#include <algorithm>
#include <cstring>
#include <gtest/gtest.h>

namespace v4l2::testing {
namespace {

using avicap::Clock;
using avicap::Control;
using lorvix::testing::CaseName;

// One reported frame size with its rates. It is flattened out of avicap::FrameSize so that a whole
// format's sizes can be compared with a single EXPECT_EQ against a literal list.
struct SizeRow {
    int width;
    int height;
    std::vector<std::uint32_t> rates; // frames a second, 1/interval
};

// Keeps the sizes in the order the camera reports them. Each interval becomes a rate by integer
// division of denominator by numerator, so {1, 30} gives 30 and {1, 15} gives 15; any fractional
// part of the rate is dropped.
std::vector<SizeRow> rowsOf(const avicap::PixelFormat& format)
{
    std::vector<SizeRow> rows;
    for (const avicap::FrameSize& size : format.sizes) {
        SizeRow row{size.width, size.height, {}};
        for (const avicap::Fraction& interval : size.intervals)
            row.rates.push_back(interval.denominator / interval.numerator);
        rows.push_back(row);
    }
    return rows;
}

// Needed so that EXPECT_EQ can compare vectors of SizeRow; rows are equal only when the width, the
// height and every rate in order match.
bool operator==(const SizeRow& a, const SizeRow& b)
{
    return a.width == b.width && a.height == b.height && a.rates == b.rates;
}

// Lets gtest print a differing row as, for example, "640x480 (2 rates)"; the rates themselves are
// not printed, only their count.
void PrintTo(const SizeRow& row, std::ostream* out)
{
    *out << row.width << "x" << row.height << " (" << row.rates.size() << " rates)";
}

// Fixture that holds one emulated device and the camera connected to it. SetUp connects to the
// plain UVC webcam profile, and a test that needs another profile calls connect again.
class ReportsTest : public ::testing::Test {
protected:
    // Replaces both members, so later checks on device and camera refer to the newest connection.
    // A failed ASSERT here only leaves this helper, so the calling test keeps running after the
    // failure is recorded.
    void connect(Profile profile)
    {
        device = std::make_shared<EmulatedDevice>(kDevicePath, std::move(profile));
        camera = makeV4l2Driver(kDevicePath, device)->connect();
        ASSERT_TRUE(camera);
    }
    void SetUp() override { connect(uvcWebcam()); }

    // Returns the first control with exactly this name, or nullptr if there is none. The pointer
    // points into the given vector, so a test that keeps the pointer must keep the vector alive,
    // which is why most callers store controls() in a local first.
    const Control* findControl(const std::vector<Control>& controls, const std::string& name)
    {
        const auto found = std::find_if(
            controls.begin(), controls.end(), [&](const Control& control) { return control.name == name; });
        return found != controls.end() ? &*found : nullptr;
    }

    std::shared_ptr<EmulatedDevice> device;
    std::unique_ptr<avicap::Camera> camera;
};

// Makes sure the format dialog sees every convertible format with its
// sizes and intervals, and nothing it could not show.
TEST_F(ReportsTest, PixelFormatsListConvertibleFormatsWithSizesAndIntervals)
{
    const auto formats = camera->pixelFormats();
    // Exactly two formats. This count is what shows that a format the camera offers but cannot
    // convert, such as H264, is left out of the list.
    ASSERT_EQ(formats.size(), 2u);
    EXPECT_EQ(formats[0].fourcc, V4L2_PIX_FMT_YUYV);
    EXPECT_EQ(formats[0].description, "YUYV 4:2:2");
    // Sizes come in device order, not sorted, and 1280x720 carries only one rate. This shows that
    // each size keeps its own interval list.
    EXPECT_EQ(rowsOf(formats[0]),
        (std::vector<SizeRow>{{640, 480, {30, 15}}, {320, 240, {30, 15}}, {1280, 720, {10}}}));
    EXPECT_EQ(formats[1].fourcc, V4L2_PIX_FMT_MJPEG);
    EXPECT_EQ(formats[1].sizes.size(), 3u);
}

TEST_F(ReportsTest, RangesOfferCommonSizesAndRates)
{
    Profile profile = uvcWebcam();
    // A stepwise format: widths from 320 to 1280 and heights from 240 to 720 in steps of 1, with
    // intervals from 1/30 to 1/1 in steps of 1/1. There is no discrete size list to report.
    EmulatedFormat ranged{V4L2_PIX_FMT_YUYV, "YUYV 4:2:2", {},
        v4l2_frmsize_stepwise{320, 1280, 1, 240, 720, 1}, v4l2_frmival_stepwise{{1, 30}, {1, 1}, {1, 1}}};
    // Keeps the profile's second format first and puts the ranged YUYV after it, so the ranged
    // format is the one checked at index 1.
    profile.formats = {profile.formats[1], ranged};
    connect(profile);
    const auto formats = camera->pixelFormats();
    ASSERT_EQ(formats.size(), 2u);
    // From a continuous range the camera offers common rates in steps of five from 30 down to 5.
    // The 1 frame a second that the range also allows is not among them.
    const std::vector<std::uint32_t> rates{30, 25, 20, 15, 10, 5};
    EXPECT_EQ(rowsOf(formats[1]),
        (std::vector<SizeRow>{{320, 240, rates}, {352, 288, rates}, {640, 360, rates}, {640, 480, rates},
            {800, 600, rates}, {1280, 720, rates}}));
}

TEST_F(ReportsTest, SetFormatRestartsStreamAtNewFormat)
{
    ASSERT_TRUE(camera->setFormat({V4L2_PIX_FMT_YUYV, 320, 240, {1, 15}}));
    const avicap::StreamFormat format = camera->format();
    EXPECT_EQ(format.width, 320);
    EXPECT_EQ(format.height, 240);
    EXPECT_EQ(format.interval.denominator, 15u);
    // Two stream starts: one when the camera connected and one for the restart at the new format.
    EXPECT_EQ(device->streamOnCount(), 2);
    EXPECT_EQ(device->interval().denominator, 15u);
    const Clock::time_point before = Clock::now();
    // A frame at the new size is delivered and must arrive at that size. This shows the stream
    // really runs at 320x240 and not only reports it.
    ASSERT_TRUE(device->deliver(yuyvFrame(320, 240)));
    const auto frame = frameSince(*camera, before);
    ASSERT_TRUE(frame);
    EXPECT_EQ(frame->width, 320);
    EXPECT_EQ(frame->height, 240);
}

TEST_F(ReportsTest, SetFormatReportsWhatDeviceChose)
{
    // Asks for a size and rate the device does not have. The camera must then report the 1280x720
    // at 1/30 the device chose, not the 1300x700 at 1/25 requested.
    ASSERT_TRUE(camera->setFormat({V4L2_PIX_FMT_MJPEG, 1300, 700, {1, 25}}));
    const avicap::StreamFormat format = camera->format();
    EXPECT_EQ(format.fourcc, V4L2_PIX_FMT_MJPEG);
    EXPECT_EQ(format.width, 1280);
    EXPECT_EQ(format.height, 720);
    EXPECT_EQ(format.interval.numerator, 1u);
    EXPECT_EQ(format.interval.denominator, 30u);
}

TEST_F(ReportsTest, UnconvertibleFormatIsRefusedAndStreamGoesOn)
{
    // Refusing the format must leave the stream as it was: still YUYV, and still taking frames at
    // the connect-time 640x480.
    EXPECT_FALSE(camera->setFormat({V4L2_PIX_FMT_H264, 1920, 1080, {1, 30}}));
    EXPECT_EQ(camera->format().fourcc, V4L2_PIX_FMT_YUYV);
    const Clock::time_point before = Clock::now();
    ASSERT_TRUE(device->deliver(yuyvFrame(640, 480)));
    EXPECT_TRUE(frameSince(*camera, before));
}

// Makes sure the source dialog can list and switch inputs.
TEST_F(ReportsTest, InputsAreListedAndSwitched)
{
    Profile profile = uvcWebcam();
    profile.inputs = {{"Camera 1"}, {"Composite"}};
    connect(profile);
    const auto inputs = camera->inputs();
    ASSERT_EQ(inputs.size(), 2u);
    EXPECT_EQ(inputs[1].index, 1u);
    EXPECT_EQ(inputs[1].name, "Composite");
    EXPECT_EQ(camera->input(), 0u);
    // Switching inputs is expected to leave the device streaming.
    ASSERT_TRUE(camera->setInput(1));
    EXPECT_EQ(camera->input(), 1u);
    EXPECT_EQ(device->currentInput(), 1u);
    EXPECT_TRUE(device->streaming());
    // Index 5 is past the two inputs, so the call is refused and input 1 stays current.
    EXPECT_FALSE(camera->setInput(5));
    EXPECT_EQ(camera->input(), 1u);
}

// The expected report for one control, with its menu as index and label pairs.
struct ControlRow {
    const char* name;
    Control::Kind kind;
    std::int64_t minimum;
    std::int64_t maximum;
    std::int64_t value;
    std::vector<std::pair<std::int64_t, std::string>> menu;
};

// Makes sure each kind of control reaches the source dialog with its range,
// value and menu items (gaps left out).
class ControlKindTest : public ReportsTest, public ::testing::WithParamInterface<ControlRow> { };

TEST_P(ControlKindTest, ControlIsReported)
{
    const auto controls = camera->controls();
    const Control* control = findControl(controls, GetParam().name);
    ASSERT_TRUE(control);
    EXPECT_EQ(control->kind, GetParam().kind);
    EXPECT_EQ(control->minimum, GetParam().minimum);
    EXPECT_EQ(control->maximum, GetParam().maximum);
    EXPECT_EQ(control->value, GetParam().value);
    EXPECT_EQ(control->menu, GetParam().menu);
}

// Auto Exposure spans 0 to 3 but lists only items 1 and 3, so indices the device does not name are
// left out rather than shown as blank entries. Zoom, Absolute reaches the dialog as a menu whose
// labels are its numbers.
INSTANTIATE_TEST_SUITE_P(Controls, ControlKindTest,
    ::testing::Values(ControlRow{"Brightness", Control::Kind::Integer, -64, 64, 0, {}},
        ControlRow{"White Balance, Automatic", Control::Kind::Boolean, 0, 1, 1, {}},
        ControlRow{"Power Line Frequency", Control::Kind::Menu, 0, 2, 1,
            {{0, "Disabled"}, {1, "50 Hz"}, {2, "60 Hz"}}},
        ControlRow{"Auto Exposure", Control::Kind::Menu, 0, 3, 3,
            {{1, "Manual Mode"}, {3, "Aperture Priority Mode"}}},
        ControlRow{"Zoom, Absolute", Control::Kind::Menu, 0, 2, 0, {{0, "100"}, {1, "200"}, {2, "400"}}},
        ControlRow{"Pan, Reset", Control::Kind::Button, 0, 0, 0, {}}),
    [](const auto& testInfo) {
        // gtest parameter names allow only letters, digits and underscores, so everything else is
        // dropped; for example "White Balance, Automatic" becomes "WhiteBalanceAutomatic".
        std::string name = testInfo.param.name;
        std::erase_if(name, [](char c) { return !std::isalnum(static_cast<unsigned char>(c)); });
        return name;
    });

// Makes sure what the dialog has no widget for stays out of it: class
// headings, disabled controls, arrays and compound values.
class HiddenControlTest : public ReportsTest, public ::testing::WithParamInterface<const char*> {
protected:
    void SetUp() override { connect(vividDevice()); }
};

TEST_P(HiddenControlTest, ControlIsLeftOut)
{
    // Only checks for null, so passing the temporary vector directly is enough here.
    EXPECT_FALSE(findControl(camera->controls(), GetParam()));
}

INSTANTIATE_TEST_SUITE_P(Controls, HiddenControlTest,
    ::testing::Values("User Controls", "Camera Controls", "Vivid Controls", "U32 1 Element Array", "Area"),
    [](const auto& testInfo) {
        std::string name = testInfo.param;
        std::erase_if(name, [](char c) { return !std::isalnum(static_cast<unsigned char>(c)); });
        return name;
    });

TEST_F(ReportsTest, DisabledControlIsLeftOut)
{
    // The webcam profile's Sharpness is disabled. UnchangeableControlsAreRefused also expects
    // setting it to fail.
    EXPECT_FALSE(findControl(camera->controls(), "Sharpness"));
}

struct VividControlRow {
    const char* name;
    Control::Kind kind;
    std::int64_t value;
    std::string text;
    bool readOnly;
    std::uint32_t group;
    const char* groupName;
};

// Printing only the name keeps failure messages short and avoids printing the const char* group
// name field by field.
void PrintTo(const VividControlRow& row, std::ostream* out)
{
    *out << row.name;
}

// Makes sure each type of control vivid offers reaches the dialog with its
// value, whether it can be changed, and its class; a failure looks like a
// bitmask read as a negative number or a string without its text.
class VividControlTest : public ReportsTest, public ::testing::WithParamInterface<VividControlRow> {
protected:
    void SetUp() override { connect(vividDevice()); }
};

TEST_P(VividControlTest, ControlIsReported)
{
    const auto controls = camera->controls();
    const Control* control = findControl(controls, GetParam().name);
    ASSERT_TRUE(control);
    EXPECT_EQ(control->kind, GetParam().kind);
    EXPECT_EQ(control->value, GetParam().value);
    EXPECT_EQ(control->text, GetParam().text);
    EXPECT_EQ(control->readOnly, GetParam().readOnly);
    EXPECT_EQ(control->group, GetParam().group);
    EXPECT_EQ(control->groupName, GetParam().groupName);
}

// Compared as is with the group the camera reports for the vivid-specific Test Pattern control.
constexpr std::uint32_t kVividClass = 0x00f00000;

INSTANTIATE_TEST_SUITE_P(Controls, VividControlTest,
    ::testing::Values(VividControlRow{"Brightness", Control::Kind::Integer, 128, "", false,
                          V4L2_CTRL_CLASS_USER, "User Controls"},
        VividControlRow{
            "Integer 64 Bits", Control::Kind::Integer64, 0, "", false, V4L2_CTRL_CLASS_USER, "User Controls"},
        VividControlRow{
            "Boolean", Control::Kind::Boolean, 1, "", false, V4L2_CTRL_CLASS_USER, "User Controls"},
        VividControlRow{"Menu", Control::Kind::Menu, 3, "", false, V4L2_CTRL_CLASS_USER, "User Controls"},
        VividControlRow{
            "Integer Menu", Control::Kind::Menu, 4, "", false, V4L2_CTRL_CLASS_USER, "User Controls"},
        VividControlRow{
            "Bitmask", Control::Kind::Bitmask, 0x80002000, "", false, V4L2_CTRL_CLASS_USER, "User Controls"},
        VividControlRow{
            "String", Control::Kind::String, 0, "  ", false, V4L2_CTRL_CLASS_USER, "User Controls"},
        VividControlRow{"Button", Control::Kind::Button, 0, "", false, V4L2_CTRL_CLASS_USER, "User Controls"},
        VividControlRow{"Read-Only Integer 32 Bits", Control::Kind::Integer, 0, "", true,
            V4L2_CTRL_CLASS_USER, "User Controls"},
        VividControlRow{
            "Auto Exposure", Control::Kind::Menu, 3, "", false, V4L2_CTRL_CLASS_CAMERA, "Camera Controls"},
        VividControlRow{"Test Pattern", Control::Kind::Menu, 0, "", false, kVividClass, "Vivid Controls"}),
    [](const auto& testInfo) {
        std::string name = testInfo.param.name;
        std::erase_if(name, [](char c) { return !std::isalnum(static_cast<unsigned char>(c)); });
        return name;
    });

// Makes sure a string is set within the lengths the driver allows and kept
// when the camera comes back; a failure looks like a refused length that
// still reports success.
TEST_F(ReportsTest, StringControlIsSetWithinItsLengths)
{
    connect(vividDevice());
    // The id of the control reported as "String", as the final check reads it back by that name.
    constexpr std::uint32_t kString = V4L2_CID_USER_BASE | 0xf005;
    EXPECT_TRUE(camera->setControlText(kString, "abcd"));
    EXPECT_EQ(device->controlText(kString), "abcd");
    // A length of 4 is accepted while lengths of 1 and 5 are refused, and after each refusal the
    // device must still hold "abcd".
    EXPECT_FALSE(camera->setControlText(kString, "a"));
    EXPECT_FALSE(camera->setControlText(kString, "abcde"));
    // A string control has no integer value, so setting it through setControl must fail too.
    EXPECT_FALSE(camera->setControl(kString, 1));
    EXPECT_EQ(findControl(camera->controls(), "String")->text, "abcd");
}

TEST_F(ReportsTest, ReadOnlyControlIsRefused)
{
    connect(vividDevice());
    constexpr std::uint32_t kReadOnly = V4L2_CID_USER_BASE | 0xf00c;
    EXPECT_FALSE(camera->setControl(kReadOnly, 7));
    // Changed on the device side after the refusal; the report must show 9, so controls() reads
    // values from the device rather than from the camera's own record.
    device->changeControl(kReadOnly, 9);
    EXPECT_EQ(findControl(camera->controls(), "Read-Only Integer 32 Bits")->value, 9);
}

struct SourceRow {
    const char* name;
    std::uint32_t input;
    int width;
    int height;
    avicap::Fraction interval;
    // Names of the video standards the input offers. An empty list means the input has no
    // standards, as for the webcam and HDMI inputs.
    std::vector<std::string> standards;
    bool digital;
};

void PrintTo(const SourceRow& row, std::ostream* out)
{
    *out << row.name;
}

// Makes sure an input streams at what its source sends: an analogue one at
// its standard's size, a digital one at the timings it receives; a failure
// looks like a stream kept at the size of the input before.
class SourceTest : public ReportsTest, public ::testing::WithParamInterface<SourceRow> {
protected:
    void SetUp() override { connect(vividDevice()); }
};

TEST_P(SourceTest, StreamFollowsInput)
{
    const SourceRow& row = GetParam();
    ASSERT_TRUE(camera->setInput(row.input));
    EXPECT_EQ(camera->input(), row.input);
    const avicap::StreamFormat format = camera->format();
    EXPECT_EQ(format.width, row.width);
    EXPECT_EQ(format.height, row.height);
    EXPECT_EQ(format.interval.numerator, row.interval.numerator);
    EXPECT_EQ(format.interval.denominator, row.interval.denominator);
    std::vector<std::string> standards;
    for (const avicap::VideoStandard& standard : camera->standards())
        standards.push_back(standard.name);
    EXPECT_EQ(standards, row.standards);
    const auto timings = camera->timings();
    // Only a digital input reports timings. Their size must match the stream, and their rate is
    // checked to within 0.01 of 60.
    ASSERT_EQ(timings.has_value(), row.digital);
    if (timings) {
        EXPECT_EQ(timings->width, row.width);
        EXPECT_EQ(timings->height, row.height);
        EXPECT_NEAR(timings->framesPerSecond, 60, 0.01);
    }
    const Clock::time_point before = Clock::now();
    // Delivers a frame at the input's own size. A frame arriving at that size shows the stream was
    // reconfigured, not left at the previous input's size.
    ASSERT_TRUE(device->deliver(yuyvFrame(row.width, row.height)));
    const auto frame = frameSince(*camera, before);
    ASSERT_TRUE(frame);
    EXPECT_EQ(frame->width, row.width);
    EXPECT_EQ(frame->height, row.height);
}

INSTANTIATE_TEST_SUITE_P(Inputs, SourceTest,
    ::testing::Values(SourceRow{"Webcam", 0, 640, 360, {1, 30}, {}, false},
        SourceRow{"Tuner", 1, 720, 576, {1, 25}, {"PAL", "NTSC-M", "SECAM-DK"}, false},
        SourceRow{"SVideo", 2, 720, 576, {1, 25}, {"PAL", "NTSC-M"}, false},
        SourceRow{"Hdmi", 3, 1280, 720, {1, 60}, {}, true}),
    CaseName{});

// Makes sure a standard chosen sets the frame size and rate it makes.
TEST_F(ReportsTest, StandardSetsFrameSize)
{
    connect(vividDevice());
    ASSERT_TRUE(camera->setInput(1));
    // The tuner input starts on PAL, the first of its standards.
    EXPECT_EQ(camera->standard(), V4L2_STD_PAL);
    ASSERT_TRUE(camera->setStandard(V4L2_STD_NTSC_M));
    EXPECT_EQ(camera->standard(), V4L2_STD_NTSC_M);
    // Switching to NTSC-M changes the stream to 480 lines with an interval denominator of 30000,
    // while the stream stays running.
    EXPECT_EQ(camera->format().height, 480);
    EXPECT_EQ(camera->format().interval.denominator, 30000u);
    EXPECT_TRUE(device->streaming());
    // PAL-M is not among the tuner's standards, so it is refused and the NTSC-M size is kept.
    EXPECT_FALSE(camera->setStandard(V4L2_STD_PAL_M));
    EXPECT_EQ(camera->format().height, 480);
    ASSERT_TRUE(camera->setInput(0));
    // Input 0 has no standards, so setting one fails and its 640x360 format stays.
    EXPECT_FALSE(camera->setStandard(V4L2_STD_NTSC_M));
    EXPECT_EQ(camera->format().height, 360);
}

TEST_F(ReportsTest, ControlsApplyLiveAndReportDeviceValue)
{
    ASSERT_TRUE(camera->setControl(V4L2_CID_BRIGHTNESS, 10));
    EXPECT_EQ(device->controlValue(V4L2_CID_BRIGHTNESS), 10);
    // 500 is past Brightness's maximum of 64. The set still succeeds, and the report shows the
    // clamped 64 the device kept.
    ASSERT_TRUE(camera->setControl(V4L2_CID_BRIGHTNESS, 500));
    EXPECT_EQ(findControl(camera->controls(), "Brightness")->value, 64);
    ASSERT_TRUE(camera->setControl(V4L2_CID_POWER_LINE_FREQUENCY, 2));
    EXPECT_EQ(findControl(camera->controls(), "Power Line Frequency")->value, 2);
    EXPECT_TRUE(device->streaming());
}

struct ModeRow {
    const char* name;
    std::uint32_t mode;
    std::int64_t manual;
    // Names the control's display name, which is how the test finds it.
    const char* ruled; // the control the mode rules out unless manual
    std::int64_t value;
};

// Makes sure a control that its automatic mode rules out is reported
// inactive, with its value, and active once the mode is manual.
class ModeTest : public ReportsTest, public ::testing::WithParamInterface<ModeRow> { };

TEST_P(ModeTest, RuledControlIsActiveOnlyInManualMode)
{
    // Reads the controls again on every call, so a change in the active flag after the mode switch
    // is seen. It dereferences without checking, which is why the ASSERT below must pass first.
    const auto ruled = [&] { return *findControl(camera->controls(), GetParam().ruled); };
    ASSERT_TRUE(findControl(camera->controls(), GetParam().ruled));
    EXPECT_FALSE(ruled().active);
    EXPECT_EQ(ruled().value, GetParam().value);
    ASSERT_TRUE(camera->setControl(GetParam().mode, GetParam().manual));
    EXPECT_TRUE(ruled().active);
    // The ruled control's value is the same before and after, so switching mode must not reset it.
    EXPECT_EQ(ruled().value, GetParam().value);
}

INSTANTIATE_TEST_SUITE_P(Controls, ModeTest,
    ::testing::Values(
        ModeRow{"Exposure", V4L2_CID_EXPOSURE_AUTO, V4L2_EXPOSURE_MANUAL, "Exposure Time, Absolute", 250},
        ModeRow{"WhiteBalance", V4L2_CID_AUTO_WHITE_BALANCE, 0, "White Balance Temperature", 4600}),
    CaseName{});

TEST_F(ReportsTest, ValuesTheCameraChangesAreReported)
{
    // Changed on the device side, as a camera's automatic mode would; the next controls() must
    // show it.
    device->changeControl(V4L2_CID_EXPOSURE_ABSOLUTE, 600);
    EXPECT_EQ(findControl(camera->controls(), "Exposure Time, Absolute")->value, 600);
}

// Makes sure a 64-bit control keeps its whole range and value both ways.
TEST_F(ReportsTest, WideControlKeepsSixtyFourBits)
{
    // 2 to the 40th power, that is 1099511627776, well beyond 32 bits. Any narrowing on the way in
    // or out would change the range or the value.
    constexpr std::int64_t kFar = std::int64_t{1} << 40;
    Profile profile = uvcWebcam();
    EmulatedControl wide;
    wide.query.id = V4L2_CID_PIXEL_RATE;
    wide.query.type = V4L2_CTRL_TYPE_INTEGER64;
    std::strcpy(wide.query.name, "Pixel Rate");
    wide.query.minimum = -kFar;
    wide.query.maximum = kFar;
    wide.query.step = 1;
    // A single element, so the control is not an array and is not left out with the hidden ones.
    wide.query.elems = 1;
    profile.controls.push_back(wide);
    connect(profile);
    // kFar - 3 lies inside the range and has low bits set, so both the high and the low part must
    // survive the round trip to the device.
    ASSERT_TRUE(camera->setControl(V4L2_CID_PIXEL_RATE, kFar - 3));
    EXPECT_EQ(device->controlValue(V4L2_CID_PIXEL_RATE), kFar - 3);
    const auto controls = camera->controls();
    const Control* control = findControl(controls, "Pixel Rate");
    ASSERT_TRUE(control);
    EXPECT_EQ(control->minimum, -kFar);
    EXPECT_EQ(control->maximum, kFar);
    EXPECT_EQ(control->value, kFar - 3);
}

TEST_F(ReportsTest, UnchangeableControlsAreRefused)
{
    // Each of these sets must fail, including Sharpness, which is disabled, and Exposure Time,
    // Absolute, which is inactive while automatic exposure is on.
    EXPECT_FALSE(camera->setControl(V4L2_CID_CHROMA_GAIN, 1));
    EXPECT_FALSE(camera->setControl(V4L2_CID_SHARPNESS, 1));
    EXPECT_FALSE(camera->setControl(V4L2_CID_EXPOSURE_ABSOLUTE, 100));
    EXPECT_FALSE(camera->setControl(0x12345678, 1));
    // The device still holds Chroma Gain's 5, so a refused set never reaches it.
    EXPECT_EQ(device->controlValue(V4L2_CID_CHROMA_GAIN), 5);
}

} // namespace
} // namespace v4l2::testing
