// SPDX-License-Identifier: GPL-3.0-or-later
#include "platform/avicap/v4l2/JpegDecoder.h"

#include <turbojpeg.h>

namespace v4l2 {
namespace {

// The reductions done in the inverse DCT itself, so cheaper than the whole.
constexpr int kDeepestReduction = 8;

bool isReduction(const tjscalingfactor& factor)
{
    return factor.num == 1 && factor.denom <= kDeepestReduction && (factor.denom & (factor.denom - 1)) == 0;
}

} // namespace

void JpegDecoder::Destroyer::operator()(void* handle) const
{
    tjDestroy(handle);
}

JpegDecoder::JpegDecoder()
    : handle_(tjInitDecompress())
{
}

JpegDecoder::Size JpegDecoder::scaledToCover(Size whole, Size target)
{
    int count = 0;
    const tjscalingfactor* factors = tjGetScalingFactors(&count);
    Size best = whole;
    for (int index = 0; factors && index < count; ++index) {
        const tjscalingfactor& factor = factors[index];
        const Size scaled{TJSCALED(whole.width, factor), TJSCALED(whole.height, factor)};
        if (isReduction(factor) && scaled.width >= target.width && scaled.height >= target.height
            && scaled.width < best.width)
            best = scaled;
    }
    return best;
}

bool JpegDecoder::decode(
    std::span<const std::uint8_t> bytes, Size whole, Size scaled, int pixelBytes, std::uint8_t* bgr)
{
    if (!handle_ || bytes.empty())
        return false;
    int width = 0;
    int height = 0;
    int subsampling = 0;
    int colorspace = 0;
    if (tjDecompressHeader3(
            handle_.get(), bytes.data(), bytes.size(), &width, &height, &subsampling, &colorspace)
            != 0
        || Size{width, height} != whole)
        return false;
    // Chroma repeated rather than interpolated, as libswscale's conversion of
    // the decoded planes did; a warning (data cut short, a bad code) is damage.
    return tjDecompress2(handle_.get(), bytes.data(), bytes.size(), bgr, scaled.width,
               scaled.width * pixelBytes, scaled.height, pixelBytes == 4 ? TJPF_BGRA : TJPF_BGR,
               TJFLAG_FASTUPSAMPLE | TJFLAG_STOPONWARNING)
        == 0;
}

} // namespace v4l2
