// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QImage>

#include <cstddef>
#include <cstdint>
#include <optional>

// The grey levels of pixel rows, for ConvertToGrey (Effects.h) and the motion
// test, and the choice of the kernel that computes them.
namespace imaging {

// Where the colour bytes sit in the rows of a format the kernels read as it is.
struct PixelLayout {
    int bytesPerPixel; // 3 or 4; a fourth byte is ignored
    bool redFirst; // red, green, blue in memory; otherwise blue, green, red

    friend bool operator==(const PixelLayout&, const PixelLayout&) = default;
};

// The layout of a format, or nothing when rows of that format must be converted.
std::optional<PixelLayout> pixelLayoutOf(QImage::Format format);

// The rule itself: 0.30 × red + 0.59 × green + 0.11 × blue with the 80-bit
// weights, products summed left to right in 80 bits, rounded half to even.
std::uint8_t referenceGreyLevel(std::uint8_t red, std::uint8_t green, std::uint8_t blue);

// The grey levels of a row of pixels, equal to referenceGreyLevel for every colour.
void greyLevels(const std::uint8_t* pixels, PixelLayout layout, std::size_t width, std::uint8_t* grey);

// Two frames of the layout whose rows lie the same number of bytes apart.
struct FramePair {
    const std::uint8_t* first;
    const std::uint8_t* second;
    std::size_t bytesPerLine;
};

// The sum over the first width pixels of height rows of the absolute
// difference between the grey levels of the pixels at the same place in
// both frames.
std::uint64_t sumOfGreyDifferences(
    FramePair frames, PixelLayout layout, std::size_t width, std::size_t height);

// The kernels: the fastest one this processor runs is used unless a test
// chooses another.
enum class GreyKernel { Portable, Ssse3, Avx2, Avx512, Avx512Vbmi, Neon };
bool kernelRuns(GreyKernel kernel);
GreyKernel fastestKernel();
void useKernel(GreyKernel kernel); // a kernel that does not run here is ignored

} // namespace imaging
