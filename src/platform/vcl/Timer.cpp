// SPDX-License-Identifier: GPL-3.0-or-later
#include "platform/vcl/vcl.h"

#include <QTimerEvent>

#include <algorithm>
#include <limits>
#include <utility>

namespace vcl {
namespace {

// Qt counts timer periods in int milliseconds; a longer period is waited for
// in pieces of at most this length.
constexpr std::chrono::milliseconds kLongestWait{std::numeric_limits<int>::max()};

} // namespace

Timer::Timer(QObject* parent)
    : QObject(parent)
{
}

bool Timer::isEnabled() const
{
    return enabled_;
}

void Timer::setEnabled(bool enabled)
{
    if (enabled == enabled_)
        return;
    enabled_ = enabled;
    restart();
}

std::uint32_t Timer::interval() const
{
    return interval_;
}

void Timer::setInterval(std::uint32_t milliseconds)
{
    if (milliseconds == interval_)
        return;
    interval_ = milliseconds;
    restart();
}

bool Timer::isTicking() const
{
    return timerId_ != 0;
}

int Timer::periodStarts() const
{
    return periodStarts_;
}

bool Timer::chained() const
{
    return std::chrono::milliseconds(interval_) > kLongestWait;
}

void Timer::restart()
{
    stopWaiting();
    if (!enabled_ || interval_ == 0)
        return;
    due_ = Clock::now() + std::chrono::milliseconds(interval_);
    ++periodStarts_;
    waitForDue();
}

void Timer::stopWaiting()
{
    if (timerId_ != 0)
        killTimer(std::exchange(timerId_, 0));
}

// Qt's coarse timers may fire 5 % off; a snapshot interval is kept exactly.
void Timer::waitForDue()
{
    auto wait = std::chrono::milliseconds(interval_);
    if (chained())
        wait = std::clamp(std::chrono::ceil<std::chrono::milliseconds>(due_ - Clock::now()),
            std::chrono::milliseconds::zero(), kLongestWait);
    timerId_ = startTimer(wait, Qt::PreciseTimer);
}

void Timer::timerEvent(QTimerEvent* event)
{
    if (event->timerId() != timerId_) {
        QObject::timerEvent(event);
        return;
    }
    if (chained()) {
        const bool due = Clock::now() >= due_;
        if (due)
            due_ = Clock::now() + std::chrono::milliseconds(interval_);
        stopWaiting();
        waitForDue();
        if (!due)
            return;
    }
    // Caught here, not only in Application::notify, so that a failing tick
    // never unwinds through Qt's event delivery.
    try {
        emit timeout();
    } catch (const std::exception& error) {
        showException(error);
    }
}

} // namespace vcl
