#pragma once

#include "imaging/GreyKernels.h"

// The rows as every vector kernel walks them. An instruction set gives:
//   kStep                       pixels a step
//   reach(bytesPerPixel)        pixels after a step that its loads read
//   weights(layout)             the weights as its levels want them
//   levels<bytesPerPixel>(pixels, weights)
//                               the levels of a step, rounded half up, and its ties
//   store(levels, grey)         kStep levels as bytes, in pixel order
//   ties(levels), ties(a, b)    bit i for a tie at pixel i (in either)
//   Sum, addDifferences(sum, a, b), total(sum)
//                               the sum of |a − b| over steps
namespace imaging::kernels {
namespace {

template <class Isa, int kBytesPerPixel>
void greyLevelsWith(const std::uint8_t* pixels, PixelLayout layout, std::size_t width, std::uint8_t* grey)
{
    const TieTable& table = tieTable();
    TieBlocks ties([&](std::size_t x) { grey[x] = greyLevelOf(table, pixels + x * kBytesPerPixel, layout); });
    const auto weights = Isa::weights(layout);
    std::size_t x = 0;
    for (; x + Isa::kStep + Isa::reach(kBytesPerPixel) <= width; x += Isa::kStep) {
        const auto levels = Isa::template levels<kBytesPerPixel>(pixels + x * kBytesPerPixel, weights);
        Isa::store(levels, grey + x);
        ties.add(x, Isa::ties(levels));
    }
    ties.redo();
    greyLevelsFrom(table, pixels, layout, x, width, grey);
}

template <class Isa, int kBytesPerPixel>
std::uint64_t greyDifferencesWith(const std::uint8_t* first, const std::uint8_t* second, PixelLayout layout,
                                  std::size_t width)
{
    const TieTable& table = tieTable();
    std::int64_t correction = 0;
    TieBlocks ties([&](std::size_t x) { correction += tieCorrection(table, first, second, layout, x); });
    const auto weights = Isa::weights(layout);
    typename Isa::Sum sum = Isa::zero();
    std::size_t x = 0;
    for (; x + Isa::kStep + Isa::reach(kBytesPerPixel) <= width; x += Isa::kStep) {
        const auto a = Isa::template levels<kBytesPerPixel>(first + x * kBytesPerPixel, weights);
        const auto b = Isa::template levels<kBytesPerPixel>(second + x * kBytesPerPixel, weights);
        sum = Isa::addDifferences(sum, a, b);
        ties.add(x, Isa::ties(a, b));
    }
    ties.redo();
    const std::uint64_t halfUp = Isa::total(sum);
    return static_cast<std::uint64_t>(static_cast<std::int64_t>(halfUp) + correction)
           + greyDifferencesFrom(table, first, second, layout, x, width);
}

template <class Isa>
void greyLevelsOf(const std::uint8_t* pixels, PixelLayout layout, std::size_t width, std::uint8_t* grey)
{
    if (layout.bytesPerPixel == 4)
        greyLevelsWith<Isa, 4>(pixels, layout, width, grey);
    else
        greyLevelsWith<Isa, 3>(pixels, layout, width, grey);
}

template <class Isa>
std::uint64_t greyDifferencesOf(const std::uint8_t* first, const std::uint8_t* second, PixelLayout layout,
                                std::size_t width)
{
    return layout.bytesPerPixel == 4 ? greyDifferencesWith<Isa, 4>(first, second, layout, width)
                                     : greyDifferencesWith<Isa, 3>(first, second, layout, width);
}

// x / 100 is (x × 5243) >> 19 for every sum here: the high half of the
// 16-bit product, then 3 more.
inline constexpr int kDivideBy100 = 5243;
inline constexpr int kDivideBy100Shift = 3;

} // namespace
} // namespace imaging::kernels
