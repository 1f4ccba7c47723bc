#include "platform/vcl/vcl.h"

#include <QTimerEvent>

#include <algorithm>
#include <chrono>
#include <limits>

namespace vcl {

Timer::Timer(QObject* parent) : QObject(parent) {}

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

void Timer::restart()
{
    if (timerId_ != 0) {
        killTimer(timerId_);
        timerId_ = 0;
    }
    if (!enabled_ || interval_ == 0)
        return;
    // Qt counts timer periods in int; longer ones wait as long as it allows.
    const auto period = std::min<std::uint32_t>(interval_, std::numeric_limits<int>::max());
    timerId_ = startTimer(std::chrono::milliseconds(period));
    ++periodStarts_;
}

void Timer::timerEvent(QTimerEvent* event)
{
    if (event->timerId() != timerId_) {
        QObject::timerEvent(event);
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
