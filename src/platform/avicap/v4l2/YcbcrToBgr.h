// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <cstdint>
#include <vector>

namespace v4l2 {

// Where the 8-bit samples of a YCbCr picture lie: each of Y, Cb and Cr from
// its first byte, a step between the samples of a row and a stride between
// rows (packed layouts share one plane). One chroma sample covers two pixels
// across and chromaRows rows down; a picture without chroma is grey.
struct YcbcrPicture {
    struct Samples {
        const std::uint8_t* first = nullptr;
        int step = 1;
        int stride = 0;
    };
    int width = 0;
    int height = 0;
    Samples luma;
    Samples blue; // Cb
    Samples red; // Cr
    int chromaRows = 1;
};

// Turns YCbCr into BGR by one integer rule, the same on every processor:
// each chroma sample repeated over the pixels it covers, then
// round(Y' + matrix * (Cb, Cr)) in fixed point, clamped to 0..255.
class YcbcrToBgr {
public:
    // V4L2's YCbCr encoding (BT.601 for any it does not name) and range.
    YcbcrToBgr(std::uint32_t ycbcrEncoding, bool fullRange);

    // Into width x height pixels of pixelBytes (3, or 4 with alpha 255).
    void convert(const YcbcrPicture& picture, int pixelBytes, std::uint8_t* bgr);
    // Made smaller, each pixel from the mean of the samples of its area.
    void convertSmaller(
        const YcbcrPicture& picture, int width, int height, int pixelBytes, std::uint8_t* bgr);

    struct Coefficients {
        int lumaOffset; // 16 in limited range
        int luma; // all of them scaled by 1 << kFractionBits
        int redFromCr;
        int greenFromCb;
        int greenFromCr;
        int blueFromCb;
    };
    static constexpr int kFractionBits = 20;

private:
    // The buffers of a picture made width x height.
    void prepareSmaller(const YcbcrPicture& picture, int width, int height);
    void meansOfRow(const YcbcrPicture& picture, int top, int bottom);

    Coefficients coefficients_;
    // A row's samples, gathered where they do not lie side by side; in a
    // smaller picture, the means of a row's pixels.
    std::vector<std::uint8_t> lumaRow_;
    std::vector<std::uint8_t> blueRow_;
    std::vector<std::uint8_t> redRow_;
    std::vector<std::uint8_t> rowSamples_; // gathered for the sums
    // The chroma terms of a row's pixels, and its pixels as words.
    std::vector<std::int32_t> blueTerms_;
    std::vector<std::int32_t> greenTerms_;
    std::vector<std::int32_t> redTerms_;
    std::vector<std::uint32_t> words_;
    // Sums down the rows of one smaller row, per column of samples.
    std::vector<std::uint32_t> lumaSums_;
    std::vector<std::uint32_t> blueSums_;
    std::vector<std::uint32_t> redSums_;
    std::vector<int> edges_; // the first column of each pixel's area, and the end
    std::vector<std::uint64_t> reciprocals_; // of the counts of samples a mean may have
};

} // namespace v4l2
