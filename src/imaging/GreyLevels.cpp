#include "imaging/GreyLevels.h"

#include "imaging/GreyKernels.h"

#include <cmath>

namespace imaging {

namespace {

using kernels::Kernel;
using kernels::TieTable;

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
                                                      static_cast<std::uint8_t>(green),
                                                      static_cast<std::uint8_t>(blue));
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

std::uint64_t portableSumOfAbsoluteDifferences(const std::uint8_t* first, const std::uint8_t* second,
                                               std::size_t count)
{
    return kernels::sumOfAbsoluteDifferencesFrom(first, second, 0, count);
}

constexpr Kernel kPortable{portableGreyLevels, portableSumOfAbsoluteDifferences};

const Kernel& kernelFor(GreyKernel kernel)
{
    switch (kernel) {
#if defined(__x86_64__)
    case GreyKernel::Sse2:
        return kernels::kSse2;
    case GreyKernel::Avx2:
        return kernels::kAvx2;
#endif
    default:
        return kPortable;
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
    case QImage::Format_ARGB32:
        return PixelLayout{4, false};
    case QImage::Format_RGBX8888:
    case QImage::Format_RGBA8888:
        return PixelLayout{4, true};
    case QImage::Format_BGR888:
        return PixelLayout{3, false};
    case QImage::Format_RGB888:
        return PixelLayout{3, true};
    default:
        return std::nullopt;
    }
}

std::uint8_t referenceGreyLevel(std::uint8_t red, std::uint8_t green, std::uint8_t blue)
{
    const long double level = 0.30L * red + 0.59L * green + 0.11L * blue;
    return static_cast<std::uint8_t>(std::lrint(level));
}

void greyLevels(const std::uint8_t* pixels, PixelLayout layout, std::size_t width, std::uint8_t* grey)
{
    activeKernel()->greyLevels(pixels, layout, width, grey);
}

std::uint64_t sumOfAbsoluteDifferences(const std::uint8_t* first, const std::uint8_t* second, std::size_t count)
{
    return activeKernel()->sumOfAbsoluteDifferences(first, second, count);
}

bool kernelRuns(GreyKernel kernel)
{
    switch (kernel) {
#if defined(__x86_64__)
    case GreyKernel::Sse2:
        return true;
    case GreyKernel::Avx2:
        return __builtin_cpu_supports("avx2");
#endif
    case GreyKernel::Portable:
        return true;
    default:
        return false;
    }
}

GreyKernel fastestKernel()
{
    for (const auto kernel : {GreyKernel::Avx2, GreyKernel::Sse2})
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
