#include "platform/vcl/vcl.h"

#include <QBuffer>
#include <QImage>
#include <QImageReader>

namespace vcl {

QImage loadBitmapFile(const std::string& path)
{
    QImageReader reader(QString::fromLocal8Bit(path), "BMP");
    QImage bitmap = reader.read();
    if (bitmap.isNull())
        throw Exception("Cannot load bitmap file \"" + path + "\": " + reader.errorString().toStdString());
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
