// SPDX-License-Identifier: GPL-3.0-or-later
#include "imaging/GreyLevels.h"

#include "imaging/GreyKernels.h"

#include <bit>
#include <cstdint>

namespace imaging {

namespace {

using kernels::Kernel;
using kernels::TieTable;

static_assert(std::endian::native == std::endian::little,
    "the pixel layouts read 32-bit pixels as their bytes in little-endian order");

// The rule in exact integer arithmetic, so that no processor needs x87's
// 80-bit format for it. Every value the rule forms is a multiple of 2^-67
// from 0 to below 2^8: the weights are 64-bit significands times 2^-65
// (0.30), 2^-64 (0.59) and 2^-67 (0.11), products and sums of such multiples
// are such multiples, and rounding to 64 significant bits only makes the grid
// coarser. So each value is held exactly as a count of 2^-67 in 128 bits.
// An 80-bit operation gives the exact result rounded to 64 significant bits,
// half to even; no value here comes near the format's exponent limits, so
// that is toExtended on the count, and lrint's rounding to an integer is the
// same rounding at 2^67 units.
__extension__ typedef unsigned __int128 Units;
constexpr int kUnitExponent = 67;

constexpr int bitLength(Units value)
{
    const auto high = static_cast<std::uint64_t>(value >> 64);
    return high != 0 ? 128 - std::countl_zero(high)
                     : 64 - std::countl_zero(static_cast<std::uint64_t>(value));
}

// value rounded to a multiple of 2^place, half to even.
constexpr Units roundedAt(Units value, int place)
{
    if (place <= 0)
        return value;
    const Units unit = Units{1} << place;
    const Units below = value & (unit - 1);
    const Units down = value - below;
    const bool up = below > unit / 2 || (below == unit / 2 && (down & unit) != 0);
    return up ? down + unit : down;
}

constexpr Units toExtended(Units value)
{
    return roundedAt(value, bitLength(value) - 64);
}

// hundredths / 100 rounded to 64 significant bits. The quotient in units 8
// bits finer, truncated and with its last bit set, rounds as the exact one
// does: that is never a whole number of units (25 divides none of the
// weights and no power of two), and the boundaries of the rounding, multiples
// of 2^7 of those units, never fall between the two.
constexpr Units extendedHundredths(unsigned hundredths)
{
    constexpr int kGuardBits = 8;
    const Units truncated = (Units{hundredths} << (kUnitExponent + kGuardBits)) / 100 | 1;
    return toExtended(truncated) >> kGuardBits;
}

constexpr Units kRedWeight = extendedHundredths(kernels::kRedWeight);
constexpr Units kGreenWeight = extendedHundredths(kernels::kGreenWeight);
constexpr Units kBlueWeight = extendedHundredths(kernels::kBlueWeight);

// The blue below 100 that puts 30 r + 59 g + 11 b at 50 modulo 100
// (91 × 11 is 1 modulo 100).
unsigned firstTieBlue(unsigned red, unsigned green)
{
    const unsigned missing = (150 - (kernels::kRedWeight * red + kernels::kGreenWeight * green) % 100) % 100;
    return 91 * missing % 100;
}

TieTable buildTieTable()
{
    TieTable table{};
    for (unsigned red = 0; red < 256; ++red)
        for (unsigned green = 0; green < 256; ++green)
            for (unsigned blue = firstTieBlue(red, green); blue < 256; blue += 100) {
                const unsigned halfUp = kernels::kRedWeight * red + kernels::kGreenWeight * green
                    + kernels::kBlueWeight * blue + 50;
                const auto level = referenceGreyLevel(static_cast<std::uint8_t>(red),
                    static_cast<std::uint8_t>(green), static_cast<std::uint8_t>(blue));
                if (level == halfUp / 100) {
                    const unsigned bit = (red * 256 + green) * 3 + blue / 100;
                    table[bit / 32] |= 1u << (bit % 32);
                }
            }
    return table;
}

void portableGreyLevels(const std::uint8_t* pixels, PixelLayout layout, std::size_t width, std::uint8_t* grey)
{
    kernels::greyLevelsFrom(kernels::tieTable(), pixels, layout, 0, width, grey);
}

std::uint64_t portableSumOfGreyDifferences(
    FramePair frames, PixelLayout layout, std::size_t width, std::size_t height)
{
    std::uint64_t sum = 0;
    for (std::size_t y = 0; y < height; ++y) {
        const std::size_t row = y * frames.bytesPerLine;
        sum += kernels::greyDifferencesFrom(
            kernels::tieTable(), frames.first + row, frames.second + row, layout, 0, width);
    }
    return sum;
}

constexpr Kernel kPortable{portableGreyLevels, portableSumOfGreyDifferences};

const Kernel& kernelFor(GreyKernel kernel)
{
    switch (kernel) {
#if defined(__x86_64__)
    case GreyKernel::Ssse3: return kernels::kSsse3;
    case GreyKernel::Avx2: return kernels::kAvx2;
    case GreyKernel::Avx512: return kernels::kAvx512;
    case GreyKernel::Avx512Vbmi: return kernels::kAvx512Vbmi;
#elif defined(__aarch64__)
    case GreyKernel::Neon: return kernels::kNeon;
#endif
    default: return kPortable;
    }
}

const Kernel*& activeKernel()
{
    static const Kernel* kernel = &kernelFor(fastestKernel());
    return kernel;
}

} // namespace

const TieTable& kernels::tieTable()
{
    static const TieTable table = buildTieTable();
    return table;
}

std::optional<PixelLayout> pixelLayoutOf(QImage::Format format)
{
    switch (format) {
    case QImage::Format_RGB32:
    case QImage::Format_ARGB32: return PixelLayout{4, false};
    case QImage::Format_RGBX8888:
    case QImage::Format_RGBA8888: return PixelLayout{4, true};
    case QImage::Format_BGR888: return PixelLayout{3, false};
    case QImage::Format_RGB888: return PixelLayout{3, true};
    default: return std::nullopt;
    }
}

std::uint8_t referenceGreyLevel(std::uint8_t red, std::uint8_t green, std::uint8_t blue)
{
    const Units redPart = toExtended(red * kRedWeight);
    const Units greenPart = toExtended(green * kGreenWeight);
    const Units bluePart = toExtended(blue * kBlueWeight);
    const Units level = toExtended(toExtended(redPart + greenPart) + bluePart);
    return static_cast<std::uint8_t>(roundedAt(level, kUnitExponent) >> kUnitExponent);
}

void greyLevels(const std::uint8_t* pixels, PixelLayout layout, std::size_t width, std::uint8_t* grey)
{
    activeKernel()->greyLevels(pixels, layout, width, grey);
}

std::uint64_t sumOfGreyDifferences(
    FramePair frames, PixelLayout layout, std::size_t width, std::size_t height)
{
    // The vector kernels find pixels by 32-bit offsets within a gigabyte.
    const bool rowsFit
        = width * static_cast<std::size_t>(layout.bytesPerPixel) <= kernels::kFarthestRowOffset;
    return (rowsFit ? activeKernel() : &kPortable)->sumOfGreyDifferences(frames, layout, width, height);
}

bool kernelRuns(GreyKernel kernel)
{
    switch (kernel) {
#if defined(__x86_64__)
    case GreyKernel::Ssse3: return __builtin_cpu_supports("ssse3");
    case GreyKernel::Avx2: return __builtin_cpu_supports("avx2");
    case GreyKernel::Avx512: return __builtin_cpu_supports("avx512bw");
    case GreyKernel::Avx512Vbmi:
        return __builtin_cpu_supports("avx512bw") && __builtin_cpu_supports("avx512vbmi");
#elif defined(__aarch64__)
    case GreyKernel::Neon: return true; // every AArch64 processor has it
#endif
    case GreyKernel::Portable: return true;
    default: return false;
    }
}

GreyKernel fastestKernel()
{
    for (const auto kernel :
        {GreyKernel::Avx512Vbmi, GreyKernel::Avx512, GreyKernel::Avx2, GreyKernel::Ssse3, GreyKernel::Neon})
        if (kernelRuns(kernel))
            return kernel;
    return GreyKernel::Portable;
}

void useKernel(GreyKernel kernel)
{
    if (kernelRuns(kernel))
        activeKernel() = &kernelFor(kernel);
}

} // namespace imaging
