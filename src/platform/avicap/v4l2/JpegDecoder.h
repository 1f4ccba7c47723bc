// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <cstdint>
#include <memory>
#include <span>

namespace v4l2 {

// JPEG frames decoded by libjpeg-turbo's TurboJPEG straight to BGR, whole or
// at 1/2, 1/4 or 1/8 of their size. One thread at a time.
class JpegDecoder {
public:
    struct Size {
        int width = 0;
        int height = 0;
        bool operator==(const Size&) const = default;
    };

    JpegDecoder();

    // The smallest size a frame of `whole` decodes at that still covers `target`.
    static Size scaledToCover(Size whole, Size target);

    // Decodes a frame expected to be of `whole` at `scaled` (one that
    // scaledToCover gave), into B, G, R (and 255 where pixelBytes is 4). False
    // for a frame that is damaged, of another size, or that the library
    // warns of: what it wrote is then not a picture.
    bool decode(
        std::span<const std::uint8_t> bytes, Size whole, Size scaled, int pixelBytes, std::uint8_t* bgr);

private:
    struct Destroyer {
        void operator()(void* handle) const;
    };

    std::unique_ptr<void, Destroyer> handle_;
};

} // namespace v4l2
