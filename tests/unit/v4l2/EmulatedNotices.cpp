// SPDX-License-Identifier: GPL-3.0-or-later
#include "EmulatedNotices.h"

#include "platform/posix/UniqueFd.h"

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <sys/eventfd.h>
#include <unistd.h>

namespace v4l2::testing {

// What one watch was asked for and has been told; readable while it has news.
struct EmulatedNotices::Watched {
    // Guards the three lists; both the watch and EmulatedNotices::tell lock it.
    std::mutex mutex;
    // The eventfd counter is raised by each matching notice and cleared by take, so fd() polls
    // readable exactly while news waits; nonblocking so that take on an empty counter does not
    // hang.
    posix::UniqueFd ready{::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC)};
    // Node paths whose closes this watch asked for.
    std::vector<std::string> closes;
    // Folders in which this watch asked to see new nodes.
    std::vector<std::string> folders;
    // Paths matched since the last take, each at most once.
    std::vector<std::string> told;
};

namespace {

bool contains(const std::vector<std::string>& paths, const std::string& path)
{
    return std::find(paths.begin(), paths.end(), path) != paths.end();
}

// Owns the Watched through a shared pointer; EmulatedNotices holds only a weak one, so destroying
// the watch ends its notices and drops it from openWatches.
class EmulatedWatch final : public NodeWatch {
public:
    explicit EmulatedWatch(std::shared_ptr<EmulatedNotices::Watched> watched)
        : watched_(std::move(watched))
    {
    }

    int fd() const override { return watched_->ready.get(); }

    // Always succeeds, since no kernel resource is involved.
    bool watchCloses(const std::string& nodePath) override
    {
        std::lock_guard lock(watched_->mutex);
        watched_->closes.push_back(nodePath);
        return true;
    }

    bool watchFolder(const std::string& folder) override
    {
        std::lock_guard lock(watched_->mutex);
        watched_->folders.push_back(folder);
        return true;
    }

    // Reading an eventfd returns its counter and resets it to zero; with nothing pending the
    // nonblocking read fails and that is ignored. The told list is returned and left empty.
    std::vector<std::string> take() override
    {
        std::lock_guard lock(watched_->mutex);
        std::uint64_t count = 0;
        [[maybe_unused]] const auto read = ::read(watched_->ready.get(), &count, sizeof count);
        return std::exchange(watched_->told, {});
    }

private:
    const std::shared_ptr<EmulatedNotices::Watched> watched_;
};

} // namespace

std::unique_ptr<NodeWatch> EmulatedNotices::watch()
{
    auto watched = std::make_shared<Watched>();
    std::lock_guard lock(mutex_);
    // Expired watches are pruned on each new one, so the list does not grow with watches already
    // destroyed.
    std::erase_if(watches_, [](const std::weak_ptr<Watched>& watch) { return watch.expired(); });
    watches_.push_back(watched);
    return std::make_unique<EmulatedWatch>(std::move(watched));
}

void EmulatedNotices::tellClosed(const std::string& nodePath)
{
    tell(nodePath, true);
}

void EmulatedNotices::tellAppeared(const std::string& nodePath)
{
    tell(nodePath, false);
}

int EmulatedNotices::openWatches() const
{
    std::lock_guard lock(mutex_);
    return static_cast<int>(std::count_if(watches_.begin(), watches_.end(),
        [](const std::weak_ptr<Watched>& watch) { return !watch.expired(); }));
}

void EmulatedNotices::tell(const std::string& path, bool closed)
{
    // For example, "/dev/video2" gives the folder "/dev", which appearance notices are matched
    // against.
    const std::string folder = std::filesystem::path(path).parent_path().string();
    std::lock_guard lock(mutex_);
    for (const std::weak_ptr<Watched>& watch : watches_) {
        const auto watched = watch.lock();
        if (!watched)
            continue;
        // The lock order is mutex_ then the watch's mutex; take locks only the latter, so the two
        // never wait on each other in reverse.
        std::lock_guard told(watched->mutex);
        // A close matches only an exact node path in closes; an appearance matches its parent
        // folder in folders.
        if (!contains(closed ? watched->closes : watched->folders, closed ? path : folder))
            continue;
        // The same path told twice is listed once, yet the counter is still raised each time.
        if (!contains(watched->told, path))
            watched->told.push_back(path);
        const std::uint64_t one = 1;
        [[maybe_unused]] const auto written = ::write(watched->ready.get(), &one, sizeof one);
    }
}

} // namespace v4l2::testing
