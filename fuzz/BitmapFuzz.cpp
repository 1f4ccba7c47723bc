// SPDX-License-Identifier: GPL-3.0-or-later
// Bitmap file bytes as they come from disk: the loader, then the motion test
// on what it read.
#include "main/FramesDiffer.h"
#include "platform/vcl/vcl.h"

#include "MemoryFile.h"

#include <QImage>

#include <cstddef>
#include <cstdint>
#include <cstdlib>

namespace {

void compareWithItself(const QImage& bitmap)
{
    // The same frame never moves; against a copy shifted by a pixel the
    // frames differ in size and, for a 24-bit file, in format.
    if (FramesDiffer(bitmap, bitmap))
        std::abort();
    FramesDiffer(bitmap,
        bitmap.copy(1, 1, bitmap.width() - 1, bitmap.height() - 1).convertToFormat(QImage::Format_BGR888));
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const MemoryFile file(data, size);
    QImage bitmap;
    try {
        bitmap = vcl::loadBitmapFile(file.path());
    } catch (const vcl::Exception&) {
        return 0;
    }
    compareWithItself(bitmap);
    return 0;
}
