// SPDX-License-Identifier: GPL-3.0-or-later
#include "platform/avicap/v4l2/v4l2.h"

#include "platform/posix/UniqueFd.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <map>
#include <sys/inotify.h>
#include <unistd.h>

namespace v4l2 {
namespace {

// A node made by the kernel, then given its owner and mode by udev, or a
// name that udev links or moves into place.
constexpr std::uint32_t kFolderEvents = IN_CREATE | IN_ATTRIB | IN_MOVED_TO;
// Another process closing the node, opened for writing or not.
constexpr std::uint32_t kCloseEvents = IN_CLOSE_WRITE | IN_CLOSE_NOWRITE;

// The inotify descriptor is non-blocking, so take drains the queue and returns when read has
// nothing more. Each watch descriptor maps to the path it was added for.
class InotifyWatch final : public NodeWatch {
public:
    // The descriptor is negative when inotify cannot be set up; makeInotifyWatch then gives none.
    InotifyWatch()
        : fd_(::inotify_init1(IN_NONBLOCK | IN_CLOEXEC))
    {
    }

    int fd() const override { return fd_.get(); }
    bool watchCloses(const std::string& nodePath) override { return watch(nodePath, kCloseEvents); }
    bool watchFolder(const std::string& folder) override { return watch(folder, kFolderEvents | IN_ONLYDIR); }

    // Every event in each read is a fixed header followed by len bytes of NUL-padded name. Paths
    // are deduplicated within one call.
    std::vector<std::string> take() override
    {
        std::vector<std::string> told;
        alignas(inotify_event) std::array<char, 4096> buffer;
        for (;;) {
            const ssize_t length = ::read(fd_.get(), buffer.data(), buffer.size());
            if (length <= 0)
                break;
            for (ssize_t at = 0; at < length;) {
                inotify_event event;
                // Copied out rather than cast, so the header is read whole from the byte buffer.
                std::memcpy(&event, buffer.data() + at, sizeof event);
                const char* name = buffer.data() + at + sizeof event;
                noteEvent(event.wd, event.len > 0 ? std::string(name, ::strnlen(name, event.len)) : "", told);
                // The next event starts after this one's padded name.
                at += static_cast<ssize_t>(sizeof event + event.len);
            }
        }
        return told;
    }

private:
    bool watch(const std::string& path, std::uint32_t events)
    {
        const int descriptor = ::inotify_add_watch(fd_.get(), path.c_str(), events);
        if (descriptor < 0)
            return false;
        // Adding the same path again gives the same descriptor, so the entry is simply rewritten.
        paths_[descriptor] = path;
        return true;
    }

    void noteEvent(int descriptor, const std::string& name, std::vector<std::string>& told) const
    {
        const auto watched = paths_.find(descriptor);
        if (watched == paths_.end())
            return;
        // A folder event names the entry inside it. An event on the node itself has no name and
        // reports the watched path.
        std::string path = name.empty() ? watched->second : watched->second + '/' + name;
        if (std::find(told.begin(), told.end(), path) == told.end())
            told.push_back(std::move(path));
    }

    posix::UniqueFd fd_;
    std::map<int, std::string> paths_;
};

} // namespace

std::unique_ptr<NodeWatch> makeInotifyWatch()
{
    auto watch = std::make_unique<InotifyWatch>();
    // No watch when inotify could not be set up.
    return watch->fd() >= 0 ? std::move(watch) : nullptr;
}

} // namespace v4l2
