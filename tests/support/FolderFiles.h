// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "ScratchVolume.h"

#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <string>

namespace lorvix::testing {

inline std::string readWhole(const std::filesystem::path& path)
{
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Every file of a folder by name, with its size and a hash of its bytes:
// short enough to print when two listings differ.
using FolderFiles = std::map<std::string, std::string>;

inline FolderFiles filesIn(const std::filesystem::path& folder)
{
    FolderFiles files;
    for (const auto& entry : std::filesystem::directory_iterator(folder)) {
        const std::string bytes = readWhole(entry.path());
        files[entry.path().filename().string()]
            = std::to_string(bytes.size()) + " bytes #" + std::to_string(std::hash<std::string>{}(bytes));
    }
    return files;
}

// The files of a scratch volume, without its filler.
inline FolderFiles filesIn(const ScratchVolume& volume)
{
    FolderFiles files = filesIn(volume.path());
    for (auto file = files.begin(); file != files.end();)
        file = volume.isFiller(file->first) ? files.erase(file) : std::next(file);
    return files;
}

} // namespace lorvix::testing
