#pragma once

#include "imaging/GreyLevels.h"

#include <array>
#include <cstddef>
#include <cstdint>

// What the portable and the vector kernels share.
namespace imaging::kernels {

// With s = 30 r + 59 g + 11 b, the grey level is s / 100 rounded, and the
// rounding differs from exact decimal only when s ends in 50. Those ties are
// decided once by the 80-bit rule; this table holds one bit a tie colour, set
// when the tie rounds up. 11 is invertible modulo 100, so a (red, green) pair
// has at most three tie blues, one in each of 0–99, 100–199 and 200–255.
using TieTable = std::array<std::uint32_t, 256 * 256 * 3 / 32>;
const TieTable& tieTable();

inline constexpr unsigned kRedWeight = 30;
inline constexpr unsigned kGreenWeight = 59;
inline constexpr unsigned kBlueWeight = 11;

inline std::uint8_t greyLevel(const TieTable& ties, unsigned red, unsigned green, unsigned blue)
{
    const unsigned halfUp = kRedWeight * red + kGreenWeight * green + kBlueWeight * blue + 50;
    unsigned level = halfUp / 100;
    if (halfUp % 100 == 0) {
        const unsigned bit = (red * 256 + green) * 3 + blue / 100;
        level -= ((ties[bit / 32] >> (bit % 32)) & 1) ^ 1;
    }
    return static_cast<std::uint8_t>(level);
}

inline std::uint8_t greyLevelOf(const TieTable& ties, const std::uint8_t* pixel, PixelLayout layout)
{
    return layout.redFirst ? greyLevel(ties, pixel[0], pixel[1], pixel[2])
                           : greyLevel(ties, pixel[2], pixel[1], pixel[0]);
}

// Grey levels of pixels [from, width) one by one.
inline void greyLevelsFrom(const TieTable& ties, const std::uint8_t* pixels, PixelLayout layout, std::size_t from,
                           std::size_t width, std::uint8_t* grey)
{
    for (std::size_t x = from; x < width; ++x)
        grey[x] = greyLevelOf(ties, pixels + x * layout.bytesPerPixel, layout);
}

inline std::uint64_t sumOfAbsoluteDifferencesFrom(const std::uint8_t* first, const std::uint8_t* second,
                                                  std::size_t from, std::size_t count)
{
    std::uint64_t sum = 0;
    for (std::size_t i = from; i < count; ++i)
        sum += static_cast<unsigned>(first[i] > second[i] ? first[i] - second[i] : second[i] - first[i]);
    return sum;
}

// Redoes the pixels of a block whose bit is set in ties: the vector code
// rounds them half up.
inline void redoTies(const TieTable& table, const std::uint8_t* pixels, PixelLayout layout, std::size_t x,
                     std::uint32_t ties, std::uint8_t* grey)
{
    for (; ties != 0; ties &= ties - 1) {
        const std::size_t pixel = x + static_cast<std::size_t>(__builtin_ctz(ties));
        grey[pixel] = greyLevelOf(table, pixels + pixel * layout.bytesPerPixel, layout);
    }
}

struct Kernel {
    void (*greyLevels)(const std::uint8_t* pixels, PixelLayout layout, std::size_t width, std::uint8_t* grey);
    std::uint64_t (*sumOfAbsoluteDifferences)(const std::uint8_t* first, const std::uint8_t* second,
                                              std::size_t count);
};

#if defined(__x86_64__)
extern const Kernel kSse2;
extern const Kernel kAvx2;
#endif

} // namespace imaging::kernels
