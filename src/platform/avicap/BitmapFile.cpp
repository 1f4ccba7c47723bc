#include "platform/avicap/BitmapFile.h"

#include <cstring>

namespace avicap {
namespace {

constexpr std::size_t kFileHeaderSize = 14;
constexpr std::size_t kInfoHeaderSize = 40;
constexpr std::int32_t kPixelsPerMetre = 2835; // 72 dots an inch

class LittleEndianWriter {
public:
    explicit LittleEndianWriter(std::byte* at) : at_(at) {}
    void u16(std::uint16_t value) { put(value, 2); }
    void u32(std::uint32_t value) { put(value, 4); }

private:
    void put(std::uint32_t value, int bytes)
    {
        for (int i = 0; i < bytes; ++i)
            *at_++ = static_cast<std::byte>(value >> (8 * i));
    }
    std::byte* at_;
};

} // namespace

std::vector<std::byte> bitmapFileOf(const Frame& frame)
{
    const auto width = static_cast<std::size_t>(frame.width);
    const auto height = static_cast<std::size_t>(frame.height);
    const std::size_t rowBytes = width * 3;
    const std::size_t paddedRow = (rowBytes + 3) & ~std::size_t{3};
    const std::size_t pixelOffset = kFileHeaderSize + kInfoHeaderSize;
    std::vector<std::byte> file(pixelOffset + paddedRow * height);

    LittleEndianWriter header(file.data());
    header.u16(0x4D42); // "BM"
    header.u32(static_cast<std::uint32_t>(file.size()));
    header.u32(0);
    header.u32(static_cast<std::uint32_t>(pixelOffset));
    header.u32(kInfoHeaderSize);
    header.u32(static_cast<std::uint32_t>(width));
    header.u32(static_cast<std::uint32_t>(height)); // positive: bottom-up
    header.u16(1);
    header.u16(24);
    header.u32(0); // no compression
    header.u32(static_cast<std::uint32_t>(paddedRow * height));
    header.u32(kPixelsPerMetre);
    header.u32(kPixelsPerMetre);
    header.u32(0);
    header.u32(0);

    for (std::size_t y = 0; y < height; ++y)
        std::memcpy(file.data() + pixelOffset + (height - 1 - y) * paddedRow, frame.bgr.data() + y * rowBytes,
                    rowBytes);
    return file;
}

} // namespace avicap
