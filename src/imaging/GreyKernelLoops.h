// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "imaging/GreyKernels.h"

#include <array>
#include <cstdint>
#include <cstring>
#include <numeric>

// The rows as every vector kernel walks them. An instruction set gives:
//   kStep                       pixels a step, whose loads read none after it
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
    for (; x + Isa::kStep <= width; x += Isa::kStep) {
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
        for (; x + Isa::kStep <= width; x += Isa::kStep) {
            const auto a = Isa::template levels<kBytesPerPixel>(first + x * kBytesPerPixel, weights);
            const auto b = Isa::template levels<kBytesPerPixel>(second + x * kBytesPerPixel, weights);
            sum = Isa::addDifferences(sum, a, b);
            ties.add(x, a, b);
        }
        tails += greyDifferencesFrom(table, first, second, layout, x, width);
    }
    return static_cast<std::uint64_t>(static_cast<std::int64_t>(Isa::total(sum)) + ties.total()) + tails;
}

// The ties of a frame, redone many at a time: a step only notes where its
// ties are, so that the vector units stay with the levels; the steps noted
// have the colours of their tie pixels in both frames filed one after the
// other (read again while still in the cache), and those are rounded as the
// rule rounds them. The ties fall at random: branches on them would cost
// more than all the rest. A colour is the three bytes of a pixel in the low
// bytes of 32 bits, in memory order (the fourth byte does not count). Batch
// gives:
//   file(firstColours, secondColours, first, second, ties)
//                               files the colours of a step's ties (up to 32
//                               slots used), returns their number
//   correction(firstColours, secondColours, count)
//                               what those ties add to the sum
// All inlined, so that the counts stay in registers of the loop.
template <class Isa, class Batch>
class DenseTies {
public:
    DenseTies(const TieTable& table, PixelLayout layout)
        : batch_(table, layout)
        , bytesPerPixel_(static_cast<std::size_t>(layout.bytesPerPixel))
    {
    }

    // Steps are noted by their offset from a row no farther than
    // kFarthestRowOffset, so that it fits 32 bits; rows lie the same distance
    // apart in both frames.
    [[gnu::always_inline]] void startRow(const std::uint8_t* first, const std::uint8_t* second)
    {
        if (first_ == nullptr || static_cast<std::size_t>(first - first_) > kFarthestRowOffset) {
            fileTies();
            first_ = first;
            second_ = second;
        }
        rowOffset_ = static_cast<std::size_t>(first - first_);
    }

    template <class Levels>
    [[gnu::always_inline]] void add(std::size_t x, const Levels& a, const Levels& b)
    {
        const std::uint32_t ties = Isa::ties(a, b);
        steps_[stepCount_] = {static_cast<std::uint32_t>(rowOffset_ + x * bytesPerPixel_), ties};
        stepCount_ += ties != 0 ? 1 : 0;
        if (stepCount_ == steps_.size())
            fileTies();
    }

    [[gnu::always_inline]] std::int64_t total()
    {
        fileTies();
        correct();
        return correction_;
    }

private:
    static constexpr std::size_t kCapacity = 512;

    struct Step {
        std::uint32_t offset; // of its first pixel
        std::uint32_t ties; // bit i for pixel i
    };

    [[gnu::always_inline]] void fileTies()
    {
        for (std::size_t i = 0; i < stepCount_; ++i) {
            const std::uint32_t offset = steps_[i].offset;
            count_ += batch_.file(&firstColours_[count_], &secondColours_[count_], first_ + offset,
                second_ + offset, steps_[i].ties);
            if (count_ > kCapacity - 32)
                correct();
        }
        stepCount_ = 0;
    }

    [[gnu::always_inline]] void correct()
    {
        correction_ += batch_.correction(firstColours_.data(), secondColours_.data(), count_);
        count_ = 0;
    }

    Batch batch_;
    std::size_t bytesPerPixel_;
    const std::uint8_t* first_ = nullptr; // the offsets count from
    const std::uint8_t* second_ = nullptr;
    std::size_t rowOffset_ = 0;
    std::int64_t correction_ = 0;
    std::size_t count_ = 0;
    // Read only below count_.
    std::array<std::uint32_t, kCapacity> firstColours_;
    std::array<std::uint32_t, kCapacity> secondColours_;
    std::size_t stepCount_ = 0;
    std::array<Step, 64> steps_; // read only below stepCount_
};

// For each byte of a tie mask, the numbers of its set lanes one after the other.
constexpr auto kPackedLanes = [] {
    std::array<std::array<std::uint8_t, 8>, 256> table{};
    for (std::size_t mask = 0; mask < table.size(); ++mask) {
        std::size_t count = 0;
        for (std::uint8_t lane = 0; lane < 8; ++lane)
            if ((mask >> lane & 1) != 0)
                table[mask][count++] = lane;
    }
    return table;
}();

// For each four-lane tie mask, the control of a byte shuffle (pshufb, tbl)
// that packs the lanes it sets into 32-bit lanes one after the other: `kept`
// bytes of each, lane i's from `lead + laneBytes * i` of the sixteen bytes
// shuffled. 0x80 gives 0 in both.
constexpr std::array<std::array<std::uint8_t, 16>, 16> packControls(int laneBytes, int kept, int lead)
{
    std::array<std::array<std::uint8_t, 16>, 16> controls{};
    for (std::size_t mask = 0; mask < controls.size(); ++mask) {
        controls[mask].fill(0x80);
        std::size_t count = 0;
        for (int lane = 0; lane < 4; ++lane)
            if ((mask >> lane & 1) != 0) {
                for (int byte = 0; byte < kept; ++byte)
                    controls[mask][4 * count + static_cast<std::size_t>(byte)]
                        = static_cast<std::uint8_t>(lead + laneBytes * lane + byte);
                ++count;
            }
    }
    return controls;
}

// The sum of the 32-bit lanes of a vector.
template <class Vector>
std::int64_t sumOfLanes(const Vector& vector)
{
    std::array<std::int32_t, sizeof(Vector) / sizeof(std::int32_t)> lanes;
    std::memcpy(lanes.data(), &vector, sizeof vector);
    return std::accumulate(lanes.begin(), lanes.end(), std::int64_t{0});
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
