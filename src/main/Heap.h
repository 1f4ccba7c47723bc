// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <malloc.h>

// Frames and bitmaps are megabytes each and come and go at every tick. From
// the C library's heap they would stay with the process once freed (it raises
// its own threshold after the first such block); mapped on their own, they go
// back to the system at once. Set at the program's entry, before any frame.
inline void mapLargeBlocksOnTheirOwn()
{
    constexpr int kOwnMappingBytes = 1024 * 1024;
    mallopt(M_MMAP_THRESHOLD, kOwnMappingBytes);
}
