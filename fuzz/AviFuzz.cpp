// SPDX-License-Identifier: GPL-3.0-or-later
// A video file's bytes through the frame access: the frame count and the
// current frame as a bitmap, over the AVI file library.
#include "playback/VideoMci.h"

#include "FuzzApplication.h"
#include "MemoryFile.h"

#include <QImage>

#include <cstddef>
#include <cstdint>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    fuzzApplication();
    const MemoryFile file(data, size);
    VideoMci::SetVideoFileName(file.path());
    const int frames = VideoMci::FrameCount();
    QImage bitmap;
    const bool converted = VideoMci::CurrentFrameToBitmap(bitmap);
    // A frame comes only from a file that has a video stream.
    if (converted && (frames < 0 || bitmap.isNull()))
        std::abort();
    return 0;
}
