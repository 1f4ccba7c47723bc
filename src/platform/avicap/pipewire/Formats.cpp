// SPDX-License-Identifier: GPL-3.0-or-later
#include "platform/avicap/pipewire/Formats.h"

#include <linux/videodev2.h>
#include <spa/param/format-utils.h>
#include <spa/param/video/format-utils.h>
#include <spa/pod/iter.h>

#include <algorithm>
#include <array>

namespace pipewire {
namespace {

// Pairs a PipeWire media subtype and raw video format with the V4L2 fourcc the converter reads;
// videoFormat is read only for raw entries, so an mjpg entry matches whatever format value it is
// asked with.
struct KnownFormat {
    std::uint32_t mediaSubtype;
    std::uint32_t videoFormat; // raw formats only
    std::uint32_t fourcc;
    const char* description;
};

// In order of preference.
constexpr std::array<KnownFormat, 8> kKnownFormats{{
    {SPA_MEDIA_SUBTYPE_mjpg, SPA_VIDEO_FORMAT_UNKNOWN, V4L2_PIX_FMT_MJPEG, "Motion-JPEG"},
    {SPA_MEDIA_SUBTYPE_raw, SPA_VIDEO_FORMAT_YUY2, V4L2_PIX_FMT_YUYV, "YUYV 4:2:2"},
    {SPA_MEDIA_SUBTYPE_raw, SPA_VIDEO_FORMAT_UYVY, V4L2_PIX_FMT_UYVY, "UYVY 4:2:2"},
    {SPA_MEDIA_SUBTYPE_raw, SPA_VIDEO_FORMAT_NV12, V4L2_PIX_FMT_NV12, "Y/UV 4:2:0"},
    {SPA_MEDIA_SUBTYPE_raw, SPA_VIDEO_FORMAT_I420, V4L2_PIX_FMT_YUV420, "Planar YUV 4:2:0"},
    {SPA_MEDIA_SUBTYPE_raw, SPA_VIDEO_FORMAT_RGB, V4L2_PIX_FMT_RGB24, "24-bit RGB 8-8-8"},
    {SPA_MEDIA_SUBTYPE_raw, SPA_VIDEO_FORMAT_BGR, V4L2_PIX_FMT_BGR24, "24-bit BGR 8-8-8"},
    {SPA_MEDIA_SUBTYPE_raw, SPA_VIDEO_FORMAT_GRAY8, V4L2_PIX_FMT_GREY, "8-bit Greyscale"},
}};

// The preferred size and rate are the defaults of the ranges in non-fixed formats; the smallest
// and largest values bound those ranges, and a rate of 0/1 leaves the slow end open.
constexpr spa_rectangle kPreferredSize{640, 480};
constexpr spa_fraction kPreferredRate{30, 1};
constexpr spa_rectangle kSmallestSize{1, 1};
constexpr spa_rectangle kLargestSize{8192, 8192};
constexpr spa_fraction kSlowestRate{0, 1};
constexpr spa_fraction kFastestRate{1000, 1};

// The first table entry matching wins; any mjpg format maps to the single mjpg entry, and a
// subtype absent from the table (or an unlisted raw format) yields nullptr.
const KnownFormat* knownBySpa(std::uint32_t mediaSubtype, std::uint32_t videoFormat)
{
    for (const KnownFormat& known : kKnownFormats)
        if (known.mediaSubtype == mediaSubtype
            && (mediaSubtype != SPA_MEDIA_SUBTYPE_raw || known.videoFormat == videoFormat))
            return &known;
    return nullptr;
}

const KnownFormat* knownByFourcc(std::uint32_t fourcc)
{
    for (const KnownFormat& known : kKnownFormats)
        if (known.fourcc == fourcc)
            return &known;
    return nullptr;
}

// An interval of `interval` seconds is a rate of its inverse.
spa_fraction rateOf(const avicap::Fraction& interval)
{
    // Numerator and denominator swap: an interval of 1/30 s becomes a rate of 30/1; no zero check
    // is made here.
    return {interval.denominator, interval.numerator};
}

avicap::Fraction intervalOf(const spa_fraction& rate)
{
    // The reverse swap: a rate of 30/1 becomes an interval of 1/30.
    return {rate.denom, rate.num};
}

// Builds one EnumFormat object in `builder`; fixed pins size and rate to the given values,
// otherwise both become ranges whose defaults are those values. The returned pod points into the
// builder's buffer, and a null result is dropped by wantedFormats.
const spa_pod* buildFormat(spa_pod_builder& builder, const KnownFormat& known, const spa_rectangle& size,
    const spa_fraction& rate, bool fixed)
{
    spa_pod_frame object;
    spa_pod_builder_push_object(&builder, &object, SPA_TYPE_OBJECT_Format, SPA_PARAM_EnumFormat);
    spa_pod_builder_add(&builder, SPA_FORMAT_mediaType, SPA_POD_Id(SPA_MEDIA_TYPE_video),
        SPA_FORMAT_mediaSubtype, SPA_POD_Id(known.mediaSubtype), 0);
    // Only raw video carries a format key; Motion-JPEG is named by its subtype alone.
    if (known.mediaSubtype == SPA_MEDIA_SUBTYPE_raw)
        spa_pod_builder_add(&builder, SPA_FORMAT_VIDEO_format, SPA_POD_Id(known.videoFormat), 0);
    if (fixed)
        spa_pod_builder_add(&builder, SPA_FORMAT_VIDEO_size, SPA_POD_Rectangle(&size),
            SPA_FORMAT_VIDEO_framerate, SPA_POD_Fraction(&rate), 0);
    else
        spa_pod_builder_add(&builder, SPA_FORMAT_VIDEO_size,
            SPA_POD_CHOICE_RANGE_Rectangle(&size, &kSmallestSize, &kLargestSize), SPA_FORMAT_VIDEO_framerate,
            SPA_POD_CHOICE_RANGE_Fraction(&rate, &kSlowestRate, &kFastestRate), 0);
    return static_cast<const spa_pod*>(spa_pod_builder_pop(&builder, &object));
}

// The values of a property: one for a fixed value; the default then the
// alternatives of an enumeration; the default and the largest of a range.
template <typename Value>
std::vector<Value> valuesOf(const spa_pod* format, std::uint32_t key, std::uint32_t type)
{
    // spa_pod_get_values unwraps a choice into its value array, giving the count and choice kind;
    // a plain value comes back with count 1 and choice None.
    const spa_pod_prop* prop = spa_pod_find_prop(format, nullptr, key);
    if (!prop)
        return {};
    std::uint32_t count = 0;
    std::uint32_t choice = SPA_CHOICE_None;
    const spa_pod* values = spa_pod_get_values(&prop->value, &count, &choice);
    // The type check makes the body an array of Value; a missing or empty property gives an empty
    // list.
    if (values->type != type || values->size < sizeof(Value) || count == 0)
        return {};
    const auto* first = static_cast<const Value*>(SPA_POD_BODY_CONST(values));
    switch (choice) {
    case SPA_CHOICE_None: return {first[0]};
    case SPA_CHOICE_Enum:
        // Enum arrays hold the default then the alternatives: [YUY2, YUY2, NV12] with count 3
        // gives {YUY2, NV12}; an enum holding only the default gives that one value.
        return count > 1 ? std::vector<Value>(first + 1, first + count) : std::vector<Value>{first[0]};
    case SPA_CHOICE_Range:
    case SPA_CHOICE_Step:
        // Range arrays are [default, min, max] and Step adds a step after them, so a range of
        // 640x480 within 1x1..1920x1080 gives {640x480, 1920x1080}; the minimum is never listed.
        return count > 2 ? std::vector<Value>{first[0], first[2]} : std::vector<Value>{first[0]};
    default: return {};
    }
}

// Finds or appends the entry for the fourcc; the reference stays valid only until the next append
// to `formats`, so addOffered fills one entry before asking for the next.
avicap::PixelFormat& entryFor(const KnownFormat& known, std::vector<avicap::PixelFormat>& formats)
{
    const auto found = std::find_if(formats.begin(), formats.end(),
        [&](const avicap::PixelFormat& format) { return format.fourcc == known.fourcc; });
    if (found != formats.end())
        return *found;
    return formats.emplace_back(avicap::PixelFormat{known.fourcc, known.description, {}});
}

// A size already present keeps its first intervals, so rates offered later for the same size are
// not merged; zero sizes are skipped.
void addSize(avicap::PixelFormat& format, const spa_rectangle& size, const std::vector<spa_fraction>& rates)
{
    const auto same = [&](const avicap::FrameSize& entry) {
        return entry.width == static_cast<int>(size.width) && entry.height == static_cast<int>(size.height);
    };
    if (size.width == 0 || size.height == 0 || std::any_of(format.sizes.begin(), format.sizes.end(), same))
        return;
    avicap::FrameSize entry{static_cast<int>(size.width), static_cast<int>(size.height), {}};
    // Rates with a zero part have no interval and are left out: rates {30/1, 0/1} give one
    // interval, 1/30.
    for (const spa_fraction& rate : rates)
        if (rate.num != 0 && rate.denom != 0)
            entry.intervals.push_back(intervalOf(rate));
    format.sizes.push_back(std::move(entry));
}

// The YCbCr encoding of V4L2 that the converter reads; BT.601 where the node
// names none.
std::uint32_t encodingOf(std::uint32_t colorMatrix)
{
    // Any matrix not listed, including an unknown or absent one, falls back to BT.601.
    switch (colorMatrix) {
    case SPA_VIDEO_COLOR_MATRIX_BT709: return V4L2_YCBCR_ENC_709;
    case SPA_VIDEO_COLOR_MATRIX_BT2020: return V4L2_YCBCR_ENC_BT2020;
    case SPA_VIDEO_COLOR_MATRIX_SMPTE240M: return V4L2_YCBCR_ENC_SMPTE240M;
    default: return V4L2_YCBCR_ENC_601;
    }
}

} // namespace

bool isKnownFourcc(std::uint32_t fourcc)
{
    return knownByFourcc(fourcc) != nullptr;
}

std::vector<const spa_pod*> wantedFormats(
    spa_pod_builder& builder, const std::optional<avicap::StreamFormat>& first)
{
    // The requested format comes first, fixed to its exact size and rate, so the node takes it
    // whenever it can; its fourcc appears again later as a range at its place in the preference
    // order.
    std::vector<const spa_pod*> formats;
    if (first)
        if (const KnownFormat* known = knownByFourcc(first->fourcc))
            formats.push_back(buildFormat(builder, *known,
                {static_cast<std::uint32_t>(first->width), static_cast<std::uint32_t>(first->height)},
                rateOf(first->interval), true));
    // Every known format follows as a range, so a node unable to give `first` can still settle on
    // the most preferred format it has.
    for (const KnownFormat& known : kKnownFormats)
        formats.push_back(buildFormat(builder, known, kPreferredSize, kPreferredRate, false));
    // Drops formats the builder had no room for.
    formats.erase(std::remove(formats.begin(), formats.end(), nullptr), formats.end());
    return formats;
}

std::optional<v4l2::NodeFormat> negotiatedFormat(const spa_pod* format)
{
    std::uint32_t mediaType = 0;
    std::uint32_t mediaSubtype = 0;
    if (!format || spa_format_parse(format, &mediaType, &mediaSubtype) < 0
        || mediaType != SPA_MEDIA_TYPE_video)
        return std::nullopt;
    v4l2::NodeFormat chosen;
    spa_rectangle size{};
    spa_fraction rate{};
    const KnownFormat* known = nullptr;
    // Only raw formats carry colour range and matrix; for Motion-JPEG `chosen` keeps its default
    // colour fields.
    if (mediaSubtype == SPA_MEDIA_SUBTYPE_raw) {
        spa_video_info_raw raw{};
        if (spa_format_video_raw_parse(format, &raw) < 0)
            return std::nullopt;
        known = knownBySpa(mediaSubtype, raw.format);
        size = raw.size;
        rate = raw.framerate;
        // Only the 0-255 range counts as full; an unset range is treated as limited.
        chosen.fullRange = raw.color_range == SPA_VIDEO_COLOR_RANGE_0_255;
        chosen.ycbcrEncoding = encodingOf(raw.color_matrix);
    } else if (mediaSubtype == SPA_MEDIA_SUBTYPE_mjpg) {
        spa_video_info_mjpg mjpg{};
        if (spa_format_video_mjpg_parse(format, &mjpg) < 0)
            return std::nullopt;
        known = knownBySpa(mediaSubtype, SPA_VIDEO_FORMAT_UNKNOWN);
        size = mjpg.size;
        rate = mjpg.framerate;
    }
    // Subtypes other than raw and mjpg leave `known` null, as do raw formats outside the table.
    if (!known || size.width == 0 || size.height == 0)
        return std::nullopt;
    chosen.stream = {known->fourcc, static_cast<int>(size.width), static_cast<int>(size.height),
        rate.num != 0 && rate.denom != 0 ? intervalOf(rate) : avicap::Fraction{}};
    return chosen;
}

void addOffered(const spa_pod* format, std::vector<avicap::PixelFormat>& formats)
{
    std::uint32_t mediaType = 0;
    std::uint32_t mediaSubtype = 0;
    if (!format || spa_format_parse(format, &mediaType, &mediaSubtype) < 0
        || mediaType != SPA_MEDIA_TYPE_video)
        return;
    const std::vector<spa_rectangle> sizes
        = valuesOf<spa_rectangle>(format, SPA_FORMAT_VIDEO_size, SPA_TYPE_Rectangle);
    const std::vector<spa_fraction> rates
        = valuesOf<spa_fraction>(format, SPA_FORMAT_VIDEO_framerate, SPA_TYPE_Fraction);
    // Non-raw formats run the loop once with UNKNOWN, which knownBySpa ignores for mjpg; raw
    // formats use the offered formats, so an enum of YUY2 and NV12 adds both with the same sizes.
    std::vector<std::uint32_t> videoFormats{SPA_VIDEO_FORMAT_UNKNOWN};
    if (mediaSubtype == SPA_MEDIA_SUBTYPE_raw)
        videoFormats = valuesOf<std::uint32_t>(format, SPA_FORMAT_VIDEO_format, SPA_TYPE_Id);
    for (const std::uint32_t videoFormat : videoFormats) {
        const KnownFormat* known = knownBySpa(mediaSubtype, videoFormat);
        if (!known)
            continue;
        avicap::PixelFormat& entry = entryFor(*known, formats);
        // Sizes here are the default and the largest of a range, so a node offering a range lists
        // just those two sizes.
        for (const spa_rectangle& size : sizes)
            addSize(entry, size, rates);
    }
}

} // namespace pipewire
