// SPDX-License-Identifier: GPL-3.0-or-later
#include "Pictures.h"

#include <algorithm>
#include <fstream>

namespace uvccam {

namespace {

// Builds a size's folder name from its encoding and dimensions, e.g. Mjpeg at 1280x720 gives
// "mjpeg-1280x720"; any encoding but Mjpeg is named yuyv.
std::string folderName(Encoding encoding, const FrameSize& size)
{
    return std::string(encoding == Encoding::Mjpeg ? "mjpeg-" : "yuyv-") + std::to_string(size.width) + "x"
        + std::to_string(size.height);
}

bool fits(Encoding encoding, const FrameSize& size, const Bytes& picture)
{
    // A raw YUYV picture must be exactly the frame's full size, while a JPEG of any length passes
    // once it has at least four bytes and starts with the marker.
    if (encoding == Encoding::Yuyv)
        return picture.size() == size.maxPictureBytes(encoding);
    return picture.size() >= 4 && picture[0] == 0xff && picture[1] == 0xd8; // a JPEG starts with SOI
}

bool loadPictures(
    const std::filesystem::path& folder, Encoding encoding, FrameSize& size, std::string& problem)
{
    std::error_code error;
    std::vector<std::filesystem::path> files;
    // A missing folder sets error and yields no entries, so it is reported as holding no pictures.
    for (const auto& entry : std::filesystem::directory_iterator(folder, error))
        if (entry.is_regular_file())
            files.push_back(entry.path());
    // Sorting the paths fixes the name order in which the stream shows the pictures.
    std::sort(files.begin(), files.end());
    for (const auto& file : files) {
        std::ifstream in(file, std::ios::binary);
        Bytes picture(std::filesystem::file_size(file, error));
        if (error || !in.read(reinterpret_cast<char*>(picture.data()), std::streamsize(picture.size()))) {
            problem = "cannot read " + file.string();
            return false;
        }
        if (!fits(encoding, size, picture)) {
            problem = file.string() + " is not a " + folderName(encoding, size) + " picture";
            return false;
        }
        // Pictures are appended to the FrameSize passed in, so the caller's size ends up holding
        // them.
        size.pictures.push_back(std::move(picture));
    }
    if (size.pictures.empty())
        problem = "no pictures in " + folder.string();
    return !size.pictures.empty();
}

} // namespace

std::optional<std::vector<Format>> loadFormats(const std::filesystem::path& folder, std::string& problem)
{
    std::vector<Format> formats{
        {Encoding::Mjpeg, {{640, 480, {}}, {1280, 720, {}}}},
        {Encoding::Yuyv, {{640, 480, {}}}},
    };
    // The first folder that fails stops all loading, and its reason stays in problem.
    for (Format& format : formats)
        for (FrameSize& size : format.sizes)
            if (!loadPictures(folder / folderName(format.encoding, size), format.encoding, size, problem))
                return std::nullopt;
    return formats;
}

} // namespace uvccam
