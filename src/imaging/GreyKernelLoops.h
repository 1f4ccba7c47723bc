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
//   TieCorrection               what the ties add to that sum: startRow(first,
//                               second) a row, add(x, a, b) a step, total() at the end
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
std::uint64_t greyDifferencesWith(FramePair frames, PixelLayout layout, std::size_t width, std::size_t height)
{
    const TieTable& table = tieTable();
    typename Isa::TieCorrection ties(table, layout);
    const auto weights = Isa::weights(layout);
    typename Isa::Sum sum = Isa::zero();
    std::uint64_t tails = 0;
    for (std::size_t y = 0; y < height; ++y) {
        const std::uint8_t* first = frames.first + y * frames.bytesPerLine;
        const std::uint8_t* second = frames.second + y * frames.bytesPerLine;
        ties.startRow(first, second);
        std::size_t x = 0;
        for (; x + Isa::kStep + Isa::reach(kBytesPerPixel) <= width; x += Isa::kStep) {
            const auto a = Isa::template levels<kBytesPerPixel>(first + x * kBytesPerPixel, weights);
            const auto b = Isa::template levels<kBytesPerPixel>(second + x * kBytesPerPixel, weights);
            sum = Isa::addDifferences(sum, a, b);
            ties.add(x, a, b);
        }
        tails += greyDifferencesFrom(table, first, second, layout, x, width);
    }
    return static_cast<std::uint64_t>(static_cast<std::int64_t>(Isa::total(sum)) + ties.total()) + tails;
}

// The ties of each row redone pixel by pixel, from the steps that hold them.
template <class Isa>
class RedoneTies {
public:
    RedoneTies(const TieTable& table, PixelLayout layout)
        : m_blocks(Correct{table, layout, m_rows})
    {
    }

    void startRow(const std::uint8_t* first, const std::uint8_t* second)
    {
        m_blocks.redo();
        m_rows.first = first;
        m_rows.second = second;
    }

    template <class Levels>
    void add(std::size_t x, const Levels& a, const Levels& b)
    {
        m_blocks.add(x, Isa::ties(a, b));
    }

    std::int64_t total()
    {
        m_blocks.redo();
        return m_rows.correction;
    }

private:
    struct Rows {
        const std::uint8_t* first = nullptr;
        const std::uint8_t* second = nullptr;
        std::int64_t correction = 0;
    };

    struct Correct {
        const TieTable& table;
        PixelLayout layout;
        Rows& rows;

        void operator()(std::size_t x) const
        {
            rows.correction += tieCorrection(table, rows.first, rows.second, layout, x);
        }
    };

    Rows m_rows; // before m_blocks, which refers to it
    TieBlocks<Correct> m_blocks;
};

template <class Isa>
void greyLevelsOf(const std::uint8_t* pixels, PixelLayout layout, std::size_t width, std::uint8_t* grey)
{
    if (layout.bytesPerPixel == 4)
        greyLevelsWith<Isa, 4>(pixels, layout, width, grey);
    else
        greyLevelsWith<Isa, 3>(pixels, layout, width, grey);
}

template <class Isa>
std::uint64_t greyDifferencesOf(FramePair frames, PixelLayout layout, std::size_t width, std::size_t height)
{
    return layout.bytesPerPixel == 4 ? greyDifferencesWith<Isa, 4>(frames, layout, width, height)
                                     : greyDifferencesWith<Isa, 3>(frames, layout, width, height);
}

// x / 100 is (x × 5243) >> 19 for every sum here: the high half of the
// 16-bit product, then 3 more.
inline constexpr int kDivideBy100 = 5243;
inline constexpr int kDivideBy100Shift = 3;

} // namespace
} // namespace imaging::kernels
