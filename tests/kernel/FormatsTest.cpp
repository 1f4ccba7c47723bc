// SPDX-License-Identifier: GPL-3.0-or-later
#include "CaseName.h"
#include "Pictures.h"
#include "Vivid.h"

#include "platform/avicap/driver.h"
#include "platform/avicap/v4l2/v4l2.h"

#include <algorithm>
#include <array>
#include <gtest/gtest.h>
#include <linux/videodev2.h>
#include <map>

namespace vivid {
namespace {

using avicap::Clock;
using lorvix::testing::CaseName;

// What the driver under test shows may differ from vivid's own RGB by this
// much on any channel: libswscale's bilinear 4:2:2 and 4:2:0 paths come
// within 5 levels; a range not expanded is off by 16 to 20, a wrong matrix more.
constexpr int kTolerance = 6;
constexpr std::chrono::seconds kFrameWait{20};
// Vivid would list 1 frame a second first: 15 keep the waits short and the
// emulated processors free.
constexpr avicap::Fraction kInterval{1, 15};

struct Size {
    int width;
    int height;
};
constexpr std::array kSizes{Size{640, 480}, Size{1280, 720}};

// How vivid is told to code its colours; empty leaves its own choice.
struct Coding {
    std::string colorspace;
    std::string encoding;
    std::string quantization;
};

bool isGrey(std::uint32_t fourcc)
{
    constexpr std::array kGrey{V4L2_PIX_FMT_GREY, V4L2_PIX_FMT_Y4, V4L2_PIX_FMT_Y6, V4L2_PIX_FMT_Y10,
        V4L2_PIX_FMT_Y12, V4L2_PIX_FMT_Y14, V4L2_PIX_FMT_Y16, V4L2_PIX_FMT_Y16_BE, V4L2_PIX_FMT_Y10BPACK,
        V4L2_PIX_FMT_Y10P};
    return std::find(kGrey.begin(), kGrey.end(), fourcc) != kGrey.end();
}

std::string fourccName(std::uint32_t fourcc)
{
    std::string name;
    for (int shift = 0; shift < 32; shift += 8) {
        const char c = static_cast<char>((fourcc >> shift) & 0x7F);
        if (std::isalnum(static_cast<unsigned char>(c)))
            name += c;
    }
    return (fourcc & (1u << 31)) ? name + "_BE" : name;
}

bool offers(avicap::Camera& camera, std::uint32_t fourcc, Size size)
{
    for (const auto& format : camera.pixelFormats()) {
        for (const auto& offered : format.sizes)
            if (format.fourcc == fourcc && offered.width == size.width && offered.height == size.height)
                return true;
    }
    return false;
}

std::string reportedCoding(const std::string& path)
{
    const Door door(path);
    v4l2_format format{};
    format.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
    if (door.control(VIDIOC_G_FMT, &format) != 0)
        return "no format";
    const v4l2_pix_format& pix = format.fmt.pix;
    return "colour space " + std::to_string(pix.colorspace) + ", encoding " + std::to_string(pix.ycbcr_enc)
        + ", quantization " + std::to_string(pix.quantization) + ", transfer "
        + std::to_string(pix.xfer_func);
}

// Vivid's own RGB of its bars: in its own colour space the same for every
// case of a size, so read once a size.
std::vector<std::uint8_t> referenceRgb(const Door& door, Size size, bool ownColourSpace)
{
    static std::map<std::pair<int, int>, std::vector<std::uint8_t>> read;
    if (!ownColourSpace)
        return door.readRgb(size.width, size.height);
    auto& reference = read[{size.width, size.height}];
    if (reference.empty())
        reference = door.readRgb(size.width, size.height);
    return reference;
}

// Makes sure a format that the driver offers shows vivid's colour bars as
// vivid's own RGB shows them, coded as vivid is told to code them; one that
// it does not offer is not kept when asked for either.
void checkColourBars(std::uint32_t fourcc, Size size, const Coding& coding)
{
    const std::string path = captureNode();
    ASSERT_FALSE(path.empty()) << "no vivid capture node";
    ASSERT_TRUE(reset(path));
    std::vector<std::uint8_t> reference;
    {
        const Door door(path);
        if (!coding.colorspace.empty()) {
            ASSERT_TRUE(door.choose("colorspace", coding.colorspace)) << coding.colorspace;
        }
        reference = referenceRgb(door, size, coding.colorspace.empty());
        ASSERT_FALSE(reference.empty()) << "vivid gives no RGB at this size";
        if (!coding.encoding.empty()) {
            ASSERT_TRUE(door.choose("y_cbcr_encoding", coding.encoding)) << coding.encoding;
        }
        if (!coding.quantization.empty()) {
            ASSERT_TRUE(door.choose("quantization", coding.quantization)) << coding.quantization;
        }
    }
    if (isGrey(fourcc))
        reference = lumaOf(reference);

    const auto camera = v4l2::makeV4l2Driver(path)->connect();
    ASSERT_TRUE(camera);
    if (!offers(*camera, fourcc, size)) {
        camera->setFormat({fourcc, size.width, size.height, kInterval});
        EXPECT_NE(camera->format().fourcc, fourcc) << "kept a format it does not offer";
        return;
    }
    ASSERT_TRUE(camera->setFormat({fourcc, size.width, size.height, kInterval}));
    const avicap::StreamFormat chosen = camera->format();
    ASSERT_EQ(chosen.fourcc, fourcc);
    ASSERT_EQ(chosen.width, size.width);
    ASSERT_EQ(chosen.height, size.height);
    const Clock::time_point since = Clock::now();
    const auto picture = camera->frames().waitPictureSince(since, kFrameWait);
    ASSERT_TRUE(picture) << "no picture";
    const BarsDifference difference = compareBars(*picture, reference);
    EXPECT_LE(difference.largest, kTolerance)
        << difference.where << "; vivid reports " << reportedCoding(path);
}

class FormatCase : public ::testing::Test {
public:
    FormatCase(std::uint32_t fourcc, Size size)
        : fourcc_(fourcc)
        , size_(size)
    {
    }
    void TestBody() override { checkColourBars(fourcc_, size_, {}); }

private:
    const std::uint32_t fourcc_;
    const Size size_;
};

std::vector<std::uint32_t> vividFormats()
{
    std::vector<std::uint32_t> fourccs;
    const std::string path = captureNode();
    if (path.empty() || !reset(path))
        return fourccs;
    const Door door(path);
    v4l2_fmtdesc description{};
    description.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
    for (; door.control(VIDIOC_ENUM_FMT, &description) == 0; ++description.index)
        fourccs.push_back(description.pixelformat);
    return fourccs;
}

struct CodingCase {
    const char* name;
    std::uint32_t fourcc;
    Size size;
    Coding coding;
};

void PrintTo(const CodingCase& row, std::ostream* out)
{
    *out << row.name;
}

class CodingTest : public ::testing::TestWithParam<CodingCase> { };

// Makes sure the colour space, Y'CbCr encoding and quantization that vivid
// reports are followed: a failure looks like bars off by 16 levels (a range
// not expanded) or hues shifted (the wrong matrix).
TEST_P(CodingTest, ShowsColourBarsAsCoded)
{
    checkColourBars(GetParam().fourcc, GetParam().size, GetParam().coding);
}

INSTANTIATE_TEST_SUITE_P(Vivid, CodingTest,
    ::testing::Values(
        CodingCase{"Rec709_YUYV_1280x720", V4L2_PIX_FMT_YUYV, {1280, 720}, {"Rec. 709", "", ""}},
        CodingCase{"Rec709_NV12_640x480", V4L2_PIX_FMT_NV12, {640, 480}, {"Rec. 709", "", ""}},
        CodingCase{"Rec709Encoding_UYVY_640x480", V4L2_PIX_FMT_UYVY, {640, 480}, {"", "Rec. 709", ""}},
        CodingCase{
            "Bt601Encoding_NV12_1280x720", V4L2_PIX_FMT_NV12, {1280, 720}, {"Rec. 709", "ITU-R 601", ""}},
        CodingCase{"Bt2020_YUYV_1280x720", V4L2_PIX_FMT_YUYV, {1280, 720}, {"BT.2020", "", ""}},
        CodingCase{"Smpte240mEncoding_YUYV_640x480", V4L2_PIX_FMT_YUYV, {640, 480}, {"", "SMPTE 240M", ""}},
        CodingCase{"FullRange_NV12_640x480", V4L2_PIX_FMT_NV12, {640, 480}, {"", "", "Full Range"}},
        CodingCase{"FullRange_YUYV_1280x720", V4L2_PIX_FMT_YUYV, {1280, 720}, {"", "", "Full Range"}},
        CodingCase{"FullRange_YU12_640x480", V4L2_PIX_FMT_YUV420, {640, 480}, {"", "", "Full Range"}},
        CodingCase{"FullRange_NV16_640x480", V4L2_PIX_FMT_NV16, {640, 480}, {"", "", "Full Range"}},
        CodingCase{"Rec709Encoding_NV61_1280x720", V4L2_PIX_FMT_NV61, {1280, 720}, {"", "Rec. 709", ""}},
        CodingCase{"FullRange_GREY_640x480", V4L2_PIX_FMT_GREY, {640, 480}, {"", "", "Full Range"}},
        CodingCase{"LimitedRange_RGB3_640x480", V4L2_PIX_FMT_RGB24, {640, 480}, {"", "", "Limited Range"}},
        CodingCase{"LimitedRange_XR24_1280x720", V4L2_PIX_FMT_XBGR32, {1280, 720}, {"", "", "Limited Range"}},
        CodingCase{"LimitedRange_RGBP_640x480", V4L2_PIX_FMT_RGB565, {640, 480}, {"", "", "Limited Range"}}),
    CaseName{});

} // namespace

void registerFormatCases()
{
    for (const std::uint32_t fourcc : vividFormats()) {
        for (const Size size : kSizes) {
            const std::string name
                = fourccName(fourcc) + '_' + std::to_string(size.width) + 'x' + std::to_string(size.height);
            ::testing::RegisterTest("VividFormats", name.c_str(), nullptr, nullptr, __FILE__, __LINE__,
                [fourcc, size]() -> ::testing::Test* { return new FormatCase(fourcc, size); });
        }
    }
}

} // namespace vivid
