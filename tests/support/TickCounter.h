// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QTimer>

#include <functional>

namespace lorvix::testing {

// A timer that ticks whenever events run, as the snapshot tick would,
// counting its ticks and those that came while a call ran.
class TickCounter {
public:
    TickCounter()
    {
        QObject::connect(&timer, &QTimer::timeout, [this] {
            ++all;
            duringCall += inside ? 1 : 0;
        });
        timer.start(0);
    }

    void around(const std::function<void()>& call)
    {
        inside = true;
        call();
        inside = false;
    }

    int ticks() const { return all; }
    int ticksInside() const { return duringCall; }

private:
    QTimer timer;
    bool inside = false;
    int all = 0;
    int duringCall = 0;
};

} // namespace lorvix::testing
