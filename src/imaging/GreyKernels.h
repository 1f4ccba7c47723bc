#pragma once

#include "imaging/GreyLevels.h"

#include <array>
#include <cstddef>
#include <cstdint>

// What the portable and the vector kernels share.
namespace imaging::kernels {

// With s = 30 r + 59 g + 11 b, the grey level is (s + 50) / 100 except when
// s ends in 50: there the 80-bit rule may round either way. Those ties are
// decided once by the rule itself; this table holds one bit a tie colour, set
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

// The blocks of a row that hold ties, gathered without a branch on each block
// (where ties fall is random, and a mispredicted branch costs more than a
// block), then redone pixel by pixel: the vector code rounds them half up.
class TieBlocks {
public:
    TieBlocks(const TieTable& table, const std::uint8_t* pixels, PixelLayout layout, std::uint8_t* grey)
        : m_table(table), m_pixels(pixels), m_layout(layout), m_grey(grey)
    {
    }

    // ties: bit i for pixel x + i.
    void add(std::size_t x, std::uint32_t ties)
    {
        if (m_count == kCapacity)
            redo();
        m_blocks[m_count] = {x, ties};
        m_count += ties != 0 ? 1 : 0;
    }

    void redo()
    {
        for (std::size_t i = 0; i < m_count; ++i)
            for (std::uint32_t ties = m_blocks[i].ties; ties != 0; ties &= ties - 1) {
                const std::size_t pixel = m_blocks[i].x + static_cast<std::size_t>(__builtin_ctz(ties));
                m_grey[pixel] = greyLevelOf(m_table, m_pixels + pixel * m_layout.bytesPerPixel, m_layout);
            }
        m_count = 0;
    }

private:
    struct Block {
        std::size_t x;
        std::uint32_t ties;
    };
    static constexpr std::size_t kCapacity = 64;

    const TieTable& m_table;
    const std::uint8_t* m_pixels;
    PixelLayout m_layout;
    std::uint8_t* m_grey;
    std::array<Block, kCapacity> m_blocks; // read only below m_count
    std::size_t m_count = 0;
};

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
