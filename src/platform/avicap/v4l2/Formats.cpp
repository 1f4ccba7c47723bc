// SPDX-License-Identifier: GPL-3.0-or-later
#include "platform/avicap/v4l2/Formats.h"

#include <algorithm>
#include <array>
#include <cstdlib>
#include <cstring>
#include <linux/videodev2.h>
#include <string>
#include <tuple>

namespace v4l2 {
namespace {

using avicap::Fraction;
using avicap::FrameSize;
using avicap::PixelFormat;
using avicap::StreamFormat;

// Concatenates the arrays in argument order at compile time; the result's length is the sum of
// theirs, and each fold step copies one list to where the previous one ended.
template <std::size_t... Counts>
constexpr auto joined(const std::array<std::uint32_t, Counts>&... lists)
{
    // Value-initialised so the function stays constexpr; the fold below overwrites every slot.
    std::array<std::uint32_t, (Counts + ...)> all{};
    auto out = all.begin();
    ((out = std::copy(lists.begin(), lists.end(), out)), ...);
    return all;
}

// Packed 16-bit RGB layouts. They are ours to convert, and isRgb counts them as RGB for the
// quantization default.
constexpr std::array kPackedRgb16Formats{
    V4L2_PIX_FMT_RGB565,
    V4L2_PIX_FMT_RGB565X,
    V4L2_PIX_FMT_RGB555,
    V4L2_PIX_FMT_XRGB555,
    V4L2_PIX_FMT_ARGB555,
    V4L2_PIX_FMT_RGB555X,
    V4L2_PIX_FMT_XRGB555X,
    V4L2_PIX_FMT_ARGB555X,
};

// Also the formats whose padded rows Libv4lConverter strips before handing them over, alongside
// Y16 and Y16_BE.
constexpr std::array kRgb32Formats{
    V4L2_PIX_FMT_BGR32,
    V4L2_PIX_FMT_RGB32,
    V4L2_PIX_FMT_XBGR32,
    V4L2_PIX_FMT_XRGB32,
    V4L2_PIX_FMT_ABGR32,
    V4L2_PIX_FMT_ARGB32,
};

// The mosaics of raw sensors.
constexpr std::array kBayerFormats{
    V4L2_PIX_FMT_SBGGR8,
    V4L2_PIX_FMT_SGBRG8,
    V4L2_PIX_FMT_SGRBG8,
    V4L2_PIX_FMT_SRGGB8,
    V4L2_PIX_FMT_SBGGR10,
    V4L2_PIX_FMT_SGBRG10,
    V4L2_PIX_FMT_SGRBG10,
    V4L2_PIX_FMT_SRGGB10,
    V4L2_PIX_FMT_SBGGR10P,
    V4L2_PIX_FMT_SGBRG10P,
    V4L2_PIX_FMT_SGRBG10P,
    V4L2_PIX_FMT_SRGGB10P,
    V4L2_PIX_FMT_SBGGR16,
    V4L2_PIX_FMT_SGBRG16,
    V4L2_PIX_FMT_SGRBG16,
    V4L2_PIX_FMT_SRGGB16,
};

// Converted by libswscale and libavcodec, first in order of preference when
// the camera's own format will not do.
constexpr auto kOwnFormats = joined(
    std::array{
        V4L2_PIX_FMT_MJPEG,
        V4L2_PIX_FMT_JPEG,
        V4L2_PIX_FMT_YUYV,
        V4L2_PIX_FMT_UYVY,
        V4L2_PIX_FMT_YVYU,
        V4L2_PIX_FMT_NV12,
        V4L2_PIX_FMT_NV21,
        V4L2_PIX_FMT_NV16,
        V4L2_PIX_FMT_NV61,
        V4L2_PIX_FMT_YUV420,
        V4L2_PIX_FMT_YVU420,
        V4L2_PIX_FMT_RGB24,
        V4L2_PIX_FMT_BGR24,
        V4L2_PIX_FMT_GREY,
    },
    kPackedRgb16Formats);

// The vendor layouts and compressions that libv4lconvert unpacks to YUV, in
// two groups by their place in the order of preference below.
constexpr std::array kLibv4lYuvLayouts{
    V4L2_PIX_FMT_SPCA501,
    V4L2_PIX_FMT_SPCA505,
    V4L2_PIX_FMT_SPCA508,
    V4L2_PIX_FMT_CIT_YYVYUY,
    V4L2_PIX_FMT_KONICA420,
    V4L2_PIX_FMT_SN9C20X_I420,
    V4L2_PIX_FMT_M420,
    V4L2_PIX_FMT_HM12,
    V4L2_PIX_FMT_CPIA1,
};
// Kept apart so they can sit both in the set unpacked to YUV and after PJPG and JPGL in the order
// of preference.
constexpr std::array kOmniVisionFormats{
    V4L2_PIX_FMT_OV511,
    V4L2_PIX_FMT_OV518,
};
// The set unpackedByLibv4l checks.
constexpr auto kLibv4lYuvFormats = joined(kLibv4lYuvLayouts, kOmniVisionFormats);

// Converted by libv4lconvert (version 1.22 decodes these to BGR24), after
// ours: full-colour RGB layouts before mosaics, then vendor compressions.
// Not HSV: a driver may report its hue steps as "default" and mean 256 (vivid
// does) where libv4lconvert reads 180.
constexpr auto kLibv4lFormats = joined(kRgb32Formats, kBayerFormats,
    std::array{
        V4L2_PIX_FMT_Y4,
        V4L2_PIX_FMT_Y6,
        V4L2_PIX_FMT_Y10BPACK,
        V4L2_PIX_FMT_Y16,
        V4L2_PIX_FMT_Y16_BE,
    },
    kLibv4lYuvLayouts, std::array{V4L2_PIX_FMT_PJPG, V4L2_PIX_FMT_JPGL}, kOmniVisionFormats,
    std::array{
        V4L2_PIX_FMT_STV0680,
        V4L2_PIX_FMT_SPCA561,
        V4L2_PIX_FMT_SN9C10X,
        V4L2_PIX_FMT_SN9C2028,
        V4L2_PIX_FMT_PAC207,
        V4L2_PIX_FMT_MR97310A,
        V4L2_PIX_FMT_JL2005BCD,
        V4L2_PIX_FMT_SQ905C,
        V4L2_PIX_FMT_SE401,
    });

// A linear search; the lists are short and only read.
template <std::size_t Count>
bool listed(const std::array<std::uint32_t, Count>& formats, std::uint32_t fourcc)
{
    return std::find(formats.begin(), formats.end(), fourcc) != formats.end();
}

// A size in the ints that FrameSize and StreamFormat use.
struct Size {
    int width;
    int height;
};

// What a camera with a range of sizes is offered.
constexpr std::array<Size, 14> kCommonSizes{{
    {160, 120},
    {176, 144},
    {320, 240},
    {352, 288},
    {640, 360},
    {640, 480},
    {800, 600},
    {1024, 768},
    {1280, 720},
    {1280, 960},
    {1600, 1200},
    {1920, 1080},
    {2560, 1440},
    {3840, 2160},
}};

// Frames a second offered for a range of intervals.
constexpr std::array<std::uint32_t, 8> kCommonRates{60, 50, 30, 25, 20, 15, 10, 5};

// The target for bestOffered's size distance and for nearestInterval.
constexpr Size kPreferredSize{640, 480};
// Also the interval reported when the node will not tell its own.
constexpr Fraction kPreferredInterval{1, 30};

// Our formats rank by their index, 0 for MJPEG up to 21; libv4lconvert's rank after them, so BGR32
// gets 22. A fourcc in neither list gets one past the last libv4lconvert entry and ranks after all
// of them.
int preferenceRank(std::uint32_t fourcc)
{
    const auto own = std::find(kOwnFormats.begin(), kOwnFormats.end(), fourcc);
    if (own != kOwnFormats.end())
        return static_cast<int>(own - kOwnFormats.begin());
    return static_cast<int>(kOwnFormats.size()
        + (std::find(kLibv4lFormats.begin(), kLibv4lFormats.end(), fourcc) - kLibv4lFormats.begin()));
}

// True when value lies in [minimum, maximum] on the grid that starts at minimum. A step of 0
// counts as 1, so the modulo never divides by zero. The range test runs first, so the subtraction
// cannot wrap. With minimum 160 and step 16, 640 fits because 480 % 16 is 0.
bool fitsStep(std::uint32_t value, std::uint32_t minimum, std::uint32_t maximum, std::uint32_t step)
{
    return value >= minimum && value <= maximum && (value - minimum) % std::max(step, 1u) == 0;
}

// a < b for intervals, without rounding.
bool shorter(const Fraction& a, const Fraction& b)
{
    // Cross-multiplying in 64 bits cannot overflow two 32-bit factors. For 1/30 against 1/25, 25 <
    // 30, so 1/30 is shorter.
    return std::uint64_t{a.numerator} * b.denominator < std::uint64_t{b.numerator} * a.denominator;
}

Fraction fractionOf(const v4l2_fract& fract)
{
    return {fract.numerator, fract.denominator};
}

// Picks the common rates whose intervals lie between the range's ends and ignores its step. With
// min 1/30 and max 1/5 that gives 1/30 to 1/5, since 1/60 and 1/50 are shorter than the minimum.
// When none fit, the shortest interval alone stands for the range.
std::vector<Fraction> rangeIntervals(const v4l2_frmival_stepwise& range)
{
    const Fraction shortest = fractionOf(range.min);
    const Fraction longest = fractionOf(range.max);
    std::vector<Fraction> intervals;
    for (const std::uint32_t rate : kCommonRates) {
        const Fraction interval{1, rate};
        if (!shorter(interval, shortest) && !shorter(longest, interval))
            intervals.push_back(interval);
    }
    if (intervals.empty())
        intervals.push_back(shortest);
    return intervals;
}

// Enumerates by index until the driver refuses. The first stepwise or continuous entry replaces
// the whole answer with rangeIntervals. Discrete entries with a zero part are skipped, because
// nearestInterval divides by the denominator. An empty result is allowed and leads nearestInterval
// back to 1/30.
std::vector<Fraction> queryIntervals(const Node& node, std::uint32_t fourcc, int width, int height)
{
    std::vector<Fraction> intervals;
    v4l2_frmivalenum entry{};
    entry.pixel_format = fourcc;
    entry.width = static_cast<std::uint32_t>(width);
    entry.height = static_cast<std::uint32_t>(height);
    for (; node.control(VIDIOC_ENUM_FRAMEINTERVALS, &entry) == 0; ++entry.index) {
        if (entry.type != V4L2_FRMIVAL_TYPE_DISCRETE)
            return rangeIntervals(entry.stepwise);
        if (entry.discrete.numerator != 0 && entry.discrete.denominator != 0)
            intervals.push_back(fractionOf(entry.discrete));
    }
    return intervals;
}

// Keeps the common sizes on the driver's grid, then adds the largest size unless it is already
// last. For 160x120 to 1280x720 with step 1, the list ends at 1280x720, since 1024x768 and
// 1280x960 are too tall. So the maximum is not added twice.
std::vector<Size> rangeSizes(const v4l2_frmsize_stepwise& range)
{
    std::vector<Size> sizes;
    for (const Size& size : kCommonSizes) {
        if (fitsStep(
                static_cast<std::uint32_t>(size.width), range.min_width, range.max_width, range.step_width)
            && fitsStep(static_cast<std::uint32_t>(size.height), range.min_height, range.max_height,
                range.step_height))
            sizes.push_back(size);
    }
    const Size largest{static_cast<int>(range.max_width), static_cast<int>(range.max_height)};
    if (sizes.empty() || sizes.back().width != largest.width || sizes.back().height != largest.height)
        sizes.push_back(largest);
    return sizes;
}

// Same enumeration pattern as queryIntervals. A non-discrete first answer turns into the chosen
// common sizes.
std::vector<Size> querySizes(const Node& node, std::uint32_t fourcc)
{
    std::vector<Size> sizes;
    v4l2_frmsizeenum entry{};
    entry.pixel_format = fourcc;
    for (; node.control(VIDIOC_ENUM_FRAMESIZES, &entry) == 0; ++entry.index) {
        if (entry.type != V4L2_FRMSIZE_TYPE_DISCRETE)
            return rangeSizes(entry.stepwise);
        sizes.push_back({static_cast<int>(entry.discrete.width), static_cast<int>(entry.discrete.height)});
    }
    return sizes;
}

// Runs one interval enumeration per size, so each FrameSize carries its own intervals.
std::vector<FrameSize> queryFrameSizes(const Node& node, std::uint32_t fourcc)
{
    std::vector<FrameSize> frameSizes;
    for (const Size& size : querySizes(node, fourcc))
        frameSizes.push_back(
            {size.width, size.height, queryIntervals(node, fourcc, size.width, size.height)});
    return frameSizes;
}

// Manhattan distance from 640x480: 640x360 scores 120 and 800x600 scores 280.
int distanceToPreferred(const FrameSize& size)
{
    return std::abs(size.width - kPreferredSize.width) + std::abs(size.height - kPreferredSize.height);
}

// Compares intervals as seconds in double. On a tie min_element keeps the earlier one. With no
// intervals, 1/30 is assumed.
Fraction nearestInterval(const std::vector<Fraction>& intervals)
{
    const auto gap = [](const Fraction& interval) {
        return std::abs(static_cast<double>(interval.numerator) / interval.denominator
            - static_cast<double>(kPreferredInterval.numerator) / kPreferredInterval.denominator);
    };
    const auto nearest = std::min_element(intervals.begin(), intervals.end(),
        [&](const Fraction& a, const Fraction& b) { return gap(a) < gap(b); });
    return nearest != intervals.end() ? *nearest : kPreferredInterval;
}

// Scores every size of every format as a tuple compared lexicographically: size distance first,
// then format rank. A strict < keeps the first candidate on a full tie. MJPEG at 640x480 scores
// (0,0) and beats YUYV's (0,2). With no sizes at all the result is empty.
std::optional<StreamFormat> bestOffered(const std::vector<PixelFormat>& formats)
{
    std::optional<StreamFormat> best;
    // Its zero value never wins, because the first candidate is taken through !best.
    std::tuple<int, int> bestScore{};
    for (const PixelFormat& format : formats) {
        for (const FrameSize& size : format.sizes) {
            const std::tuple score{distanceToPreferred(size), preferenceRank(format.fourcc)};
            if (!best || score < bestScore) {
                best = StreamFormat{format.fourcc, size.width, size.height, nearestInterval(size.intervals)};
                bestScore = score;
            }
        }
    }
    return best;
}

// A failed query or a zero part means the interval is unknown.
std::optional<Fraction> readInterval(const Node& node)
{
    v4l2_streamparm parameters{};
    parameters.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
    if (node.control(VIDIOC_G_PARM, &parameters) != 0)
        return std::nullopt;
    const v4l2_fract& interval = parameters.parm.capture.timeperframe;
    if (interval.numerator == 0 || interval.denominator == 0)
        return std::nullopt;
    return fractionOf(interval);
}

// The interval the node chose for the wanted one, when it lets it be set.
std::optional<Fraction> writeInterval(const Node& node, const Fraction& wanted)
{
    // Filled by G_PARM first, so S_PARM sends back the driver's own capture fields with only
    // timeperframe changed.
    v4l2_streamparm parameters{};
    parameters.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
    // A node without V4L2_CAP_TIMEPERFRAME keeps its interval; its current one is reported
    // instead.
    if (node.control(VIDIOC_G_PARM, &parameters) != 0
        || !(parameters.parm.capture.capability & V4L2_CAP_TIMEPERFRAME))
        return readInterval(node);
    parameters.parm.capture.timeperframe = {wanted.numerator, wanted.denominator};
    if (node.control(VIDIOC_S_PARM, &parameters) != 0)
        return readInterval(node);
    // S_PARM writes the interval the driver settled on back into the same struct.
    const v4l2_fract& chosen = parameters.parm.capture.timeperframe;
    if (chosen.numerator == 0 || chosen.denominator == 0)
        return readInterval(node);
    return fractionOf(chosen);
}

// RGB and its raw mosaics: full range unless the driver says otherwise.
bool isRgb(std::uint32_t fourcc)
{
    // RGB24, BGR24, the 16- and 32-bit packings and the Bayer mosaics.
    return fourcc == V4L2_PIX_FMT_RGB24 || fourcc == V4L2_PIX_FMT_BGR24 || listed(kPackedRgb16Formats, fourcc)
        || listed(kRgb32Formats, fourcc) || listed(kBayerFormats, fourcc);
}

// V4L2's default colour space: Rec. 709 for HD pictures, SMPTE 170M (BT.601)
// for SD ones; JPEG frames are JFIF, BT.601 at full range.
std::uint32_t colorspaceOf(const v4l2_pix_format& pix)
{
    // The driver's own value wins. Otherwise 1280x720 gets Rec. 709 and 640x480 gets SMPTE 170M.
    if (pix.colorspace != V4L2_COLORSPACE_DEFAULT)
        return pix.colorspace;
    if (pix.pixelformat == V4L2_PIX_FMT_MJPEG || pix.pixelformat == V4L2_PIX_FMT_JPEG)
        return V4L2_COLORSPACE_JPEG;
    return pix.height >= 720 ? V4L2_COLORSPACE_REC709 : V4L2_COLORSPACE_SMPTE170M;
}

// Rejects what cannot be converted and zero sizes. Encoding and quantization are resolved by
// videodev2's default macros from the resolved colour space. So an RGB format or a JPEG frame left
// at "default" comes out full range, and YUYV at 640x480 comes out limited.
std::optional<NodeFormat> nodeFormatOf(const v4l2_pix_format& pix, const Fraction& interval)
{
    if (!isConvertible(pix.pixelformat) || pix.width == 0 || pix.height == 0)
        return std::nullopt;
    NodeFormat format;
    format.stream = {pix.pixelformat, static_cast<int>(pix.width), static_cast<int>(pix.height), interval};
    format.bytesPerLine = pix.bytesperline;
    format.sizeImage = pix.sizeimage;
    const std::uint32_t colorspace = colorspaceOf(pix);
    format.ycbcrEncoding = pix.ycbcr_enc != V4L2_YCBCR_ENC_DEFAULT
        ? pix.ycbcr_enc
        : std::uint32_t{V4L2_MAP_YCBCR_ENC_DEFAULT(colorspace)};
    const std::uint32_t quantization = pix.quantization != V4L2_QUANTIZATION_DEFAULT
        ? pix.quantization
        : std::uint32_t{
            V4L2_MAP_QUANTIZATION_DEFAULT(isRgb(pix.pixelformat), colorspace, format.ycbcrEncoding)};
    // Only the full-or-not answer is kept of the quantization.
    format.fullRange = quantization == V4L2_QUANTIZATION_FULL_RANGE;
    format.limitedRgb = isRgb(pix.pixelformat) && !format.fullRange;
    return format;
}

} // namespace

// Both kinds of conversion count.
bool isConvertible(std::uint32_t fourcc)
{
    return listed(kOwnFormats, fourcc) || listed(kLibv4lFormats, fourcc);
}

bool convertedByLibv4l(std::uint32_t fourcc)
{
    return listed(kLibv4lFormats, fourcc);
}

bool unpackedByLibv4l(std::uint32_t fourcc)
{
    return listed(kLibv4lYuvFormats, fourcc);
}

// Enumerates in the driver's order, skipping formats we cannot convert without stopping the index.
std::vector<PixelFormat> queryPixelFormats(const Node& node)
{
    std::vector<PixelFormat> formats;
    v4l2_fmtdesc description{};
    description.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
    for (; node.control(VIDIOC_ENUM_FMT, &description) == 0; ++description.index) {
        if (!isConvertible(description.pixelformat))
            continue;
        // The description is a fixed byte array that may fill it without a terminator, hence the
        // strnlen bound.
        const auto* text = reinterpret_cast<const char*>(description.description);
        formats.push_back(
            {description.pixelformat, std::string(text, strnlen(text, sizeof description.description)),
                queryFrameSizes(node, description.pixelformat)});
    }
    return formats;
}

// The current format, with 1/30 when the interval cannot be read; empty when the node refuses or
// the format is not convertible.
std::optional<NodeFormat> readFormat(const Node& node)
{
    v4l2_format format{};
    format.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
    if (node.control(VIDIOC_G_FMT, &format) != 0)
        return std::nullopt;
    return nodeFormatOf(format.fmt.pix, readInterval(node).value_or(kPreferredInterval));
}

// For callers that do not need the refusal's code.
std::optional<NodeFormat> applyFormat(const Node& node, const StreamFormat& wanted)
{
    int error = 0;
    return applyFormat(node, wanted, error);
}

// S_FMT rewrites the struct with what the driver chose, so the result reports that rather than the
// wish. V4L2_FIELD_ANY leaves the field order to the driver.
std::optional<NodeFormat> applyFormat(const Node& node, const StreamFormat& wanted, int& error)
{
    v4l2_format format{};
    format.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
    format.fmt.pix.pixelformat = wanted.fourcc;
    format.fmt.pix.width = static_cast<std::uint32_t>(wanted.width);
    format.fmt.pix.height = static_cast<std::uint32_t>(wanted.height);
    format.fmt.pix.field = V4L2_FIELD_ANY;
    // Zero on success; any other value ends the call with no format.
    error = node.control(VIDIOC_S_FMT, &format);
    if (error != 0)
        return std::nullopt;
    // The interval is set only once the format took. If it can be neither set nor read, the wanted
    // one is reported.
    return nodeFormatOf(format.fmt.pix, writeInterval(node, wanted.interval).value_or(wanted.interval));
}

// Querying every format and size happens only when the current format is unreadable or not
// convertible.
std::optional<StreamFormat> preferredFormat(const Node& node)
{
    if (const auto current = readFormat(node))
        return current->stream;
    return bestOffered(queryPixelFormats(node));
}

} // namespace v4l2
