// SPDX-License-Identifier: GPL-3.0-or-later
#include "platform/vcl/vcl.h"

#include <QBuffer>
#include <QFile>
#include <QImage>
#include <QImageReader>

#include <algorithm>
#include <bit>
#include <climits>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string>
#include <sys/uio.h>
#include <vector>

namespace vcl {
namespace {

constexpr const char* kTruncated = "the file ends before its last pixel row";

// Two bytes of runs paint at most 255 pixels. A run-length file whose picture
// needs more than that for its size ends its rows or its bitmap early: a file
// of a few bytes could then promise a picture of gigabytes.
constexpr std::int64_t kMostPixelsPerRunBytes = 255;
constexpr std::int64_t kRunBytes = 2;

unsigned byteAt(const QByteArray& bytes, qint64 at)
{
    return static_cast<unsigned char>(bytes.at(at));
}
unsigned read16(const QByteArray& bytes, qint64 at)
{
    return byteAt(bytes, at) | byteAt(bytes, at + 1) << 8;
}
std::uint32_t read32(const QByteArray& bytes, qint64 at)
{
    return read16(bytes, at) | read16(bytes, at + 2) << 16;
}

// Qt's reader fills in what a truncated file lacks and reports success, so
// the loader first checks that the file holds every pixel its header promises.
class BitmapLayout {
public:
    explicit BitmapLayout(const QByteArray& file)
        : file_(file)
    {
    }

    // Nothing when the file is whole or when its header is one Qt will reject itself.
    std::optional<std::string> incompleteness() const
    {
        if (size() < kInfoHeaderOffset + 4 || file_.at(0) != 'B' || file_.at(1) != 'M')
            return std::nullopt;
        const std::uint32_t infoSize = read32(kInfoHeaderOffset);
        const bool coreHeader = infoSize == 12;
        if (size() < kInfoHeaderOffset + (coreHeader ? 12 : 20))
            return "the file ends inside its header";
        const std::int64_t width = coreHeader ? std::int64_t{read16(18)} : std::int32_t(read32(18));
        const std::int64_t height = coreHeader ? std::int64_t{read16(20)} : std::int32_t(read32(22));
        const unsigned bitsPerPixel = coreHeader ? read16(24) : read16(28);
        const std::uint32_t compression = coreHeader ? 0 : read32(30);
        const std::int64_t pixelsAt = read32(10);
        if (width <= 0 || height == 0 || bitsPerPixel == 0)
            return std::nullopt;
        switch (compression) {
        case kUncompressed:
        case kBitFields:
        case kAlphaBitFields: {
            const std::int64_t stride = (width * bitsPerPixel + 31) / 32 * 4;
            const std::int64_t available = size() - pixelsAt;
            if (available < 0 || available / stride < std::abs(height))
                return kTruncated;
            return std::nullopt;
        }
        case kRunLength8:
        case kRunLength4:
            if (width * std::abs(height) > (size() - pixelsAt) / kRunBytes * kMostPixelsPerRunBytes)
                return "the file is too small for the picture it claims";
            return runLengthIncompleteness(pixelsAt, std::abs(height), compression == kRunLength4);
        default: return std::nullopt;
        }
    }

private:
    static constexpr std::int64_t kInfoHeaderOffset = 14;
    static constexpr std::uint32_t kUncompressed = 0;
    static constexpr std::uint32_t kRunLength8 = 1;
    static constexpr std::uint32_t kRunLength4 = 2;
    static constexpr std::uint32_t kBitFields = 3;
    static constexpr std::uint32_t kAlphaBitFields = 6;
    // Run-length escape codes, after a zero count.
    static constexpr unsigned kEndOfLine = 0;
    static constexpr unsigned kEndOfBitmap = 1;
    static constexpr unsigned kDelta = 2;

    std::int64_t size() const { return file_.size(); }
    unsigned byteAt(std::int64_t at) const { return vcl::byteAt(file_, at); }
    unsigned read16(std::int64_t at) const { return vcl::read16(file_, at); }
    std::uint32_t read32(std::int64_t at) const { return vcl::read32(file_, at); }

    // Walks the runs up to the end-of-bitmap code or the last row.
    std::optional<std::string> runLengthIncompleteness(
        std::int64_t at, std::int64_t height, bool fourBits) const
    {
        std::int64_t rows = 0;
        while (rows < height) {
            if (at + 2 > size())
                return kTruncated;
            const unsigned count = byteAt(at);
            const unsigned code = byteAt(at + 1);
            at += 2;
            if (count != 0)
                continue;
            if (code == kEndOfLine) {
                ++rows;
            } else if (code == kEndOfBitmap) {
                return std::nullopt;
            } else if (code == kDelta) {
                if (at + 2 > size())
                    return kTruncated;
                rows += byteAt(at + 1);
                at += 2;
            } else {
                const std::int64_t bytes = fourBits ? (code + 1) / 2 : code;
                at += bytes + bytes % 2;
                if (at > size())
                    return kTruncated;
            }
        }
        return std::nullopt;
    }

