// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "platform/avicap/driver.h"

#include <cstdint>
#include <filesystem>
#include <memory>

namespace avicap {

// What a virtual camera shows. Called under the camera's lock, so a source
// needs no locking of its own.
class PictureSource {
public:
    virtual ~PictureSource() = default;
    // The picture `elapsed` after the stream began, at the requested size
    // unless the source has pictures of its own; null when it has none.
    virtual std::shared_ptr<Frame> render(int width, int height, Clock::duration elapsed) = 0;
    // A source that gives one picture per grab moves on to the next one.
    virtual bool advance() { return false; }
};

// Still for a few seconds, then a ball crosses the picture, again and again.
std::unique_ptr<PictureSource> makeScene();
std::unique_ptr<PictureSource> makePlainColour(std::uint8_t red, std::uint8_t green, std::uint8_t blue);
// Null when the folder holds no image file.
std::unique_ptr<PictureSource> makeImageFiles(const std::filesystem::path& folder);

} // namespace avicap
