// SPDX-License-Identifier: GPL-3.0-or-later
#include "platform/win/win.h"

#include <QBitmap>
#include <QCoreApplication>
#include <QCursor>
#include <QFile>
#include <QHash>
#include <QImage>

#include <optional>

namespace {

// The handle GetModuleHandleA gives for the program itself; LoadCursorA accepts no other module,
// so cursors come only from the compiled-in resources.
constexpr HINSTANCE kProgramModule = 1;

// Loaded cursors are kept both by resource name and by handle, so a second LoadCursorA for the
// same name returns the first handle without reading the file again.
struct CursorTable {
    QHash<QString, HCURSOR> byName;
    QHash<HCURSOR, QCursor> cursors;
    // Handles start at 1 and only grow, so 0 stays free to mean no cursor, and the byName lookup's
    // default of 0 means "not loaded yet".
    HCURSOR next = 1;
};

CursorTable& cursorTable()
{
    static CursorTable table;
    // Cursors hold pixmaps, which must go before the application object does.
    static const bool clearedAtExit = [] {
        qAddPostRoutine([] { table = CursorTable(); });
        return true;
    }();
    Q_UNUSED(clearedAtExit);
    return table;
}

// The hot spot is the optional fifth and sixth value of the picture's first
// string ("width height colours chars x y"); Qt's reader skips it.
QPoint xpmHotSpot(const QByteArray& xpm)
{
    const qsizetype open = xpm.indexOf('"', xpm.indexOf('{'));
    const qsizetype close = open < 0 ? -1 : xpm.indexOf('"', open + 1);
    const QList<QByteArray> values
        = close < 0 ? QList<QByteArray>() : xpm.mid(open + 1, close - open - 1).simplified().split(' ');
    // Example: a first string "16 16 2 1 3 4" gives six values and a hot spot of (3, 4); "16 16 2
    // 1" gives four, so Qt centres the hot spot.
    if (values.size() < 6)
        return {-1, -1}; // Qt's default: the centre
    return {values[4].toInt(), values[5].toInt()};
}

QImage monochrome(QSize size)
{
    // Index 0 is white and index 1 black; filling with 0 starts every pixel cleared.
    QImage bits(size, QImage::Format_MonoLSB);
    bits.setColorTable({qRgb(255, 255, 255), qRgb(0, 0, 0)});
    bits.fill(0);
    return bits;
}

// Black and white pixels are drawn, transparent ones show what is beneath.
std::optional<QCursor> readCursor(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return std::nullopt;
    const QByteArray xpm = file.readAll();
    const QImage picture = QImage::fromData(xpm, "XPM");
    if (picture.isNull())
        return std::nullopt;
    QImage shape = monochrome(picture.size());
    QImage mask = monochrome(picture.size());
    for (int y = 0; y < picture.height(); ++y) {
        for (int x = 0; x < picture.width(); ++x) {
            const QRgb pixel = picture.pixel(x, y);
            // A pixel counts as opaque from alpha 128 on; opaque pixels darker than grey 128
            // become black and other opaque ones white. For example, opaque grey 200 sets only the
            // mask bit, giving white.
            const bool opaque = qAlpha(pixel) >= 128;
            mask.setPixel(x, y, opaque ? 1 : 0);
            shape.setPixel(x, y, opaque && qGray(pixel) < 128 ? 1 : 0);
        }
    }
    const QPoint hotSpot = xpmHotSpot(xpm);
    return QCursor(QBitmap::fromImage(shape), QBitmap::fromImage(mask), hotSpot.x(), hotSpot.y());
}

} // namespace

HINSTANCE GetModuleHandleA(const char* moduleName)
{
    return moduleName ? 0 : kProgramModule;
}

HCURSOR LoadCursorA(HINSTANCE instance, const char* cursorName)
{
    if (instance != kProgramModule || !cursorName)
        return 0;
    CursorTable& table = cursorTable();
    const QString name = QString::fromLocal8Bit(cursorName);
    // A failed load is not recorded, so the next call for that name tries the resource again.
    if (const HCURSOR loaded = table.byName.value(name))
        return loaded;
    const std::optional<QCursor> cursor = readCursor(":/cursors/" + name);
    if (!cursor)
        return 0;
    const HCURSOR handle = table.next++;
    table.byName.insert(name, handle);
    table.cursors.insert(handle, *cursor);
    return handle;
}

QCursor cursorFromHandle(HCURSOR cursor)
{
    // Unknown handles, 0 included, fall back to the arrow.
    return cursorTable().cursors.value(cursor, QCursor(Qt::ArrowCursor));
}