    const QByteArray& file_;
};

[[noreturn]] void cannotLoad(const std::string& path, const std::string& reason)
{
    throw Exception("Cannot load bitmap file \"" + path + "\": " + reason);
}

// The information header of 40 bytes and its known extensions (version 2, 3,
// OS/2 2.x, version 4 and 5).
bool extendsInfoHeader(std::uint32_t size)
{
    switch (size) {
    case 40:
    case 52:
    case 56:
    case 64:
    case 108:
    case 124: return true;
    default: return false;
    }
}

// Reads the file's rows from offset on, bottom-up when bottomUp, straight
// into their places: no pass over the picture to turn it upside down.
bool readRows(int fd, qint64 offset, QImage& bitmap, bool bottomUp)
{
    const auto stride = static_cast<std::size_t>(bitmap.bytesPerLine());
    std::vector<iovec> rows(static_cast<std::size_t>(bitmap.height()));
    for (std::size_t i = 0; i < rows.size(); ++i) {
        const int y = bottomUp ? bitmap.height() - 1 - static_cast<int>(i) : static_cast<int>(i);
        rows[i] = {bitmap.scanLine(y), stride};
    }
    for (std::size_t first = 0; first < rows.size();) {
        const std::size_t count = std::min<std::size_t>(IOV_MAX, rows.size() - first);
        const auto bytes = static_cast<ssize_t>(count * stride);
        if (::preadv(fd, &rows[first], static_cast<int>(count), static_cast<off_t>(offset)) != bytes)
            return false;
        first += count;
        offset += bytes;
    }
    return true;
}

// The capture's own files and most others: 24 bits a pixel, uncompressed,
// with an information header of 40 bytes or one of its extensions. They are read straight
// into a 24-bit bitmap: no copy of the whole file, no 32-bit conversion.
// Nothing when the file is of another kind.
std::optional<QImage> loadTrueColour(QFile& file, const std::string& path)
{
    constexpr qint64 kHeadersSize = 54;
    const QByteArray header = file.peek(kHeadersSize);
    if (header.size() < kHeadersSize || header.at(0) != 'B' || header.at(1) != 'M')
        return std::nullopt;
    const std::uint32_t pixelsAt = read32(header, 10);
    const std::uint32_t infoSize = read32(header, 14);
    const std::int32_t width = static_cast<std::int32_t>(read32(header, 18));
    const std::int32_t height = static_cast<std::int32_t>(read32(header, 22));
    const bool trueColour = extendsInfoHeader(infoSize) && read16(header, 26) == 1 && read16(header, 28) == 24
        && read32(header, 30) == 0 && pixelsAt >= 14 + infoSize;
    if (!trueColour || width <= 0 || height == 0 || height == INT32_MIN)
        return std::nullopt;

    const qint64 rows = std::abs(height);
    const qint64 stride = (qint64{width} * 3 + 3) & ~qint64{3};
    if (file.size() < pixelsAt || (file.size() - pixelsAt) / stride < rows)
        cannotLoad(path, kTruncated);
    QImage bitmap(width, static_cast<int>(rows), QImage::Format_BGR888);
    if (bitmap.isNull())
        cannotLoad(path, "not enough memory");
    // Qt pads 24-bit rows to four bytes, as the file does; positive heights run bottom-up.
    if (!readRows(file.handle(), pixelsAt, bitmap, height > 0))
        cannotLoad(path, kTruncated);
    bitmap.setDotsPerMeterX(static_cast<std::int32_t>(read32(header, 38)));
    bitmap.setDotsPerMeterY(static_cast<std::int32_t>(read32(header, 42)));
    return bitmap;
}

// A colour channel of a 16-bit pixel, as its bit mask places it.
class SixteenBitChannel {
public:
    explicit SixteenBitChannel(std::uint32_t mask)
        : mask_(mask & 0xFFFF)
        , shift_(mask_ ? static_cast<unsigned>(std::countr_zero(mask_)) : 0)
        , bits_(static_cast<unsigned>(std::bit_width(mask_ >> shift_)))
    {
    }

    // The channel in 8 bits: fewer bits are repeated down the byte, so that
    // all ones is 255 (bit replication); more bits keep the top eight.
    unsigned of(unsigned pixel) const
    {
        if (bits_ == 0)
            return 0;
        const unsigned value = (pixel & mask_) >> shift_;
        if (bits_ >= 8)
            return value >> (bits_ - 8);
        unsigned widened = 0;
        unsigned filled = 0;
        for (; filled < 8; filled += bits_)
            widened = widened << bits_ | value;
        return widened >> (filled - 8);
    }

