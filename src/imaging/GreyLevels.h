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
    bool redFirst;     // red, green, blue in memory; otherwise blue, green, red

    friend bool operator==(const PixelLayout&, const PixelLayout&) = default;
};

// The layout of a format, or nothing when rows of that format must be converted.
std::optional<PixelLayout> pixelLayoutOf(QImage::Format format);

// The rule itself: 0.30 × red + 0.59 × green + 0.11 × blue with the 80-bit
// weights, products summed left to right in 80 bits, rounded half to even.
std::uint8_t referenceGreyLevel(std::uint8_t red, std::uint8_t green, std::uint8_t blue);

// The grey levels of a row of pixels, equal to referenceGreyLevel for every colour.
void greyLevels(const std::uint8_t* pixels, PixelLayout layout, std::size_t width, std::uint8_t* grey);

// The sum over width pixels of the absolute difference between the grey
// levels of first[x] and second[x], both rows of the layout.
std::uint64_t sumOfGreyDifferences(const std::uint8_t* first, const std::uint8_t* second, PixelLayout layout,
                                   std::size_t width);

// The kernels: the fastest one this processor runs is used unless a test
// chooses another.
enum class GreyKernel { Portable, Ssse3, Avx2, Avx512, Avx512Vbmi };
bool kernelRuns(GreyKernel kernel);
GreyKernel fastestKernel();
void useKernel(GreyKernel kernel); // a kernel that does not run here is ignored

} // namespace imaging
