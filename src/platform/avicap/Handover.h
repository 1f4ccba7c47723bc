// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QObject>

#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <optional>
#include <utility>

// What worker threads hand over to the UI thread. The event that wakes the UI
// thread carries nothing: the data cross under a lock of ours. Qt's event queue
// locks with futexes of its own that ThreadSanitizer does not see, so data
// carried by an event would show as racing with the thread that reads it.
namespace avicap {

// Runs `woken` on the thread that made the wake, once for each post, while
// the wake lives; posted from any thread.
class Wake final : public QObject {
    Q_OBJECT
public:
    explicit Wake(std::function<void()> woken)
    {
        connect(this, &Wake::posted, this, std::move(woken), Qt::QueuedConnection);
    }

    void post() { emit posted(); }

signals:
    void posted();
};

// Items handed over in order: each post wakes the thread that made the
// hand-over, which then takes the oldest item.
template <typename Item>
class Handover {
public:
    explicit Handover(std::function<void(Item)> take)
        : wake_([this, take = std::move(take)] {
            if (std::optional<Item> item = takeOldest())
                take(std::move(*item));
        })
    {
    }

    void post(Item item)
    {
        {
            const std::lock_guard lock(mutex_);
            items_.push_back(std::move(item));
        }
        posted_.notify_one();
        wake_.post();
    }

    // Waits for the oldest item, for a caller that does not return to the
    // event loop until it has one; its wake then finds nothing.
    Item waitOldest()
    {
        std::unique_lock lock(mutex_);
        posted_.wait(lock, [this] { return !items_.empty(); });
        return popOldest();
    }

private:
    std::optional<Item> takeOldest()
    {
        const std::lock_guard lock(mutex_);
        if (items_.empty())
            return std::nullopt;
        return popOldest();
    }

    Item popOldest()
    {
        Item oldest = std::move(items_.front());
        items_.pop_front();
        return oldest;
    }

    std::mutex mutex_;
    std::condition_variable posted_;
    std::deque<Item> items_;
    Wake wake_; // last: gone first, with the wakes it has yet to run
};

} // namespace avicap
