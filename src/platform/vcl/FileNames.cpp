// SPDX-License-Identifier: GPL-3.0-or-later
#include "platform/vcl/vcl.h"

#include <QString>

#include <filesystem>
#include <system_error>

namespace vcl {

namespace {

namespace fs = std::filesystem;

bool sameIgnoringCase(const fs::path& a, const fs::path& b)
{
    // Both names are decoded from the local 8-bit encoding so that letters beyond ASCII fold their
    // case under Qt's rules.
    return QString::fromLocal8Bit(a.native()).compare(QString::fromLocal8Bit(b.native()), Qt::CaseInsensitive)
        == 0;
}

// The one entry of folder whose name matches name in any case, or name itself.
fs::path entryIgnoringCase(const fs::path& folder, const fs::path& name)
{
    std::error_code error;
    // An empty folder is scanned as the current one, but the result keeps the folder as given.
    fs::directory_iterator entries(folder.empty() ? fs::path(".") : folder, error);
    fs::path found;
    int matches = 0;
    // A listing error ends the scan quietly, leaving the name unmatched.
    for (; !error && entries != fs::directory_iterator(); entries.increment(error)) {
        const fs::path candidate = entries->path().filename();
        if (sameIgnoringCase(candidate, name)) {
            found = candidate;
            ++matches;
        }
    }
    // No match, or several differing only in case, keeps the name as given.
    return matches == 1 ? folder / found : folder / name;
}

fs::path resolve(const fs::path& path)
{
    std::error_code error;
    // An existing entry, even a dangling link, or a bare root is kept; otherwise the parent is
    // resolved first: "Data/Save.BMP" becomes "data/save.bmp" when only that exists.
    if (fs::exists(fs::symlink_status(path, error)) || !path.has_relative_path())
        return path;
    const fs::path name = path.filename();
    if (name.empty() || name == "." || name == "..")
        return path;
    return entryIgnoringCase(resolve(path.parent_path()), name);
}

} // namespace

std::string resolveFileNameCase(const std::string& path)
{
    if (path.empty())
        return path;
    return resolve(fs::path(path)).string();
}

} // namespace vcl