    bool present() const { return bits_ != 0; }

private:
    std::uint32_t mask_;
    unsigned shift_;
    unsigned bits_;
};

// What a 16-bit file, uncompressed (5-5-5) or with bit fields, says of its pixels.
struct SixteenBitLayout {
    std::uint32_t pixelsAt;
    std::int32_t width;
    std::int32_t height; // negative: rows run top-down
    SixteenBitChannel red, green, blue, alpha;
};

std::optional<SixteenBitLayout> sixteenBitLayoutOf(const QByteArray& file)
{
    constexpr std::uint32_t kMasksAt = 54;
    constexpr std::uint32_t kUncompressed = 0;
    constexpr std::uint32_t kBitFields = 3;
    if (file.size() < kMasksAt || file.at(0) != 'B' || file.at(1) != 'M')
        return std::nullopt;
    const std::uint32_t pixelsAt = read32(file, 10);
    const std::uint32_t infoSize = read32(file, 14);
    const auto width = static_cast<std::int32_t>(read32(file, 18));
    const auto height = static_cast<std::int32_t>(read32(file, 22));
    const std::uint32_t compression = read32(file, 30);
    if (!extendsInfoHeader(infoSize) || read16(file, 26) != 1 || read16(file, 28) != 16
        || (compression != kUncompressed && compression != kBitFields) || width <= 0 || height == 0
        || height == INT32_MIN)
        return std::nullopt;
    // The masks follow a 40-byte header and sit inside a longer one, the
    // alpha mask inside those that hold it.
    const bool bitFields = compression == kBitFields;
    const bool alphaMask = bitFields && infoSize >= 56;
    const std::uint32_t masksEnd = kMasksAt + (bitFields ? 12 : 0) + (alphaMask ? 4 : 0);
    if (pixelsAt < std::max(14 + infoSize, masksEnd) || file.size() < masksEnd)
        return std::nullopt;
    const auto mask
        = [&](std::uint32_t at, std::uint32_t standard) { return bitFields ? read32(file, at) : standard; };
    return SixteenBitLayout{pixelsAt, width, height, SixteenBitChannel(mask(kMasksAt, 0x7C00)),
        SixteenBitChannel(mask(kMasksAt + 4, 0x03E0)), SixteenBitChannel(mask(kMasksAt + 8, 0x001F)),
        SixteenBitChannel(alphaMask ? read32(file, kMasksAt + 12) : 0)};
}

// Qt's reader widens a 16-bit file's channels by a shift before Qt 6.8 (white
// comes out 0xF8F8F8) and to the full range after: this one gives the full
// range on every release. Nothing when the file is of another kind.
std::optional<QImage> loadSixteenBit(const QByteArray& file, const std::string& path)
{
    const auto layout = sixteenBitLayoutOf(file);
    if (!layout)
        return std::nullopt;
    const qint64 rows = std::abs(layout->height);
    const qint64 stride = (qint64{layout->width} * 2 + 3) & ~qint64{3};
    if ((file.size() - layout->pixelsAt) / stride < rows)
        cannotLoad(path, kTruncated);
    const bool alpha = layout->alpha.present();
    QImage bitmap(
        layout->width, static_cast<int>(rows), alpha ? QImage::Format_ARGB32 : QImage::Format_RGB32);
    if (bitmap.isNull())
        cannotLoad(path, "not enough memory");
    std::vector<QRgb> colours(0x10000);
    for (unsigned pixel = 0; pixel < colours.size(); ++pixel)
        colours[pixel] = qRgba(static_cast<int>(layout->red.of(pixel)),
            static_cast<int>(layout->green.of(pixel)), static_cast<int>(layout->blue.of(pixel)),
            alpha ? static_cast<int>(layout->alpha.of(pixel)) : 255);
    for (int y = 0; y < bitmap.height(); ++y) {
        const qint64 row = layout->height > 0 ? rows - 1 - y : y;
        const qint64 at = layout->pixelsAt + row * stride;
        auto* line = reinterpret_cast<QRgb*>(bitmap.scanLine(y));
        for (int x = 0; x < bitmap.width(); ++x)
            line[x] = colours[read16(file, at + 2 * qint64{x})];
    }
    bitmap.setDotsPerMeterX(static_cast<std::int32_t>(read32(file, 38)));
    bitmap.setDotsPerMeterY(static_cast<std::int32_t>(read32(file, 42)));
    return bitmap;
}

} // namespace

QImage loadBitmapFile(const std::string& path)
{
    QFile file(QString::fromLocal8Bit(path));
    if (!file.open(QIODevice::ReadOnly))
        cannotLoad(path, file.errorString().toStdString());
    if (auto bitmap = loadTrueColour(file, path))
        return *std::move(bitmap);
    QByteArray bytes = file.readAll();
    if (const auto incompleteness = BitmapLayout(bytes).incompleteness())
        cannotLoad(path, *incompleteness);
    if (auto bitmap = loadSixteenBit(bytes, path))
        return *std::move(bitmap);
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::ReadOnly);
    QImageReader reader(&buffer, "BMP");
    QImage bitmap = reader.read();
    if (bitmap.isNull())
        cannotLoad(path, reader.errorString().toStdString());
    return bitmap;
}

bool saveBitmapFile(const QImage& bitmap, const std::string& path)
{
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    if (bitmap.isNull() || !bitmap.save(&buffer, "BMP"))
        return false;
    return writeFileWhole(path, std::as_bytes(std::span(bytes.constData(), bytes.size())));
}

} // namespace vcl
