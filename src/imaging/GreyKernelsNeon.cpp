// SPDX-License-Identifier: GPL-3.0-or-later
#include "imaging/GreyKernelLoops.h"

#include <arm_neon.h>

#include <array>
#include <bit>

// NEON, which every AArch64 processor has: vld3/vld4 part sixteen pixels into
// their colour bytes, widening multiply-adds weigh them in 16-bit lanes, and
// the levels go on as bytes.
namespace imaging::kernels {
namespace {

// A step's colour bytes in memory order, one register each.
template <int kBytesPerPixel>
uint8x16x3_t colourBytes(const std::uint8_t* pixels)
{
    if constexpr (kBytesPerPixel == 4) {
        const uint8x16x4_t bytes = vld4q_u8(pixels);
        return {{bytes.val[0], bytes.val[1], bytes.val[2]}};
    } else {
        return vld3q_u8(pixels);
    }
}

// tbl's controls that pack the colours of four pixels, the pixels `lead`
// bytes into the sixteen that tbl reads.
template <int kBytesPerPixel, int kLead>
constexpr auto kPackColours = packControls(kBytesPerPixel, 3, kLead);

// Files the colours of a step's ties, packed by tbl; NEON has no gather, so
// they are redone one by one, without a branch.
class NeonTies {
public:
    NeonTies(const TieTable& table, PixelLayout layout)
        : table_(table)
        , layout_(layout)
    {
    }

    // A step holds sixteen pixels, filed four at a time.
    [[gnu::always_inline]] std::size_t file(std::uint32_t* firstColours, std::uint32_t* secondColours,
        const std::uint8_t* first, const std::uint8_t* second, std::uint32_t ties) const
    {
        return layout_.bytesPerPixel == 4 ? fileStep<4>(firstColours, secondColours, first, second, ties)
                                          : fileStep<3>(firstColours, secondColours, first, second, ties);
    }

    [[gnu::always_inline]] std::int64_t correction(
        const std::uint32_t* firstColours, const std::uint32_t* secondColours, std::size_t count) const
    {
        return tieCorrections(table_, firstColours, secondColours, count, layout_);
    }

private:
    // The sixteen bytes read for the last four 24-bit pixels of a step start
    // four bytes before them, so that no read passes the step.
    template <int kBytesPerPixel>
    [[gnu::always_inline]] static std::size_t fileStep(std::uint32_t* firstColours,
        std::uint32_t* secondColours, const std::uint8_t* first, const std::uint8_t* second,
        std::uint32_t ties)
    {
        constexpr int kLastLead = kBytesPerPixel == 3 ? 4 : 0;
        std::size_t count = 0;
        for (std::size_t four = 0; four < 4; ++four) {
            const std::uint32_t mask = ties >> (4 * four) & 0xF;
            const bool last = four == 3;
            const uint8x16_t control = vld1q_u8(last ? kPackColours<kBytesPerPixel, kLastLead>[mask].data()
                                                     : kPackColours<kBytesPerPixel, 0>[mask].data());
            const std::size_t at = 4 * four * kBytesPerPixel - (last ? kLastLead : 0);
            vst1q_u8(reinterpret_cast<std::uint8_t*>(firstColours + count),
                vqtbl1q_u8(vld1q_u8(first + at), control));
            vst1q_u8(reinterpret_cast<std::uint8_t*>(secondColours + count),
                vqtbl1q_u8(vld1q_u8(second + at), control));
            count += static_cast<std::size_t>(std::popcount(mask));
        }
        return count;
    }

    const TieTable& table_;
    PixelLayout layout_;
};

// vqdmulh keeps one bit more than the high half of the product.
inline constexpr int kNarrowShift = kDivideBy100Shift + 1;

// Bit i of each half of a register, for the tie mask.
alignas(16) constexpr std::array<std::uint8_t, 16> kLaneBits{
    1, 2, 4, 8, 16, 32, 64, 128, 1, 2, 4, 8, 16, 32, 64, 128};

struct Neon {
    static constexpr std::size_t kStep = 16;

