// SPDX-License-Identifier: GPL-3.0-or-later
#include "platform/avicap/v4l2/Whereabouts.h"

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <utility>

namespace v4l2 {
namespace {

namespace fs = std::filesystem;

// The scan of find tries video0 through video63.
constexpr int kHighestNode = 63;
// by-id comes first; idNameOf reads only this first folder.
constexpr const char* kNameFolders[] = {"v4l/by-id", "v4l/by-path"};

std::string normal(const fs::path& path)
{
    // Normalising works on the text alone, so paths compare as strings:
    // "/dev/v4l/by-id/../../video2" becomes "/dev/video2".
    return path.lexically_normal().string();
}

// Where a link points, read as the kernel would from its folder; empty for
// anything that is no link.
std::string targetOf(const fs::path& link)
{
    std::error_code error;
    const fs::path target = fs::read_symlink(link, error);
    // A relative target is resolved from the link's folder: "../../video2" read from
    // /dev/v4l/by-id gives /dev/video2; an absolute target replaces the folder entirely.
    return error ? std::string() : normal(link.parent_path() / target);
}

std::vector<std::string> namesOf(const std::string& folder, const std::string& nodePath)
{
    std::vector<std::string> names;
    for (const char* nameFolder : kNameFolders) {
        std::error_code error;
        // A missing folder sets the error and skips its loop, so a node without udev names gets an
        // empty list.
        fs::directory_iterator entry(fs::path(folder) / nameFolder, error);
        // increment(error) ends the loop on a read failure instead of throwing.
        for (; !error && entry != fs::directory_iterator(); entry.increment(error)) {
            if (targetOf(entry->path()) == nodePath)
                names.push_back(entry->path().string());
        }
    }
    return names;
}

} // namespace

std::string serialOf(const std::string& sysfsRoot, const std::string& nodePath)
{
    // Only the node's file name is used: /dev/video2 becomes <sysfsRoot>/class/video4linux/video2.
    const fs::path node = fs::path(sysfsRoot) / "class/video4linux" / fs::path(nodePath).filename();
    // The kernel follows the device link before applying "..", so this reads the serial of the
    // parent of the node's device; when nothing can be read, getline leaves serial empty.
    std::ifstream in(node / "device/../serial");
    std::string serial;
    std::getline(in, serial);
    return serial;
}

std::string idNameOf(const std::string& nodePath)
{
    const fs::path node = normal(nodePath);
    std::error_code error;
    // Only by-id is searched.
    fs::directory_iterator entry(node.parent_path() / kNameFolders[0], error);
    for (; !error && entry != fs::directory_iterator(); entry.increment(error)) {
        if (targetOf(entry->path()) == node.string())
            return entry->path().string();
    }
    return {};
}

Whereabouts::Whereabouts(const std::string& nodePath, Identity identity, std::string sysfsRoot)
    : path_(normal(nodePath))
    , folder_(normal(fs::path(nodePath).parent_path()))
    , sysfsRoot_(std::move(sysfsRoot))
    , identity_(std::move(identity))
    , serial_(serialOf(sysfsRoot_, nodePath))
    , stableNames_(namesOf(folder_, normal(nodePath)))
{
}

std::optional<Whereabouts::Found> Whereabouts::find(const std::shared_ptr<DeviceIo>& io) const
{
    // Every path counts as told of, so every udev name and every videoN is tried.
    return find(io, [](const std::string&) { return true; });
}

// A name told of is a node that appeared, or a link to one.
std::optional<Whereabouts::Found> Whereabouts::find(
    const std::shared_ptr<DeviceIo>& io, const std::vector<std::string>& told) const
{
    std::vector<std::string> paths;
    for (const std::string& path : told) {
        // Both the told path and, if it is a link, its target are matched, so a by-id name told of
        // leads to the node it points at.
        paths.push_back(normal(path));
        if (const std::string target = targetOf(path); !target.empty())
            paths.push_back(target);
    }
    return find(io,
        [&](const std::string& path) { return std::find(paths.begin(), paths.end(), path) != paths.end(); });
}

std::optional<Whereabouts::Found> Whereabouts::find(
    const std::shared_ptr<DeviceIo>& io, const std::function<bool(const std::string&)>& toldOf) const
{
    // Opens the node, asks its identity and compares identity and serial; on a mismatch the local
    // Node goes out of scope and is closed, on a match it is moved out open.
    const auto answering = [&](const std::string& path, auto&& same) -> std::optional<Found> {
        Node node(io, path);
        const auto identity = queryCaptureDevice(node);
        // Cameras without a serial both read empty and so pass this test.
        if (!identity || !same(*identity) || serialOf(sysfsRoot_, path) != serial_)
            return std::nullopt;
        return Found{path, std::move(node), *identity};
    };
    // A name of udev may point to another port, where the bus differs.
    for (const std::string& name : stableNames_) {
        const std::string path = targetOf(name);
        // A name counts when either it or its target was told of.
        if (path.empty() || !(toldOf(name) || toldOf(path)))
            continue;
        // Only the card is compared, since the name may now point to a node on another port with a
        // different bus.
        const auto sameCard = [&](const Identity& identity) { return identity.card == identity_.card; };
        if (auto found = answering(path, sameCard))
            return found;
    }
    // The first node that answers in order from video0 wins.
    for (int index = 0; index <= kHighestNode; ++index) {
        const std::string path = normal(fs::path(folder_) / ("video" + std::to_string(index)));
        if (!toldOf(path))
            continue;
        // Card and bus must both match.
        const auto sameCamera = [&](const Identity& identity) { return identity.sameCamera(identity_); };
        if (auto found = answering(path, sameCamera))
            return found;
    }
    return std::nullopt;
}

void Whereabouts::movedTo(const Found& found)
{
    path_ = normal(found.path);
    identity_ = found.identity;
    // The serial is read again from the new node.
    serial_ = serialOf(sysfsRoot_, found.path);
    // Names of the new node are appended only when new, so the old ones stay and none is listed
    // twice.
    for (std::string& name : namesOf(folder_, found.path)) {
        if (std::find(stableNames_.begin(), stableNames_.end(), name) == stableNames_.end())
            stableNames_.push_back(std::move(name));
    }
}

// The folders of its udev names may be gone with the camera: udev makes them
// anew after the node, which is watched in any case.
void Whereabouts::watchFolders(NodeWatch& watch) const
{
    // The node's folder and its by-id and by-path subfolders, three in all.
    std::vector<std::string> folders{folder_};
    for (const char* nameFolder : kNameFolders)
        folders.push_back(normal(fs::path(folder_) / nameFolder));
    for (const std::string& folder : folders)
        watch.watchFolder(folder);
}

} // namespace v4l2
