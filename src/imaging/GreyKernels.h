// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "imaging/GreyLevels.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <utility>

// What the portable and the vector kernels share. Each vector kernel is built
// in a translation unit of its own with its instruction set, so everything
// here has internal linkage: a copy built for one instruction set is never
// called by another.
namespace imaging::kernels {

// With s = 30 r + 59 g + 11 b, the grey level is (s + 50) / 100 except when
// s ends in 50: there the 80-bit rule may round either way. Those ties are
// decided once by the rule itself; this table holds one bit a tie colour, set
// when the tie rounds up. 11 is invertible modulo 100, so a (red, green) pair
// has at most three tie blues, one in each of 0–99, 100–199 and 200–255.
using TieTable = std::array<std::uint32_t, 256 * 256 * 3 / 32>;
const TieTable& tieTable();

struct Kernel {
    void (*greyLevels)(const std::uint8_t* pixels, PixelLayout layout, std::size_t width, std::uint8_t* grey);
    std::uint64_t (*sumOfGreyDifferences)(
        FramePair frames, PixelLayout layout, std::size_t width, std::size_t height);
};

#if defined(__x86_64__)
extern const Kernel kSsse3;
extern const Kernel kAvx2;
extern const Kernel kAvx512;
extern const Kernel kAvx512Vbmi;
#elif defined(__aarch64__)
extern const Kernel kNeon;
#endif

namespace {

// How far from the first row of a frame a row may start for the vector
// kernels, whose offsets are 32 bits, and how long a row may be.
inline constexpr std::size_t kFarthestRowOffset = std::size_t{1} << 30;

inline constexpr unsigned kRedWeight = 30;
inline constexpr unsigned kGreenWeight = 59;
inline constexpr unsigned kBlueWeight = 11;

// The three weights in the order of the colour bytes in memory.
struct ByteWeights {
    unsigned first, second, third;
};

inline constexpr ByteWeights byteWeightsOf(PixelLayout layout)
{
    return layout.redFirst ? ByteWeights{kRedWeight, kGreenWeight, kBlueWeight}
                           : ByteWeights{kBlueWeight, kGreenWeight, kRedWeight};
}

// The weights as four bytes of a 32-bit lane, the fourth (alpha or nothing) weighing 0.
inline constexpr int packedWeightsOf(PixelLayout layout)
{
    const ByteWeights weights = byteWeightsOf(layout);
    return static_cast<int>(weights.first | weights.second << 8 | weights.third << 16);
}

inline unsigned halfUpSum(const std::uint8_t* pixel, PixelLayout layout)
{
    const ByteWeights weights = byteWeightsOf(layout);
    return weights.first * pixel[0] + weights.second * pixel[1] + weights.third * pixel[2] + 50;
}

// 1 when the colour, if a tie, rounds down; the table's bit otherwise.
inline unsigned tieRoundsDown(const TieTable& ties, const std::uint8_t* pixel, PixelLayout layout)
{
    const unsigned red = layout.redFirst ? pixel[0] : pixel[2];
    const unsigned bit = (red * 256 + pixel[1]) * 3 + (layout.redFirst ? pixel[2] : pixel[0]) / 100;
    return ((ties[bit / 32] >> (bit % 32)) & 1) ^ 1;
}

inline std::uint8_t greyLevelOf(const TieTable& ties, const std::uint8_t* pixel, PixelLayout layout)
{
    const unsigned halfUp = halfUpSum(pixel, layout);
    unsigned level = halfUp / 100;
    if (halfUp % 100 == 0)
        level -= tieRoundsDown(ties, pixel, layout);
    return static_cast<std::uint8_t>(level);
}

// Grey levels of pixels [from, width) one by one.
inline void greyLevelsFrom(const TieTable& ties, const std::uint8_t* pixels, PixelLayout layout,
    std::size_t from, std::size_t width, std::uint8_t* grey)
{
    for (std::size_t x = from; x < width; ++x)
        grey[x] = greyLevelOf(ties, pixels + x * layout.bytesPerPixel, layout);
}

inline unsigned distance(unsigned a, unsigned b)
{
    return a > b ? a - b : b - a;
}

// The grey-level differences of pixels [from, width) one by one.
inline std::uint64_t greyDifferencesFrom(const TieTable& ties, const std::uint8_t* first,
    const std::uint8_t* second, PixelLayout layout, std::size_t from, std::size_t width)
{
    std::uint64_t sum = 0;
    for (std::size_t x = from; x < width; ++x) {
        const std::size_t offset = x * layout.bytesPerPixel;
        sum += distance(
            greyLevelOf(ties, first + offset, layout), greyLevelOf(ties, second + offset, layout));
    }
    return sum;
}

// What the difference at a pixel gains when its levels, rounded half up by
// the vector code, are rounded as the rule rounds them; without a branch, as
// the pixels are ties in either frame at random.
inline std::int64_t tieCorrection(
    const TieTable& ties, const std::uint8_t* first, const std::uint8_t* second, PixelLayout layout)
{
    const auto levels = [&](const std::uint8_t* pixel) {
        const unsigned halfUp = halfUpSum(pixel, layout);
        const unsigned tie = halfUp % 100 == 0 ? 1 : 0;
        return std::pair{halfUp / 100, halfUp / 100 - (tie & tieRoundsDown(ties, pixel, layout))};
    };
    const auto [firstHalfUp, firstExact] = levels(first);
    const auto [secondHalfUp, secondExact] = levels(second);
    return static_cast<std::int64_t>(distance(firstExact, secondExact))
        - static_cast<std::int64_t>(distance(firstHalfUp, secondHalfUp));
}

// The corrections of colours gathered by a vector kernel, packed one a
// 32-bit word.
inline std::int64_t tieCorrections(const TieTable& ties, const std::uint32_t* firstColours,
    const std::uint32_t* secondColours, std::size_t count, PixelLayout layout)
{
    std::int64_t total = 0;
    for (std::size_t i = 0; i < count; ++i)
        total += tieCorrection(ties, reinterpret_cast<const std::uint8_t*>(&firstColours[i]),
            reinterpret_cast<const std::uint8_t*>(&secondColours[i]), layout);
    return total;
}

// The blocks of a row that hold ties, gathered without a branch on each block
// (where ties fall is random, and a mispredicted branch costs more than a
// block), then handed to redo pixel by pixel: the vector code rounds them
// half up.
template <class Redo>
class TieBlocks {
public:
    explicit TieBlocks(Redo redo)
        : redo_(redo)
    {
    }

    // ties: bit i for pixel x + i.
    void add(std::size_t x, std::uint32_t ties)
    {
        if (count_ == kCapacity)
            redo();
        blocks_[count_] = {x, ties};
        count_ += ties != 0 ? 1 : 0;
    }

    void redo()
    {
        for (std::size_t i = 0; i < count_; ++i)
            for (std::uint32_t ties = blocks_[i].ties; ties != 0; ties &= ties - 1)
                redo_(blocks_[i].x + static_cast<std::size_t>(__builtin_ctz(ties)));
        count_ = 0;
    }

private:
    struct Block {
        std::size_t x;
        std::uint32_t ties;
    };
    static constexpr std::size_t kCapacity = 64;

    Redo redo_;
    std::array<Block, kCapacity> blocks_; // read only below count_
    std::size_t count_ = 0;
};

} // namespace

} // namespace imaging::kernels