    struct Levels {
        uint8x16_t levels; // rounded half up
        uint8x16_t ties; // all ones where a sum ends in 50
    };
    using Sum = uint64x2_t;
    using TieCorrection = DenseTies<Neon, NeonTies>;

    // The weights in the order of the colour bytes in memory.
    struct Weights {
        uint8x16_t first, second, third;
    };

    static Weights weights(PixelLayout layout)
    {
        const ByteWeights weights = byteWeightsOf(layout);
        return {vdupq_n_u8(static_cast<std::uint8_t>(weights.first)),
            vdupq_n_u8(static_cast<std::uint8_t>(weights.second)),
            vdupq_n_u8(static_cast<std::uint8_t>(weights.third))};
    }

    struct Rounded {
        uint8x8_t levels;
        uint8x8_t ties;
    };

    // halfUp below 2^15, so vqdmulh never saturates.
    static Rounded roundHalfUp(uint16x8_t halfUp)
    {
        const int16x8_t scaled = vqdmulhq_s16(vreinterpretq_s16_u16(halfUp), vdupq_n_s16(kDivideBy100));
        const uint8x8_t levels = vshrn_n_u16(vreinterpretq_u16_s16(scaled), kNarrowShift);
        return {levels, vmovn_u16(vceqq_u16(vmull_u8(levels, vdup_n_u8(100)), halfUp))};
    }

    template <int kBytesPerPixel>
    static Levels levels(const std::uint8_t* pixels, const Weights& weights)
    {
        const uint8x16x3_t bytes = colourBytes<kBytesPerPixel>(pixels);
        const uint16x8_t offset = vdupq_n_u16(50);
        const uint16x8_t low
            = vmlal_u8(vmlal_u8(vmlal_u8(offset, vget_low_u8(bytes.val[0]), vget_low_u8(weights.first)),
                           vget_low_u8(bytes.val[1]), vget_low_u8(weights.second)),
                vget_low_u8(bytes.val[2]), vget_low_u8(weights.third));
        const uint16x8_t high = vmlal_high_u8(
            vmlal_high_u8(vmlal_high_u8(offset, bytes.val[0], weights.first), bytes.val[1], weights.second),
            bytes.val[2], weights.third);
        const Rounded lowLevels = roundHalfUp(low);
        const Rounded highLevels = roundHalfUp(high);
        return {
            vcombine_u8(lowLevels.levels, highLevels.levels), vcombine_u8(lowLevels.ties, highLevels.ties)};
    }

    static void store(const Levels& levels, std::uint8_t* grey) { vst1q_u8(grey, levels.levels); }

    // Pairwise sums of the lanes' bits leave pixels 0–7 in the low byte, 8–15 in the next.
    static std::uint32_t tieBits(uint8x16_t ties)
    {
        const uint8x16_t bits = vandq_u8(ties, vld1q_u8(kLaneBits.data()));
        uint8x8_t sums = vpadd_u8(vget_low_u8(bits), vget_high_u8(bits));
        sums = vpadd_u8(sums, sums);
        sums = vpadd_u8(sums, sums);
        return vget_lane_u16(vreinterpret_u16_u8(sums), 0);
    }

    static std::uint32_t ties(const Levels& levels) { return tieBits(levels.ties); }
    static std::uint32_t ties(const Levels& a, const Levels& b) { return tieBits(vorrq_u8(a.ties, b.ties)); }

    static Sum zero() { return vdupq_n_u64(0); }

    static Sum addDifferences(Sum sum, const Levels& a, const Levels& b)
    {
        return vpadalq_u32(sum, vpaddlq_u16(vpaddlq_u8(vabdq_u8(a.levels, b.levels))));
    }

    static std::uint64_t total(Sum sum) { return vaddvq_u64(sum); }
};

} // namespace

const Kernel kNeon{greyLevelsOf<Neon>, greyDifferencesOf<Neon>};

} // namespace imaging::kernels
