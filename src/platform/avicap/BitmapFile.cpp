// SPDX-License-Identifier: GPL-3.0-or-later
#include "platform/avicap/BitmapFile.h"

#include "platform/vcl/vcl.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <span>
#include <vector>

namespace avicap {
namespace {

constexpr std::size_t kFileHeaderSize = 14;
constexpr std::size_t kInfoHeaderSize = 40;
constexpr std::size_t kPixelOffset = kFileHeaderSize + kInfoHeaderSize;
constexpr std::int32_t kPixelsPerMetre = 2835; // 72 dots an inch
// The buffer is sized to hold whole rows up to this limit.
constexpr std::size_t kPieceBytes = std::size_t{256} * 1024;

class LittleEndianWriter {
public:
    explicit LittleEndianWriter(std::byte* at)
        : at_(at)
    {
    }
    void u16(std::uint16_t value) { put(value, 2); }
    void u32(std::uint32_t value) { put(value, 4); }

private:
    // Writes the least significant byte first and moves on: u32 writes four bytes.
    void put(std::uint32_t value, int bytes)
    {
        for (int i = 0; i < bytes; ++i)
            *at_++ = static_cast<std::byte>(value >> (8 * i));
    }
    std::byte* at_;
};

} // namespace

bool saveBitmapFile(const Frame& frame, const std::string& name)
{
    const auto width = static_cast<std::size_t>(frame.width);
    const auto height = static_cast<std::size_t>(frame.height);
    const std::size_t rowBytes = width * 3;
    // Rounds up to a multiple of four: width 1 gives 3 bytes padded to 4, and width 1920 gives
    // 5760, already a multiple.
    const std::size_t paddedRow = (rowBytes + 3) & ~std::size_t{3};
    // Headers plus padded rows: 1920 x 1080 gives 54 + 5760 * 1080 bytes.
    const std::size_t fileSize = kPixelOffset + paddedRow * height;

    std::array<std::byte, kPixelOffset> headers{};
    LittleEndianWriter header(headers.data());
    header.u16(0x4D42); // "BM"
    header.u32(static_cast<std::uint32_t>(fileSize));
    header.u32(0);
    header.u32(static_cast<std::uint32_t>(kPixelOffset));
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

    vcl::WholeFile file(name);
    if (!file.write(headers))
        return false;
    // Rows go out in pieces of a few hundred kilobytes: no second copy of the frame.
    std::vector<std::byte> piece(paddedRow * std::max<std::size_t>(1, kPieceBytes / paddedRow));
    // Bytes used in the piece so far, always a multiple of paddedRow.
    std::size_t filled = 0;
    // Runs from the last row down to row 0, as the bottom-up height requires; a height of 0 writes
    // no rows.
    for (std::size_t y = height; y-- > 0;) {
        if (filled == piece.size()) {
            if (!file.write(piece))
                return false;
            filled = 0;
        }
        // Rows always land at the same offsets in the piece, so the padding bytes after each row
        // keep the zeros the vector started with.
        std::memcpy(piece.data() + filled, frame.bgr.data() + y * rowBytes, rowBytes);
        filled += paddedRow;
    }
    // Writes the final partial piece; the file is committed only when every write succeeded.
    return file.write(std::span(piece).first(filled)) && file.commit();
}

} // namespace avicap
