// SPDX-License-Identifier: GPL-3.0-or-later
#include "platform/avicap/v4l2/YcbcrToBgr.h"

#include <algorithm>
#include <cstddef>
#include <linux/videodev2.h>

namespace v4l2 {

namespace {

using Coefficients = YcbcrToBgr::Coefficients;

constexpr int kOne = 1 << YcbcrToBgr::kFractionBits;
constexpr int kHalf = kOne / 2;
constexpr int kNeutralChroma = 128;

constexpr int fixedPoint(double value)
{
    return static_cast<int>(value * kOne + 0.5);
}

// From the luma weights of red and blue: the matrix's inverse, with
// limited range's 219 luma and 224 chroma steps widened to 255.
constexpr Coefficients coefficientsOf(double redWeight, double blueWeight, bool fullRange)
{
    const double luma = fullRange ? 1.0 : 255.0 / 219.0;
    const double chroma = fullRange ? 1.0 : 255.0 / 224.0;
    const double greenWeight = 1.0 - redWeight - blueWeight;
    const double redFromCr = 2.0 * (1.0 - redWeight);
    const double blueFromCb = 2.0 * (1.0 - blueWeight);
    return {fullRange ? 0 : 16, fixedPoint(luma), fixedPoint(chroma * redFromCr),
        fixedPoint(chroma * blueFromCb * blueWeight / greenWeight),
        fixedPoint(chroma * redFromCr * redWeight / greenWeight), fixedPoint(chroma * blueFromCb)};
}

constexpr Coefficients coefficientsOf(std::uint32_t ycbcrEncoding, bool fullRange)
{
    switch (ycbcrEncoding) {
    case V4L2_YCBCR_ENC_709:
    case V4L2_YCBCR_ENC_XV709: return coefficientsOf(0.2126, 0.0722, fullRange);
    case V4L2_YCBCR_ENC_BT2020:
    case V4L2_YCBCR_ENC_BT2020_CONST_LUM: return coefficientsOf(0.2627, 0.0593, fullRange);
    case V4L2_YCBCR_ENC_SMPTE240M: return coefficientsOf(0.212, 0.087, fullRange);
    default: return coefficientsOf(0.299, 0.114, fullRange);
    }
}

std::uint8_t level(int value)
{
    return static_cast<std::uint8_t>(std::clamp(value >> YcbcrToBgr::kFractionBits, 0, 255));
}

// One pixel; the chroma terms come with the rounding half in them.
template <int kPixelBytes>
void put(const Coefficients& k, int luma, int blueTerm, int greenTerm, int redTerm, std::uint8_t* pixel)
{
    const int scaledLuma = k.luma * (luma - k.lumaOffset);
    pixel[0] = level(scaledLuma + blueTerm);
    pixel[1] = level(scaledLuma + greenTerm);
    pixel[2] = level(scaledLuma + redTerm);
    if constexpr (kPixelBytes == 4)
        pixel[3] = 255;
}

template <int kPixelBytes>
void putPixel(const Coefficients& k, int luma, int cb, int cr, std::uint8_t* pixel)
{
    cb -= kNeutralChroma;
    cr -= kNeutralChroma;
    put<kPixelBytes>(k, luma, k.blueFromCb * cb + kHalf, kHalf - k.greenFromCb * cb - k.greenFromCr * cr,
        k.redFromCr * cr + kHalf, pixel);
}

template <int kPixelBytes>
void convertRow(const Coefficients& k, const std::uint8_t* luma, const std::uint8_t* blue,
    const std::uint8_t* red, int width, std::uint8_t* out)
{
    int x = 0;
    for (; x + 1 < width; x += 2, out += 2 * kPixelBytes) {
        const int cb = blue[x / 2] - kNeutralChroma;
        const int cr = red[x / 2] - kNeutralChroma;
        const int blueTerm = k.blueFromCb * cb + kHalf;
        const int greenTerm = kHalf - k.greenFromCb * cb - k.greenFromCr * cr;
        const int redTerm = k.redFromCr * cr + kHalf;
        put<kPixelBytes>(k, luma[x], blueTerm, greenTerm, redTerm, out);
        put<kPixelBytes>(k, luma[x + 1], blueTerm, greenTerm, redTerm, out + kPixelBytes);
    }
    if (x < width)
        putPixel<kPixelBytes>(k, luma[x], blue[x / 2], red[x / 2], out);
}

template <int kStep>
void gather(const std::uint8_t* first, int count, std::uint8_t* row)
{
    for (int i = 0; i < count; ++i)
        row[i] = first[i * kStep];
}

// The samples of one row side by side: where they lie, or gathered into `row`.
const std::uint8_t* rowOf(
    const YcbcrPicture::Samples& samples, int index, int count, std::vector<std::uint8_t>& row)
{
    const std::uint8_t* first = samples.first + static_cast<std::ptrdiff_t>(index) * samples.stride;
    if (samples.step == 1)
        return first;
    row.resize(static_cast<std::size_t>(count));
    switch (samples.step) {
    case 2: gather<2>(first, count, row.data()); break;
    case 4: gather<4>(first, count, row.data()); break;
    default:
        for (int i = 0; i < count; ++i)
            row[static_cast<std::size_t>(i)] = first[static_cast<std::ptrdiff_t>(i) * samples.step];
    }
    return row.data();
}

int chromaWidthOf(const YcbcrPicture& picture)
{
    return (picture.width + 1) / 2;
}

// Adds the samples of rows [top, bottom) to sums, column by column.
void addRows(const YcbcrPicture::Samples& samples, int top, int bottom, std::vector<std::uint32_t>& sums)
{
    std::fill(sums.begin(), sums.end(), 0);
    for (int row = top; row < bottom; ++row) {
        const std::uint8_t* sample = samples.first + static_cast<std::ptrdiff_t>(row) * samples.stride;
        for (std::uint32_t& sum : sums) {
            sum += *sample;
            sample += samples.step;
        }
    }
}

// The mean of sums [first, last), each of `rows` samples, rounded.
int meanOf(const std::vector<std::uint32_t>& sums, int first, int last, int rows)
{
    std::uint32_t total = 0;
    for (int column = first; column < last; ++column)
        total += sums[static_cast<std::size_t>(column)];
    const auto count = static_cast<std::uint32_t>((last - first) * rows);
    return static_cast<int>((total + count / 2) / count);
}

} // namespace

YcbcrToBgr::YcbcrToBgr(std::uint32_t ycbcrEncoding, bool fullRange)
    : coefficients_(coefficientsOf(ycbcrEncoding, fullRange))
{
}

void YcbcrToBgr::convert(const YcbcrPicture& picture, int pixelBytes, std::uint8_t* bgr)
{
    const int chromaWidth = chromaWidthOf(picture);
    const bool grey = picture.blue.first == nullptr;
    if (grey) {
        blueRow_.assign(static_cast<std::size_t>(chromaWidth), kNeutralChroma);
        redRow_.assign(static_cast<std::size_t>(chromaWidth), kNeutralChroma);
    }
    const std::ptrdiff_t lineBytes = static_cast<std::ptrdiff_t>(picture.width) * pixelBytes;
    for (int y = 0; y < picture.height; ++y, bgr += lineBytes) {
        const std::uint8_t* luma = rowOf(picture.luma, y, picture.width, lumaRow_);
        const int chromaRow = y / picture.chromaRows;
        const std::uint8_t* blue
            = grey ? blueRow_.data() : rowOf(picture.blue, chromaRow, chromaWidth, blueRow_);
        const std::uint8_t* red = grey ? redRow_.data() : rowOf(picture.red, chromaRow, chromaWidth, redRow_);
        if (pixelBytes == 4)
            convertRow<4>(coefficients_, luma, blue, red, picture.width, bgr);
        else
            convertRow<3>(coefficients_, luma, blue, red, picture.width, bgr);
    }
}

void YcbcrToBgr::convertSmaller(
    const YcbcrPicture& picture, int width, int height, int pixelBytes, std::uint8_t* bgr)
{
    const bool grey = picture.blue.first == nullptr;
    lumaSums_.resize(static_cast<std::size_t>(picture.width));
    blueSums_.resize(static_cast<std::size_t>(chromaWidthOf(picture)));
    redSums_.resize(blueSums_.size());
    for (int y = 0; y < height; ++y) {
        const int top = y * picture.height / height;
        const int bottom = (y + 1) * picture.height / height;
        const int chromaTop = top / picture.chromaRows;
        const int chromaBottom = (bottom - 1) / picture.chromaRows + 1;
        addRows(picture.luma, top, bottom, lumaSums_);
        if (!grey) {
            addRows(picture.blue, chromaTop, chromaBottom, blueSums_);
            addRows(picture.red, chromaTop, chromaBottom, redSums_);
        }
        for (int x = 0; x < width; ++x, bgr += pixelBytes) {
            const int left = x * picture.width / width;
            const int right = (x + 1) * picture.width / width;
            const int luma = meanOf(lumaSums_, left, right, bottom - top);
            const int cb = grey ? kNeutralChroma
                                : meanOf(blueSums_, left / 2, (right - 1) / 2 + 1, chromaBottom - chromaTop);
            const int cr = grey ? kNeutralChroma
                                : meanOf(redSums_, left / 2, (right - 1) / 2 + 1, chromaBottom - chromaTop);
            if (pixelBytes == 4)
                putPixel<4>(coefficients_, luma, cb, cr, bgr);
            else
                putPixel<3>(coefficients_, luma, cb, cr, bgr);
        }
    }
}

} // namespace v4l2
