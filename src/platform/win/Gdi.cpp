// SPDX-License-Identifier: GPL-3.0-or-later
#include "platform/win/win.h"

#include <QHash>
#include <QImage>

#include <cstdlib>
#include <cstring>
#include <limits>
#include <mutex>

namespace {

// Device contexts and bitmaps may be asked for from any thread.
struct GdiTable {
    // Guards both tables and the counter; every function below holds it while touching them.
    std::mutex mutex;
    QHash<HDC, HWND> deviceContexts;
    QHash<HBITMAP, QImage> bitmaps;
    // One counter serves device contexts and bitmaps alike, starting at 0x1000, so no handle is 0
    // and a DC and a bitmap never share a number.
    std::uint32_t next = 0x1000;
};

GdiTable& gdiTable()
{
    static GdiTable table;
    return table;
}

bool isSupportedDib(const BITMAPINFOHEADER& header)
{
    // Only uncompressed, single-plane 24- and 32-bit DIBs with a positive width pass.
    return header.biWidth > 0 && header.biHeight != 0 && header.biPlanes == 1
        && (header.biBitCount == 24 || header.biBitCount == 32) && header.biCompression == BI_RGB;
}

// The DIB's rows are padded to 4 bytes; QImage's rows run top-down.
void copyDibPixels(const BITMAPINFOHEADER& header, const void* bits, QImage& image)
{
    const int bytesPerPixel = header.biBitCount / 8;
    // Rows are padded to whole 32-bit words: for width 3 at 24 bits, (72 + 31) / 32 * 4 gives 12
    // bytes per row.
    const qsizetype stride = (qsizetype(header.biWidth) * header.biBitCount + 31) / 32 * 4;
    const bool bottomUp = header.biHeight > 0;
    const auto* source = static_cast<const std::uint8_t*>(bits);
    for (int y = 0; y < image.height(); ++y) {
        // A positive height stores the bottom row first, so image row y reads DIB row height - 1 -
        // y.
        const std::uint8_t* row = source + stride * (bottomUp ? image.height() - 1 - y : y);
        std::uint8_t* target = image.scanLine(y);
        // The first three bytes of each pixel are copied as they lie, blue first, which is
        // Format_BGR888's order; a 32-bit pixel's fourth byte is dropped.
        for (qsizetype x = 0; x < image.width(); ++x)
            std::memcpy(target + 3 * x, row + bytesPerPixel * x, 3);
    }
}

} // namespace

HDC GetDC(HWND window)
{
    // A nonzero handle must still name a live widget; 0 asks for the screen.
    if (window != 0 && !windowWidget(window))
        return 0;
    GdiTable& table = gdiTable();
    const std::lock_guard lock(table.mutex);
    const HDC dc = table.next++;
    table.deviceContexts.insert(dc, window);
    return dc;
}

int ReleaseDC(HWND window, HDC dc)
{
    GdiTable& table = gdiTable();
    const std::lock_guard lock(table.mutex);
    const auto found = table.deviceContexts.constFind(dc);
    // A DC is released only together with the window it was taken for; otherwise it stays recorded
    // and 0 is returned.
    if (found == table.deviceContexts.constEnd() || *found != window)
        return 0;
    table.deviceContexts.erase(found);
    return 1;
}

HBITMAP CreateDIBitmap(
    HDC, const BITMAPINFOHEADER* header, DWORD init, const void* bits, const BITMAPINFO* info, UINT usage)
{
    // The lowest LONG is turned away because std::abs cannot make it positive.
    if (!header || header->biWidth <= 0 || header->biHeight == 0
        || header->biHeight == std::numeric_limits<LONG>::min())
        return 0;
    QImage image(header->biWidth, std::abs(header->biHeight), QImage::Format_BGR888);
    if (image.isNull())
        return 0;
    // Without CBM_INIT the bitmap is black; with it, the bits must be in a supported format and
    // match the header's width and height.
    if (init & CBM_INIT) {
        if (!bits || !info || usage != DIB_RGB_COLORS || !isSupportedDib(info->bmiHeader)
            || info->bmiHeader.biWidth != header->biWidth
            || std::abs(info->bmiHeader.biHeight) != image.height())
            return 0;
        copyDibPixels(info->bmiHeader, bits, image);
    } else {
        image.fill(Qt::black);
    }
    GdiTable& table = gdiTable();
    const std::lock_guard lock(table.mutex);
    const HBITMAP bitmap = table.next++;
    table.bitmaps.emplace(bitmap, std::move(image));
    return bitmap;
}

QImage takeBitmap(HBITMAP bitmap)
{
    GdiTable& table = gdiTable();
    const std::lock_guard lock(table.mutex);
    // take removes the entry, so a handle gives up its image once; later or unknown handles get a
    // null QImage.
    return table.bitmaps.take(bitmap);
}
