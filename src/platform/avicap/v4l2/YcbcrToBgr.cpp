// SPDX-License-Identifier: GPL-3.0-or-later
#include "platform/avicap/v4l2/YcbcrToBgr.h"

#include <algorithm>
#include <bit>
#include <cstddef>
#include <cstring>
#include <linux/videodev2.h>

namespace v4l2 {

namespace {

using Coefficients = YcbcrToBgr::Coefficients;

// kOne is 1.0 in fixed point; kHalf, added before each shift, rounds to nearest.
constexpr int kOne = 1 << YcbcrToBgr::kFractionBits;
constexpr int kHalf = kOne / 2;
// Cb and Cr are centred on 128 and made signed by subtracting it.
constexpr int kNeutralChroma = 128;

// Of a coefficient, every one of which is positive.
constexpr int fixedPoint(double value)
{
    // Adding 0.5 and truncating rounds only non-negative values correctly, which is why the green
    // factors are kept positive and subtracted in termsOf.
    return static_cast<int>(value * kOne + 0.5); // NOLINT(bugprone-incorrect-roundings)
}

// From the luma weights of red and blue: the matrix's inverse, with
// limited range's 219 luma and 224 chroma steps widened to 255.
constexpr Coefficients coefficientsOf(double redWeight, double blueWeight, bool fullRange)
{
    // Limited range maps luma 16..235, 219 steps, and chroma 224 steps, onto the full 255.
    const double luma = fullRange ? 1.0 : 255.0 / 219.0;
    const double chroma = fullRange ? 1.0 : 255.0 / 224.0;
    const double greenWeight = 1.0 - redWeight - blueWeight;
    // R = Y + 2(1 - Kr)·Cr and B = Y + 2(1 - Kb)·Cb; for BT.601 these factors are 1.402 and 1.772.
    const double redFromCr = 2.0 * (1.0 - redWeight);
    const double blueFromCb = 2.0 * (1.0 - blueWeight);
    // The green factors are the red and blue ones weighted by Kr/Kg and Kb/Kg: for BT.601,
    // 1.772·0.114/0.587 ≈ 0.344 and 1.402·0.299/0.587 ≈ 0.714; the luma offset is 16 for limited
    // range.
    return {fullRange ? 0 : 16, fixedPoint(luma), fixedPoint(chroma * redFromCr),
        fixedPoint(chroma * blueFromCb * blueWeight / greenWeight),
        fixedPoint(chroma * redFromCr * redWeight / greenWeight), fixedPoint(chroma * blueFromCb)};
}

// Worked out by the compiler, so no processor's floating point comes in.
struct Matrix {
    Coefficients limited;
    Coefficients full;
};
constexpr Matrix kBt601{coefficientsOf(0.299, 0.114, false), coefficientsOf(0.299, 0.114, true)};
constexpr Matrix kBt709{coefficientsOf(0.2126, 0.0722, false), coefficientsOf(0.2126, 0.0722, true)};
constexpr Matrix kBt2020{coefficientsOf(0.2627, 0.0593, false), coefficientsOf(0.2627, 0.0593, true)};
constexpr Matrix kSmpte240m{coefficientsOf(0.212, 0.087, false), coefficientsOf(0.212, 0.087, true)};

// Any encoding not listed, including the default 0, takes BT.601.
const Matrix& matrixOf(std::uint32_t ycbcrEncoding)
{
    switch (ycbcrEncoding) {
    case V4L2_YCBCR_ENC_709:
    case V4L2_YCBCR_ENC_XV709: return kBt709;
    case V4L2_YCBCR_ENC_BT2020:
    case V4L2_YCBCR_ENC_BT2020_CONST_LUM: return kBt2020;
    case V4L2_YCBCR_ENC_SMPTE240M: return kSmpte240m;
    default: return kBt601;
    }
}

#if defined(__x86_64__)
// Chosen at run time: integer loops give the same words at any vector width.
#define LORVIX_VECTOR_CLONES __attribute__((target_clones("avx2", "default")))
#else
#define LORVIX_VECTOR_CLONES
#endif

struct ChromaTerms {
    std::int32_t blue;
    std::int32_t green;
    std::int32_t red;
};

// What a chroma sample adds to each colour, the rounding half in it.
ChromaTerms termsOf(const Coefficients& k, int cb, int cr)
{
    // kHalf is folded into every term so pixelWords only adds the luma and shifts; neutral chroma
    // (128, 128) gives terms of kHalf alone, so the pixel is grey at its luma.
    cb -= kNeutralChroma;
    cr -= kNeutralChroma;
    return {
        k.blueFromCb * cb + kHalf, kHalf - k.greenFromCb * cb - k.greenFromCr * cr, k.redFromCr * cr + kHalf};
}

// The chroma terms of each pixel: each sample's for the `kCovered` pixels it covers.
template <int kCovered>
void chromaTerms(const Coefficients k, const std::uint8_t* __restrict blue,
    const std::uint8_t* __restrict red, int count, std::int32_t* __restrict blueTerms,
    std::int32_t* __restrict greenTerms, std::int32_t* __restrict redTerms)
{
    for (int i = 0; i < count; ++i) {
        const ChromaTerms terms = termsOf(k, blue[i], red[i]);
        // Sample i fills pixels i·kCovered up to (i+1)·kCovered, so the outputs need
        // count·kCovered entries.
        for (int pixel = i * kCovered; pixel < (i + 1) * kCovered; ++pixel) {
            blueTerms[pixel] = terms.blue;
            greenTerms[pixel] = terms.green;
            redTerms[pixel] = terms.red;
        }
    }
}

LORVIX_VECTOR_CLONES void chromaTermsOfPairs(const Coefficients k, const std::uint8_t* blue,
    const std::uint8_t* red, int count, std::int32_t* blueTerms, std::int32_t* greenTerms,
    std::int32_t* redTerms)
{
    // For chroma halved across a row, one sample per two pixels.
    chromaTerms<2>(k, blue, red, count, blueTerms, greenTerms, redTerms);
}

LORVIX_VECTOR_CLONES void chromaTermsOfPixels(const Coefficients k, const std::uint8_t* blue,
    const std::uint8_t* red, int count, std::int32_t* blueTerms, std::int32_t* greenTerms,
    std::int32_t* redTerms)
{
    // For chroma already one per output pixel, as convertSmaller makes it.
    chromaTerms<1>(k, blue, red, count, blueTerms, greenTerms, redTerms);
}

// Pixels as 32-bit words, blue in the lowest byte and alpha 255 in the
// highest: BGRA in memory.
static_assert(std::endian::native == std::endian::little);
LORVIX_VECTOR_CLONES void pixelWords(const Coefficients k, const std::uint8_t* __restrict luma,
    const std::int32_t* __restrict blueTerms, const std::int32_t* __restrict greenTerms,
    const std::int32_t* __restrict redTerms, int width, std::uint32_t* __restrict words)
{
    constexpr int kShift = YcbcrToBgr::kFractionBits;
    for (int x = 0; x < width; ++x) {
        // In limited range, luma 16 scales to 0 and 235 to about 255·kOne.
        const int scaledLuma = k.luma * (luma[x] - k.lumaOffset);
        // The sum may be negative; the right shift keeps its sign and the clamp then limits it to
        // 0..255.
        const auto blue
            = static_cast<std::uint32_t>(std::clamp((scaledLuma + blueTerms[x]) >> kShift, 0, 255));
        const auto green
            = static_cast<std::uint32_t>(std::clamp((scaledLuma + greenTerms[x]) >> kShift, 0, 255));
        const auto red = static_cast<std::uint32_t>(std::clamp((scaledLuma + redTerms[x]) >> kShift, 0, 255));
        words[x] = blue | green << 8 | red << 16 | 0xFF000000U;
    }
}

LORVIX_VECTOR_CLONES void packBgr(
    const std::uint32_t* __restrict words, int width, std::uint8_t* __restrict bgr)
{
    for (std::ptrdiff_t x = 0; x < width; ++x) {
        // The alpha byte is dropped, three bytes per pixel.
        bgr[3 * x] = static_cast<std::uint8_t>(words[x]);
        bgr[3 * x + 1] = static_cast<std::uint8_t>(words[x] >> 8);
        bgr[3 * x + 2] = static_cast<std::uint8_t>(words[x] >> 16);
    }
}

void store(const std::uint32_t* words, int width, int pixelBytes, std::uint8_t* bgr)
{
    // Four bytes per pixel copies the words as BGRA; any other value packs three.
    if (pixelBytes == 4)
        std::memcpy(bgr, words, static_cast<std::size_t>(width) * 4);
    else
        packBgr(words, width, bgr);
}

// A fixed step lets the common interleaved layouts, such as luma every 2 bytes and chroma every 4,
// have loops of their own.
template <int kStep>
void gather(const std::uint8_t* first, int count, std::uint8_t* row)
{
    for (std::ptrdiff_t i = 0; i < count; ++i)
        row[i] = first[i * kStep];
}

// The samples of one row side by side: where they lie, or gathered into `row`.
const std::uint8_t* rowOf(
    const YcbcrPicture::Samples& samples, int index, int count, std::vector<std::uint8_t>& row)
{
    // The row starts stride bytes per row after the first sample.
    const std::uint8_t* first = samples.first + static_cast<std::ptrdiff_t>(index) * samples.stride;
    // Samples side by side are read where they lie, with no copy.
    if (samples.step == 1)
        return first;
    // The scratch row is kept between calls, so it grows only when a longer row is asked for.
    row.resize(static_cast<std::size_t>(count));
    switch (samples.step) {
    case 2: gather<2>(first, count, row.data()); break;
    case 4: gather<4>(first, count, row.data()); break;
    default:
        // Any other step is gathered by the plain loop.
        for (int i = 0; i < count; ++i)
            row[static_cast<std::size_t>(i)] = first[static_cast<std::ptrdiff_t>(i) * samples.step];
    }
    return row.data();
}

int chromaWidthOf(const YcbcrPicture& picture)
{
    // Rounded up, so a width of 641 has 321 chroma samples, the last one covering a single pixel.
    return (picture.width + 1) / 2;
}

LORVIX_VECTOR_CLONES void addRow(
    const std::uint8_t* __restrict row, int count, std::uint32_t* __restrict sums)
{
    for (int i = 0; i < count; ++i)
        sums[i] += row[i];
}

// The sums of rows [top, bottom) of samples, column by column.
void sumRows(const YcbcrPicture::Samples& samples, int top, int bottom, std::vector<std::uint32_t>& sums,
    std::vector<std::uint8_t>& row)
{
    // Sums are zeroed first, so each call covers only its own rows.
    std::fill(sums.begin(), sums.end(), 0);
    const int count = static_cast<int>(sums.size());
    for (int index = top; index < bottom; ++index)
        addRow(rowOf(samples, index, count, row), count, sums.data());
}

// Below this many samples, a mean is the rounded sum times the count's
// reciprocal, 2^32 / count rounded up: exact while sum * count < 2^32 / count,
// true of sums of 8-bit samples.
constexpr std::uint32_t kReciprocalCounts = 4096;

// The mean of sums [first, last), each of `rows` samples, rounded.
int meanOf(const std::vector<std::uint32_t>& sums, int first, int last, int rows,
    const std::vector<std::uint64_t>& reciprocals)
{
    std::uint32_t total = 0;
    for (int column = first; column < last; ++column)
        total += sums[static_cast<std::size_t>(column)];
    // One sample per column per row: 3 columns of 2 rows give 6.
    const auto count = static_cast<std::uint32_t>((last - first) * rows);
    const std::uint32_t rounded = total + count / 2;
    // Example: total 765 over 3 samples rounds to 766, and 766 · 1431655766 >> 32 gives 255, the
    // same as 766 / 3.
    if (count < reciprocals.size())
        return static_cast<int>(rounded * reciprocals[count] >> 32);
    // Counts past the table divide.
    return static_cast<int>(rounded / count);
}

} // namespace

YcbcrToBgr::YcbcrToBgr(std::uint32_t ycbcrEncoding, bool fullRange)
    : coefficients_(fullRange ? matrixOf(ycbcrEncoding).full : matrixOf(ycbcrEncoding).limited)
{
}

void YcbcrToBgr::convert(const YcbcrPicture& picture, int pixelBytes, std::uint8_t* bgr)
{
    const int chromaWidth = chromaWidthOf(picture);
    // A null blue plane marks a grey picture, whose chroma rows are filled once with the neutral
    // value.
    const bool grey = picture.blue.first == nullptr;
    if (grey) {
        blueRow_.assign(static_cast<std::size_t>(chromaWidth), kNeutralChroma);
        redRow_.assign(static_cast<std::size_t>(chromaWidth), kNeutralChroma);
    }
    // Twice the chroma width, one term per covered pixel: a width of 641 gives 642 entries, of
    // which pixelWords reads 641.
    blueTerms_.resize(static_cast<std::size_t>(chromaWidth) * 2);
    greenTerms_.resize(blueTerms_.size());
    redTerms_.resize(blueTerms_.size());
    words_.resize(static_cast<std::size_t>(picture.width));
    const std::ptrdiff_t lineBytes = static_cast<std::ptrdiff_t>(picture.width) * pixelBytes;
    // -1 forces the first row to compute its terms; later they are computed again only when the
    // chroma row changes, every other line when chromaRows is 2.
    int termsRow = -1;
    for (int y = 0; y < picture.height; ++y, bgr += lineBytes) {
        // chromaRows luma lines share one chroma row.
        const int chromaRow = y / picture.chromaRows;
        if (chromaRow != termsRow) {
            const std::uint8_t* blue
                = grey ? blueRow_.data() : rowOf(picture.blue, chromaRow, chromaWidth, blueRow_);
            const std::uint8_t* red
                = grey ? redRow_.data() : rowOf(picture.red, chromaRow, chromaWidth, redRow_);
            chromaTermsOfPairs(coefficients_, blue, red, chromaWidth, blueTerms_.data(), greenTerms_.data(),
                redTerms_.data());
            termsRow = chromaRow;
        }
        const std::uint8_t* luma = rowOf(picture.luma, y, picture.width, lumaRow_);
        pixelWords(coefficients_, luma, blueTerms_.data(), greenTerms_.data(), redTerms_.data(),
            picture.width, words_.data());
        store(words_.data(), picture.width, pixelBytes, bgr);
    }
}

void YcbcrToBgr::convertSmaller(
    const YcbcrPicture& picture, int width, int height, int pixelBytes, std::uint8_t* bgr)
{
    prepareSmaller(picture, width, height);
    const std::ptrdiff_t lineBytes = static_cast<std::ptrdiff_t>(width) * pixelBytes;
    for (int y = 0; y < height; ++y, bgr += lineBytes) {
        meansOfRow(picture, y * picture.height / height, (y + 1) * picture.height / height);
        chromaTermsOfPixels(coefficients_, blueRow_.data(), redRow_.data(), width, blueTerms_.data(),
            greenTerms_.data(), redTerms_.data());
        pixelWords(coefficients_, lumaRow_.data(), blueTerms_.data(), greenTerms_.data(), redTerms_.data(),
            width, words_.data());
        store(words_.data(), width, pixelBytes, bgr);
    }
}

void YcbcrToBgr::prepareSmaller(const YcbcrPicture& picture, int width, int height)
{
    lumaSums_.resize(static_cast<std::size_t>(picture.width));
    blueSums_.resize(static_cast<std::size_t>(chromaWidthOf(picture)));
    redSums_.resize(blueSums_.size());
    // At most W/w + 1 columns and H/h + 1 rows per mean, plus chromaRows for the chroma spans;
    // this bounds the table, which is capped at kReciprocalCounts.
    const auto largestCount = static_cast<std::uint32_t>(
        (picture.width / width + 1) * (picture.height / height + 1) + picture.chromaRows);
    reciprocals_.resize(std::min(largestCount + 1, kReciprocalCounts));
    for (std::uint32_t count = 1; count < reciprocals_.size(); ++count)
        reciprocals_[count] = ((std::uint64_t{1} << 32) + count - 1) / count;
    const auto size = static_cast<std::size_t>(width);
    lumaRow_.resize(size);
    // Neutral from the start, so a grey picture, whose chroma meansOfRow skips, keeps it.
    blueRow_.assign(size, kNeutralChroma);
    redRow_.assign(size, kNeutralChroma);
    blueTerms_.resize(size);
    greenTerms_.resize(size);
    redTerms_.resize(size);
    words_.resize(size);
    edges_.resize(size + 1);
    // Pixel x covers source columns [edges_[x], edges_[x+1]): for 640 into 100, pixel 0 takes
    // columns 0..5 and pixel 1 columns 6..11.
    for (std::size_t x = 0; x <= size; ++x)
        edges_[x] = static_cast<int>(x) * picture.width / width;
}

// Into lumaRow_, blueRow_ and redRow_: the means of the samples of rows
// [top, bottom) over each pixel's columns; a grey picture's chroma stays neutral.
void YcbcrToBgr::meansOfRow(const YcbcrPicture& picture, int top, int bottom)
{
    const bool grey = picture.blue.first == nullptr;
    const int chromaTop = top / picture.chromaRows;
    // The chroma rows touching luma rows [top, bottom): with chromaRows 2, rows [4, 9) take chroma
    // rows [2, 5).
    const int chromaBottom = (bottom - 1) / picture.chromaRows + 1;
    // One scratch row serves all three planes, since each plane is summed before the next.
    sumRows(picture.luma, top, bottom, lumaSums_, rowSamples_);
    if (!grey) {
        sumRows(picture.blue, chromaTop, chromaBottom, blueSums_, rowSamples_);
        sumRows(picture.red, chromaTop, chromaBottom, redSums_, rowSamples_);
    }
    for (std::size_t at = 0; at < lumaRow_.size(); ++at) {
        const int left = edges_[at];
        const int right = edges_[at + 1];
        // Each luma mean is over (right - left) · (bottom - top) samples.
        lumaRow_[at] = static_cast<std::uint8_t>(meanOf(lumaSums_, left, right, bottom - top, reciprocals_));
        if (grey)
            continue;
        const int chromaLeft = left / 2;
        // Rounded outward like the rows: columns [6, 12) take chroma columns [3, 6) and [5, 8)
        // take [2, 4).
        const int chromaRight = (right - 1) / 2 + 1;
        const int chromaRowCount = chromaBottom - chromaTop;
        blueRow_[at] = static_cast<std::uint8_t>(
            meanOf(blueSums_, chromaLeft, chromaRight, chromaRowCount, reciprocals_));
        redRow_[at] = static_cast<std::uint8_t>(
            meanOf(redSums_, chromaLeft, chromaRight, chromaRowCount, reciprocals_));
    }
}

} // namespace v4l2
