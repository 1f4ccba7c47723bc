// SPDX-License-Identifier: GPL-3.0-or-later
#include "platform/vcl/vcl.h"

#include "CaseName.h"

#include <gtest/gtest.h>

#include <QImage>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <vector>
#include <unistd.h>

namespace {

namespace fs = std::filesystem;
using lorvix::testing::CaseName;

using Bytes = std::string;

// The small known pictures the fixtures are made from.
struct Picture {
    int width;
    int height;
    std::vector<QRgb> colours; // row by row from the top
};

// Only black and white, so a 1-bit file can hold it.
const Picture kBlackAndWhite{5, 3,
    {0x000000, 0xFFFFFF, 0x000000, 0xFFFFFF, 0x000000, //
        0xFFFFFF, 0x000000, 0xFFFFFF, 0x000000, 0xFFFFFF, //
        0xFFFFFF, 0xFFFFFF, 0x000000, 0x000000, 0xFFFFFF}};

// Channels of 0, 34, 69, 110, 142, 183, 215 and 255 keep their top bits
// whether an encoder rounds them to 5 or 6 bits or cuts them.
const Picture kFewColours{5, 3,
    {0x000000, 0xFFFFFF, 0xFF0000, 0x00FF00, 0x0000FF, //
        0x00FFFF, 0xFF00FF, 0xFFFF00, 0x22456E, 0x8EB7D7, //
        0x6E8E22, 0x0022B7, 0x454545, 0xD7D7D7, 0x000000}};

// 21 colours, more than the 16 a 4-bit palette holds, for the 8-bit, 24-bit and 32-bit variants.
const Picture kManyColours{7, 3,
    {0x000000, 0xFFFFFF, 0xFF0000, 0x00FF00, 0x0000FF, 0x00FFFF, 0xFF00FF, //
        0xFFFF00, 0x7942BD, 0xF22106, 0xF08477, 0x62F0F3, 0xCB4D76, 0x4DC707, //
        0x205115, 0x9A0F89, 0xF2C6DA, 0xCAE344, 0xBB3112, 0x45FD6F, 0x84DF9A}};

Bytes readFile(const fs::path& path)
{
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

void writeFile(const fs::path& path, const Bytes& bytes)
{
    std::ofstream(path, std::ios::binary) << bytes;
}

// Little-endian, as bitmap headers store numbers. The loop goes from byte at+3 down to byte at,
// shifting each in below the last, so bytes 28 00 00 00 read as 40. The string must hold four
// bytes from `at`.
std::uint32_t read32(const Bytes& file, std::size_t at)
{
    std::uint32_t value = 0;
    for (std::size_t i = 4; i-- > 0;)
        value = value << 8 | static_cast<unsigned char>(file[at + i]);
    return value;
}

// Least significant byte first, the inverse of read32. It overwrites four bytes that must already
// exist; it never grows the string.
void write32(Bytes& file, std::size_t at, std::uint32_t value)
{
    for (std::size_t i = 0; i < 4; ++i)
        file[at + i] = static_cast<char>(value >> (8 * i));
}

// Header fields of a bitmap file with a 40-byte or larger info header.
constexpr std::size_t kFileSize = 2;
constexpr std::size_t kPixelsAt = 10;
constexpr std::size_t kInfoSize = 14;
constexpr std::size_t kWidth = 18;
constexpr std::size_t kHeight = 22;
constexpr std::size_t kBitsPerPixel = 28;
constexpr std::size_t kCompression = 30;
constexpr std::size_t kImageSize = 34;
constexpr std::size_t kColoursUsed = 46;
// The 12-byte core header has two-byte width and height, so its bit count sits at 14 + 4 + 2 + 2 +
// 2 = 24.
constexpr std::size_t kCoreBitsPerPixel = 24; // in a 12-byte header

std::size_t stride(const Bytes& file)
{
    const auto bits = static_cast<unsigned char>(file[kBitsPerPixel]);
    // Rows pad to whole 4-byte words. Width 5 at 4 bits gives (20 + 31) / 32 * 4 = 4 bytes, and
    // width 7 at 24 bits gives 24 bytes rather than 21. The bit count is read at offset 28, so the
    // file needs a 40-byte or larger header.
    return (read32(file, kWidth) * bits + 31) / 32 * 4;
}

// The edits that make the variants ImageMagick does not write.

// Top-down: rows stored from the top, marked by a negative height.
void storeTopDown(Bytes& file)
{
    const std::size_t rowBytes = stride(file);
    const std::uint32_t height = read32(file, kHeight);
    const std::size_t pixels = read32(file, kPixelsAt);
    Bytes flipped;
    // In the bottom-up file the last stored row is the top of the picture, so counting down puts
    // the top row first.
    for (std::size_t row = height; row-- > 0;)
        flipped += file.substr(pixels + row * rowBytes, rowBytes);
    // The flipped rows replace exactly as many bytes as they came from, so offsets and file size
    // are unchanged.
    file.replace(pixels, flipped.size(), flipped);
    // A height of 3 becomes -3, stored as FFFFFFFD.
    write32(file, kHeight, static_cast<std::uint32_t>(-static_cast<std::int32_t>(height)));
}

// 4-bit run-length encoding: every pair of pixels as a run of two.
void encodeRunLength4(Bytes& file)
{
    const std::size_t rowBytes = stride(file);
    const std::uint32_t width = read32(file, kWidth);
    const std::size_t pixels = read32(file, kPixelsAt);
    Bytes runs;
    for (std::uint32_t row = 0; row < read32(file, kHeight); ++row) {
        const Bytes line = file.substr(pixels + row * rowBytes, rowBytes);
        // Each byte of a 4-bit row holds two pixels, so a run of two with that byte as its colour
        // pair repeats both. On an odd width the last run counts one pixel: width 5 gives runs of
        // 2, 2 and 1 from line bytes 0, 1 and 2.
        for (std::uint32_t x = 0; x < width; x += 2) {
            runs += static_cast<char>(std::min(2u, width - x));
            runs += line[x / 2];
        }
        runs += Bytes("\0\0", 2);
    }
    // Turns the last row's end-of-line code into the end-of-bitmap code.
    runs.replace(runs.size() - 2, 2, Bytes("\0\1", 2));
    // Keeps the headers and colour table, and puts the runs in place of the padded rows.
    file = file.substr(0, pixels) + runs;
    // Compression 2 is 4-bit run-length encoding. The image size and file size follow the new
    // length.
    write32(file, kCompression, 2);
    write32(file, kImageSize, static_cast<std::uint32_t>(runs.size()));
    write32(file, kFileSize, static_cast<std::uint32_t>(file.size()));
}

// 16 bits without bit fields: the default 5-5-5 layout.
void dropBitFields(Bytes& file)
{
    // Compression 0 at 16 bits means the plain 5-5-5 layout. The mask bytes ImageMagick wrote stay
    // in the header but no longer apply.
    write32(file, kCompression, 0);
}

// A colour table of as many colours as the picture uses.
void shortenColourTable(Bytes& file, std::uint32_t colours)
{
    // The colour table starts after the 14-byte file header and the info header, whose size is
    // stored at offset 14.
    const std::size_t table = kInfoSize + read32(file, kInfoSize);
    const std::size_t pixels = read32(file, kPixelsAt);
    // Cuts the entries past the first `colours`, up to where the pixels begin; with 21 colours, 84
    // bytes of table stay. The pixel offset then moves back by the same amount.
    file.erase(table + 4 * colours, pixels - table - 4 * colours);
    write32(file, kColoursUsed, colours);
    write32(file, kPixelsAt, static_cast<std::uint32_t>(table + 4 * colours));
    write32(file, kFileSize, static_cast<std::uint32_t>(file.size()));
}

// A 24-bit file may carry a colour table (a hint for palette displays).
void addColourTable(Bytes& file)
{
    const std::size_t table = kInfoSize + read32(file, kInfoSize);
    // Two four-byte entries go where a table starts, and the pixel offset moves 8 bytes on so the
    // pixels are still found.
    file.insert(table, Bytes("\x10\x20\x30\0\x40\x50\x60\0", 8));
    write32(file, kColoursUsed, 2);
    write32(file, kPixelsAt, read32(file, kPixelsAt) + 8);
    write32(file, kFileSize, static_cast<std::uint32_t>(file.size()));
}

// Bits the encoder keeps per channel. Eight in each means colours are stored exactly, and stored()
// returns them unchanged.
struct ChannelBits {
    int red = 8, green = 8, blue = 8;
};

// infoSize, bitsPerPixel and compression are the header values the made file must show. A file
// that is not the intended variant therefore fails before any pixel is compared.
struct VariantCase {
    const char* name;
    const Picture* picture;
    const char* convert; // ImageMagick options and output format
    // Applied to the bytes after convert has written them; null leaves the file as written.
    std::function<void(Bytes&)> edit;
    std::uint32_t infoSize;
    unsigned bitsPerPixel;
    std::uint32_t compression;
    ChannelBits channels{};
};

void writePortablePixmap(const fs::path& path, const Picture& picture)
{
    // Binary PPM: magic number, width, height and maxval 255, then three bytes per pixel in the
    // same row order as Picture::colours.
    Bytes bytes = "P6 " + std::to_string(picture.width) + " " + std::to_string(picture.height) + " 255\n";
    for (const QRgb colour : picture.colours) {
        bytes += static_cast<char>(qRed(colour));
        bytes += static_cast<char>(qGreen(colour));
        bytes += static_cast<char>(qBlue(colour));
    }
    writeFile(path, bytes);
}

// What a reader gives for a channel that ImageMagick stored in fewer bits (four
// to eight): the stored bits, then their own top bits below them, so that all
// ones is 255. A shift alone would give 0xF8 for a five-bit 31: white turned grey.
QRgb stored(QRgb colour, ChannelBits bits)
{
    const auto widen = [](int value, int kept) {
        // Scales to `kept` bits with truncation, then refills the low bits from the top of the
        // stored value. At five bits, 255 gives 31, and 31 << 3 | 31 >> 2 = 255; 0x22 gives 4,
        // then 32 | 1 = 33. At eight bits the value passes unchanged.
        const int storedBits = value * ((1 << kept) - 1) / 255;
        return storedBits << (8 - kept) | storedBits >> (2 * kept - 8);
    };
    return qRgb(
        widen(qRed(colour), bits.red), widen(qGreen(colour), bits.green), widen(qBlue(colour), bits.blue));
}

// A folder of its own for each test's fixtures.
class BitmapFolderTest : public testing::Test {
protected:
    void SetUp() override { fs::create_directories(folder); }
    void TearDown() override { fs::remove_all(folder); }

    // The picture as ImageMagick writes it with the options, then edited.
    fs::path makeBitmap(
        const Picture& picture, const std::string& convert, const std::function<void(Bytes&)>& edit = nullptr)
    {
        const fs::path pixmap = folder / "picture.ppm";
        const fs::path bitmap = folder / "picture.bmp";
        writePortablePixmap(pixmap, picture);
        const std::string command
            = "convert '" + pixmap.string() + "' " + convert + ":'" + bitmap.string() + "'";
        // ASSERT cannot return from a function that returns a path, so a failed command is only
        // recorded; the caller's header checks then stop the test.
        EXPECT_EQ(std::system(command.c_str()), 0) << command;
        if (edit) {
            Bytes file = readFile(bitmap);
            edit(file);
            writeFile(bitmap, file);
        }
        return bitmap;
    }

    // Passes only if loadBitmapFile throws vcl::Exception with the full path in its message. Any
    // other exception type escapes to gtest as a failure.
    void expectErrorNaming(const fs::path& path)
    {
        try {
            vcl::loadBitmapFile(path.string());
            ADD_FAILURE() << "no error raised";
        } catch (const vcl::Exception& error) {
            EXPECT_NE(std::string(error.what()).find(path.string()), std::string::npos) << error.what();
        }
    }

    // The process id keeps concurrent test runs apart. Every test of the fixture uses this folder,
    // and teardown empties it even after a failure.
    const fs::path folder = fs::temp_directory_path() / ("lorvix-bitmap-" + std::to_string(::getpid()));
};

// Makes sure every common variant of the bitmap file, made by a real encoder,
// loads with its known colours in place.
class LoadBitmapFileTest : public BitmapFolderTest, public testing::WithParamInterface<VariantCase> { };

TEST_P(LoadBitmapFileTest, LoadsKnownColours)
{
    const VariantCase& variant = GetParam();
    const fs::path path = makeBitmap(*variant.picture, variant.convert, variant.edit);
    const Bytes file = readFile(path);
    // Guards the header reads below.
    ASSERT_GT(file.size(), kColoursUsed);
    ASSERT_EQ(read32(file, kInfoSize), variant.infoSize) << "not the intended variant";
    const bool coreHeader = variant.infoSize == 12;
    ASSERT_EQ(static_cast<unsigned char>(file[coreHeader ? kCoreBitsPerPixel : kBitsPerPixel]),
        variant.bitsPerPixel)
        << "not the intended variant";
    // The core header has no compression field, so 0 is the only value it can match.
    ASSERT_EQ(coreHeader ? 0 : read32(file, kCompression), variant.compression) << "not the intended variant";

    const QImage bitmap = vcl::loadBitmapFile(path.string());
    const Picture& picture = *variant.picture;
    ASSERT_EQ(bitmap.width(), picture.width);
    ASSERT_EQ(bitmap.height(), picture.height);
    for (int y = 0; y < picture.height; ++y)
        for (int x = 0; x < picture.width; ++x) {
            const QRgb colour = picture.colours[static_cast<std::size_t>(y * picture.width + x)];
            // Compares each pixel with what its stored bits can give, so a 5-6-5 file is not held
            // to 8-bit colours.
            const QRgb expected = stored(colour, variant.channels);
            // RGB_MASK drops alpha, so the alpha variants compare colour only.
            EXPECT_EQ(bitmap.pixel(x, y) & RGB_MASK, expected & RGB_MASK) << "pixel " << x << "," << y;
        }
}

// ImageMagick's options and output format, by the file they make.
constexpr const char* kBilevel = "-type Bilevel -compress None BMP3";
constexpr const char* kPalette = "-type Palette -compress None BMP3";
constexpr const char* kPaletteRunLength = "-type Palette -compress RLE BMP3";
constexpr const char* kRgb555 = "-type TrueColor -define bmp:subtype=RGB555 BMP";
constexpr const char* kRgb565 = "-type TrueColor -define bmp:subtype=RGB565 BMP";
constexpr const char* kArgb4444 = "-alpha on -type TrueColorAlpha -define bmp:subtype=ARGB4444 BMP";
constexpr const char* kTrueColour = "-type TrueColor BMP3";
constexpr const char* kTrueColourVersion5 = "-type TrueColor BMP";
constexpr const char* kAlpha = "-alpha on -define bmp3:alpha=true BMP3";
constexpr const char* kAlphaBitFields = "-type TrueColorAlpha BMP";
// BMP2 writes the 12-byte core header that the Os2 variants check.
constexpr const char* kOs2Palette = "-type Palette BMP2";
constexpr const char* kOs2TrueColour = "-type TrueColor BMP2";

constexpr ChannelBits kFourFourFour{4, 4, 4};
constexpr ChannelBits kFiveFiveFive{5, 5, 5};
constexpr ChannelBits kFiveSixFive{5, 6, 5};

// Fields after compression default to eight bits per channel. Compression 1 and 2 are 8-bit and
// 4-bit run-length encoding; 3 is bit fields.
const VariantCase kVariants[] = {
    {"OneBit", &kBlackAndWhite, kBilevel, nullptr, 40, 1, 0},
    {"OneBitTopDown", &kBlackAndWhite, kBilevel, storeTopDown, 40, 1, 0},
    {"FourBit", &kFewColours, kPalette, nullptr, 40, 4, 0},
    {"FourBitTopDown", &kFewColours, kPalette, storeTopDown, 40, 4, 0},
    {"FourBitRunLength", &kFewColours, kPalette, encodeRunLength4, 40, 4, 2},
    {"EightBit", &kManyColours, kPalette, nullptr, 40, 8, 0},
    {"EightBitTopDown", &kManyColours, kPalette, storeTopDown, 40, 8, 0},
    {"EightBitShortColourTable", &kManyColours, kPalette, [](Bytes& file) { shortenColourTable(file, 21); },
        40, 8, 0},
    {"EightBitRunLength", &kManyColours, kPaletteRunLength, nullptr, 40, 8, 1},
    {"SixteenBitX1R5G5B5", &kFewColours, kRgb555, dropBitFields, 124, 16, 0, kFiveFiveFive},
    {"SixteenBitRgb555BitFields", &kFewColours, kRgb555, nullptr, 124, 16, 3, kFiveFiveFive},
    {"SixteenBitRgb565", &kFewColours, kRgb565, nullptr, 124, 16, 3, kFiveSixFive},
    {"SixteenBitRgb565TopDown", &kFewColours, kRgb565, storeTopDown, 124, 16, 3, kFiveSixFive},
    {"SixteenBitArgb4444", &kFewColours, kArgb4444, nullptr, 124, 16, 3, kFourFourFour},
    {"TwentyFourBit", &kManyColours, kTrueColour, nullptr, 40, 24, 0},
    {"TwentyFourBitTopDown", &kManyColours, kTrueColour, storeTopDown, 40, 24, 0},
    {"TwentyFourBitWithColourTable", &kManyColours, kTrueColour, addColourTable, 40, 24, 0},
    {"TwentyFourBitVersion5Header", &kManyColours, kTrueColourVersion5, nullptr, 124, 24, 0},
    {"ThirtyTwoBit", &kManyColours, kAlpha, nullptr, 40, 32, 0},
    {"ThirtyTwoBitTopDown", &kManyColours, kAlpha, storeTopDown, 40, 32, 0},
    {"ThirtyTwoBitAlphaBitFields", &kManyColours, kAlphaBitFields, nullptr, 124, 32, 3},
    {"Os2EightBit", &kManyColours, kOs2Palette, nullptr, 12, 8, 0},
    {"Os2TwentyFourBit", &kManyColours, kOs2TrueColour, nullptr, 12, 24, 0},
};

INSTANTIATE_TEST_SUITE_P(Variants, LoadBitmapFileTest, testing::ValuesIn(kVariants), CaseName{});

struct DamageCase {
    const char* name;
    const char* convert;
    std::function<void(Bytes&)> damage;
};

// Makes sure a file that cannot be read whole raises an error naming the file.
class DamagedBitmapFileTest : public BitmapFolderTest, public testing::WithParamInterface<DamageCase> { };

const DamageCase kDamages[] = {
    {"TruncatedRows", kTrueColour, [](Bytes& file) { file.resize(file.size() - 20); }},
    {"TruncatedRunLength", kPaletteRunLength, [](Bytes& file) { file.resize(file.size() - 10); }},
    {"TruncatedPalettePixels", kPalette, [](Bytes& file) { file.resize(file.size() - 1); }},
    {"TruncatedHeader", kTrueColour, [](Bytes& file) { file.resize(30); }},
    {"Empty", kTrueColour, [](Bytes& file) { file.clear(); }},
    {"HugeDimensions", kTrueColour,
        [](Bytes& file) {
            // The largest positive width, and a height equal to the most negative 32-bit value,
            // which has no positive counterpart as a top-down row count.
            write32(file, kWidth, 0x7FFFFFFF);
            write32(file, kHeight, 0x80000000);
        }},
    {"NotABitmap", kTrueColour, [](Bytes& file) { file = "P6 1 1 255\nabc"; }},
    {"PixelsBeyondTheEnd", kTrueColour,
        [](Bytes& file) { write32(file, kPixelsAt, static_cast<std::uint32_t>(file.size() + 100)); }},
    {"TrueColourPictureBeyondItsFile", kTrueColour,
        [](Bytes& file) {
            write32(file, kWidth, 5000);
            // At 24 bits, 5000 x 5000 needs 75,000,000 bytes of rows, far more than a 21-pixel
            // file holds.
            write32(file, kHeight, 5000);
        }},
    // Found by fuzzing: runs that end the bitmap early let a file of a few
    // hundred bytes promise 21 million pixels.
    {"RunLengthPictureTooLarge", kPaletteRunLength, [](Bytes& file) { write32(file, kHeight, 3084293); }},
};

TEST_P(DamagedBitmapFileTest, RaisesErrorNamingTheFile)
{
    const fs::path bitmap = makeBitmap(kManyColours, GetParam().convert);
    // Proves the error comes from the damage alone.
    ASSERT_NO_THROW(vcl::loadBitmapFile(bitmap.string())) << "the undamaged file must load";
    Bytes file = readFile(bitmap);
    GetParam().damage(file);
    writeFile(bitmap, file);
    expectErrorNaming(bitmap);
}

// A bitmap file of 8-bit palette pixels, its pixel data given whole.
Bytes paletteBitmap(std::int32_t width, std::int32_t height, std::uint32_t compression, const Bytes& pixels)
{
    constexpr std::size_t kColours = 256;
    // 14 + 40 + 1024 = 1078 bytes: both headers and a full 256-entry table. The pixel offset
    // points just past them.
    Bytes file(14 + 40 + 4 * kColours, '\0');
    file[0] = 'B';
    file[1] = 'M';
    write32(file, kPixelsAt, static_cast<std::uint32_t>(file.size()));
    write32(file, kInfoSize, 40);
    write32(file, kWidth, static_cast<std::uint32_t>(width));
    write32(file, kHeight, static_cast<std::uint32_t>(height));
    // One plane, the only count the format allows.
    file[26] = 1; // planes
    file[kBitsPerPixel] = 8;
    write32(file, kCompression, compression);
    write32(file, kImageSize, static_cast<std::uint32_t>(pixels.size()));
    for (std::size_t colour = 0; colour < kColours; ++colour)
        write32(file, 54 + 4 * colour, static_cast<std::uint32_t>(colour * 0x010101));
    file += pixels;
    write32(file, kFileSize, static_cast<std::uint32_t>(file.size()));
    return file;
}

// Makes sure a picture above 2^24 pixels, as cameras of more than 16.7
// megapixels give, loads when its file holds it, run-length encoded or not;
// a failure looks like an error box at every tick of such a camera.
struct LargePictureCase {
    const char* name;
    std::uint32_t compression;
    std::function<Bytes(int width, int height)> pixels;
};

class LargePicture : public BitmapFolderTest, public testing::WithParamInterface<LargePictureCase> { };

// 4100 x 4100 = 16,810,000 pixels, just over 2^24 = 16,777,216.
constexpr int kLargeSide = 4100; // 16.81 million pixels

const LargePictureCase kLargePictures[] = {
    {"Uncompressed", 0,
        [](int width, int height) {
            // 8-bit rows pad to 4 bytes; 4100 already is a multiple, so this gives 16,810,000
            // bytes of index 0x80.
            return Bytes(static_cast<std::size_t>((width + 3) / 4 * 4) * height, '\x80');
        }},
    {"RunLengthInFullRuns", 1,
        [](int width, int height) {
            Bytes row;
            // Runs hold at most 255 pixels: 4100 = 16 x 255 + 20 gives 17 runs, or 34 bytes per
            // row before the end-of-line code.
            for (int left = width; left > 0; left -= 255)
                row += {static_cast<char>(std::min(left, 255)), '\x80'};
            row += {'\0', '\0'}; // end of line
            Bytes runs;
            for (int y = 0; y < height; ++y)
                runs += row;
            // End-of-bitmap code after the last row.
            return runs + Bytes{'\0', '\1'};
        }},
};

TEST_P(LargePicture, LoadsWhatItsFileHolds)
{
    const fs::path bitmap = folder / "large.bmp";
    writeFile(bitmap,
        paletteBitmap(
            kLargeSide, kLargeSide, GetParam().compression, GetParam().pixels(kLargeSide, kLargeSide)));
    QImage picture;
    ASSERT_NO_THROW(picture = vcl::loadBitmapFile(bitmap.string()));
    EXPECT_EQ(picture.size(), QSize(kLargeSide, kLargeSide));
    // Every index is 0x80 and the table maps it to grey 0x80, so the far corner shows whether the
    // whole picture was filled.
    EXPECT_EQ(qGray(picture.pixel(kLargeSide - 1, kLargeSide - 1)), 0x80);
}

INSTANTIATE_TEST_SUITE_P(Files, LargePicture, testing::ValuesIn(kLargePictures), CaseName{});

TEST_F(BitmapFolderTest, MissingFileRaisesErrorNamingIt)
{
    // Nothing is created under this name, so the load must fail on opening.
    expectErrorNaming(folder / "absent.bmp");
}

INSTANTIATE_TEST_SUITE_P(Damages, DamagedBitmapFileTest, testing::ValuesIn(kDamages), CaseName{});

} // namespace
